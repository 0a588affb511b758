#!/bin/sh
# Runs a Windows program of the cross build under wine64, as the emulator of
# the windows preset (cmake/toolchains/x86_64-w64-mingw32.cmake):
#
#   wine-run.sh WINEPREFIX PROGRAM.exe [ARGUMENT ...]
#
# The prefix is the build folder's own. Wine's first start in it creates it
# and takes a while; that is done once, by the first of the programs started
# at the same time (the others wait), with wine's own messages kept out of
# the program's output. Wine's diagnostics (fixme lines) are silenced unless
# WINEDEBUG is set. The program's exit status is passed on.
set -eu
WINEPREFIX=$1
shift
export WINEPREFIX
: "${WINEDEBUG:=-all}"
export WINEDEBUG
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      # Wait until the prefix is written out, then let later starts find it.
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# One wine server for the prefix, kept for 30 s after the last program ends
# rather than wine's 3 s: programs started one after another then never meet
# a server that is shutting down. (Exits 2, harmlessly, when one runs.)
"$(dirname "$wine")/wineserver" -p30 >/dev/null 2>&1 || true
exec "$wine" "$@"
