# Shared by tools/render-hashes and the Windows comparison: every operator's
# non-default controls and a generator of test clips. Sourced by bash.
# Non-default controls for each operator (slot=value), from the operators'
# declarations: read_settings FXHOST fills `settings`, by operator name
# (without FXHOST, from the lines of `fxhost list --cases` on standard input).
declare -A settings=()
read_settings() { # [fxhost]
  local op sets peer
  while IFS='|' read -r op sets peer; do settings[$op]="$sets"; done < <(if [ $# -gt 0 ]; then "$1" list --cases; else cat; fi)
}

# A stereo (or mono) 16-bit WAV of pink-ish noise, a sine sweep and a pause.
make_clip() { # path rate seconds channels
  python3 - "$@" <<'PY'
import math, random, struct, sys, wave
path, rate, seconds, channels = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
random.seed(rate)
n = int(rate * seconds)
b = [0.0] * 3
frames = bytearray()
for i in range(n):
    w = random.uniform(-1, 1)
    b[0] = 0.99 * b[0] + 0.1 * w; b[1] = 0.9 * b[1] + 0.3 * w; b[2] = 0.5 * b[2] + 0.5 * w
    noise = (b[0] + b[1] + b[2]) * 0.25
    t = i / rate
    sine = math.sin(2 * math.pi * (220 + 600 * t) * t)
    gate = 0.0 if 0.55 < (t % 1.0) < 0.7 else 1.0
    left = int(max(-32768, min(32767, 26000 * gate * (0.6 * sine + 0.5 * noise))))
    right = int(max(-32768, min(32767, 18000 * gate * (0.4 * sine - 0.8 * noise))))
    frames += struct.pack('<h', left) if channels == 1 else struct.pack('<hh', left, right)
with wave.open(path, 'wb') as f:
    f.setnchannels(channels); f.setsampwidth(2); f.setframerate(rate); f.writeframes(bytes(frames))
PY
}

