#!/usr/bin/env bash
# fxhost with its files, as a careless user and a hostile neighbour would
# try it: cut and damaged inputs of every format are refused; a signal, a
# closed pipe or a file size limit leaves nothing behind and the previous
# OUT as it was; names planted where fxhost once put its temporaries are
# never followed; the picture is never IN or OUT; batches refuse outputs
# that would share a name and stop their children when stopped; FIFOs work
# as IN and OUT; an OUT that is a symbolic link is written through.
#   check_files.sh FXHOST [media]   (media: the build reads and writes containers through FFmpeg)
set -uo pipefail
fxhost="$1" media="${2:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp" # where fxhost's unnamed temporaries go; nothing may stay
mkdir -p "$TMPDIR" "$work/files"
cd "$work/files" || exit 1
failures=0 checks=0
check() { # description, then a command that must succeed
  local what="$1"
  shift
  checks=$((checks + 1))
  "$@" || { echo "FAIL: $what"; failures=$((failures + 1)); }
}
# Nothing in the folder but the named files, and nothing in TMPDIR.
only() {
  local left
  left=$(ls -A | grep -vxF "${@/#/-e}")
  [ -z "$left" ] && [ -z "$(ls -A "$TMPDIR")" ] || { echo "  left behind: $left $(ls -A "$TMPDIR")"; return 1; }
}
same() { cmp -s "$1" "$2"; }
fails_with() { # message, command...: a non-zero status and the message on stderr
  local message="$1"
  shift
  "$@" 2>"$work/err" && { echo "  succeeded"; return 1; }
  grep -qF -- "$message" "$work/err" || { echo "  said: $(cat "$work/err")"; return 1; }
}
one_line() { # message, command...: fails_with, and the message is one line, naming no temporary
  fails_with "$@" || return 1
  [ "$(wc -l <"$work/err")" -eq 1 ] && ! grep -qE 'partial-|/dev/fd/|/proc/self' "$work/err" ||
    { echo "  said: $(cat "$work/err")"; return 1; }
}

sox -n -r 22050 -c 2 -b 16 in.wav synth 3 pinknoise vol 0.3 2>/dev/null || { echo "sox is needed"; exit 1; }
sox -n -r 44100 -c 2 -b 16 long.wav synth 20 pinknoise vol 0.3
"$fxhost" render in.wav expected.wav tapline || exit 1
base=(in.wav long.wav expected.wav)

# Cut to half or by its last byte, 2000 random bytes over the middle, one
# byte flipped: every format refuses what it cannot read whole, in one line
# naming the file; the whole file renders.
formats=(wav aiff w64 caf flac ogg)
[ -n "$media" ] && command -v ffmpeg >/dev/null && formats+=(mkv m4a mov opus webm mp3 stream.flac)
damage() { # format
  case "$1" in
    wav | aiff | w64 | caf | flac | ogg) sox in.wav "full.$1" ;;
    stream.flac) ffmpeg -nostdin -v error -i in.wav -f flac - >"full.$1" ;; # no total in its header
    *) ffmpeg -nostdin -v error -i in.wav "full.$1" ;;
  esac
  python3 - "$1" <<'PY'
import random, sys
f = sys.argv[1]
data = open(f'full.{f}', 'rb').read()
open(f'cut.{f}', 'wb').write(data[:len(data) // 2])
open(f'cut1.{f}', 'wb').write(data[:-1])
random.seed(len(data))
middle = len(data) // 2
bad = bytearray(data)
bad[middle:middle + 2000] = bytes(random.getrandbits(8) for _ in range(2000))
open(f'bad.{f}', 'wb').write(bad)
bad = bytearray(data)
bad[len(data) // 3] ^= 0x10
open(f'flip.{f}', 'wb').write(bad)
PY
}
# Damaged PCM data reads as other samples, and MP3 and Matroska keep no
# checksum: there is nothing to tell. Ogg pages and FLAC frames have theirs.
declare -A checked_damage=([flac]=1 [ogg]=1 [mkv]=1 [m4a]=1 [mov]=1 [opus]=1 [webm]=1 [mp3]=1 [stream.flac]=1)
declare -A checked_flip=([flac]=1 [ogg]=1 [opus]=1 [stream.flac]=1)
for f in "${formats[@]}"; do
  damage "$f"
  check "full.$f renders" "$fxhost" render "full.$f" out.wav tapline
  rm -f out.wav
  check "cut.$f is refused" one_line "cut.$f" "$fxhost" render "cut.$f" out.wav tapline
  check "cut1.$f is refused" one_line "cut1.$f" "$fxhost" render "cut1.$f" out.wav tapline
  [ -n "${checked_damage[$f]:-}" ] && check "bad.$f is refused" one_line "bad.$f" "$fxhost" render "bad.$f" out.wav tapline
  [ -n "${checked_flip[$f]:-}" ] && check "flip.$f is refused" one_line "flip.$f" "$fxhost" render "flip.$f" out.wav tapline
  check "nothing left after cut.$f and bad.$f" only "${base[@]}" "full.$f" "cut.$f" "cut1.$f" "bad.$f" "flip.$f"
  rm -f "full.$f" "cut.$f" "cut1.$f" "bad.$f" "flip.$f"
done

# A WAV with a second data chunk (here one of unstated size) is damaged:
# the libraries read it differently, as silence or as more sound.
python3 - <<'PY'
data = open('in.wav', 'rb').read()
extra = b'data' + (0xFFFFFFFF).to_bytes(4, 'little') + bytes(2000)
open('two.wav', 'wb').write(data[:4] + (len(data) - 8 + len(extra)).to_bytes(4, 'little') + data[8:] + extra)
PY
check "a second data chunk is refused" one_line "two.wav: damaged (a second data chunk)" "$fxhost" render two.wav out.wav tapline
rm -f two.wav

# Matroska counts in milliseconds: a sound-only file longer than 20 s and
# PCM beside video read to their last sample; with video, a cut file is
# refused (its header states no length for the sound alone).
if [ -n "$media" ] && command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -v error -f lavfi -i "sine=r=48000:d=30" -ac 2 -c:a libopus long.webm
  ffmpeg -nostdin -v error -f lavfi -i "sine=r=44100:d=30" -ac 2 -c:a pcm_s16le long.mka
  ffmpeg -nostdin -v error -f lavfi -i testsrc=d=10:s=96x64:r=25 -f lavfi -i "sine=r=48000:d=10" -ac 2 \
    -c:v mpeg4 -c:a pcm_s16le video.mkv
  head -c $(($(stat -c %s video.mkv) / 2)) video.mkv >cut.mkv
  for c in "long.webm|1 440 000 samples" "long.mka|1 323 000 samples" "video.mkv|480 000 samples"; do
    IFS='|' read -r file length <<<"$c"
    check "$file reads whole" bash -c "'$fxhost' -q render $file out.wav tapline --stats 2>&1 | grep -q 'input: .*$length'"
  done
  check "a cut Matroska file with video is refused" one_line "cut.mkv: truncated" "$fxhost" render cut.mkv out.wav tapline
  check "Matroska leaves nothing" only "${base[@]}" long.webm long.mka video.mkv cut.mkv out.wav

  # fxhost reads back all it writes, in every container it writes, with and
  # without video: PCM to the sample, a lossy codec within 0.1 s (its padding).
  samples() { # file: the samples fxhost reads from it
    "$fxhost" -q render "$1" /dev/null tapline --stats 2>&1 | sed -n 's/.*input: .*RMS [^,]*, \([0-9 ]*\) samples.*/\1/p' | tr -d ' '
  }
  round_trip() { # input, its samples, output
    local n
    "$fxhost" -q render "$1" "$3" tapline && n=$(samples "$3") && [ -n "$n" ] || return 1
    case "${3##*.}" in
      wav | flac | aiff | caf | w64 | mkv | mka | mov | avi) [ "$n" -eq "$2" ] ;;
      *) [ $((n > $2 ? n - $2 : $2 - n)) -le 4800 ] ;;
    esac || { echo "  $3: $n samples read back, $2 written"; return 1; }
  }
  for f in wav flac aiff caf w64 ogg mkv mka webm mov mp4 m4a mp3 opus avi; do
    check "fxhost reads back its .$f" round_trip long.webm 1440000 "back.$f"
    rm -f "back.$f"
  done
  for f in mkv mov mp4 avi; do
    check "fxhost reads back its .$f with video" round_trip video.mkv 480000 "back.$f"
    rm -f "back.$f"
  done
  rm -f long.webm long.mka video.mkv cut.mkv out.wav
fi

# A write that fails says why, in one line naming OUT: a full disk, a file
# too large (a size limit, with SIGXFSZ ignored); the previous OUT stays.
check "a full disk is named" one_line "cannot write /dev/full: No space left on device" \
  "$fxhost" render in.wav /dev/full tapline
echo previous >out.wav
check "a file too large is named" one_line "cannot write out.wav: File too large" \
  bash -c "trap '' XFSZ; ulimit -f 100; exec '$fxhost' render long.wav out.wav tapline"
check "a file too large keeps the previous OUT" [ "$(cat out.wav)" = previous ]
check "a failed write leaves nothing" only "${base[@]}" out.wav
# An existing OUT keeps its owner, where fxhost may give it (root).
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chown nobody out.wav
  check "OUT keeps its owner" bash -c "'$fxhost' render in.wav out.wav tapline && [ \"\$(stat -c %U out.wav)\" = nobody ]"
fi
rm -f out.wav

# Values refused with what they would mean, and limits stated.
check "-0% is refused as ambiguous" one_line "ambiguous" "$fxhost" render in.wav out.wav threeway --set low=-0%
check "--tail states its limit" one_line "3600 s" "$fxhost" render in.wav out.wav tapline --tail 3601

# A signal during a render (an hour of tail keeps it running in any build),
# or a file size limit reached: nothing left, and the previous OUT as it was. (Started with INT and QUIT at their defaults,
# which a shell's background jobs otherwise ignore, and fxhost then too.)
interrupt() { # signal
  echo previous >out.wav
  env --default-signal=INT,QUIT "$fxhost" render long.wav out.wav Hall --tail 3600 2>/dev/null &
  local pid=$! i
  for i in $(seq 200); do ls | grep -q partial && break; sleep 0.05; done
  kill -"$1" $pid
  wait $pid 2>/dev/null
  [ "$(cat out.wav)" = previous ]
}
for signal in INT TERM HUP PIPE QUIT USR1 USR2 ALRM; do
  check "SIG$signal keeps the previous OUT" interrupt "$signal"
  check "SIG$signal leaves nothing" only "${base[@]}" out.wav
done
echo previous >out.wav
(ulimit -f 100 && exec "$fxhost" render long.wav out.wav tapline 2>/dev/null) &
wait $! 2>/dev/null
check "SIGXFSZ keeps the previous OUT" [ "$(cat out.wav)" = previous ]
check "SIGXFSZ leaves nothing" only "${base[@]}" out.wav
rm -f out.wav

# Standard output into a pipe that closes early: nothing left.
"$fxhost" render long.wav - tapline 2>/dev/null | head -c 100 >/dev/null
check "a closed pipe leaves nothing" only "${base[@]}"

# Symbolic links planted where temporaries were once named by the process
# id are never followed: fxhost's temporaries have fresh names.
echo victim >victim1 && echo victim >victim2 && echo victim >victim3
sh -c "ln -s '$PWD/victim1' \"\$TMPDIR/fxhost-\$\$.wav\" && exec '$fxhost' render in.wav - tapline" >piped.wav
sh -c "ln -s '$PWD/victim2' out.wav.partial-\$\$ && exec '$fxhost' render in.wav out.wav tapline"
sh -c "ln -s '$PWD/victim3' \"\$TMPDIR/fxhost-batch-\$\$-1.log\" && exec '$fxhost' render in.wav -o batch tapline" 2>/dev/null
for k in 1 2 3; do check "planted link $k not followed" [ "$(cat victim$k)" = victim ]; done
check "standard output has the render" same piped.wav expected.wav
check "OUT has the render" same out.wav expected.wav
check "the batch has the render" same batch/in.wav expected.wav
rm -rf victim* piped.wav out.wav batch out.wav.partial-* "$TMPDIR"/*

# The picture is checked like OUT: never IN or OUT (by name or through a
# link), its folder must exist, and nothing is written when it cannot be.
cp in.wav take.wav && cp in.wav sound.png && ln -s take.wav inlink.png
echo previous >previous.wav && ln -s previous.wav outlink.png
picture_cases=( # IN, OUT, picture, message
  "sound.png|out.wav|sound.png|is the input file"
  "take.wav|out.wav|inlink.png|is the input file"
  "in.wav|previous.wav|outlink.png|is OUT"
  "in.wav|out.wav|nodir/p.png|cannot write nodir/p.png"
)
for c in "${picture_cases[@]}"; do
  IFS='|' read -r input output picture message <<<"$c"
  check "--picture $picture with $input $output" fails_with "$message" "$fxhost" render "$input" "$output" tapline --picture "$picture"
  check "--picture $picture leaves nothing" only "${base[@]}" take.wav sound.png inlink.png previous.wav outlink.png
  check "--picture $picture leaves IN" bash -c "cmp -s sound.png in.wav && cmp -s take.wav in.wav"
  check "--picture $picture leaves the previous OUT" [ "$(cat previous.wav)" = previous ]
done
rm -f take.wav sound.png inlink.png previous.wav outlink.png

# Standard input is compared with OUT and the picture by device and inode:
# the file it is, under any name, is never replaced; nor is the file
# standard output writes into.
cp in.wav take.wav && ln -s take.wav takelink.wav && ln -s take.wav take.png
for output in take.wav takelink.wav; do
  check "standard input as OUT ($output) is refused" fails_with "is the input file" "$fxhost" render - "$output" tapline <take.wav
done
check "standard input as the picture is refused" fails_with "is the input file" \
  "$fxhost" render - out.wav tapline --picture take.png <take.wav
check "standard output into IN is refused" fails_with "standard output is the input file" \
  "$fxhost" render take.wav - tapline 1<>take.wav
check "standard input stays" same take.wav in.wav
check "standard input as IN leaves nothing" only "${base[@]}" take.wav takelink.wav take.png
rm -f take.wav takelink.wav take.png

# Batch outputs that would share a name are refused before any work.
mkdir d1 d2 && cp in.wav d1/x.wav && cp in.wav d2/x.wav && sox in.wav d1/x.flac
check "a batch refuses shared outputs" fails_with "d1/x.wav and d2/x.wav would both be rendered into out/x.wav" \
  "$fxhost" render d1/x.wav d2/x.wav d1/x.flac -o out tapline
check "nothing rendered" [ ! -e out ]
rm -rf d1 d2

# A batch stopped with SIGTERM stops its children: no process is left
# holding the batch's standard output, and nothing is left in DIR.
cp long.wav a.wav && cp long.wav b.wav && cp long.wav c.wav
{
  "$fxhost" render a.wav b.wav c.wav -o batch --jobs 2 Hall --tail 3600 2>/dev/null &
  echo $! >batch.pid
  wait
} | cat >/dev/null &
reader=$!
for i in $(seq 200); do ls batch 2>/dev/null | grep -q partial && break; sleep 0.05; done
kill -TERM "$(cat batch.pid)"
for i in $(seq 100); do kill -0 $reader 2>/dev/null || break; sleep 0.1; done
check "a stopped batch stops its children" bash -c "! kill -0 $reader 2>/dev/null"
kill -0 $reader 2>/dev/null || wait $reader
check "a stopped batch leaves nothing" [ -z "$(ls -A batch)" ]
check "a stopped batch leaves nothing in TMPDIR" only "${base[@]}" a.wav b.wav c.wav batch batch.pid
rm -rf batch batch.pid

# A batch killed outright (no handler runs) still ends its children, which
# remove what they were writing.
"$fxhost" render a.wav b.wav c.wav -o batch --jobs 2 Hall --tail 3600 2>/dev/null &
batch=$!
for i in $(seq 200); do [ "$(ls batch 2>/dev/null | grep -c partial)" -ge 2 ] && break; sleep 0.05; done
kill -KILL $batch
wait $batch 2>/dev/null
children_left() { # an fxhost process working in this folder
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/cwd" 2>/dev/null)" = "$PWD" ] && [ "$(cat "$p/comm" 2>/dev/null)" = fxhost ] && return 0
  done
  return 1
}
for i in $(seq 100); do children_left || break; sleep 0.1; done
check "a killed batch's children stop" bash -c "$(declare -f children_left); ! children_left"
check "a killed batch's children leave nothing" [ -z "$(ls -A batch)" ]

# --skip-existing removes the partial files a process killed outright left
# under its names, but not one a running process holds.
echo stale >batch/a.partial-Ab12Cd.wav && echo held >batch/b.partial-Xy34Zw.wav && echo other >batch/a.partial-x.wav
flock batch/b.partial-Xy34Zw.wav sleep 60 &
holder=$!
sleep 0.2
check "--skip-existing renders" "$fxhost" -q render a.wav b.wav -o batch --skip-existing tapline
check "--skip-existing removes a stale partial file" [ ! -e batch/a.partial-Ab12Cd.wav ]
check "--skip-existing keeps a held partial file" [ -e batch/b.partial-Xy34Zw.wav ]
check "--skip-existing keeps names not its own" [ -e batch/a.partial-x.wav ]
kill $holder
wait $holder 2>/dev/null
rm -rf a.wav b.wav c.wav batch

# FIFOs: as IN (any format: read to its end first), and as OUT (WAV).
mkfifo pipe
sox in.wav in.flac
# (The other end is stopped if fxhost never opened the FIFO.)
for input in in.wav in.flac; do
  cat "$input" >pipe &
  writer=$!
  check "a FIFO as IN ($input)" timeout 120 "$fxhost" render pipe fromfifo.wav tapline
  check "a FIFO as IN renders as the file ($input)" same fromfifo.wav expected.wav
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
done
cat pipe >tofifo.wav &
reader=$!
check "a FIFO as OUT" timeout 120 "$fxhost" render in.wav pipe tapline
sleep 0.2
kill $reader 2>/dev/null
wait $reader
check "a FIFO as OUT takes the render" same tofifo.wav expected.wav
check "FIFOs leave nothing" only "${base[@]}" pipe in.flac fromfifo.wav tofifo.wav
rm -f pipe in.flac fromfifo.wav tofifo.wav

# An OUT that is a symbolic link: written through to the file it points to
# (the link stays a link); a link to nothing is refused.
echo previous >target.wav && ln -s target.wav link.wav
check "OUT through a link" "$fxhost" render in.wav link.wav tapline
check "the link stays" [ -L link.wav ]
check "the link's file has the render" same target.wav expected.wav
ln -s nothing.wav dangling.wav
check "a link to nothing is refused" fails_with "does not exist" "$fxhost" render in.wav dangling.wav tapline
check "links leave nothing" only "${base[@]}" target.wav link.wav dangling.wav

echo "fxhost files: $((checks - failures)) of $checks checks passed"
[ $failures -eq 0 ]
