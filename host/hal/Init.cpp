// Start-up and usage reporting.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "HalApi.h"
#include "zynhost/Extensions.h"

namespace {

// One resource reported as used, with the data of its latest report. A
// repeat replaces the data and is counted, so a program that reports in a
// loop does not make the record grow.
struct UsageReport {
  std::string resource;
  std::string data;
  int32_t count;
};

// A deque, so that the texts handed out stay where they are as resources
// are added; the index finds a resource's report.
struct UsageReports {
  std::mutex mutex;
  std::deque<UsageReport> reports;
  std::unordered_map<std::string, size_t> index;
};

UsageReports& usage() {
  static UsageReports* const instance = new UsageReports;
  return *instance;
}

std::string textOf(const HalString* text) {
  if (text == nullptr || text->str == nullptr) return {};
  return std::string(text->str, text->len);
}

}  // namespace

extern "C" {

// The simulation is ready at once, whatever the timeout and mode.
HAL_Bool HAL_Initialize(int32_t /*timeout*/, int32_t /*mode*/) { return 1; }

void HAL_ReportUsage(const HalString* resource, const HalString* data) {
  std::string name = textOf(resource);
  UsageReports& u = usage();
  std::lock_guard lock(u.mutex);
  const auto [it, added] = u.index.emplace(name, u.reports.size());
  if (added) {
    u.reports.push_back({std::move(name), textOf(data), 1});
    return;
  }
  UsageReport& report = u.reports[it->second];
  report.data = textOf(data);
  ++report.count;
}

#if ZYNHOST_EXTENSIONS
int32_t ZYNHOST_GetUsageReport(int32_t index, HalString* resource, HalString* data) {
  UsageReports& u = usage();
  std::lock_guard lock(u.mutex);
  if (index < 0 || static_cast<size_t>(index) >= u.reports.size()) return 0;
  const UsageReport& report = u.reports[static_cast<size_t>(index)];
  if (resource != nullptr) *resource = HalString{report.resource.c_str(), report.resource.size()};
  if (data != nullptr) *data = HalString{report.data.c_str(), report.data.size()};
  return report.count;
}
#endif

}  // extern "C"
