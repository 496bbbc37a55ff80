#!/usr/bin/env bash
# Every operator against its nearest SoX or FFmpeg effect, whole process, side
# by side (median wall seconds): the same input (pink-ish noise and a sine, 16-bit stereo WAV on
# tmpfs), the same output format (16-bit WAV), one thread, SoX without dither.
# hyperfine runs the two commands; the table gives both medians and the
# ratio ours / peer (below 1: ours is faster).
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
printf '%.0f s of 44.1 kHz stereo, %d paired runs each, median seconds (wall, single-threaded, tmpfs)\n' "$seconds" "$runs"
printf '%-12s %10s %10s %8s  %s\n' operator ours peer ratio "peer effect"
for op in "${operators[@]}"; do
  peer="${peers[$op]:-}"
  [ -n "$peer" ] || continue
  hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/h.json" \
    "$fxhost render $op $in $work/o.wav" "$peer" >/dev/null 2>&1 || { printf '%-12s failed\n' "$op"; continue; }
  python3 - "$op" "$work/h.json" "${peer#* $work/p.wav }" <<'PY'
import json, sys
op, path, effect = sys.argv[1], sys.argv[2], sys.argv[3]
results = json.load(open(path))["results"]
cpu = [r["median"] for r in results]
effect = effect if "ffmpeg" not in results[1]["command"] else "ffmpeg " + results[1]["command"].split("-af ")[1].split(" ")[0]
print(f"{op:<12} {cpu[0]:10.3f} {cpu[1]:10.3f} {cpu[0] / cpu[1]:8.2f}  {effect[:60]}")
PY
done
