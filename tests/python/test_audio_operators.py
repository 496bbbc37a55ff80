# The Python module against fxhost: the same bytes for every operator and a
# chain, from any number of threads; fxhost's messages; its file code.
import os
import re
import subprocess
import threading

import numpy as np
import pytest

import audio_operators as ao
from clips import clip, read_wav, write_wav

BUILD = os.environ.get("AUDIO_OPERATORS_BUILD")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def cases(fxhost):
    """Each operator's non-default test settings, as `fxhost list --cases` gives them."""
    lines = subprocess.run([fxhost, "list", "--cases"], check=True, capture_output=True, text=True).stdout
    return {name: settings.split() for name, settings, _ in (line.split("|") for line in lines.splitlines())}


def fxhost_render(fxhost, folder, frames, rate, words):
    source, target = folder / "in.wav", folder / "out.wav"
    write_wav(source, frames, rate)
    subprocess.run([fxhost, "-q", "render", str(source), str(target), *words], check=True)
    return read_wav(target)[0]


def set_words(settings):
    return [w for s in settings for w in ("--set", s)]


# Stereo at 48 kHz with each operator's test settings; mono at 8 kHz, 30
# video frames a second, with its defaults.
@pytest.mark.parametrize("name", ao.list())
@pytest.mark.parametrize("rate,seconds,channels,fps,tested", [(48000, 2.5, 2, 25, True), (8000, 1.1, 1, 30, False)])
def test_every_operator_renders_fxhosts_bytes(fxhost, cases, tmp_path, name, rate, seconds, channels, fps, tested):
    frames = clip(rate, seconds, channels, seed=rate)
    settings = cases[name] if tested else []
    expected = fxhost_render(fxhost, tmp_path, frames, rate, [name, *set_words(settings), "--fps", str(fps)])
    controls = dict(s.split("=", 1) for s in settings)
    out = ao.render(name, frames, rate, fps=fps, **controls)
    assert out.dtype == np.int16 and out.shape == expected.shape
    assert out.tobytes() == expected.tobytes()


CHAIN = [("tapline", {"mix": "60%", "delay": "0.3s"}), ("Hall", {"room_type": "canyon", "intensity": 70}),
         ("squeezer", {"amount": -60})]
CHAIN_WORDS = ["tapline", "--set", "mix=60%", "--set", "delay=0.3s", "+", "Hall", "--set", "room type=canyon",
               "--set", "intensity=70", "+", "squeezer", "--set", "amount=-60"]


def test_a_chain_renders_fxhosts_bytes(fxhost, tmp_path):
    frames = clip(44100, 2.0, 2, seed=3)
    expected = fxhost_render(fxhost, tmp_path, frames, 44100, CHAIN_WORDS)
    assert ao.Chain(CHAIN).render(frames, 44100).tobytes() == expected.tobytes()


def test_floats_are_taken_as_the_plugins_take_them():
    frames = clip(22050, 1.0, 2, seed=5)
    # Halfway between steps, and past full scale: truncated, then saturated.
    floats = (frames + np.where(frames < 0, -0.5, 0.5)) / 32768.0
    floats[:100] = np.array([1.5, -1.5])
    steps = np.clip(np.trunc(floats * 32768.0), -32768, 32767).astype(np.int16)
    expected = ao.render("tapline", steps, 22050, mix=70)
    for kind in (np.float32, np.float64):
        out = ao.render("tapline", floats.astype(kind), 22050, mix=70)
        assert out.dtype == kind
        assert np.array_equal(out, expected.astype(kind) / kind(32768))


def test_mono_feeds_both_sides():
    frames = clip(16000, 0.8, 1, seed=6)
    both = np.repeat(frames, 2, axis=1)
    for mono in (frames, frames[:, 0]):
        assert ao.render("Hall", mono, 16000).tobytes() == ao.render("Hall", both, 16000).tobytes()


def test_renders_in_threads_give_the_bytes_of_renders_one_by_one():
    # Several settings of one operator (its control records are shared by
    # the process) and a chain with it twice, at once from Python threads
    # and from render_many.
    frames = [clip(32000, 1.0, 2, seed=s) for s in range(4)]
    settings = [{"mix": m, "delay": d} for m, d in ((10, "60ms"), (90, "900ms"), (40, 200), (75, "0.5s"))]
    serial = [ao.render("tapline", f, 32000, **s).tobytes() for f, s in zip(frames, settings)]
    results = {}

    def run(k, repeat):
        results[(k, repeat)] = ao.render("tapline", frames[k], 32000, **settings[k]).tobytes()

    threads = [threading.Thread(target=run, args=(k, r)) for r in range(3) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[(k, r)] == serial[k] for k in range(4) for r in range(3))

    # levelset reads its whole input first: its stage reads from a spool.
    chain = ao.Chain([("tapline", settings[1]), ("Hall", {}), ("levelset", {}), ("tapline", settings[0])])
    one_by_one = [chain.render(f, 32000).tobytes() for f in frames]
    for jobs in (1, 3):
        outputs = ao.render_many([(f, 32000) for f in frames * 2], chain, jobs=jobs)
        assert [o.tobytes() for o in outputs] == one_by_one * 2


# The module's messages are fxhost's (after its "fxhost: word N: ").
@pytest.mark.parametrize("stage,words", [
    (("tapine", {}), ["tapine"]),
    (("tapline", {"mxi": 5}), ["tapline", "--set", "mxi=5"]),
    (("tapline", {"mix": 170}), ["tapline", "--set", "mix=170"]),
    (("tapline", {"delay": "3s"}), ["tapline", "--set", "delay=3s"]),
    (("tapline", {"delay": "fast"}), ["tapline", "--set", "delay=fast"]),
    (("Hall", {"room_type": "Canyn"}), ["Hall", "--set", "room_type=Canyn"]),
])
def test_errors_are_fxhosts(fxhost, tmp_path, stage, words):
    write_wav(tmp_path / "in.wav", clip(8000, 0.5), 8000)
    told = subprocess.run([fxhost, "render", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), *words],
                          capture_output=True, text=True)
    assert told.returncode != 0
    with pytest.raises(ValueError) as raised:
        ao.Chain([stage])
    message = str(raised.value)
    assert message and message in told.stderr
    if "did you mean" in told.stderr:
        assert "did you mean" in message


def test_values_wrong_in_kind_are_refused():
    frames = clip(8000, 0.5)
    with pytest.raises(TypeError):
        ao.render("tapline", frames.astype(np.int32), 8000)
    with pytest.raises(ValueError):
        ao.render("tapline", np.zeros((100, 3), np.int16), 8000)
    with pytest.raises(ValueError, match="65535"):
        ao.render("tapline", frames, 96000)
    with pytest.raises(ValueError, match="no samples"):
        ao.render("tapline", frames[:0], 8000)
    with pytest.raises(ValueError, match="fps"):
        ao.render("tapline", frames, 8000, fps=0)


def test_files_through_fxhosts_readers_and_writers(tmp_path):
    frames = clip(44100, 1.0, 2, seed=7)
    for name in ("a.wav", "a.flac", "a.aiff", "a.w64", "a.mka"):
        ao.write(tmp_path / name, frames, 44100)
        samples, rate = ao.read(str(tmp_path / name))
        assert rate == 44100 and samples.dtype == np.int16 and np.array_equal(samples, frames), name
    assert np.array_equal(read_wav(tmp_path / "a.wav")[0], frames)
    # A container through FFmpeg's libraries, as FFmpeg decodes it.
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(tmp_path / "a.mka"), "-f", "s16le", "-"],
                             check=True, capture_output=True).stdout
    assert decoded == frames.tobytes()
    # Floats are written as the operators would take them.
    ao.write(tmp_path / "f.wav", frames / 32768.0, 44100)
    assert (tmp_path / "f.wav").read_bytes() == (tmp_path / "a.wav").read_bytes()
    write_wav(tmp_path / "m.wav", frames[:, :1], 44100)
    mono, _ = ao.read(tmp_path / "m.wav")
    assert np.array_equal(mono, np.repeat(frames[:, :1], 2, axis=1))
    with pytest.raises(OSError, match="no such file"):
        ao.read(tmp_path / "missing.wav")
    with pytest.raises(ValueError, match="unknown output format"):
        ao.write(tmp_path / "a.xyz", frames, 44100)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.aiff", "a.flac", "a.mka", "a.w64", "a.wav", "f.wav",
                                                          "m.wav"]


@pytest.mark.parametrize("container", ["mov", "mkv"])
def test_a_videos_sound_renders_as_fxhost_renders_it(fxhost, tmp_path, container):
    frames = clip(48000, 1.0, 2, seed=9)
    write_wav(tmp_path / "sound.wav", frames, 48000)
    video = tmp_path / f"v.{container}"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-i",
                    str(tmp_path / "sound.wav"), "-c:v", "mpeg4", "-c:a", "pcm_s16le", str(video)], check=True)
    samples, rate = ao.read(video)
    assert rate == 48000 and np.array_equal(samples, frames)
    subprocess.run([fxhost, "-q", "render", str(video), str(tmp_path / "out.wav"), "Hall", "--fps", "30"], check=True)
    assert ao.render("Hall", samples, rate, fps=30).tobytes() == read_wav(tmp_path / "out.wav")[0].tobytes()


def test_descriptions_come_from_the_declarations(fxhost):
    listed = subprocess.run([fxhost, "list"], check=True, capture_output=True, text=True).stdout.splitlines()
    assert ao.list() == [line.split()[0] for line in listed]
    for name in ao.list():
        info = ao.info(name)
        shown = subprocess.run([fxhost, "info", name], check=True, capture_output=True, text=True).stdout
        assert info["name"] == name and info["summary"] in shown and info["summary"] in ao.render.__doc__
        doc = getattr(ao, name).__doc__
        assert info["summary"] in doc
        for c in info["controls"]:
            assert c["label"] in shown and c["name"] in doc
            assert f"{c['minimum']}..{c['maximum']}" in shown
            for choice in c.get("choices", []):
                assert choice in shown and choice in doc
            if "range" in c:
                assert c["range"] in shown and c["range"] in doc
    hall = ao.info("hall")
    assert hall["name"] == "Hall" and hall["controls"][0]["name"] == "room_type"


def test_each_operator_is_a_function_too():
    frames = clip(8000, 0.5)
    assert ao.Hall(frames, 8000, intensity=70).tobytes() == ao.render("Hall", frames, 8000, intensity=70).tobytes()


def test_the_readme_example_rebuilds_its_folder_identically(tmp_path):
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    example = re.search(r"<!-- python example -->\s*```python\n(.*?)```", text, re.S).group(1)
    (tmp_path / "clips").mkdir()
    for k in range(3):
        write_wav(tmp_path / "clips" / f"take{k}.wav", clip(22050, 1.0, 2, seed=k), 22050)
    subprocess.run([os.environ.get("PYTHON", "/usr/bin/python3"), "-c", example], cwd=tmp_path, check=True,
                   env=dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python")) if BUILD else None)
    assert len(list((tmp_path / "augmented").iterdir())) == 3


@pytest.mark.skipif(bool(BUILD), reason="checks the installed module")
def test_the_installed_module_is_debians():
    assert ao.__file__.startswith("/usr/") and "dist-packages" in ao.__file__
