#!/usr/bin/env bash
# Runs every Windows operator DLL under Wine through winhost and compares its
# output with the Linux x86-64 render of the same input and settings, on the
# demo clip (defaults), a 48 kHz clip with non-default controls and a 22.05 kHz
# clip with non-default controls and small blocks. Any load failure, crash,
# failed render or difference in length or bytes fails; a difference names the
# first differing frame and counts the differing samples.
#   compare_renders.sh LINUX_BUILD WIN32_BUILD
set -uo pipefail
linux="$(cd "$1" && pwd)" windows="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/render-cases.sh"
read_settings "$linux/bin/fxhost"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$windows/wineprefix}"
work=$(mktemp -d)
# One wine server for the whole run, so the many short processes share it.
wineserver -p
trap 'wineserver -k; rm -rf "$work"' EXIT

"$linux/bin/fxhost" demo "$work/demo" >/dev/null
make_clip "$work/c48.wav" 48000 2.5 2
make_clip "$work/c22.wav" 22050 1.2 2

# winhost under Wine. A lost connection to the wine server (in a fresh
# prefix it sometimes restarts under the first processes) is not the
# module's doing: that run is repeated once with a new server.
winhost() {
  wine "$windows/bin/winhost.exe" "$@" 2>"$work/err" && return 0
  grep -q "wine client error" "$work/err" || return 1
  echo "(wine server lost during winhost $1; run again)"
  wineserver -k 2>/dev/null; wineserver -p
  wine "$windows/bin/winhost.exe" "$@" 2>"$work/err"
}

echo "== host checks under Wine"
winhost check "$windows/operators" "$windows/tests/operators" || { cat "$work/err"; exit 1; }

same=0 different=0
for dll in "$windows"/operators/*.dll; do
  op=$(basename "$dll" .dll)
  sets=(); wsets=()
  for s in ${settings[$op]:-}; do sets+=(--set "$s"); wsets+=(--set "$s"); done
  for clip in demo c48 c22; do
    case $clip in
      demo) input="$work/demo/input.wav"; args=() ;;
      c48) input="$work/c48.wav"; args=("${sets[@]}") ;;
      c22) input="$work/c22.wav"; args=("${sets[@]}" --block 1000) ;;
    esac
    "$linux/bin/fxhost" render "$op" "$input" "$work/linux.wav" "${args[@]}" 2>"$work/err" ||
      { echo "$op/$clip: Linux render failed: $(cat "$work/err")"; different=$((different + 1)); continue; }
    if ! winhost render "$dll" "$input" "$work/windows.wav" "${args[@]}"; then
      echo "$op/$clip: Windows render failed: $(cat "$work/err")"; different=$((different + 1)); continue
    fi
    if cmp -s "$work/linux.wav" "$work/windows.wav"; then
      same=$((same + 1))
    else
      different=$((different + 1))
      python3 - "$op/$clip" "$work/linux.wav" "$work/windows.wav" <<'PY'
import sys, wave, struct
name, a, b = sys.argv[1:]
ra, rb = wave.open(a), wave.open(b)
da, db = ra.readframes(ra.getnframes()), rb.readframes(rb.getnframes())
sa = struct.unpack('<%dh' % (len(da) // 2), da); sb = struct.unpack('<%dh' % (len(db) // 2), db)
diffs = [i for i in range(min(len(sa), len(sb))) if sa[i] != sb[i]]
first = diffs[0] // 2 if diffs else None
most = max((abs(sa[i] - sb[i]) for i in diffs), default=0)
print(f"{name}: differs: {ra.getnframes()} vs {rb.getnframes()} frames, {len(diffs)} samples differ "
      f"(largest by {most}), first at frame {first}")
PY
    fi
  done
done
echo "$same renders identical, $different different"
[ "$different" -eq 0 ]
