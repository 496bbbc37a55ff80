#!/usr/bin/env bash
# The host-side checks that only a Windows process can make (winhost check:
# the C runtime's generator shared with the modules, display callbacks,
# failure logs), under Wine. The DLLs' renders are compared with Linux's by
# tests/identity/check_hashes.sh.
#   check_host.sh WIN32_BUILD
set -uo pipefail
windows="$(cd "$1" && pwd)"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$windows/wineprefix}"
wine "$windows/bin/winhost.exe" check "$windows/operators" "$windows/tests/operators"
