#!/usr/bin/env bash
# Checks every Windows operator DLL: it exports exactly GetOperatorInfo and
# OperatorAction (undecorated) and imports the host calls from fxbridge.dll
# and logger.dll (glimmet.dll and glyphkit.dll where it displays values),
# besides the C runtime and KERNEL32.
set -euo pipefail
objdump="$1"; shift
status=0
count=0
for dir in "$@"; do
  for dll in "$dir"/*.dll; do
    [ -e "$dll" ] || continue
    count=$((count + 1))
    name=$(basename "$dll")
    table=$("$objdump" -p "$dll")
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF;next} f{f=0}' <<<"$table" | sort | tr '\n' ' ')
    if [ "$exports" != "GetOperatorInfo OperatorAction " ]; then
      echo "$name: exports '$exports'"; status=1
    fi
    dlls=$(awk '/DLL Name:/{print $3}' <<<"$table" | sort | tr '\n' ' ')
    for dep in $dlls; do
      case "$dep" in
        fxbridge.dll|logger.dll|glimmet.dll|glyphkit.dll|msvcrt.dll|KERNEL32.dll) ;;
        *) echo "$name: unexpected import from $dep"; status=1 ;;
      esac
    done
    for dep in fxbridge.dll logger.dll; do
      grep -q " $dep " <<<" $dlls" || { echo "$name: does not import $dep"; status=1; }
    done
    imported=$(awk '/DLL Name: fxbridge.dll/{f=1;next} /^[ \t]*$/{f=0} f&&NF==3&&$1~/^[0-9a-f]+$/{print $NF}' <<<"$table" | sort | tr '\n' ' ')
    for call in $imported; do
      case "$call" in
        opGetAudioInfo|opGetAudio|opAllocAudio|opPutAudio|opFreeAudio|opChkAbort|opSetLength) ;;
        *) echo "$name: imports unknown fxbridge call $call"; status=1 ;;
      esac
    done
  done
done
if [ "$count" -eq 0 ]; then echo "no DLLs found"; exit 1; fi
echo "$count modules checked"
exit $status
