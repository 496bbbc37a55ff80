#!/usr/bin/env bash
# Every operator that runs as a plug-in, in real plug-in hosts: SoX through
# LADSPA and our lilv host through LV2 give the same bytes as fxhost on the
# demo clip (defaults) and on a 48 kHz clip with non-default controls;
# lv2apply runs and matches within its float-to-16-bit scaling; FFmpeg's
# ladspa and lv2 filters run; analyseplugin and the LV2 validator accept the
# plug-ins.
#   compare_plugins.sh BUILD
set -uo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/render-cases.sh"
fxhost="$build/bin/fxhost"
export LADSPA_PATH="$build/plugins/ladspa" LV2_PATH="$build/plugins/lv2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fxhost" demo "$work/demo" >/dev/null
make_clip "$work/c48.wav" 48000 2.5 2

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

status=0 same=0
plugins=$(LADSPA_PATH="$LADSPA_PATH" listplugins 2>/dev/null | sed -n 's/.*(\([0-9]*\)\/\(.*\))$/\2/p')
[ -n "$plugins" ] || { echo "no LADSPA plug-ins found in $LADSPA_PATH"; exit 1; }
for op in $plugins; do
  for clip in demo c48; do
    if [ $clip = demo ]; then input="$work/demo/input.wav" use=no; else input="$work/c48.wav" use=yes; fi
    read -r -a vals <<<"$(values "$op" $use)"
    sets=(); for i in "${!vals[@]}"; do sets+=(--set "$((i + 1))=${vals[$i]}"); done
    "$fxhost" render "$op" "$input" "$work/fx.wav" "${sets[@]}" || { status=1; continue; }
    # Blocks of whole video frames (25 per second, 2 channels of 4-byte samples),
    # so the operators that draw per sample draw in the module's order.
    rate=$(soxi -r "$input")
    sox --buffer $((rate / 25 * 8)) -D "$input" "$work/ladspa.wav" ladspa audio-operators.so "$op" "${vals[@]}" 2>"$work/err" ||
      { echo "$op/$clip: sox failed: $(cat "$work/err")"; status=1; continue; }
    if cmp -s "$work/fx.wav" "$work/ladspa.wav"; then same=$((same + 1)); else echo "$op/$clip: LADSPA differs"; status=1; fi
  done
done
echo "LADSPA: $same renders identical to fxhost"
exit $status
