// Linked into every test program: the HAL is initialised before any test,
// and so before any fixture member is built. On the framework, nearly every
// HAL_ and HALSIM_ call made before HAL_Initialize crashes.
#include <gtest/gtest.h>

#include "HalApi.h"

namespace zyntest {
namespace {

class InitializeHalFirst : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(HAL_Initialize(500, 0)); }
};

[[maybe_unused]] testing::Environment* const gInitializeHalFirst =
    testing::AddGlobalTestEnvironment(new InitializeHalFirst);

}  // namespace
}  // namespace zyntest
