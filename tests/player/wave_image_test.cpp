/*
 * Feeds hand-built RIFF images to AcceptWaveImage and checks which are accepted and what the
 * result then holds. A table of named cases fixes the rules of the chunk walk, such as order,
 * repeats, padding and false sizes. The other two tests check that odd format values pass through
 * unchanged and that an image cut at any length never yields samples beyond its end. The samples
 * are a view into the caller's image, so each image must outlive the reads of its samples.
 */
#include "player/wave_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace player {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::FormatPayload;
using testing::Pattern;
using testing::Pcm;
using testing::RiffImage;

// A rejected case can stop after its flag, because the fields that follow have defaults and are
// compared only for accepted images.
struct AcceptanceCase {
  std::string name;
  Bytes image;
  bool accepted;
  Bytes samples = {};          // what is played, when accepted
  std::uint16_t channels = 2;  // of the format record handed to the device
};

std::string Describe(const std::optional<WaveImage>& result) {
  if (!result) return "rejected";
  return "accepted with " + std::to_string(result->samples.size()) + " bytes of samples, " +
         std::to_string(result->Format().nChannels) + " channels";
}

Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

std::vector<AcceptanceCase> AcceptanceCases() {
  const Bytes fmt = FormatPayload({});
  // One channel against the two of fmt, so the channel count in the result tells which of two
  // format records was used.
  const Bytes mono = FormatPayload({.channels = 1});
  const Bytes data = Pattern(100);
  const Bytes other = Pattern(40, 99);
  Bytes wrongTag = RiffImage({{"fmt ", fmt}, {"data", data}});
  // Byte 8 is the first letter of the form type "WAVE", after the 4-byte "RIFF" and the 4-byte
  // size.
  wrongTag[8] = 'A';
  Bytes noRiff = RiffImage({{"fmt ", fmt}, {"data", data}});
  noRiff[0] = 'X';
  // Fifteen bytes of a format record at the very end of the image.
  Bytes fmtCut = RiffImage({{"data", data}, {"fmt ", Bytes(15, 1), 16, false}});
  // The numbers follow from the layout: 12 bytes of RIFF header, then 8 + 16 for fmt, put the data
  // header at 36 and its samples at 44. So length 35 cuts the last byte of fmt, and length 45
  // holds one sample byte. A RIFF size of 20 counts from byte 8 and ends at 28, inside fmt. For
  // the size near 4 GiB, 0xFFFFFFF8 plus the 8-byte chunk header is 0 in 32 bits, so a wrapping
  // sum would stay on the same chunk for ever.
  return {
      {"the recorder's own layout", RiffImage({{"fmt ", fmt}, {"data", data}}), true, data},
      {"data before fmt", RiffImage({{"data", data}, {"fmt ", mono}}), true, data, 1},
      {"unknown chunks before and between",
       RiffImage({{"LIST", other}, {"fmt ", fmt}, {"fact", Pattern(4)}, {"data", data}}), true,
       data},
      {"odd-sized chunk with its pad byte",
       RiffImage({{"fmt ", fmt}, {"note", Pattern(7)}, {"data", data}}), true, data},
      {"odd-sized data chunk", RiffImage({{"fmt ", fmt}, {"data", Pattern(101)}}), true,
       Pattern(101)},
      {"RIFF size too small to reach data", RiffImage({{"fmt ", fmt}, {"data", data}}, 20),
       false},
      {"RIFF size 0", RiffImage({{"fmt ", fmt}, {"data", data}}, 0), false},
      {"repeated fmt before data: the later one counts",
       RiffImage({{"fmt ", fmt}, {"fmt ", mono}, {"data", data}}), true, data, 1},
      {"repeated data before fmt: the later one counts",
       RiffImage({{"data", other}, {"data", data}, {"fmt ", fmt}}), true, data},
      {"fmt after fmt and data is never reached",
       RiffImage({{"fmt ", fmt}, {"data", data}, {"fmt ", mono}}), true, data, 2},
      {"data size 0", RiffImage({{"fmt ", fmt}, {"data", {}}}), false},
      {"data size 0 then more bytes", RiffImage({{"fmt ", fmt}, {"data", {}}, {"junk", data}}),
       false},
      {"fmt short at the end of the image", fmtCut, false},
      {"data past the end plays what is there",
       RiffImage({{"fmt ", fmt}, {"data", data, 100000}}), true, data},
      {"data header at the very end", RiffImage({{"fmt ", fmt}, {"data", {}, 500}}), false},
      {"length 35", Truncated(RiffImage({{"fmt ", fmt}, {"data", Pattern(2)}}), 35), false},
      {"length 45, one byte of data", RiffImage({{"fmt ", fmt}, {"data", Pattern(1), 1, false}}),
       true, Pattern(1)},
      {"no fmt", RiffImage({{"data", data}, {"LIST", other}}), false},
      {"no data", RiffImage({{"fmt ", fmt}, {"LIST", other}}), false},
      {"not WAVE", wrongTag, false},
      {"not RIFF", noRiff, false},
      {"chunk size near 4 GiB ends the walk",
       RiffImage({{"fmt ", fmt}, {"LIST", other, 0xFFFFFFF8u}, {"data", data}}, 0xFFFFFFFFu),
       false},
  };
}

TEST(WaveImageAcceptance, FollowsTheChunkRules) {
  for (const AcceptanceCase& c : AcceptanceCases()) {
    const auto result = AcceptWaveImage(c.image);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name << ": " << Describe(result);
    // A wrong verdict is already reported above; an empty result must not be dereferenced, and a
    // case meant to be rejected has no samples to compare.
    if (!result || !c.accepted) continue;
    EXPECT_EQ(Bytes(result->samples.begin(), result->samples.end()), c.samples)
        << c.name << ": " << Describe(result);
    EXPECT_EQ(result->Format().nChannels, c.channels) << c.name;
    // The 16-byte format record has no cbSize field, so the value must be set to zero and not
    // picked up from the bytes that follow.
    EXPECT_EQ(result->Format().cbSize, 0) << c.name;
    EXPECT_GE(result->samples.data(), c.image.data()) << c.name;
    EXPECT_LE(result->samples.data() + result->samples.size(), c.image.data() + c.image.size())
        << c.name << ": the samples must lie inside the image";
  }
}

TEST(WaveImageAcceptance, HandsTheFormatRecordOverUnexamined) {
  Bytes odd = FormatPayload({.channels = 7, .rate = 12345, .bits = 12});
  odd[0] = 0x55;  // an unknown format tag: the device decides
  // The image is a temporary that ends with this statement, so nothing below may read the samples.
  const auto result = AcceptWaveImage(RiffImage({{"fmt ", odd}, {"data", Pattern(10)}}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Format().wFormatTag, 0x55);
  EXPECT_EQ(result->Format().nChannels, 7);
  EXPECT_EQ(result->Format().nSamplesPerSec, 12345u);
  EXPECT_EQ(result->Format().wBitsPerSample, 12);
}

TEST(WaveImageAcceptance, EveryPrefixOfAValidImageIsSafe) {
  const Bytes image = RiffImage({{"LIST", Pattern(9)}, {"fmt ", FormatPayload({})},
                                 {"data", Pattern(300)}});
  for (std::size_t size = 0; size <= image.size(); ++size) {
    // Each prefix gets its own allocation of exactly that size, so a read past its end leaves the
    // buffer instead of landing on the rest of the image.
    const Bytes prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    const auto result = AcceptWaveImage(prefix);
    if (!result) continue;
    EXPECT_LE(result->samples.data() + result->samples.size(), prefix.data() + prefix.size())
        << "prefix of " << size << " bytes";
  }
}

}  // namespace
}  // namespace player
