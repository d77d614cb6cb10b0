/*
 * Decodes time divisions and compares the frame rate, ticks per frame and rate fraction with a
 * table. IsSmpte and DecodeSmpte must agree: a division that is not SMPTE decodes to no value, and
 * its case ends there.
 */
#include "formats/smpte.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct SmpteCase {
  std::uint32_t division;
  bool smpte;
  std::uint32_t framesPerSecond = 0, ticksPerFrame = 0;
  bool standard = false;
  std::uint32_t numerator = 0, denominator = 0;  // of the frame rate
};

std::string Describe(const SmpteCase& c) {
  std::ostringstream s;
  s << "division 0x" << std::hex << c.division;
  return s.str();
}

TEST(DecodeSmpte, GivesTheFrameRateAndTicksPerFrameAsWritten) {
  // The high byte is the negated frame rate, the low byte the ticks: in 0xE728, 0xE7 is -25 as a
  // signed byte and 0x28 is 40. Odd rates are still decoded as written, and only Standard() turns
  // false, as for 0x8001 with 128 frames.
  const SmpteCase cases[] = {
      {96, false},
      {0x7FFF, false},
      {0xE850, true, 24, 80, true, 24, 1},
      {0xE728, true, 25, 40, true, 25, 1},
      {0xE350, true, 29, 80, true, 30000, 1001},  // 29.97 drop-frame
      {0xE204, true, 30, 4, true, 30, 1},
      {0xE700, true, 25, 0, false, 25, 1},  // no ticks per frame
      {0xFF01, true, 1, 1, false, 1, 1},    // no rate SMPTE has
      {0x8001, true, 128, 1, false, 128, 1},
      {0x1E728, true, 25, 40, true, 25, 1},  // the bits above 16 do not count
  };
  for (const SmpteCase& c : cases) {
    EXPECT_EQ(formats::IsSmpte(c.division), c.smpte) << Describe(c);
    const auto s = formats::DecodeSmpte(c.division);
    ASSERT_EQ(s.has_value(), c.smpte) << Describe(c);
    if (!s) continue;
    EXPECT_EQ(s->framesPerSecond, c.framesPerSecond) << Describe(c);
    EXPECT_EQ(s->ticksPerFrame, c.ticksPerFrame) << Describe(c);
    EXPECT_EQ(s->Standard(), c.standard) << Describe(c);
    EXPECT_EQ(s->RateNumerator(), c.numerator) << Describe(c);
    EXPECT_EQ(s->RateDenominator(), c.denominator) << Describe(c);
  }
}

}  // namespace
