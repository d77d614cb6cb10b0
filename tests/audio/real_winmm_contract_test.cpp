// The contract table on Windows' own winmm, called directly rather than through our front, to
// show where the real calls and ours part. Each case prints what the real winmm did instead.
#include <gtest/gtest.h>

#include "contract.h"
#include "tests/support/case_name.h"

namespace audio_test {
namespace {

constexpr double kSlack = 3.0;

class RealWinmmContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(RealWinmmContract, Holds) { EXPECT_EQ(RunContract(GetParam(), kSlack), "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Table, RealWinmmContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

}  // namespace
}  // namespace audio_test
