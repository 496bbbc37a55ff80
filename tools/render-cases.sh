# Shared by tools/render-hashes and the Windows comparison: non-default
# controls for every operator and a generator of test clips. Sourced by bash.
# Non-default controls for each operator (slot=value).
declare -A settings=(
  [Hall]="1=3 2=80" [roomtone]="1=30 2=75 3=120" [overtone]="1=80 2=5 3=3" [automaton]="1=95 2=25"
  [tapline]="1=70 2=40 3=333" [jetsweep]="1=60 2=50 3=80 4=20" [mainsnotch]="1=1"
  [reflector]="1=70 2=100 3=900 4=6" [ensemble]="1=70 2=80 3=20" [sweeper]="1=50 2=90 3=80"
  [transposer]="1=70 2=130 3=1" [quaver]="1=80 2=3 3=25" [unison]="1=120" [wobbler]="1=30 2=0 3=40"
  [turntable]="1=1" [durationfit]="1=130 2=1" [tempowarp]="1=-20 2=1" [peaklift]=""
  [levelset]="1=-10" [pulsar]="1=12 2=0 3=55" [silencer]="1=50 2=-30" [squeezer]="1=-60"
  [handset]="1=2" [wireless]="1=1" [resonator]="1=60 2=2 3=40" [threeway]="1=10 2=-20 3=6"
  [vintage]="1=60 2=3 3=80"
)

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

