# checks.sh - shell helpers shared by the test scripts that run zynsim and
# read the logs it writes. Sourced, after `zynsim` is set to the command
# line that runs the program (the emulator first, when there is one).

# Whether the program is a Windows one (run under wine): it names files as
# Windows does, wine's drive Z: being the Unix root.
windows=false
[[ "${zynsim[-1]}" != *.exe ]] || windows=true

# native_path PATH: PATH as the program names it.
#   native_path build/host/libwpiHal.so   ->  /home/you/ZYNLibWpi/build/host/libwpiHal.so
#   (Windows)  build/bin/wpiHal.dll       ->  Z:\home\you\ZYNLibWpi\build\bin\wpiHal.dll
native_path() {
  local path
  path=$(realpath "$1")
  if $windows; then printf 'Z:%s\n' "${path//\//\\}"; else printf '%s\n' "$path"; fi
}

# python_can_count FILE: the frames python-can's candump reader takes from
# FILE, printed; exit 2 when python-can is not installed (Debian:
# python3-can), 1 when it cannot read the file.
python_can_count() {
  local python
  for python in python3 /usr/bin/python3; do
    if "$python" -c 'import can' >/dev/null 2>&1; then
      "$python" -c '
import sys, can
print(sum(1 for _ in can.CanutilsLogReader(sys.argv[1])))' "$1" || return 1
      return 0
    fi
  done
  return 2
}
