#!/usr/bin/env bash
# fxhost past 4 GiB, the most a WAV's 32-bit sizes count: a file IN (RF64,
# sparse) renders into a WAV OUT written as RF64, which reads back whole
# through a pipe as a WAV streamed without its sizes (0xFFFFFFFF), as FFmpeg
# writes one; both outputs hold every sample. An AIFF OUT that long is
# refused before any work. Skipped with a message when the disk lacks room.
#   check_large.sh FXHOST
set -uo pipefail
fxhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp" # the copy of standard input and the decoded spool go here
mkdir -p "$TMPDIR"
cd "$work" || exit 1
need=$((20 * 1024 * 1024 * 1024))
free=$(($(df --output=avail -k . | tail -1) * 1024))
if [ "$free" -lt "$need" ]; then
  echo "fxhost large files: skipped, $((free >> 30)) GiB free in $work and the check needs $((need >> 30)) GiB"
  exit 0
fi
failures=0 checks=0
check() { # description, then a command that must succeed
  checks=$((checks + 1))
  "${@:2}" || { echo "FAIL: $1"; failures=$((failures + 1)); }
}

# 2^30 + 64000 frames of 16-bit stereo at 64 kHz: 4 GiB and a second of sound.
frames=$((1073741824 + 64000))
python3 - "$frames" <<'PY'
import struct, sys
frames = int(sys.argv[1])
data = frames * 4
fmt = struct.pack('<HHIIHH', 1, 2, 64000, 64000 * 4, 4, 16)
ds64 = struct.pack('<QQQI', 4 + 8 + 28 + 8 + 16 + 8 + data, data, frames, 0)
header = b'RF64' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + b'ds64' + struct.pack('<I', 28) + ds64 + \
         b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF)
with open('in.wav', 'wb') as f:
    f.write(header)
    # A tone in the first and the last block, silence (a hole) between.
    tone = b''.join(struct.pack('<hh', v, v) for v in [(i % 64 - 32) * 500 for i in range(65536)])
    f.write(tone)
    f.seek(len(header) + data - len(tone))
    f.write(tone)
# The stream's header: sizes unstated, as FFmpeg writes a WAV to a pipe.
open('streamed-header', 'wb').write(b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + b'fmt ' +
                                    struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF))
PY

# The frames a WAV or RF64 file holds, from its header, and whether its
# bytes end where its data does.
frames_of() {
  python3 - "$1" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, 'rb') as f:
    head = f.read(4096)
size = os.path.getsize(path)
assert head[:4] == b'RF64' and head[12:16] == b'ds64', 'not RF64'
_, data, count = struct.unpack('<QQQ', head[20:44])
at = head.index(b'data', 12 + 8 + 28)
assert at + 8 + data == size, f'{at + 8 + data} bytes stated, {size} in the file'
print(count)
PY
}

check "an AIFF OUT past 4 GiB is refused" bash -c \
  "! '$fxhost' render in.wav out.aiff pulsar 2>err && grep -q 'AIFF file holds at most' err && [ ! -e out.aiff ]"
check "a file IN past 4 GiB renders" "$fxhost" -q render in.wav out.wav pulsar
check "OUT holds every frame (RF64)" [ "$(frames_of out.wav)" = "$frames" ]
head_bytes=$(($(python3 -c "import sys; h=open('out.wav','rb').read(4096); print(h.index(b'data', 48) + 8)")))
rm -f in.wav
check "a streamed WAV past 4 GiB renders through a pipe" bash -c \
  "{ cat streamed-header; tail -c +$((head_bytes + 1)) out.wav; } | '$fxhost' -q render - back.wav pulsar"
check "the piped OUT holds every frame" [ "$(frames_of back.wav)" = "$frames" ]
# The tone in the input's last block came through both renders: the true end was read.
check "the piped OUT ends with the input's end" python3 -c "
import sys; f = open('back.wav', 'rb'); f.seek(-65536, 2); sys.exit(0 if any(f.read()) else 1)"
echo "fxhost large files: $((checks - failures)) of $checks checks passed"
[ $failures -eq 0 ]
