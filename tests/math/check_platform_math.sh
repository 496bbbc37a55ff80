#!/usr/bin/env bash
# Checks that no shipped module, library, plug-in or host program of a build
# imports or carries the platform's sine, cosine, exponential, logarithm or
# power: every result must come from the project's own correctly rounded
# functions, the same bits on every processor. Looks at what each file
# imports (ELF: its dynamic symbols; Windows: its import table) and what it
# defines (a C runtime's copy linked in statically).
#   check_platform_math.sh elf NM FILE_OR_DIR...
#   check_platform_math.sh pe OBJDUMP FILE_OR_DIR...
# A directory stands for the modules, libraries and programs in it.
set -euo pipefail
format="$1" tool="$2"
shift 2

# The functions by every name a C library gives them.
banned=()
for f in sin cos exp log pow sincos; do
  for name in "$f" "${f}f" "${f}l" "__${f}_finite" "__${f}f_finite" "__${f}l_finite"; do banned+=("$name"); done
done
pattern="^($(IFS='|'; echo "${banned[*]}"))\$"

# The symbol names a file imports or defines, one a line, without versions
# (ELF: sin@GLIBC_2.2.5) or the i686 underscore (Windows: _sin).
symbols() {
  case "$format" in
    elf)
      { "$tool" -D "$1" 2>/dev/null || true; "$tool" "$1" 2>/dev/null || true; } |
        awk 'NF >= 2 {print $NF}' | sed 's/@.*//'
      ;;
    pe)
      "$tool" -p "$1" | awk '/DLL Name:/{f=1;next} /^[ \t]*$/{f=0} f&&NF==3&&$1~/^[0-9a-f]+$/{print $NF}'
      "$tool" -t "$1" 2>/dev/null | awk '/^\[ *[0-9]+\]/{print $NF}' | sed 's/^_//'
      ;;
    *) echo "unknown format $format"; exit 2 ;;
  esac
}

files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    for f in "$arg"/*; do
      case "$f" in *.so | *.dll | *.exe) files+=("$f") ;; *) [ -f "$f" ] && [ -x "$f" ] && files+=("$f") ;; esac
    done
  elif [ -e "$arg" ]; then
    files+=("$arg")
  else
    echo "missing: $arg"; exit 1
  fi
done
if [ "${#files[@]}" -eq 0 ]; then echo "no files to check"; exit 1; fi

status=0
for f in "${files[@]}"; do
  found=$(symbols "$f" | grep -E "$pattern" | sort -u | tr '\n' ' ' || true)
  if [ -n "$found" ]; then
    echo "$(basename "$f"): platform math: $found"
    status=1
  fi
done
echo "${#files[@]} files checked"
exit $status
