// Usage reporting: the resource name of a device comes from a table of
// format strings, one per device type, with two "{}" holes for its numbers.
#include <charconv>
#include <new>
#include <string_view>

#include "ZynLibWpiDriver.h"

namespace zynlib {
namespace {

std::string_view usageFormat(int32_t deviceType) {
  switch (deviceType) {
    case 0: return "ZYN_KESTREL_Vanta[{},{}]";
    case 1: return "ZYN_KESTREL_TORV[{},{}]";
    case 2: return "ZYN_Pivra_Konn[{},{}]";
    case 5: return "ZYN_TORVCurva_Encoder[{},{}]";
    case 6: return "ORDO_B212[{},{}]";
    default: return "ZYN_Unknown[{},{}]";
  }
}

}  // namespace

// Each "{}" in turn takes the next number as a plain signed decimal.
std::string deviceUsageName(const DeviceUsage& usage) {
  const std::string_view format = usageFormat(usage.deviceType);
  const int32_t numbers[] = {usage.first, usage.second};
  std::string name;
  name.reserve(format.size() + 2 * 11);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (next < 2 && format.compare(i, 2, "{}") == 0) {
      char digits[12];
      const auto result = std::to_chars(digits, digits + sizeof digits, numbers[next++]);
      name.append(digits, result.ptr);
      ++i;
    } else {
      name.push_back(format[i]);
    }
  }
  return name;
}

void ZynLibWpiDriver::reportUsage(int32_t deviceType, int32_t first, int32_t second) noexcept {
  try {
    const std::string name = deviceUsageName(DeviceUsage{deviceType, first, second});
    const HalString resource{name.c_str(), name.size()};
    const HalString data{"", 0};
    HAL_ReportUsage(&resource, &data);
  } catch (const std::bad_alloc&) {
    // Without memory for the name there is nothing to report.
  }
}

}  // namespace zynlib
