/*
 * Collects the host's usage reports by asking its run-time extension for each index from 0 upward,
 * or returns nullopt when the loaded host has no such extension.
 */
#include "zynsim/HostExtensions.h"

#include "zynhost/Extensions.h"
#include "zynplatform/Platform.h"

namespace zynsim {

std::optional<std::vector<UsageReport>> HostUsageReports() {
  const auto get =
      reinterpret_cast<ZYNHOST_GetUsageReportFn>(zynplatform::FindLoadedSymbol(ZYNHOST_GET_USAGE_REPORT));
  if (get == nullptr) return std::nullopt;
  std::vector<UsageReport> reports;
  HalString resource{};
  HalString data{};
  for (int32_t i = 0;; ++i) {
    const int32_t count = get(i, &resource, &data);
    // A count of 0 marks the end of the reports.
    if (count == 0) break;
    reports.push_back(
        {std::string(resource.str, resource.len), std::string(data.str, data.len), count});
  }
  return reports;
}

}  // namespace zynsim
