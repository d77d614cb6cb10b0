// The contract table on the ALSA driver, against the sound server's null sink.
#include <gtest/gtest.h>

#include "contract.h"
#include "tests/support/case_name.h"
#include "tests/support/real_driver.h"

namespace audio_test {
namespace {

class AlsaContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override { lingyin_test::OfferRealDriver(); }
};

// A sound server takes a while to start moving frames: every wait is three times as long.
constexpr double kSlack = 3.0;

TEST_P(AlsaContract, Holds) { EXPECT_EQ(RunContract(GetParam(), kSlack), "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Table, AlsaContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

}  // namespace
}  // namespace audio_test
