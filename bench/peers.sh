#!/usr/bin/env bash
# Every operator against its nearest SoX or FFmpeg effect, whole process, side
# by side: the same input (pink-ish noise and a sine, 16-bit stereo WAV on
# tmpfs), the same output format (16-bit WAV), one thread, SoX without dither.
# The two commands run in turn (ours, peer, ours, peer …, after one warm-up
# run each), so a drift in the machine's speed touches both alike; the table
# gives each one's median CPU seconds (user + system) and the median of the
# pairs' ratios ours / peer (below 1: ours is faster).
#   peers.sh FXHOST [SECONDS] [RUNS] [OPERATOR...]
# Prints figures; it never passes or fails anything.
set -uo pipefail
fxhost="$1" seconds="${2:-180}" runs="${3:-5}"
shift $(( $# >= 3 ? 3 : $# ))
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
in="$work/in.wav"
sox -D -n -r 44100 -c 2 -b 16 "$in" synth "$seconds" pinknoise synth "$seconds" sine mix 440 gain -6 2>/dev/null ||
  sox -n -r 44100 -c 2 -b 16 "$in" synth "$seconds" pinknoise gain -6

ff="ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -y -i $in -c:a pcm_s16le"
declare -A peers=(
  [Hall]="sox -D $in $work/p.wav reverb"
  [roomtone]="sox -D $in $work/p.wav echos 0.8 0.7 200 0.5 298 0.4 378 0.32 397 0.26 472 0.2 571 0.16"
  [overtone]="sox -D $in $work/p.wav echos 0.8 0.7 7.6 0.9 6 0.9 5 0.9"
  [automaton]="$ff -af afftfilt=real=hypot(re\\\\,im)*sin(0):imag=hypot(re\\\\,im)*cos(0):win_size=512:overlap=0.75 $work/p.wav"
  [tapline]="sox -D $in $work/p.wav echo 0.8 0.9 150 0.7"
  [jetsweep]="sox -D $in $work/p.wav flanger"
  [mainsnotch]="sox -D $in $work/p.wav bandreject 50 5q bandreject 100 5q bandreject 150 5q bandreject 200 5q"
  [reflector]="sox -D $in $work/p.wav echos 0.8 0.7 750 0.5 1500 0.4 2250 0.3 3000 0.2"
  [ensemble]="sox -D $in $work/p.wav chorus 0.7 0.9 55 0.4 0.25 2 -t 60 0.32 0.4 2.3 -t 40 0.3 0.3 1.3 -s 50 0.3 0.2 1.5 -s"
  [sweeper]="sox -D $in $work/p.wav phaser 0.8 0.74 3 0.4 0.5 -t"
  [transposer]="sox -D $in $work/p.wav pitch -500"
  [quaver]="$ff -af vibrato=f=1:d=0.5 $work/p.wav"
  [unison]="sox -D $in $work/p.wav speed 0.75"
  [wobbler]="$ff -af vibrato=f=0.5 $work/p.wav"
  [turntable]="sox -D $in $work/p.wav speed 2.3636"
  [durationfit]="sox -D $in $work/p.wav tempo 1.333"
  [tempowarp]="sox -D $in $work/p.wav tempo 0.99"
  [peaklift]="sox -D $in $work/p.wav gain -n"
  [levelset]="sox -D $in $work/p.wav norm -3"
  [pulsar]="sox -D $in $work/p.wav tremolo 1 40"
  [silencer]="$ff -af agate $work/p.wav"
  [squeezer]="sox -D $in $work/p.wav compand 0.3,1 6:-70,-60,-20 -5 -90 0.2"
  [handset]="sox -D $in $work/p.wav sinc 300-3400"
  [wireless]="sox -D $in $work/p.wav sinc 300-3400 overdrive"
  [resonator]="$ff -af bandpass=f=2500:width_type=q:w=1 $work/p.wav"
  [threeway]="sox -D $in $work/p.wav bass 3 treble 3 equalizer 1000 1q 3"
  [vintage]="sox -D $in $work/p.wav highpass 300 lowpass 3000"
)

operators=("$@")
[ ${#operators[@]} -gt 0 ] || mapfile -t operators < <("$fxhost" list | awk '{print $1}')
printf '%.0f s of 44.1 kHz stereo, %d pairs of runs each, median CPU seconds (single-threaded, tmpfs)\n' "$seconds" "$runs"
printf '%-12s %10s %10s %8s  %s\n' operator ours peer ratio "peer effect"
for op in "${operators[@]}"; do
  peer="${peers[$op]:-}"
  [ -n "$peer" ] || continue
  python3 - "$op" "$runs" "$fxhost render $op $in $work/o.wav" "$peer" <<'PY'
import os, shlex, statistics, subprocess, sys
op, runs, ours, peer = sys.argv[1], int(sys.argv[2]), shlex.split(sys.argv[3]), shlex.split(sys.argv[4])

def cpu(command):
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise SystemExit(f"{op:<12} failed: {' '.join(command)[:60]}")
    return usage.ru_utime + usage.ru_stime

cpu(ours), cpu(peer)
pairs = [(cpu(ours), cpu(peer)) for _ in range(runs)]
a = statistics.median(p[0] for p in pairs)
b = statistics.median(p[1] for p in pairs)
ratio = statistics.median(p[0] / p[1] for p in pairs)
effect = ' '.join(peer)
effect = "ffmpeg " + effect.split("-af ")[1].split(" ")[0] if peer[0] == "ffmpeg" else effect.split(".wav ", 2)[-1]
print(f"{op:<12} {a:10.3f} {b:10.3f} {ratio:8.2f}  {effect[:60]}", flush=True)
PY
done
