// The contract table on the ALSA driver, against the sound server's null sink.
#include <gtest/gtest.h>

#include "contract.h"

namespace audio_test {
namespace {

class AlsaContract : public ::testing::TestWithParam<ContractCase> {};

// A sound server takes a while to start moving frames: every wait is three times as long.
constexpr double kSlack = 3.0;

TEST_P(AlsaContract, Holds) { EXPECT_EQ(RunContract(GetParam(), kSlack), "") << GetParam(); }

std::string CaseName(const ::testing::TestParamInfo<ContractCase>& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Table, AlsaContract, ::testing::ValuesIn(ContractCases()), CaseName);

}  // namespace
}  // namespace audio_test
