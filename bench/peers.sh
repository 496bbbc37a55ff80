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
# Each operator's peer effect, from its declaration: "sox ARGS" or "ffmpeg FILTER".
declare -A peers=()
while IFS='|' read -r op sets peer; do peers[$op]="$peer"; done < <("$fxhost" list --cases)

operators=("$@")
[ ${#operators[@]} -gt 0 ] || mapfile -t operators < <("$fxhost" list | awk '{print $1}')
printf '%.0f s of 44.1 kHz stereo, %d pairs of runs each, median CPU seconds (single-threaded, tmpfs)\n' "$seconds" "$runs"
printf '%-12s %10s %10s %8s  %s\n' operator ours peer ratio "peer effect"
for op in "${operators[@]}"; do
  peer="${peers[$op]:-}"
  case "$peer" in
    sox\ *) command=(sox -D "$in" "$work/p.wav" ${peer#sox }) ;;
    ffmpeg\ *) command=($ff -af "${peer#ffmpeg }" "$work/p.wav") ;;
    "") printf '%-12s no peer: its declaration names none\n' "$op"; continue ;;
    *) printf '%-12s no peer: its declaration names "%s", neither sox nor ffmpeg\n' "$op" "$peer"; continue ;;
  esac
  python3 - "$op" "$runs" "$peer" "$fxhost" render "$op" "$in" "$work/o.wav" -- "${command[@]}" <<'PY'
import os, statistics, subprocess, sys
op, runs, effect = sys.argv[1], int(sys.argv[2]), sys.argv[3]
split = sys.argv.index("--")
ours, peer = sys.argv[4:split], sys.argv[split + 1:]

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
print(f"{op:<12} {a:10.3f} {b:10.3f} {ratio:8.2f}  {effect[:60]}", flush=True)
PY
done
