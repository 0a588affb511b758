// Usage reports as the host receives them. (The resource names of devices
// are tested beside the code that builds them: src/services/tests/.)
#include <gtest/gtest.h>

#include <string>

#include "testing/ZynLibWpiTesting.h"
#include "zynsim/HostExtensions.h"

namespace zyntest {
namespace {

// The framework's simulation keeps no usage reports; the host substitute
// does, so there the reports themselves are checked.
TEST(UsageReports, EveryReportReachesTheHostEvenARepeat) {
  if (!zynsim::HostUsageReports()) GTEST_SKIP() << "this host keeps no usage reports";
  auto countOf = [](const std::string& resource) {
    const auto reports = zynsim::HostUsageReports();
    for (const auto& report : *reports) {
      if (report.resource == resource) {
        EXPECT_EQ(report.data, "") << resource;
        return report.count;
      }
    }
    return 0;
  };
  const int torvBefore = countOf("ZYN_KESTREL_TORV[0,12]");
  const int ordoBefore = countOf("ORDO_B212[3,4]");
  const zynlib::OwnedDriver driver = zynlib::NewDriver();
  driver->reportUsage(1, 0, 12);
  driver->reportUsage(1, 0, 12);
  driver->reportUsage(6, 3, 4);
  EXPECT_EQ(countOf("ZYN_KESTREL_TORV[0,12]"), torvBefore + 2);
  EXPECT_EQ(countOf("ORDO_B212[3,4]"), ordoBefore + 1);
}

}  // namespace
}  // namespace zyntest
