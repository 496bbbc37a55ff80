# Test clips: pink-ish noise, a sine sweep and pauses (as
# tools/render-cases.sh makes them), and 16-bit WAV files through the
# standard library, so that nothing of the module under test makes them.
import wave

import numpy as np


def clip(rate, seconds, channels=2, seed=1):
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    white = rng.uniform(-1, 1, n)
    noise = np.zeros(n)
    for pole, gain in ((0.99, 0.1), (0.9, 0.3), (0.5, 0.5)):  # one-pole filters, truncated
        noise += np.convolve(white, gain * pole ** np.arange(700))[:n]
    noise *= 0.25
    t = np.arange(n) / rate
    sine = np.sin(2 * np.pi * (220 + 600 * t) * t)
    gate = np.where((t % 1.0 > 0.55) & (t % 1.0 < 0.7), 0.0, 1.0)
    left = np.clip(26000 * gate * (0.6 * sine + 0.5 * noise), -32768, 32767)
    right = np.clip(18000 * gate * (0.4 * sine - 0.8 * noise), -32768, 32767)
    frames = np.stack([left, right], axis=1).astype(np.int16)
    return frames[:, :1].copy() if channels == 1 else frames


def write_wav(path, frames, rate):
    frames = np.asarray(frames, dtype="<i2")
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1 if frames.ndim == 1 else frames.shape[1])
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(frames.tobytes())


def read_wav(path):
    with wave.open(str(path), "rb") as f:
        data = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2")
        return data.reshape(-1, f.getnchannels()), f.getframerate()
