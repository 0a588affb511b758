// Usage reports and the resource names of devices.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "PrintAs.h"
#include "ZynLibWpiDriver.h"
#include "zynsim/HostExtensions.h"

namespace zyntest {
namespace {

struct UsageCase {
  int32_t type;
  int32_t first;
  int32_t second;
  const char* name;
};
ZYN_PRINT_PARAM_AS(UsageCase, param.name)

class UsageNames : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageNames, NameTheDeviceTypeAndItsNumbers) {
  const UsageCase c = GetParam();
  EXPECT_EQ(zynlib::deviceUsageName({c.type, c.first, c.second}), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageNames,
    testing::Values(UsageCase{0, 1, 2, "ZYN_KESTREL_Vanta[1,2]"},
                    UsageCase{1, 0, 12, "ZYN_KESTREL_TORV[0,12]"},
                    UsageCase{2, 7, 0, "ZYN_Pivra_Konn[7,0]"},
                    UsageCase{3, 2, 5, "ZYN_Unknown[2,5]"},
                    UsageCase{4, 2, 5, "ZYN_Unknown[2,5]"},
                    UsageCase{5, 10, 20, "ZYN_TORVCurva_Encoder[10,20]"},
                    UsageCase{6, -1, 2147483647, "ORDO_B212[-1,2147483647]"},
                    UsageCase{7, 0, 0, "ZYN_Unknown[0,0]"},
                    UsageCase{-1, 3, 4, "ZYN_Unknown[3,4]"},
                    UsageCase{INT32_MIN, INT32_MIN, INT32_MAX,
                              "ZYN_Unknown[-2147483648,2147483647]"},
                    UsageCase{INT32_MAX, -10, -200, "ZYN_Unknown[-10,-200]"},
                    UsageCase{0, INT32_MIN, INT32_MIN,
                              "ZYN_KESTREL_Vanta[-2147483648,-2147483648]"},
                    UsageCase{5, 100, -7, "ZYN_TORVCurva_Encoder[100,-7]"}));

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
  zynlib::ZynLibWpiDriver driver;
  driver.reportUsage(1, 0, 12);
  driver.reportUsage(1, 0, 12);
  driver.reportUsage(6, 3, 4);
  EXPECT_EQ(countOf("ZYN_KESTREL_TORV[0,12]"), torvBefore + 2);
  EXPECT_EQ(countOf("ORDO_B212[3,4]"), ordoBefore + 1);
}

}  // namespace
}  // namespace zyntest
