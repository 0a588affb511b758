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
#
# Wine's processes run without address-space randomisation (setarch -R,
# where the system allows it). Wine maps some of Windows' structures at
# fixed addresses, the shared user data at 0x7ffe0000 among them; with
# randomisation, now and then (about one start in 2,000 here) something
# already sits there, and wine exits with status 1 at once, without
# starting the program ("failed to map the shared user data: c0000018",
# shown only when WINEDEBUG lets errors through).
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
norandom=""
if setarch -R true 2>/dev/null; then norandom="setarch -R"; fi
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    $norandom "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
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
    # Tried again if wine could not start it.
    for _ in 1 2 3; do
      if $norandom "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-; then break; fi
    done
  fi
) 9>"$WINEPREFIX.lock"
exec $norandom "$wine" "$@"
