// The contract table on the virtual driver, its clock ten times faster than real time: what a
// case lets pass is the device's time.
#include <gtest/gtest.h>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "contract.h"
#include "tests/support/device_time.h"
#include "tests/support/case_name.h"

namespace audio_test {
namespace {

class VirtualContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override {
    audio::virt::Install();
    audio::virt::Reset();
    audio::virt::SetClockScale(10.0);
  }
  void TearDown() override { audio::virt::Reset(); }
};

void PassVirtualTime(std::chrono::milliseconds span) { lingyin_test::PassDeviceTime(span); }

TEST_P(VirtualContract, Holds) {
  EXPECT_EQ(RunContract(GetParam(), 1.0, Front::Ours, PassVirtualTime), "") << GetParam();
  EXPECT_EQ(audio::virt::OpenDeviceCount(), 0) << GetParam() << " left a device open";
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

}  // namespace
}  // namespace audio_test
