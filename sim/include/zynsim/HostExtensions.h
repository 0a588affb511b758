// zynsim/HostExtensions.h - what a simulation can learn from the host
// substitute beyond the framework's API, when it runs on the substitute.
//
// Each function looks its extension up at run time and returns nothing on
// a host without it, such as the framework's own libwpiHal.so: a program
// that shows such a figure leaves it out there instead of failing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zynsim {

// A resource reported as used: the data of its latest report, and how often
// it was reported.
struct UsageReport {
  std::string resource;
  std::string data;
  int count;
};

// Every resource the HAL was told about, in the order of its first report;
// nullopt when the host keeps none (the framework's simulation does nothing
// with HAL_ReportUsage).
std::optional<std::vector<UsageReport>> HostUsageReports();

}  // namespace zynsim
