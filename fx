#!/usr/bin/env bash
# Driver for the operator family: setup, build, test, demo, bench, fuzz.
set -euo pipefail
cd "$(dirname "$0")"

# What `./fx demo` needs (a release build of fxhost with pictures), then what
# the tests add.
DEMO_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcairo2-dev libfftw3-dev fonts-dejavu-core
               libavformat-dev libavcodec-dev libavutil-dev libswresample-dev)
APT_PACKAGES=("${DEMO_PACKAGES[@]}" g++-multilib clang libclang-rt-14-dev qemu-user mingw-w64
              binutils-mingw-w64-i686 clang-format googletest libbenchmark-dev libsndfile1-dev:i386 wine wine32:i386 python3
              sox ffmpeg ladspa-sdk swh-plugins tap-plugins cmt lilv-utils liblilv-dev lv2-dev sordi
              gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
              audacity ardour xvfb xdotool
              chromium dpkg-dev man-db bash-completion libmpfr-dev sollya pybind11-dev python3-dev python3-numpy python3-pytest melt libmlt-dev
              libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross libc6-dev-arm64-cross lld libsndfile1-dev:arm64)

have_packages() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

install_packages() {
  if ! have_packages "$@"; then
    echo "fx: installing $*"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  fi
}

cmd_setup() {
  for arch in i386 arm64; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "fx: adding the $arch architecture (for its libsndfile)"
      dpkg --add-architecture "$arch"
    fi
  done
  install_packages "${APT_PACKAGES[@]}"
  enable_i386_programs
  enable_aarch64_programs
}

# Some virtual machines' kernels run no 32-bit programs themselves. The i686
# tests start i686 programs (fxhost's batches start fxhost), so there qemu-i386
# is registered as the kernel's handler for i386 programs, under a name of our
# own that also tells check_windows that Wine cannot run here.
I386_HANDLER=/proc/sys/fs/binfmt_misc/fx-i386
enable_i386_programs() {
  [ -x /lib/ld-linux.so.2 ] || return 0
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 && return 0
  echo "fx: this kernel runs no 32-bit programs; running them through qemu-i386"
  register_programs i386 '\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
}

# The same for the aarch64 build's programs, through qemu-aarch64.
enable_aarch64_programs() {
  [ -x /lib/ld-linux-aarch64.so.1 ] || return 0
  /lib/ld-linux-aarch64.so.1 --version >/dev/null 2>&1 && return 0
  register_programs aarch64 '\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00' \
    '\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
}

# Registers /usr/bin/qemu-ARCH as the kernel's handler (fx-ARCH) for ELF files
# whose header after the magic number matches HEADER under MASK (class,
# byte order, version, executable or shared object, machine).
register_programs() { # arch header mask
  local misc=/proc/sys/fs/binfmt_misc
  [ -e "$misc/register" ] || mount -t binfmt_misc binfmt_misc "$misc" ||
    { echo "fx: cannot mount $misc (root needed)"; return 0; }
  printf '%s' ":fx-$1:M::\x7fELF$2:\xff\xff\xff\xff$3:/usr/bin/qemu-$1:" >"$misc/register" ||
    echo "fx: cannot register qemu-$1 for $1 programs"
}

cmd_build() {
  local preset="${1:-dev}"
  shift || true
  # Configured anew when asked for other settings (the demo builds release
  # without tests and benchmarks; the tests build them in again).
  if [ ! -f "build/$preset/CMakeCache.txt" ] || [ $# -gt 0 ]; then cmake --preset "$preset" "$@" >/dev/null; fi
  cmake --build --preset "$preset" -- -k 0
}

SUITES_PASSED=0
SUITES_FAILED=0

run_tests() {
  local preset="$1" log
  echo "== tests: $preset"
  log=$(mktemp)
  local status=0
  ctest --preset "$preset" -j2 --timeout 900 >"$log" 2>&1 || status=$?
  tail -n 25 "$log"
  local total failed
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  rm -f "$log"
  SUITES_PASSED=$((SUITES_PASSED + ${total:-0} - ${failed:-0}))
  SUITES_FAILED=$((SUITES_FAILED + ${failed:-1}))
  return $status
}

# One set of render hashes from every build on every processor this machine
# runs (tests/identity/check_hashes.sh): x86-64 here, with glibc's FMA
# variants off, under qemu without AVX; i686; aarch64;
# the Windows DLLs at both x87 control words where Wine runs.
check_identity() {
  echo "== one set of render hashes on every build and processor"
  local windows=build/win32
  wine_runs || windows=""
  tests/identity/check_hashes.sh build/identity build/release build/i686 build/aarch64 $windows
}

# The correctly rounded functions against MPFR: COUNT arguments per function
# (or SECONDS per function with --seconds), scalar and vector, release build.
check_math() {
  echo "== correctly rounded functions against MPFR: $*"
  ./build/release/bin/math_oracle "$@"
}

# Every error bound of the correctly rounded functions, derived anew by its
# Sollya script (math/bounds/) and compared with the value the source states.
check_math_bounds() {
  echo "== error bounds of the correctly rounded functions, derived by Sollya"
  python3 math/bounds/check_bounds.py
}

# The tree keeps the style .clang-format describes.
check_format() {
  echo "== format"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>&1 | head -n 20
  return "${PIPESTATUS[1]}"
}

# The host-side checks of the Windows runtime under Wine (the DLLs' renders
# are among the hashes of check_identity).
check_windows() {
  echo "== Windows modules under Wine"
  if ! wine_runs; then
    echo "skipped: this kernel runs no 32-bit programs, and Wine does not run through qemu-i386;"
    echo "the win32 suite below still checks every DLL's export and import tables"
    return 0
  fi
  tests/win32/check_host.sh build/win32
}

# Wine needs a kernel that runs 32-bit programs itself.
wine_runs() {
  [ ! -e "$I386_HANDLER" ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# The plug-ins in real hosts: SoX, FFmpeg, lv2apply, our lilv host, and the
# LADSPA and LV2 checkers (release build: the hosts load them unsanitized).
check_plugins() {
  echo "== LADSPA and LV2 plug-ins in SoX, FFmpeg and lilv hosts"
  tests/plugins/compare_plugins.sh build/release &&
    tests/plugins/check_readme_plugins.sh build/release
}

# The MLT filters in Debian's melt against fxhost (release build, as melt
# loads the module unsanitized).
check_mlt() {
  echo "== MLT filters in melt"
  tests/mlt/check_mlt.sh build/release
}

# The demo page in headless Chromium: 27 pictures, 28 players that know their
# length, contents, no console message; build/demo-page/page.png is a
# screenshot to look at.
check_demo_page() {
  echo "== demo page in a browser"
  tests/fxhost/check_demo_page.sh build/release/bin/fxhost build/demo-page
}

# The Python module of the release build with Debian's python3 and pytest:
# every operator and a chain against fxhost's renders, threads, messages,
# files, the README's example.
check_python() {
  echo "== Python module"
  AUDIO_OPERATORS_BUILD=build/release /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python 2>&1 | tail -n 15
  return "${PIPESTATUS[0]}"
}

# Renders past 4 GiB through a file and a pipe (release build: it writes
# about 17 GB, which takes a few minutes).
check_large() {
  echo "== fxhost past 4 GiB"
  tests/fxhost/check_large.sh build/release/bin/fxhost
}

# The Debian package from the release build: its contents, then installed
# with dpkg, fxhost demo run from /usr/bin, and removed again.
check_package() {
  echo "== Debian package"
  tests/install/check_package.sh build/release
}

# The plug-ins in GStreamer, Audacity (under Xvfb, through its scripting
# pipe) and Ardour (ardour7-lua and ardour7-export), headless, against
# fxhost; each host's seconds printed.
check_hosts() {
  echo "== LADSPA and LV2 plug-ins in GStreamer, Audacity and Ardour"
  tests/plugins/compare_hosts.sh build/release
}

cmd_test() {
  cmd_setup
  local status=0
  check_format || status=1
  cmd_build dev
  cmd_build release -DFX_TESTS=ON -DFX_BENCH=ON
  cmd_build i686
  cmd_build win32
  cmd_build aarch64 || status=1
  fuzz_notation 30 || status=1
  fuzz_modules 120 || status=1
  fuzz_plugins 10 || status=1
  fuzz_chains 10 || status=1
  check_math_bounds || status=1
  check_math --count 10000000 || status=1
  check_identity || status=1
  check_windows || status=1
  check_plugins || status=1
  check_mlt || status=1
  check_hosts || status=1
  check_demo_page || status=1
  check_python || status=1
  check_package || status=1
  check_large || status=1
  for preset in dev i686 win32 aarch64; do
    run_tests "$preset" || status=1
  done
  echo "suites: $SUITES_PASSED passed, $SUITES_FAILED failed"
  return $status
}

# The demo needs a release fxhost with pictures and nothing of the tests.
cmd_demo() {
  install_packages "${DEMO_PACKAGES[@]}"
  if [ -f build/release/CMakeCache.txt ]; then cmd_build release; else cmd_build release -DFX_TESTS=OFF -DFX_BENCH=OFF; fi
  ./build/release/bin/fxhost demo "$@"
}

# Fuzzes the value notation for SECONDS (default 60; findings go to
# build/fuzz/findings), then every operator module, the LADSPA and LV2
# bridges and fxhost's chains for as long each through the dev build
# (sanitizers on), after replaying the cases kept in fuzz/, and compares
# each correctly rounded function with MPFR for as long.
cmd_fuzz() {
  local seconds="${1:-60}" status=0
  fuzz_notation "$seconds" || status=1
  cmd_build dev >/dev/null
  fuzz_modules "$seconds" || status=1
  fuzz_plugins "$seconds" || status=1
  fuzz_chains "$seconds" || status=1
  cmd_build release >/dev/null
  check_math --seconds "$seconds" || status=1
  return $status
}

fuzz_notation() {
  local seconds="$1"
  cmd_build fuzz >/dev/null
  mkdir -p build/fuzz/corpus build/fuzz/findings
  echo "== fuzz: value notation, ${seconds} s"
  ./build/fuzz/bin/fuzz_notation -max_total_time="$seconds" -max_len=300 -print_final_stats=0 \
    -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus fuzz/seeds 2>&1 | tail -n 3
  return "${PIPESTATUS[0]}"
}

fuzz_modules() {
  local seconds="$1"
  echo "== fuzz: every operator module, ${seconds} s"
  ./build/dev/bin/module_fuzz --replay fuzz/module_cases.txt --seconds "$seconds" 2>&1 | tail -n 20
  return "${PIPESTATUS[0]}"
}

# The plug-in bridges as careless and hostile hosts drive them: every
# instance against the same plug-in run plainly.
fuzz_plugins() {
  local seconds="$1"
  echo "== fuzz: LADSPA and LV2 bridges, ${seconds} s"
  ./build/dev/bin/plugin_fuzz --replay fuzz/plugin_cases.txt --seconds "$seconds" 2>&1 | tail -n 20
  return "${PIPESTATUS[0]}"
}

# fxhost's chains of random stages against the stages rendered one by one.
fuzz_chains() {
  local seconds="$1"
  echo "== fuzz: fxhost chains, ${seconds} s"
  ./build/dev/bin/chain_fuzz --replay fuzz/chain_cases.txt --seconds "$seconds" 2>&1 | tail -n 20
  return "${PIPESTATUS[0]}"
}

# ./fx bench: every operator in-process (real-time factor, ns per sample);
# ./fx bench peers [SECONDS] [RUNS] [OPERATOR...]: whole processes against the
# nearest SoX or FFmpeg effect, side by side; ./fx bench plugins [--seconds S]
# [--repetitions N]: each LADSPA plug-in's run() at 64-, 256- and 1024-frame
# blocks beside the nearest swh, TAP or CMT plug-in. Without arguments, also
# ensemble at 1, 8 and 100 Hz.
cmd_bench() {
  cmd_setup
  cmd_build release -DFX_TESTS=ON -DFX_BENCH=ON
  if [ "${1:-}" = peers ]; then
    shift
    bench/peers.sh build/release/bin/fxhost "$@"
  elif [ "${1:-}" = plugins ]; then
    shift
    ./build/release/bin/plugin_bench build/release/plugins/ladspa/audio-operators.so "$@"
  else
    ./build/release/bin/fxbench "$@"
    # Slow waves at the lowest rates turn through many radians per sample.
    if [ $# -eq 0 ]; then ./build/release/bin/fxbench --repetitions 3 --rate 1 --rate 8 --rate 100 ensemble; fi
  fi
}

usage() {
  cat <<'USAGE'
usage: ./fx COMMAND
  setup            install the Debian packages the project needs
  build [PRESET]   configure and build a preset: dev (default), release, i686, win32, aarch64
  test             setup, build dev + release + i686 + win32 + aarch64, run every suite and check
  demo [DIR]       build release, render the demo clip through every operator
  bench [peers|plugins]  build release, time every operator on a 60-second clip (peers:
                   against SoX and FFmpeg, whole process, side by side; plugins: each LADSPA
                   plug-in's run() beside the nearest swh, TAP or CMT plug-in)
  fuzz [SECONDS]   fuzz the value notation, every operator module, the LADSPA and LV2
                   bridges and fxhost's chains (default 60 s each)
USAGE
}

case "${1:-}" in
  setup) shift; cmd_setup "$@" ;;
  build) shift; cmd_build "$@" ;;
  test) shift; cmd_test "$@" ;;
  demo) shift; cmd_demo "$@" ;;
  bench) shift; cmd_bench "$@" ;;
  fuzz) shift; cmd_fuzz "$@" ;;
  *) usage; exit 2 ;;
esac
