/*
 * Feeds byte sequences to ReadVarLen and checks the outcome, the distance the reader moved and,
 * after Ok, the value. Failing cases keep the default distance of 0, so a failed read must leave
 * the reader where it was.
 */
#include "formats/smf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.h"

namespace {

using formats::Read;
using formats_test::Describe;

struct VarLenCase {
  std::string what;
  std::vector<std::uint8_t> bytes;
  Read read;
  std::uint32_t value = 0;
  std::size_t taken = 0;  // bytes the read moved past
};

TEST(ReadVarLen, TakesOneToFourBytesAndNoMore) {
  // Each byte gives seven bits, highest group first, and a set top bit announces another byte:
  // 0x81 0x00 is 1 * 128 + 0 = 0x80.
  const VarLenCase cases[] = {
      {"one byte", {0x00}, Read::Ok, 0, 1},
      {"the largest one-byte value", {0x7F, 0x55}, Read::Ok, 0x7F, 1},
      {"two bytes", {0x81, 0x00}, Read::Ok, 0x80, 2},
      {"three bytes", {0xFF, 0xFF, 0x7F}, Read::Ok, 0x1FFFFF, 3},
      {"four bytes, the largest value", {0xFF, 0xFF, 0xFF, 0x7F}, Read::Ok, 0x0FFFFFFF, 4},
      {"five bytes", {0x81, 0x80, 0x80, 0x80, 0x00}, Read::Malformed},
      {"cut off after a continuation byte", {0x81, 0x80}, Read::Truncated},
      {"nothing left", {}, Read::End},
  };
  for (const VarLenCase& c : cases) {
    formats::ByteReader reader(c.bytes);
    std::uint32_t value = 0xDEAD;
    const Read read = formats::ReadVarLen(reader, value);
    ASSERT_EQ(read, c.read) << c.what << ": " << Describe(read);
    EXPECT_EQ(reader.Offset(), c.taken) << c.what;
    if (read != Read::Ok) continue;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

}  // namespace
