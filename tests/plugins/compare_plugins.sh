#!/usr/bin/env bash
# Every operator that runs as a plug-in, in real plug-in hosts: SoX through
# LADSPA and our lilv host through LV2 give the same bytes as fxhost on the
# demo clip (defaults; LV2 after a stopped pre-roll, told the timeline) and
# on a 48 kHz clip with non-default controls;
# lv2apply runs and matches within its float-to-16-bit scaling; FFmpeg's
# ladspa and lv2 filters run; analyseplugin and the LV2 validator accept the
# plug-ins.
#   compare_plugins.sh BUILD
set -uo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/render-cases.sh"
fxhost="$build/bin/fxhost" lv2host="$build/bin/lv2host"
export LADSPA_PATH="$build/plugins/ladspa" LV2_PATH="$build/plugins/lv2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fxhost" demo "$work/demo" >/dev/null
# Whole video frames (63 at 25 per second): fxhost's last frame is then a
# whole one too, as a plug-in, which never sees the clip's end, takes it.
make_clip "$work/c48.wav" 48000 2.52 2

# Every control's value for a plug-in host, in slot order: the defaults, with
# the operator's non-default settings over them when asked.
values() { # operator with-settings
  local op="$1"; local -a vals=()
  local -a defaults
  mapfile -t defaults < <("$fxhost" info "$op" | sed -n 's/^  \([1-4]\)  .*default \(-\{0,1\}[0-9]*\).*/\2/p')
  vals=("${defaults[@]}")
  if [ "$2" = yes ]; then
    for s in ${settings[$op]:-}; do vals[$((${s%%=*} - 1))]="${s#*=}"; done
  fi
  echo "${vals[@]}"
}

# The number of every control's value as fxhost -v shows it, in slot order.
shown_numbers() { # log
  python3 - "$1" <<'PY'
import re, sys
line = next(l for l in open(sys.argv[1]) if ', stage 1,' in l or 'stage 1,' in l)
values = line.split(':', 2)[2]
print(' '.join(m.group(1) if (m := re.search(r'\((-?[0-9.]+)[^)]*\)', part)) else part.split()[-1]
               for part in values.split(', ')))
PY
}

status=0 same=0 lv2same=0
plugins=$(listplugins 2>/dev/null | sed -n 's/.*(\([0-9]*\)\/\(.*\))$/\2/p')
[ -n "$plugins" ] || { echo "no LADSPA plug-ins found in $LADSPA_PATH"; exit 1; }
lv2_validate "$LV2_PATH"/audio-operators.lv2/*.ttl >"$work/validate" 2>&1 ||
  { echo "lv2_validate:"; cat "$work/validate"; status=1; }
for op in $plugins; do
  uri="urn:audio-operators:$op"
  # analyseplugin: the control ports' ranges are the operator's.
  ranges=$(analyseplugin "$LADSPA_PATH/audio-operators.so" "$op" | sed -n 's/.*input, control, \(-\{0,1\}[0-9]*\) to \(-\{0,1\}[0-9]*\),.*integer/\1..\2/p' | tr '\n' ' ')
  expected=$("$fxhost" info "$op" | sed -n 's/^  [1-4]  .* \(slider\|choice\) \(-\{0,1\}[0-9]*\.\.-\{0,1\}[0-9]*\).*/\2/p' | tr '\n' ' ')
  [ "$ranges" = "$expected" ] || { echo "$op: analyseplugin ranges '$ranges', expected '$expected'"; status=1; }
  symbols=$(lv2info "$uri" | awk '/^\tPort [0-9]+:/ { control = 0 } /#ControlPort/ { control = 1 }
                                 /^\t\tSymbol:/ && control { print $2 }')
  read -r -a stepranges <<<"$expected"
  read -r -a lv2ranges <<<"$(lv2info "$uri" | awk '/^\t\tMinimum:/ { lo = $2 + 0 } /^\t\tMaximum:/ { printf "%g..%g ", lo, $2 + 0 }')"
  for clip in demo c48; do
    if [ $clip = demo ]; then input="$work/demo/input.wav" use=no; else input="$work/c48.wav" use=yes; fi
    read -r -a vals <<<"$(values "$op" $use)"
    sets=(); lv2sets=(); i=0
    for i in "${!vals[@]}"; do sets+=(--set "$((i + 1))=${vals[$i]}"); done
    "$fxhost" render "$op" "$input" "$work/fx.wav" "${sets[@]}" -v 2>"$work/fxlog" || { status=1; continue; }
    # An LV2 port takes the value as fxhost shows it ("speed 55 (5.5 Hz)")
    # where its range is not the steps'.
    read -r -a shown <<<"$(shown_numbers "$work/fxlog")"
    i=0
    for symbol in $symbols; do
      value=${vals[$i]}
      [ "${lv2ranges[$i]}" = "${stepranges[$i]}" ] || value=${shown[$i]}
      lv2sets+=(--set "$symbol=$value"); i=$((i + 1))
    done
    # SoX in its own block sizes, our LV2 host in blocks of random sizes:
    # the bytes do not depend on the host's blocks.
    sox -D "$input" "$work/ladspa.wav" ladspa audio-operators.so "$op" "${vals[@]}" 2>"$work/err" ||
      { echo "$op/$clip: sox failed: $(cat "$work/err")"; status=1; continue; }
    if cmp -s "$work/fx.wav" "$work/ladspa.wav"; then same=$((same + 1)); else echo "$op/$clip: LADSPA differs"; status=1; fi
    # On the demo clip as Ardour exports: silence run with the transport
    # stopped, then a roll from the timeline's start that the plug-in follows.
    preroll=(); [ $clip = demo ] && preroll=(--preroll 30000)
    "$lv2host" "$uri" "$input" "$work/lv2.wav" "${lv2sets[@]}" --random-blocks 7 "${preroll[@]}" ||
      { echo "$op/$clip: lv2host failed"; status=1; continue; }
    if cmp -s "$work/fx.wav" "$work/lv2.wav"; then lv2same=$((lv2same + 1)); else echo "$op/$clip: LV2 differs"; status=1; fi
  done
  ffmpeg -nostdin -v error -i "$work/demo/input.wav" -af "ladspa=file=audio-operators:plugin=$op" -y "$work/ff1.wav" &&
    ffmpeg -nostdin -v error -i "$work/demo/input.wav" -af "lv2=plugin=urn\\\\:audio-operators\\\\:$op" -y "$work/ff2.wav" ||
    { echo "$op: ffmpeg failed"; status=1; }
  # The other hosts run it: lv2apply (libsndfile's float conversion, so
  # within one step), FFmpeg's ladspa and lv2 filters.
  read -r -a vals <<<"$(values "$op" no)"
  lv2args=(); i=0
  for symbol in $symbols; do # the defaults: lilv's own where the port is not in steps
    [ "${lv2ranges[$i]}" = "${stepranges[$i]}" ] && lv2args+=(-c "$symbol" "${vals[$i]}"); i=$((i + 1))
  done
  lv2apply -i "$work/demo/input.wav" -o "$work/apply.wav" "${lv2args[@]}" "$uri" >/dev/null 2>&1 ||
    { echo "$op: lv2apply failed"; status=1; }
  "$fxhost" render "$op" "$work/demo/input.wav" "$work/fx.wav"
  python3 - "$op" "$work/fx.wav" "$work/apply.wav" <<'PY' || status=1
import sys, wave, struct
a, b = wave.open(sys.argv[2]), wave.open(sys.argv[3])
if b.getsampwidth() != 2 or a.getnframes() != b.getnframes():
    sys.exit(f"{sys.argv[1]}: lv2apply wrote {b.getnframes()} frames of {b.getsampwidth()} bytes")
da, db = a.readframes(a.getnframes()), b.readframes(b.getnframes())
sa, sb = struct.unpack('<%dh' % (len(da) // 2), da), struct.unpack('<%dh' % (len(db) // 2), db)
worst = max((abs(x - y) for x, y in zip(sa, sb)), default=0)
if worst > 1: sys.exit(f"{sys.argv[1]}: lv2apply differs by {worst}")
PY
done
echo "LADSPA through SoX: $same renders identical to fxhost; LV2 through lv2host: $lv2same"
exit $status
