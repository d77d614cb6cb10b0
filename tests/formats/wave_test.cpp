/*
 * Checks, byte by byte, the headers the WAV writer makes and what the reader gets back, both from
 * them and from images built by hand. MakeWaveHeader and MakeOpenEndedWaveHeader give the bytes,
 * the Le…At and TagAt helpers pick fields at fixed offsets, and ReadWaveLayout turns the bytes
 * into a layout that IsWrittenLayout then judges. The buffers hold a header with few samples or
 * none, so data sizes of several GiB are tested without allocating them. The tests share only the
 * two constant formats and do not depend on their order.
 */
#include "formats/wave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/wave_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lingyin_test::FormatPayload;
using lingyin_test::Le16At;
using lingyin_test::Le32At;
using lingyin_test::Pattern;
using lingyin_test::RiffImage;
using lingyin_test::TagAt;

// One byte per sample frame, so any byte count is a whole number of frames, even the odd limit
// 0xFFFFFFDB.
const formats::WaveFormat kMono8{1, 1, 8000, 8000, 1, 8};
const formats::WaveFormat kStereo16{1, 2, 44100, 176400, 4, 16};

// The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined. A low word of 0 and a high word of 1 give 4 294 967 296.
std::uint64_t Le64At(const Bytes& b, std::size_t at) {
  return Le32At(b, at) | std::uint64_t{Le32At(b, at + 4)} << 32;
}

// Shows the header as four-character words for failure messages. 96 bytes take in the whole
// 80-byte RF64 header; an incomplete word at the end is left out, so 11 bytes show as two words.
std::string Describe(const Bytes& header) {
  std::string s = std::to_string(header.size()) + " bytes:";
  for (std::size_t at = 0; at + 4 <= header.size() && at < 96; at += 4) s += " " + TagAt(header, at, 4);
  return s;
}

// Plain RIFF while 36 + the data fits 32 bits, byte for byte the header takes have always had;
// RF64 past it, with every 32-bit size 0xFFFFFFFF and the true ones in "ds64".
TEST(WaveHeader, PlainUpTo4GiBMinus37AndRf64Past) {
  struct Case {
    const char* what;
    formats::WaveFormat format;
    std::uint64_t dataBytes;
    bool rf64;
  };
  // The two limit cases differ by one byte: 0xFFFFFFDB + 36 is 0xFFFFFFFF, the last value a 32-bit
  // size can hold, and 0xFFFFFFDC + 36 would come out as 0. The last case is 4 308 480 000 bytes,
  // just past 4 GiB.
  const Case cases[] = {
      {"no samples", kStereo16, 0, false},
      {"a minute", kStereo16, 44100ull * 240, false},
      {"4 GiB - 37: the largest plain size", kMono8, 0xFFFFFFDBu, false},
      {"4 GiB - 36: the RIFF size would wrap", kMono8, 0xFFFFFFDCu, true},
      {"exactly 4 GiB", kStereo16, 1ull << 32, true},
      {"149.6 h of 8 kHz mono 8-bit", kMono8, 8000ull * 3600 * 1496 / 10, true},
  };
  for (const Case& c : cases) {
    const Bytes h = formats::MakeWaveHeader(c.format, c.dataBytes);
    SCOPED_TRACE(std::string(c.what) + ", " + Describe(h));
    if (!c.rf64) {
      // Asserted first, since the reads below use fixed offsets that must lie inside the header.
      ASSERT_EQ(h.size(), formats::kPlainWaveHeaderBytes);
      EXPECT_EQ(TagAt(h, 0, 4) + TagAt(h, 8, 8) + TagAt(h, 36, 4), "RIFFWAVEfmt data");
      EXPECT_EQ(Le32At(h, 4), c.dataBytes + 36);
      EXPECT_EQ(Le32At(h, 16), 16u);
      EXPECT_EQ(Le32At(h, 28), c.format.avgBytesPerSec);
      EXPECT_EQ(Le32At(h, 40), c.dataBytes);
      continue;
    }
    ASSERT_EQ(h.size(), formats::kRf64HeaderBytes);
    EXPECT_EQ(TagAt(h, 0, 4) + TagAt(h, 8, 8) + TagAt(h, 48, 4) + TagAt(h, 72, 4), "RF64WAVEds64fmt data");
    EXPECT_EQ(Le32At(h, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le32At(h, 16), 28u);
    // 72 is the 80-byte header less the 8 bytes of the form tag and its size, which a RIFF size
    // does not count.
    EXPECT_EQ(Le64At(h, 20), c.dataBytes + 72);  // the file's length - 8
    EXPECT_EQ(Le64At(h, 28), c.dataBytes);
    // The count is in sample frames, not bytes: 4 GiB of 16-bit stereo at 4 bytes a frame is 1 073
    // 741 824.
    EXPECT_EQ(Le64At(h, 36), c.dataBytes / c.format.blockAlign);
    EXPECT_EQ(Le32At(h, 44), 0u);
    EXPECT_EQ(Le32At(h, 64), c.format.avgBytesPerSec);
    EXPECT_EQ(Le32At(h, 76), 0xFFFFFFFFu);
  }
}

TEST(WaveHeader, AnOpenEndedHeaderSaysToTheEndOfTheFile) {
  const Bytes h = formats::MakeOpenEndedWaveHeader(kStereo16);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(Le32At(h, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32At(h, 40), 0xFFFFFFFFu);
  const Bytes empty = formats::MakeWaveHeader(kStereo16, 0);
  // Bytes 8 to 39 lie between the two size fields, so apart from those sizes the open-ended header
  // must carry the same format and tags as a plain one.
  EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 40), Bytes(empty.begin() + 8, empty.begin() + 40));
}

// Samples that already lie further on (a block was inserted before them) keep their place:
// a JUNK chunk fills the room between "ds64" and "fmt ".
TEST(WaveHeader, AnRf64HeaderEndsWhereTheSamplesAre) {
  const std::uint64_t data = 5ull << 30;
  // The third argument is the offset at which the samples must start, here 44 + 4096.
  const Bytes h = formats::MakeWaveHeader(kMono8, data, 4140);
  ASSERT_EQ(h.size(), 4140u);
  EXPECT_EQ(TagAt(h, 48, 4), "JUNK");
  // The JUNK payload is the room left after the 80 bytes of the usual header and JUNK's own 8-byte
  // chunk header: 4052 bytes, from 56 to 4108, where "fmt " begins.
  EXPECT_EQ(Le32At(h, 52), 4140u - 80 - 8);
  EXPECT_EQ(TagAt(h, 4108, 4) + TagAt(h, 4132, 4), "fmt data");
  EXPECT_EQ(Le64At(h, 20), data + 4140 - 8);
  const auto layout = formats::ReadWaveLayout(h);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->dataAt, 4140u);
  EXPECT_EQ(layout->dataBytes, data);
}

TEST(WaveHeader, TheLayoutReadBackIsTheOneWritten) {
  // Takes sizes from both sides of the switch to RF64. Since the buffer ends with the header, the
  // reader must report the size the header declares and not limit it to the bytes present.
  for (const std::uint64_t data : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{0xFFFFFFDB},
                                   std::uint64_t{0xFFFFFFDC}, std::uint64_t{9} << 30}) {
    const Bytes h = formats::MakeWaveHeader(kStereo16, data);
    const auto layout = formats::ReadWaveLayout(h);
    ASSERT_TRUE(layout) << data;
    EXPECT_EQ(layout->rf64, formats::NeedsRf64(data)) << data;
    EXPECT_EQ(layout->dataAt, h.size()) << data;
    EXPECT_EQ(layout->dataBytes, data) << data;
    // The format fields are followed by their own end 16 bytes on and the 8-byte "data" header, so
    // they start 24 bytes before the samples: at 20 in a plain header, at 56 in RF64.
    EXPECT_EQ(layout->formatAt, h.size() - 24) << data;
    EXPECT_EQ(layout->format.avgBytesPerSec, 176400u) << data;
  }
}

TEST(WaveHeader, AnRf64FormWithoutDs64FirstIsRefused) {
  Bytes h = formats::MakeWaveHeader(kStereo16, 9ull << 30);
  const Bytes plain = formats::MakeWaveHeader(kStereo16, 100);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes noDs64 = plain;
  // Only the form tag changes, so the first chunk is still "fmt " at byte 12, where RF64 needs
  // "ds64".
  std::copy_n("RF64", 4, noDs64.begin());
  // The ds64 payload runs from byte 20 to 48, so 30 bytes stop two bytes into its data size.
  Bytes cut(h.begin(), h.begin() + 30);
  const Case cases[] = {{"RF64 with fmt first", noDs64}, {"cut inside ds64", cut}};
  for (const Case& c : cases) EXPECT_FALSE(formats::ReadWaveLayout(c.bytes)) << c.what;
}

// The recorder reads back only what the writer makes: every header it writes, and no other
// arrangement of the same chunks, which other programs write and the player plays.
TEST(WaveReader, TellsTheLayoutsTheWriterMakesFromOthers) {
  struct Case {
    const char* what;
    Bytes head;
    bool written;
  };
  const Bytes fmt = FormatPayload({});
  Bytes fmt18 = fmt;
  // An extra size of 0 makes the chunk 18 bytes long. It describes the same sound, but moves the
  // samples to where the writer does not put them.
  fmt18.insert(fmt18.end(), {0, 0});
  Bytes rf64NoJunk = formats::MakeWaveHeader(kStereo16, 9ull << 30);
  // A ds64 of 29 bytes and its pad byte: the samples 2 bytes past the 80 of ours, where no
  // JUNK chunk fits between ds64 and fmt.
  Bytes longDs64(rf64NoJunk.begin(), rf64NoJunk.begin() + 48);
  longDs64[16] = 29;
  longDs64.insert(longDs64.end(), {0, 0});
  longDs64.insert(longDs64.end(), rf64NoJunk.begin() + 48, rf64NoJunk.end());
  const Case cases[] = {
      {"the plain header", formats::MakeWaveHeader(kStereo16, 1000), true},
      {"the open-ended header", formats::MakeOpenEndedWaveHeader(kStereo16), true},
      {"RF64", rf64NoJunk, true},
      {"RF64 ending a block on", formats::MakeWaveHeader(kStereo16, 9ull << 30, 4140), true},
      {"an 18-byte fmt chunk", RiffImage({{"fmt ", fmt18}, {"data", Pattern(8)}}), false},
      {"a chunk between fmt and data",
       RiffImage({{"fmt ", fmt}, {"LIST", Pattern(4)}, {"data", Pattern(8)}}), false},
      {"a chunk before fmt", RiffImage({{"LIST", Pattern(4)}, {"fmt ", fmt}, {"data", Pattern(8)}}),
       false},
      {"data before fmt", RiffImage({{"data", Pattern(8)}, {"fmt ", fmt}}), false},
      {"RF64 whose ds64 is 2 bytes longer", longDs64, false},
  };
  for (const Case& c : cases) {
    const auto layout = formats::ReadWaveLayout(c.head);
    // Even the layouts that are not the writer's must be readable; IsWrittenLayout alone tells
    // them apart.
    ASSERT_TRUE(layout) << c.what << ", " << Describe(c.head);
    EXPECT_EQ(formats::IsWrittenLayout(*layout), c.written) << c.what << ", " << Describe(c.head);
    // Recovery writes such a header again where the samples are.
    if (formats::IsWrittenLayout(*layout) && layout->rf64) {
      // The data size only has to be one that needs RF64. What counts is that the header made for
      // offset 80 or 4140 is exactly that long, so it ends where the samples begin.
      EXPECT_EQ(formats::MakeWaveHeader(layout->format, 9ull << 30, layout->dataAt).size(),
                layout->dataAt)
          << c.what;
    }
  }
}

// The record the devices are given: 18 bytes behind a 16-byte chunk, the whole payload behind
// a longer one (WAVE_FORMAT_EXTENSIBLE's 22 bytes), its extra size never past what is there.
TEST(WaveReader, TheFormatRecordCarriesWhatFollowsTheFields) {
  struct Case {
    const char* what;
    Bytes payload;
    std::size_t recordBytes;
    std::uint16_t extraSize;
  };
  const Bytes fmt = FormatPayload({});
  // Declared size and actual bytes are set apart so that they can disagree: withExtra(22, 4) gives
  // 16 + 2 + 4 = 22 bytes, and the record must then state an extra size of 4.
  auto withExtra = [&](std::uint16_t declared, std::size_t behind) {
    Bytes b = fmt;
    lingyin_test::PutLe16(b, declared);
    const Bytes more = Pattern(behind);
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  const Case cases[] = {
      {"16 bytes of PCM", fmt, 18, 0},
      {"18 bytes with extra size 0", withExtra(0, 0), 18, 0},
      {"WAVE_FORMAT_EXTENSIBLE", withExtra(22, 22), 40, 22},
      {"an extra size past the payload", withExtra(22, 4), 22, 4},
  };
  for (const Case& c : cases) {
    const Bytes image = RiffImage({{"fmt ", c.payload}, {"data", Pattern(8)}});
    const auto layout = formats::ReadWaveLayout(image);
    ASSERT_TRUE(layout) << c.what;
    const Bytes& record = layout->formatRecord;
    ASSERT_EQ(record.size(), c.recordBytes) << c.what;
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 16), fmt) << c.what;
    EXPECT_EQ(Le16At(record, 16), c.extraSize) << c.what;
    // A payload of 16 or 18 bytes has nothing behind the extra size, so the record must end there
    // too.
    const Bytes behind = c.payload.size() > 18 ? Bytes(c.payload.begin() + 18, c.payload.end()) : Bytes();
    EXPECT_EQ(Bytes(record.begin() + 18, record.end()), behind) << c.what;
  }
}

TEST(WaveReader, AWaveFormIsRiffOrRf64ThenWave) {
  struct Case {
    const char* form;
    const char* type;  // after a size of 36
    bool wave;
  };
  const Case cases[] = {{"RIFF", "WAVE", true}, {"RF64", "WAVE", true}, {"RIFX", "WAVE", false},
                        {"RIFF", "AVI ", false}, {"RIFF", "WAV", false}, {"", "", false}};
  for (const Case& c : cases) {
    Bytes head;
    lingyin_test::PutTag(head, c.form);
    // An empty form gets no size either, which makes the last case a head of no bytes at all.
    if (*c.form) lingyin_test::PutLe32(head, 36);
    lingyin_test::PutTag(head, c.type);
    EXPECT_EQ(formats::IsWaveForm(head), c.wave) << Describe(head);
  }
}

}  // namespace
