#!/usr/bin/env bash
# Checks the binary shape of libZYNLibWpi.so:
#   - it exports exactly getZynLibWpiDriver;
#   - it needs libwpiHal.so and libwpiutil.so at run time;
#   - it takes only C names (HAL_, WPI_) from the host;
#   - it defines none of the host's functions itself, and the loader finds
#     them in the host libraries of HOST_DIR.
#
#   check_linkage.sh LIB HOST_DIR
set -u
lib=$1
host_dir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ "$exports" = "getZynLibWpiDriver" ] || fail "exports other than getZynLibWpiDriver: $(echo $exports)"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for want in libwpiHal.so libwpiutil.so; do
  grep -qx "$want" <<<"$needed" || fail "$want is not NEEDED (needed: $(echo $needed))"
done

# Every host function the driver calls is left for the loader to bind.
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
for fn in HAL_Initialize HAL_CAN_SendMessage HAL_CAN_ReceiveMessage HAL_CAN_OpenStreamSession \
          HAL_CAN_ReadStreamSession HAL_CAN_CloseStreamSession HAL_CreateSimDevice \
          HAL_FreeSimDevice HAL_CreateSimValue HAL_SetSimValue HAL_GetSimValue \
          HAL_GetOutputsEnabled HAL_CreateNotifier HAL_SetNotifierAlarm HAL_CancelNotifierAlarm \
          HAL_DestroyNotifier HAL_GetMonotonicTime HAL_GetErrorMessage HAL_SendError \
          HAL_SendConsoleLine HAL_ReportUsage WPI_Now WPI_WaitForObject; do
  grep -qx "$fn" <<<"$undefined" || fail "$fn is not an undefined reference"
done

# From the host it takes only C names (HAL_, WPI_): a framework built with
# another compiler mangles C++ names in its own way.
cxx=$(grep -E '^_Z.*(3wpi|4util)' <<<"$undefined" || true)
[ -z "$cxx" ] || fail "C++ names taken from the host: $(echo $cxx)"

# No copy of the host inside: no host function is defined anywhere in it.
inside=$(nm --defined-only "$lib" 2>/dev/null | awk '{print $3}' | grep -E '^(HAL_|_ZN3wpi4util|_ZN7zynhost)' || true)
[ -z "$inside" ] && inside=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -E '^(HAL_|_ZN3wpi4util|_ZN7zynhost)' || true)
[ -z "$inside" ] || fail "host code inside the library: $(echo $inside)"

resolved=$(ldd "$lib")
for want in libwpiHal.so libwpiutil.so; do
  path=$(awk -v n="$want" '$1 == n {print $3}' <<<"$resolved")
  [ "$(realpath -m "$(dirname "$path")")" = "$(realpath -m "$host_dir")" ] ||
    fail "$want resolves to '$path', not into $host_dir"
done

if [ $failed -eq 0 ]; then echo "linkage of $(basename "$lib") is as it must be"; fi
exit $failed
