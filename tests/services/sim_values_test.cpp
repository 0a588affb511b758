// Simulation devices and values, with the record conversion both ways,
// checked through the host's own simulation-device calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "HalApi.h"
#include "PrintAs.h"
#include "testing/ZynLibWpiTesting.h"

namespace zyntest {
namespace {

// Eight distinct bytes, so any reordering, truncation or lost byte makes the memcmp fail.
const uint8_t kPayload[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A driver, and every device a test creates freed again afterwards: device
// names are the host's, shared by the whole process.
class SimValuesTest : public testing::Test {
 protected:
  // Frees each device by looking up its name rather than by a stored handle. Devices a test
  // already freed, and the refused duplicate Arm[3], look up as 0 and are skipped.
  ~SimValuesTest() override {
    for (const std::string& name : names_) {
      if (const HAL_SimDeviceHandle device = HALSIM_GetSimDeviceHandle(name.c_str())) {
        HAL_FreeSimDevice(device);
      }
    }
  }

  // The name is recorded before creation, so even a refused create is looked up in the destructor;
  // it then finds nothing, or the first device of that name.
  int32_t createDevice(const std::string& name) {
    names_.push_back(name);
    return driver_->simCreateDevice(name.c_str());
  }

  // Reads straight from the host, so the driver's own get conversion is not involved.
  static HalValue hostValue(int32_t valueHandle) {
    HalValue v{};
    HAL_GetSimValue(valueHandle, &v);
    return v;
  }

  ZYNLibDriver& driver() { return *driver_; }

 private:
  zynlib::OwnedDriver driver_ = zynlib::NewDriver();
  std::vector<std::string> names_;
};

struct TypeCase {
  int32_t callerType;
  int32_t hostType;
};
ZYN_PRINT_PARAM_AS(TypeCase, param.callerType)

class ValueTypes : public SimValuesTest, public testing::WithParamInterface<TypeCase> {
 protected:
  // 0x5C fills the whole struct first, so bytes outside type and payload hold a marker value, not
  // zeros.
  DriverValue callerValue() const {
    DriverValue v;
    std::memset(&v, 0x5C, sizeof v);
    v.type = GetParam().callerType;
    std::memcpy(v.payload, kPayload, 8);
    return v;
  }
  // Each type gets its own device name, because names are shared across the process.
  int32_t device() { return createDevice("types" + std::to_string(GetParam().callerType)); }
};

TEST_P(ValueTypes, CallerToHostOnCreateAndSet) {
  const int32_t dev = device();
  ASSERT_NE(dev, 0);
  DriverValue v = callerValue();
  const int32_t value = driver().simCreateValue(dev, "speed", 0, &v);
  ASSERT_NE(value, 0);
  ASSERT_EQ(HALSIM_GetSimValueHandle(dev, "speed"), value);
  HalValue h = hostValue(value);
  EXPECT_EQ(std::memcmp(h.payload, kPayload, 8), 0);
  EXPECT_EQ(h.type, GetParam().hostType);

  // After reversing, payload[0] is kPayload[7] (0xEF), which proves the set replaced the old
  // payload.
  std::reverse(std::begin(v.payload), std::end(v.payload));
  driver().simSetValue(value, &v);
  h = hostValue(value);
  EXPECT_EQ(h.payload[0], kPayload[7]) << "the new payload arrived";
  EXPECT_EQ(h.type, GetParam().hostType);
}

TEST_P(ValueTypes, HostToCallerLeavesBytesFourToSevenAlone) {
  const int32_t dev = device();
  const DriverValue initial{};
  const int32_t value = driver().simCreateValue(dev, "speed", 0, &initial);
  HalValue h{};
  std::memcpy(h.payload, kPayload, 8);
  // The host side stores the raw code; the driver's read must map it the same way as the
  // caller-to-host direction.
  h.type = GetParam().callerType;  // here the host's own code
  HAL_SetSimValue(value, &h);

  DriverValue out;
  std::memset(&out, 0x5C, sizeof out);
  driver().simGetValue(value, &out);
  EXPECT_EQ(out.type, GetParam().hostType);
  EXPECT_EQ(std::memcmp(out.payload, kPayload, 8), 0);
  // The reserved bytes must keep 0x5C: the read writes only type and payload.
  for (uint8_t b : out.reserved) EXPECT_EQ(b, 0x5C);
}

// Codes 0, 1, 2, 4, 8 and 16 pass unchanged in both directions. Everything else maps to 0,
// including 3 (two bits set), 32, negatives and the int32 extremes.
INSTANTIATE_TEST_SUITE_P(
    Codes, ValueTypes,
    testing::Values(TypeCase{1, 1}, TypeCase{2, 2}, TypeCase{4, 4}, TypeCase{8, 8},
                    TypeCase{16, 16}, TypeCase{0, 0}, TypeCase{3, 0}, TypeCase{32, 0},
                    TypeCase{-1, 0}, TypeCase{INT32_MIN, 0}, TypeCase{INT32_MAX, 0}),
    [](const auto& info) {
      const int32_t t = info.param.callerType;
      return "type" + (t < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(t))
                             : std::to_string(t));
    });

// The driver overwrites the 0x5C fill: type 0 and all payload bytes 0 for a handle the host does
// not know.
TEST_F(SimValuesTest, AValueTheHostDoesNotKnowReadsAsAnUntypedZero) {
  DriverValue out;
  std::memset(&out, 0x5C, sizeof out);
  driver().simGetValue(0x7E57, &out);
  EXPECT_EQ(out.type, 0);
  for (uint8_t b : out.payload) EXPECT_EQ(b, 0);
}

TEST_F(SimValuesTest, DevicesAreTheHostsOwn) {
  const int32_t device = createDevice("Arm[3]");
  ASSERT_NE(device, 0);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Arm[3]"), device);
  EXPECT_STREQ(HALSIM_GetSimDeviceName(device), "Arm[3]");
  // A duplicate name yields 0 rather than the existing handle.
  EXPECT_EQ(createDevice("Arm[3]"), 0) << "a second device of the same name is refused";
  driver().simFreeDevice(device);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Arm[3]"), 0);
}

// The payload carries the double's raw bytes via memcpy. -2.25 is exact in binary, so the
// comparison can be exact.
TEST_F(SimValuesTest, ValuesRoundTripThroughTheHost) {
  const int32_t device = createDevice("Wrist[1]");
  DriverValue v{};
  v.type = kValueTypeDouble;
  const double initial = 1.5;
  std::memcpy(v.payload, &initial, 8);
  const int32_t value = driver().simCreateValue(device, "angle", 0, &v);
  ASSERT_NE(value, 0);

  const double later = -2.25;
  std::memcpy(v.payload, &later, 8);
  driver().simSetValue(value, &v);
  DriverValue out{};
  driver().simGetValue(value, &out);
  EXPECT_EQ(out.type, kValueTypeDouble);
  double d;
  std::memcpy(&d, out.payload, 8);
  EXPECT_EQ(d, -2.25);
}

TEST_F(SimValuesTest, FreeingADeviceFreesItsValues) {
  const int32_t device = createDevice("Elbow[2]");
  DriverValue v{};
  v.type = kValueTypeInt;
  const int32_t value = driver().simCreateValue(device, "count", 0, &v);
  ASSERT_NE(value, 0);
  // Freeing the device must release its values, so the lookup below finds nothing and the name can
  // be created again.
  driver().simFreeDevice(device);
  EXPECT_EQ(HALSIM_GetSimValueHandle(device, "count"), 0);
  EXPECT_NE(createDevice("Elbow[2]"), 0) << "the name is free again";
}

}  // namespace
}  // namespace zyntest
