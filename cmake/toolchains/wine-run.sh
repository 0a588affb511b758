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
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server=$(command -v wineserver)
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    # Wait until the prefix is written out, then let later starts find it.
    "$server" -w 2>/dev/null 9>&- || true
  fi
  # One wine server for the prefix, kept for 30 s after the last program
  # ends rather than wine's 3 s, started by one program at a time: programs
  # started together never race to start it, and programs started one after
  # another never meet a server that is shutting down. (It exits 2 when one
  # runs.) Neither it nor wine gets the lock's descriptor, which a server
  # left running would hold.
  if "$server" -p30 >/dev/null 2>&1 9>&-; then
    # A new server: the session's first program starts wine's own background
    # processes, which keep its standard output and error open for as long
    # as the server runs. A program of ours started first would leave its
    # caller (ctest, a pipe) waiting for them; this one has nothing open.
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
