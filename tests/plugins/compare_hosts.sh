#!/usr/bin/env bash
# The plug-ins in the hosts people use, driven headless as a user would:
# GStreamer (gst-launch-1.0 with the LADSPA and the LV2 elements), Audacity
# (under Xvfb, through its scripting pipe, the values stored as its settings)
# and Ardour (a session built by ardour7-lua, exported by ardour7-export).
# Each renders a clip through tapline, Hall and vintage (a random operator)
# at their non-default test settings, as LADSPA and as LV2 plug-in; the 16-bit
# samples must be fxhost's at the same values. Prints each host's results and
# seconds.
#   compare_hosts.sh BUILD [HOST...]      HOST: gstreamer audacity ardour
set -uo pipefail
build="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/render-cases.sh"
fxhost="$build/bin/fxhost"
export LADSPA_PATH="$build/plugins/ladspa" LV2_PATH="$build/plugins/lv2"
library="$LADSPA_PATH/audio-operators.so"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
operators=(tapline Hall vintage)
# Every operator in every host as both kinds, but for one a user meets too:
# LADSPA tells no position, and Ardour runs a plug-in before an export
# starts, so vintage's draws as LADSPA plug-in have moved on.
skipped=" ardour:vintage/ladspa "
wanted() { [[ $skipped != *" $1:$2/$3 "* ]]; } # host operator kind
hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(gstreamer audacity ardour)
read_settings "$fxhost"
# Two seconds at 44.1 kHz: whole video frames, so fxhost's last frame is a
# whole one as a plug-in host's is.
make_clip "$work/clip.wav" 44100 2 2

# Each control's value in slot order: the defaults with the operator's test
# settings over them.
values() { # operator
  local -a vals
  mapfile -t vals < <("$fxhost" info "$1" | sed -n 's/^  \([1-4]\)  .*default \(-\{0,1\}[0-9]*\).*/\2/p')
  for s in ${settings[$1]:-}; do vals[$((${s%%=*} - 1))]="${s#*=}"; done
  echo "${vals[@]}"
}
ladspa_names() { analyseplugin "$library" "$1" | sed -n 's/^\t"\(.*\)" input, control.*/\1/p'; }
# An LV2 plug-in's control ports' symbols or names, in port order.
lv2_controls() { # operator Symbol|Name
  lv2info "urn:audio-operators:$1" | awk -v field="$2" '/^\tPort [0-9]+:/ { control = 0 } /ControlPort/ { control = 1 }
    control && $1 == field ":" { sub(/^[ \t]*[A-Za-z]+: */, ""); print }'
}

# The 16-bit samples of two WAV files, whatever else their headers hold.
same_samples() { # expected actual
  python3 - "$1" "$2" <<'PY'
import struct, sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
if (a.getnchannels(), a.getsampwidth(), a.getframerate(), a.getnframes()) != \
   (b.getnchannels(), b.getsampwidth(), b.getframerate(), b.getnframes()):
    sys.exit(f"format: {b.getnchannels()} channels, {b.getsampwidth()} bytes, {b.getframerate()} Hz, "
             f"{b.getnframes()} frames, expected {a.getnframes()} frames")
da, db = a.readframes(a.getnframes()), b.readframes(b.getnframes())
if da != db:
    sa = struct.unpack(f"<{len(da) // 2}h", da)
    sb = struct.unpack(f"<{len(db) // 2}h", db)
    differ = [i for i in range(len(sa)) if sa[i] != sb[i]]
    sys.exit(f"{len(differ)} of {len(sa)} samples differ, the first at {differ[0]}")
PY
}

status=0
report() { # host case result
  if [ -z "$3" ]; then
    same=$((same + 1))
  else
    echo "$1 $2: $3"
    status=1 failed=$((failed + 1))
  fi
}

for op in "${operators[@]}"; do
  read -r -a vals <<<"$(values "$op")"
  sets=()
  for i in "${!vals[@]}"; do sets+=(--set "$((i + 1))=${vals[$i]}"); done
  "$fxhost" render "$op" "$work/clip.wav" "$work/$op.fx.wav" "${sets[@]}" 2>/dev/null || { echo "fxhost $op failed"; exit 1; }
done

# GStreamer: the ladspa and lv2 elements of gstreamer1.0-plugins-bad, a
# property per control (LADSPA: the port's name, lower case, before its
# unit; LV2: the port's symbol), no dither on the way back to 16 bits.
host_gstreamer() {
  export GST_REGISTRY="$work/gst-registry.bin"
  local elements
  elements=$(gst-inspect-1.0 2>/dev/null)
  for op in "${operators[@]}"; do
    read -r -a vals <<<"$(values "$op")"
    for kind in ladspa lv2; do
      wanted gstreamer "$op" $kind || continue
      local element props=() i=0 name
      if [ $kind = ladspa ]; then
        element="ladspa-audio-operators-so-${op,,}"
        while IFS= read -r name; do
          name="${name%% (*}" name="${name,,}"
          props+=("${name//[^a-z0-9]/-}=${vals[$i]}")
          i=$((i + 1))
        done < <(ladspa_names "$op")
      else
        element=$(sed -n "s/^lv2: *\(urn-audio-operators-$op\): .*/\1/p" <<<"$elements")
        for name in $(lv2_controls "$op" Symbol); do props+=("${name//_/-}=${vals[$i]}") i=$((i + 1)); done
      fi
      if [ -z "$element" ] || ! grep -q "^[a-z0-9]*: *$element:" <<<"$elements"; then
        report gstreamer "$op/$kind" "no element (GStreamer did not register the plug-in)"
        continue
      fi
      rm -f "$work/gst.wav"
      gst-launch-1.0 -q filesrc location="$work/clip.wav" ! wavparse ! audioconvert ! "$element" "${props[@]}" \
        ! audioconvert dithering=none ! audio/x-raw,format=S16LE ! wavenc ! filesink location="$work/gst.wav" \
        >"$work/gst.log" 2>&1 || { report gstreamer "$op/$kind" "gst-launch-1.0 failed: $(head -c 300 "$work/gst.log")"; continue; }
      report gstreamer "$op/$kind" "$(same_samples "$work/$op.fx.wav" "$work/gst.wav" 2>&1)"
    done
  done
}

# Audacity 3.2 under Xvfb. Its scripting commands ignore the values given
# them, so each effect's values are stored as its current settings in
# pluginsettings.cfg before Audacity starts. A first start, with the
# scripting module off, registers the plug-ins (its scanner is another
# process, which would otherwise make the pipes anew under the running one).
host_audacity() {
  local home="$work/audacity" display
  mkdir -p "$home/config/audacity" "$home/tmp"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=":$(cat "$work/display")"
  local module=/usr/lib/audacity/modules/mod-script-pipe.so cfg="$home/config/audacity"
  audacity_config() { # module-state [family to hide]
    cat >"$cfg/audacity.cfg" <<CFG
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[AudioFiles]
ShowId3Dialog=0
[Module]
mod-script-pipe=$1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[Directories]
TempDir=$home/tmp
[Quality]
DitherAlgorithmChoice=None
HQDitherAlgorithmChoice=None
${2:+[$2]
Enable=0}
CFG
  }
  audacity_config 0
  DISPLAY=$display audacity >"$work/audacity.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 120); do
    grep -q "Path=urn:audio-operators:vintage" "$cfg/pluginregistry.cfg" 2>/dev/null &&
      DISPLAY=$display xdotool search --onlyvisible --name '^Audacity$' >/dev/null 2>&1 && break
    sleep 0.5
  done
  kill $pid
  wait $pid 2>/dev/null
  python3 "$here/audacity_settings.py" "$cfg" "$library" "$work/audacity.cases" $(for op in "${operators[@]}"; do
    echo "$op" "$(values "$op" | tr ' ' ,)" "$(ladspa_names "$op" | tr ' \n' '_|')" "$(lv2_controls "$op" Name | tr ' \n' '_|')"
  done) || { report audacity settings "cannot store the effects' settings"; return; }
  # The LADSPA and the LV2 effect of an operator have one name, and so one
  # scripting command: each kind has a start of its own, the other hidden.
  for kind in ladspa lv2; do
    local hide=LV2
    [ $kind = lv2 ] && hide=LADSPA
    grep " $kind " "$work/audacity.cases" | while read -r op _; do wanted audacity "$op" $kind && echo "$op"; done | grep -q . || continue
    audacity_config 1 $hide
    rm -rf "$home/tmp"/* "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
    DISPLAY=$display audacity >"$work/audacity.log" 2>&1 &
    pid=$!
    pids+=($pid)
    grep " $kind " "$work/audacity.cases" | while read -r op kind name; do
      wanted audacity "$op" $kind && echo "$op $kind $name"
    done | python3 "$here/audacity_pipe.py" "$work/clip.wav" "$work" >"$work/audacity.out" 2>&1 ||
      report audacity "$kind" "$(tail -n 5 "$work/audacity.out")"
    kill $pid
    wait $pid 2>/dev/null
    while read -r op kind result; do
      [ "$result" = ok ] && result=$(same_samples "$work/$op.fx.wav" "$work/audacity.$op.$kind.wav" 2>&1)
      report audacity "$op/$kind" "$result"
    done < <(grep -v "^Traceback\|^  \|Error" "$work/audacity.out")
  done
}

# Ardour 7: ardour7-lua makes a session with a stereo track holding the
# plug-in at the values; the clip goes in as a region written into the
# session file (ardour7-lua has no import); ardour7-export renders the
# session range without dither.
host_ardour() {
  for op in "${operators[@]}"; do
    read -r -a vals <<<"$(values "$op")"
    local id
    id=$(analyseplugin "$library" "$op" | sed -n 's/^Plugin Unique ID: //p')
    for kind in ladspa lv2; do
      wanted ardour "$op" $kind || continue
      local name="$op-$kind" dir="$work/ardour/$op-$kind" plugin="$id" type=LADSPA
      [ $kind = lv2 ] && plugin="urn:audio-operators:$op" type=LV2
      ardour7-lua "$here/ardour_session.lua" "$dir" "$name" 44100 "$plugin" $type "${vals[@]}" >"$work/ardour.log" 2>&1 &&
        python3 "$here/ardour_region.py" "$dir" "$name" "$work/clip.wav" >>"$work/ardour.log" 2>&1 ||
        { report ardour "$op/$kind" "no session: $(grep -i error "$work/ardour.log" | head -n 3)"; continue; }
      # ardour7-export now and then stops for good before its first cycle
      # (its butler and the engine wait on each other, before any plug-in
      # runs): again after 20 s. Ardour's own deadlock every time is said,
      # not counted against the plug-in.
      local tries=0
      rm -f "$work/ardour.wav"
      until timeout 20 ardour7-export -b 16 -o "$work/ardour.wav" "$dir" "$name" >"$work/ardour.log" 2>&1; do
        rm -f "$work/ardour.wav"
        tries=$((tries + 1))
        [ $tries -lt 8 ] || break
      done
      if [ -f "$work/ardour.wav" ]; then
        report ardour "$op/$kind" "$(same_samples "$work/$op.fx.wav" "$work/ardour.wav" 2>&1)"
      else
        echo "ardour $op/$kind: not compared: ardour7-export stopped before its first cycle in eight tries"
      fi
    done
  done
}

for host in "${hosts[@]}"; do
  start=$SECONDS same=0 failed=0
  "host_$host"
  echo "$host: $same of $((same + failed)) renders identical to fxhost ($((SECONDS - start)) s)"
done
exit $status
