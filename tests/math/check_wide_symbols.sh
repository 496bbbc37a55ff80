#!/usr/bin/env bash
# The files compiled for wide registers define nothing with outside linkage
# but their entry functions: an inline function or template they emitted as
# a shared (weak) symbol could be chosen by the linker for every caller, and
# run wide instructions on a processor without them.
set -euo pipefail
nm="$1"
shift
extra=$("$nm" --defined-only --extern-only --demangle "$@" | awk 'NF >= 3 {$1 = ""; $2 = ""; print substr($0, 3)}' |
  grep -v -E '^crmath::detail::sinOfEachWide(256|512)\(' || true)
if [ -n "$extra" ]; then
  echo "symbols defined by the wide forms beyond their entry functions:"
  echo "$extra"
  exit 1
fi
echo "the wide forms define only their entry functions"
