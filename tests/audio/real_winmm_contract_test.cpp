// The contract table on Windows' own winmm, called directly rather than through our front: each
// case holds as it stands or as its mark for the real winmm says, so that a change in either
// the real calls or ours shows. Under Wine this is Wine's winmm on the private sound server.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract.h"
#include "tests/support/case_name.h"

namespace audio_test {
namespace {

constexpr double kSlack = 3.0;

class RealWinmmContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(RealWinmmContract, Holds) {
  const ContractCase& c = GetParam();
  const bool opens =
      std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.op == Op::Open; });
  if (c.kind == Kind::Midi && opens && !MidiDeviceOpens()) GTEST_SKIP() << "no MIDI device here";
  EXPECT_EQ(RunContract(c, kSlack, Front::RealWinmm), "")
      << c << (c.realWinmm.why.empty() ? "" : "; marked for the real winmm: ") << c.realWinmm.why;
}

INSTANTIATE_TEST_SUITE_P(Table, RealWinmmContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

}  // namespace
}  // namespace audio_test
