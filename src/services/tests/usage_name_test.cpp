// The usage resource name of each device type, from the device's numbers:
// known types by name, every other type as "ZYN_Unknown", and the numbers
// across the whole int32 range.
#include <gtest/gtest.h>

#include <climits>

#include "PrintAs.h"
#include "ZynLibWpiDriver.h"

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

}  // namespace
}  // namespace zyntest
