#!/usr/bin/env bash
# The MLT filters in Debian's melt give fxhost's bytes. For each rate (44.1
# and 48 kHz, 25 frames per second): one melt run renders a playlist of
# cuts of a generated video clip with sound, each cut with one filter at the
# defaults, at the operator's test settings (whole steps) or at a second
# setting written in fxhost's units; each cut of the output equals fxhost
# render of the clip with the same values. Then a cut that starts mid-file
# (in=), a filter on a track of a multitrack, a project saved as MLT XML and
# rendered again, the README's lines and a Kdenlive project. Cost: two melt
# runs of 86 s of sound each, six short ones, about 115 short fxhost
# renders; about 20 s of processor time, a minute on two busy cores.
#   check_mlt.sh BUILD
set -uo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/render-cases.sh"
fxhost="$build/bin/fxhost"
export MLT_REPOSITORY="$build/mlt/modules" MLT_DATA="$build/mlt/data"
[ -e "$MLT_REPOSITORY/libmltaudio-operators.so" ] || { echo "no MLT module in $build/mlt"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read_settings "$fxhost"
frames=40 # video frames per cut, at 25 a second

# Every filter's three settings, one line each: SERVICE|OPERATOR|KEY=VALUE...
# (tab-separated values, which may hold blanks), from the filters' metadata.
python3 - "$MLT_DATA/audio-operators" "$work/cases" <<'PY'
import os, sys
folder, out = sys.argv[1], sys.argv[2]
def parse(path):
    params, cur, lst, block = [], None, None, None
    for line in open(path):
        s = line.strip()
        if line.startswith('identifier:'): ident = s.split(': ', 1)[1]
        if line.startswith('  - identifier:'):
            cur = {'key': s.split(': ', 1)[1], 'values': []}; params.append(cur); lst = None
        elif cur is not None and line.startswith('    ') and not line.startswith('      '):
            k, _, v = s.partition(': ')
            lst = k == 'values:'
            if not lst: cur[k] = v.strip("'")
            if v == '>': block = k
        elif cur is not None and line.startswith('      ') and block:
            cur[block] = s; block = None
        elif cur is not None and lst and s.startswith('- '):
            cur['values'].append(s[2:].strip("'"))
    return ident, params
with open(out, 'w') as f:
    for name in sorted(os.listdir(folder)):
        ident, params = parse(os.path.join(folder, name))
        second = []
        # The last choice; the k-th of n sliders at (k + 1) / (n + 1) of its
        # range (so that ranges that must not cross do not), with its unit.
        for k, p in enumerate(params):
            if p['values']:
                second.append(p['key'] + '=' + p['values'][-1])
            else:
                lo, hi = int(p['minimum']), int(p['maximum'])
                step = lo + (hi - lo) * (k + 1) // (len(params) + 1)
                unit = p.get('unit', '') if ', or in ' in p.get('description', '') else ''
                second.append(p['key'] + '=' + str(step) + unit.replace(' ', ''))
        f.write(ident + '|' + '|'.join(p['key'] for p in params) + '\t' + '\t'.join(second) + '\n')
PY

# The clip: a video of 40 frames with the test sound at RATE.
make_video() { # rate path
  make_clip "$work/sound$1.wav" "$1" "$(python3 -c "print($frames / 25)")" 2
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x64:rate=25 -i "$work/sound$1.wav" -t "$(python3 -c "print($frames / 25)")" \
    -c:v mpeg4 -q:v 20 -c:a pcm_s16le -y "$2"
}

# A WAV's samples from video frame FIRST for COUNT frames, as a new WAV.
cut_wav() { # in out rate first count
  python3 - "$@" <<'PY'
import sys, wave
src, dst, rate, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
per = rate // 25
a = wave.open(src)
a.setpos(first * per)
data = a.readframes(count * per)
with wave.open(dst, 'wb') as b:
    b.setnchannels(2); b.setsampwidth(2); b.setframerate(rate); b.writeframes(data)
PY
}

# Whether two WAVs hold the same samples (melt's header has more chunks).
same() { # label a b
  local label="$1"; shift
  python3 -c "import sys, wave
def samples(path):
    w = wave.open(path); return (w.getframerate(), w.getnchannels(), w.readframes(w.getnframes()))
sys.exit(samples(sys.argv[1]) != samples(sys.argv[2]))" "$@" 2>/dev/null && { echo "$label: fxhost's bytes"; return 0; }
  echo "$label: differs from fxhost"; return 1
}

melt_wav() { # out rate melt-args...
  local out="$1" rate="$2"; shift 2
  melt -silent -quiet "$@" -consumer "avformat:$out" acodec=pcm_s16le "frequency=$rate" channels=2 </dev/null
}

status=0
for rate in 44100 48000; do
  clip="$work/clip$rate.avi"
  make_video $rate "$clip"
  args=() labels=() renders=()
  while IFS=$'\t' read -r -a line; do
    IFS='|' read -r -a head <<<"${line[0]}"
    service="${head[0]}" op="${service#audio-operators.}" keys=("${head[@]:1}")
    second=("${line[@]:1}")
    first=()
    for s in ${settings[$op]:-}; do first+=("${keys[$((${s%%=*} - 1))]}=${s#*=}"); done
    for setting in defaults first second; do
      case $setting in
        defaults) values=() ;;
        first) values=("${first[@]}") ;;
        second) values=("${second[@]}") ;;
      esac
      sets=()
      for v in "${values[@]}"; do sets+=(--set "$v"); done
      out="$work/fx-$op-$setting-$rate.wav"
      "$fxhost" render "$work/sound$rate.wav" "$out" "$op" "${sets[@]}" 2>/dev/null || { echo "$op $setting: fxhost failed"; status=1; }
      args+=("$clip" -attach-cut "$service" "${values[@]}")
      labels+=("$service ${values[*]} at $rate Hz") renders+=("$out")
    done
  done <"$work/cases"
  melt_wav "$work/melt$rate.wav" $rate "${args[@]}" || { echo "melt failed at $rate Hz"; status=1; continue; }
  python3 - "$work/melt$rate.wav" $((rate / 25 * frames)) "${labels[@]}" -- "${renders[@]}" <<'PY' || status=1
import sys, wave
melt, per, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
labels, renders = rest[:rest.index('--')], rest[rest.index('--') + 1:]
w = wave.open(melt)
data = w.readframes(w.getnframes())
bad = 0
for i, (label, render) in enumerate(zip(labels, renders)):
    try:
        r = wave.open(render)
        same = r.readframes(r.getnframes()) == data[i * per * 4:(i + 1) * per * 4]
    except OSError:
        same = False
    if not same:
        print(f"{label}: differs from fxhost"); bad += 1
print(f"melt at {w.getframerate()} Hz: {len(labels) - bad} of {len(labels)} filter settings give fxhost's bytes")
sys.exit(bad > 0)
PY
done

# A cut from frame 10 to 29, filter on the cut; fxhost renders the same samples.
clip="$work/clip48000.avi"
cut_wav "$work/sound48000.wav" "$work/part.wav" 48000 10 20
"$fxhost" render "$work/part.wav" "$work/fx-part.wav" tapline --set mix=70 --set delay=120ms 2>/dev/null
melt_wav "$work/m-part.wav" 48000 "$clip" in=10 out=29 -attach-cut audio-operators.tapline mix=70 delay=120ms &&
  same "a cut from frame 10 (in=10)" "$work/m-part.wav" "$work/fx-part.wav" || status=1

# A filter on the second track of a multitrack whose first track has no sound.
"$fxhost" render "$clip" "$work/fx-pulsar.wav" pulsar --set depth=12dB --set waveform=Square --set speed=2.5Hz 2>/dev/null
melt_wav "$work/m-track.wav" 48000 colour:black out=$((frames - 1)) -track "$clip" \
  -filter audio-operators.pulsar depth=12dB waveform=Square speed=2.5Hz &&
  same "a filter on a multitrack's track" "$work/m-track.wav" "$work/fx-pulsar.wav" || status=1

# The project saved as MLT XML, then rendered from the file.
melt -silent -quiet "$clip" -attach-cut audio-operators.pulsar depth=12dB waveform=Square speed=2.5Hz -consumer "xml:$work/project.mlt" </dev/null
grep -q 'mlt_service">audio-operators.pulsar' "$work/project.mlt" || { echo "the project does not keep the filter"; status=1; }
melt_wav "$work/m-xml.wav" 48000 "$work/project.mlt" &&
  same "a saved project rendered again" "$work/m-xml.wav" "$work/fx-pulsar.wav" || status=1

# Other frame rates: a 30 and a 29.97 frames-a-second profile with a clip
# at that rate; the filters run at 30 frames a second (29.97 made whole),
# as fxhost --fps 30 does on the sound MLT hands over (melt without the
# filters: at 29.97 its video frames hold 1601 or 1602 samples). handset
# draws per sample, a video frame at a time: its output depends on the
# frame rate. At 29.97 the sound ends inside a frame of 30, where fxhost's
# right channel draws differently (see the plug-ins): compared up to there.
for profile in atsc_720p_30 atsc_720p_2997; do
  rate=${profile#atsc_720p_}; rate=${rate/2997/30000\/1001}
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=96x64:rate=$rate" -i "$work/sound48000.wav" -t 1.5 \
    -c:v mpeg4 -q:v 20 -c:a pcm_s16le -y "$work/clip-$profile.avi"
  melt_wav "$work/plain-$profile.wav" 48000 -profile $profile "$work/clip-$profile.avi"
  "$fxhost" render "$work/plain-$profile.wav" "$work/fx-$profile.wav" tapline --set delay=100ms + handset \
    --set line=1 --fps 30 2>/dev/null
  melt_wav "$work/m-$profile.wav" 48000 -profile $profile "$work/clip-$profile.avi" \
    -attach-cut audio-operators.tapline delay=100ms -attach-cut audio-operators.handset line=1 &&
    python3 - "$work/m-$profile.wav" "$work/fx-$profile.wav" "two filters in the $profile profile" <<'PY' || status=1
import sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
whole = min(a.getnframes(), b.getnframes()) // 1600 * 1600
same = a.getnframes() == b.getnframes() and a.readframes(whole) == b.readframes(whole)
print(f"{sys.argv[3]}: {'fxhost' if same else 'not fxhost'}'s bytes in {whole // 1600} whole frames of 30 a second")
sys.exit(not same)
PY
done

# The README's lines for video editors, run as written in a folder holding
# clip.mkv (build/release there is this build): fxhost's video, melt, and
# FFmpeg's LADSPA and LV2 filters give the same sound.
readme="$here/../../README.md"
mkdir -p "$work/readme/build"
ln -s "$build" "$work/readme/build/release"
ffmpeg -nostdin -v error -i "$clip" -c:v copy -c:a pcm_s16le -y "$work/readme/clip.mkv"
sed -n '/^<!-- video editors/,/^<!-- \/video editors/p' "$readme" | sed '1,2d;$d' | sed '$d' >"$work/readme/lines.sh"
[ -s "$work/readme/lines.sh" ] || { echo "README: no lines for video editors"; status=1; }
if (cd "$work/readme" && PATH="$build/bin:$PATH" bash -e lines.sh >log 2>&1); then
  for made in out ladspa lv2; do
    ffmpeg -nostdin -v error -i "$work/readme/$made.mkv" -vn -c:a pcm_s16le -y "$work/readme/$made.wav"
    same "README: the sound of $made.mkv against melt's" "$work/readme/melt.wav" "$work/readme/$made.wav" || status=1
  done
else
  echo "README's lines for video editors failed:"; tail -n 5 "$work/readme/log"; status=1
fi
# Kdenlive: every effect description reads as XML and names the filter's
# parameters; a project as Kdenlive lays one out, with two filters on a
# clip, rendered by melt. Kdenlive mixes each audio track with its silent
# black track through MLT's mix, which takes the samples to floats and back
# by truncating 32767 x f: the project gives fxhost's samples, each one step
# nearer zero (every sample but 0), exactly.
python3 - "$build/mlt/kdenlive" "$MLT_DATA/audio-operators" <<'PY' || status=1
import os, sys, xml.etree.ElementTree as ET
kdenlive, data = sys.argv[1], sys.argv[2]
bad = 0
for name in sorted(os.listdir(data)):
    keys = [l.split(': ')[1].strip() for l in open(os.path.join(data, name)) if l.startswith('  - identifier:')]
    effect = ET.parse(os.path.join(kdenlive, name[:-4] + '.xml')).getroot()
    names = [p.get('name') for p in effect.iter('parameter')]
    if effect.get('tag') != name[:-4] or names != keys or effect.get('type') != 'audio':
        print(f"{name[:-4]}: Kdenlive's description names {effect.get('tag')} {names}, the filter {keys}"); bad += 1
print(f"Kdenlive: {len(os.listdir(data)) - bad} effect descriptions name their filter's parameters")
sys.exit(bad > 0)
PY
mkdir -p "$work/kdenlive"
cp "$here/two_filters.kdenlive" "$work/readme/clip.mkv" "$work/kdenlive/"
"$fxhost" render "$work/kdenlive/clip.mkv" "$work/fx-kdenlive.wav" tapline --set mix=70 --set feedback=40 \
  --set delay=120 + Hall --set room_type=5 --set intensity=40 2>/dev/null
if melt_wav "$work/m-kdenlive.wav" 48000 "$work/kdenlive/two_filters.kdenlive"; then
  python3 - "$work/m-kdenlive.wav" "$work/fx-kdenlive.wav" <<'PY' || status=1
import math, struct, sys, wave
def samples(path):
    w = wave.open(path); data = w.readframes(w.getnframes())
    return struct.unpack('<%dh' % (len(data) // 2), data)
melt, fx = samples(sys.argv[1]), samples(sys.argv[2])
mixed = tuple(math.trunc(v * 32767 / 32768) for v in fx)
if melt != mixed: sys.exit("the Kdenlive project differs from fxhost's render through MLT's track mix")
print("the Kdenlive project with two filters: fxhost's samples through MLT's track mix")
PY
else
  echo "melt cannot render the Kdenlive project"; status=1
fi
exit $status
