// Start-up, the failure helpers every HAL call shares, and usage
// reporting.
//
// The framework's rules kept here:
//   - Before HAL_Initialize nearly every HAL_ and HALSIM_ call crashes on
//     the framework; here each aborts with one line naming it ("HAL_CAN_
//     SendMessage called before HAL_Initialize"). HAL_CreateNotifier and
//     HAL_CreateSimDevice initialise the HAL themselves. Reading the clock
//     and HAL_GetErrorMessage need no initialisation (see HalState.h).
//   - HAL_Initialize may be called again, and returns true every time.
//   - HAL_Initialize hooks the HAL's simulated clock into wpi::util::Now.
//   - The first initialisation, by whichever call, looks for simulation
//     extensions: when HALSIM_EXTENSIONS is not set at all, it prints "HAL
//     Extensions: No extensions found" on standard output (puts, then a
//     flush), unless HAL_SetShowExtensionsNotFoundMessages(0) came before.
//     The substitute loads no extensions: a list in the variable is ignored.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "HalApi.h"
#include "HalState.h"
#include "zynhost/Extensions.h"
#include "zynhost/ClockAndSignals.h"

namespace zynhost {
namespace {
std::atomic<bool> gInitialized{false};
std::atomic<bool> gShowExtensionsNotFound{true};
std::mutex gInitializing;

void lookForExtensions() {
  if (std::getenv("HALSIM_EXTENSIONS") != nullptr) return;
  if (gShowExtensionsNotFound.load(std::memory_order_relaxed)) {
    std::puts("HAL Extensions: No extensions found");
    std::fflush(stdout);
  }
}
}  // namespace

void Fail(const char* call, const char* rule) {
  std::fprintf(stderr, "%s %s\n", call, rule);
  std::fflush(stderr);
  std::abort();
}

void RequireInitialized(const char* call) {
  if (!gInitialized.load(std::memory_order_acquire)) Fail(call, "called before HAL_Initialize");
}

void EnsureInitialized() {
  if (gInitialized.load(std::memory_order_acquire)) return;
  std::lock_guard lock(gInitializing);
  if (gInitialized.load(std::memory_order_relaxed)) return;
  clock::FollowHal();
  gInitialized.store(true, std::memory_order_release);
  lookForExtensions();
}

}  // namespace zynhost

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
HAL_Bool HAL_Initialize(int32_t /*timeout*/, int32_t /*mode*/) {
  zynhost::EnsureInitialized();
  return 1;
}

void HAL_SetShowExtensionsNotFoundMessages(HAL_Bool showMessage) {
  zynhost::gShowExtensionsNotFound.store(showMessage != 0, std::memory_order_relaxed);
}

void HAL_ReportUsage(const HalString* resource, const HalString* data) {
  ZYNHOST_REQUIRE_INITIALIZED();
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
