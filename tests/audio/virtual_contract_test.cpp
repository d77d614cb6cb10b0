// The contract table on the virtual driver, in real time.
#include <gtest/gtest.h>

#include "audio/drivers/virtual/virtual_driver.h"
#include "contract.h"
#include "tests/support/case_name.h"

namespace audio_test {
namespace {

class VirtualContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override {
    audio::virt::Install();
    audio::virt::Reset();
  }
};

TEST_P(VirtualContract, Holds) {
  EXPECT_EQ(RunContract(GetParam(), 1.0), "") << GetParam();
  EXPECT_EQ(audio::virt::OpenDeviceCount(), 0) << GetParam() << " left a device open";
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

}  // namespace
}  // namespace audio_test
