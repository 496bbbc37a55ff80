#!/usr/bin/env bash
# The README's plug-in commands, run as written on a generated clip (with
# BUILD for build/release and its fxhost on the PATH): every host's samples
# are fxhost's at the same values, lv2apply's within one step.
#   check_readme_plugins.sh BUILD
set -uo pipefail
build="$(cd "$1" && pwd)"
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
sox -n -r 44100 -c 2 -b 16 in.wav synth 3 pinknoise vol 0.3 2>/dev/null || { echo "sox is needed"; exit 1; }
awk '/<!-- plug-in commands/ { on = 1; next } on && /^```$/ { if (started) exit; started = 1; next } on && started' \
  "$readme" | sed "s|\$PWD/build/release|$build|g" >commands.sh
[ -s commands.sh ] || { echo "README: no plug-in commands found"; exit 1; }
PATH="$build/bin:$PATH" bash -e commands.sh || { echo "README's plug-in commands failed"; exit 1; }
# The samples (FFmpeg's files carry a header chunk of their own).
python3 - <<'PY'
import sys, wave, struct
def samples(name):
    w = wave.open(name)
    if w.getsampwidth() != 2: sys.exit(f"README: {name} is not 16-bit")
    data = w.readframes(w.getnframes())
    return struct.unpack('<%dh' % (len(data) // 2), data)
status = 0
for reference, outputs, tolerance in (("fx.wav", ("sox.wav", "ffmpeg-ladspa.wav", "ffmpeg-lv2.wav", "gst-ladspa.wav",
                                                "gst-lv2.wav"), 0),
                                      ("fx-pulsar.wav", ("ffmpeg-pulsar.wav",), 0), ("fx.wav", ("lv2apply.wav",), 1)):
    expected = samples(reference)
    for name in outputs:
        got = samples(name)
        if len(got) != len(expected) or max(abs(x - y) for x, y in zip(got, expected)) > tolerance:
            print(f"README: {name} differs from fxhost's {reference}" + (" by more than a step" if tolerance else ""))
            status = 1
sys.exit(status)
PY
status=$?
[ $status = 0 ] && echo "README's plug-in commands: SoX, FFmpeg and GStreamer (LADSPA and LV2) identical to fxhost, lv2apply within a step"
exit $status
