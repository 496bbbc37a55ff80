#!/usr/bin/env bash
# One set of render hashes everywhere: every operator's hash cases
# (tools/render-hashes) rendered by each build on each processor this machine
# can run, each set compared with x86-64's on this processor:
#   x86-64 on this processor, and again with glibc's FMA and AVX variants off;
#   x86-64 under qemu-x86_64 on a processor without AVX (Nehalem: the baseline
#     forms run; they follow what the processor says it has, which
#     GLIBC_TUNABLES does not change). Not as Haswell (256-bit forms): qemu 7.2
#     gathers wrongly with ymm4 as the index register (VSIB index 4 taken as
#     none), which its AVX2 form of the sine meets;
#   i686; aarch64 under qemu-aarch64;
#   the Windows DLLs under Wine, on a thread at x87 control word 0x027F
#     (Windows' default) and at 0x037F, where given a Windows build.
# Two configurations run side by side. A difference names the case, the
# first differing frame and the number of differing samples.
#   check_hashes.sh WORK_DIR X86_64_BUILD I686_BUILD AARCH64_BUILD [WIN32_BUILD]
set -uo pipefail
work="$1" x86_64="$2" i686="$3" aarch64="$4" win32="${5:-}"
hashes="$(cd "$(dirname "$0")/../../tools" && pwd)/render-hashes"
rm -rf "$work"
mkdir -p "$work"
"$hashes" --write-clips "$work/clips" "$x86_64" || exit 1

# One configuration's hashes into WORK/NAME.txt, its outputs kept in WORK/NAME.
hashes_of() { # name render-hashes-arguments...
  local name="$1" start=$SECONDS
  shift
  "$hashes" --clips "$work/clips" --keep "$work/$name" "$@" >"$work/$name.txt" 2>"$work/$name.err"
  echo "$name: $((SECONDS - start)) s"
}

# Slowest first, so that the two at a time end close together.
configurations=(
  "hashes_of aarch64 --run qemu-aarch64 $aarch64"
  "hashes_of x86-64-nehalem --run 'qemu-x86_64 -cpu Nehalem' $x86_64"
  "hashes_of i686 $i686"
  "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX,-FMA4 hashes_of x86-64-no-fma $x86_64"
  "hashes_of x86-64 $x86_64"
)
# The two control words one after the other: they share a wine server.
[ -z "$win32" ] || configurations=("hashes_of windows-0x027F --x87 0x027F $win32; \
                                    hashes_of windows-0x037F --x87 0x037F $win32" "${configurations[@]}")
for configuration in "${configurations[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n; done
  eval "$configuration" &
done
wait

# The first frame and the count of samples where two 16-bit WAV files differ.
explain() { # case reference other
  python3 - "$@" <<'PY'
import sys, wave, struct
name, a, b = sys.argv[1:]
try:
    ra, rb = wave.open(a), wave.open(b)
except (OSError, wave.Error) as e:
    print(f"  {name}: {e}"); sys.exit()
da, db = ra.readframes(ra.getnframes()), rb.readframes(rb.getnframes())
sa = struct.unpack('<%dh' % (len(da) // 2), da); sb = struct.unpack('<%dh' % (len(db) // 2), db)
diffs = [i for i in range(min(len(sa), len(sb))) if sa[i] != sb[i]]
first = diffs[0] // 2 if diffs else None
most = max((abs(sa[i] - sb[i]) for i in diffs), default=0)
print(f"  {name}: {ra.getnframes()} vs {rb.getnframes()} frames, {len(diffs)} samples differ "
      f"(largest by {most}), first at frame {first}")
PY
}

status=0
reference="$work/x86-64.txt"
renders=$(wc -l <"$reference")
if [ "$renders" -eq 0 ]; then
  echo "x86-64 rendered nothing:"; cat "$work/x86-64.err"
  exit 1
fi
for file in "$work"/*.txt; do
  name=$(basename "$file" .txt)
  [ "$name" = x86-64 ] && continue
  if cmp -s "$reference" "$file"; then
    echo "$name: $renders renders, the same hashes"
    continue
  fi
  status=1
  echo "$name: differs from x86-64 ($(wc -l <"$file") renders, x86-64 $renders)"
  [ -s "$work/$name.err" ] && head -n 5 "$work/$name.err"
  diff "$reference" "$file" | sed -n 's/^> //p' | while read -r label op rest; do
    if [ "${rest#failed}" != "$rest" ]; then
      echo "  $label $op: $rest"
    else
      explain "$label $op" "$work/x86-64/$label.$op.wav" "$work/$name/$label.$op.wav"
    fi
  done
done
# The outputs are kept only to explain a difference.
[ "$status" -ne 0 ] || rm -rf "$work"/*/
exit $status
