/*
 * Checks how a CWave is saved, loaded, serialised and copied, against headers and sample bytes
 * built here. Pattern makes the bytes and MakeWave wraps them in a wave; Saved and Load take waves
 * through files in the fixture's temporary directory, so a test can compare raw file bytes or the
 * wave read back. Header builds files by hand, including ones the reader must refuse. Sizes past 4
 * GiB are only declared in headers, with few or no samples behind them, so no test needs a file
 * that large.
 */
#include "recorder/wave.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/wave_file.h"
#include "runtime/core/carchive.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using recorder::CWave;
using recorder::PcmFormat;
using runtime::CFile;
using runtime::CFileException;
using lingyin_test::TempDir;
using lingyin_test::ReadFile;
using lingyin_test::WriteFile;
using lingyin_test::Le32At;
using lingyin_test::Le16At;
using lingyin_test::TagAt;

constexpr unsigned kWrite = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;

std::vector<std::uint8_t> Pattern(std::size_t bytes) {
  // Byte 0 is 3, byte 256 is 16 and byte 65536 is 32: the shifted terms change the sequence at
  // every 256 bytes and every 64 KiB.
  std::vector<std::uint8_t> v(bytes);
  // No period that divides a write chunk, so a misplaced chunk shows.
  for (std::size_t i = 0; i < bytes; ++i)
    v[i] = static_cast<std::uint8_t>(i * 7 + 3 + (i >> 8) * 13 + (i >> 16) * 29);
  return v;
}

CWave MakeWave(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               const std::vector<std::uint8_t>& frames) {
  CWave w;
  // The format has to come first: it supplies the block align for the frame count below, and
  // setting it later would empty the wave.
  w.SetPcmFormat(channels, rate, bits);
  const std::uint16_t align = w.GetPcmFormat().nBlockAlign;
  auto buffer = std::make_unique<std::uint8_t[]>(frames.size());
  std::memcpy(buffer.get(), frames.data(), frames.size());
  // The count is in frames, not bytes: 400 bytes at a block align of 4 are 100 frames. The wave
  // takes over the buffer.
  w.AdoptFrames(std::move(buffer), static_cast<std::uint32_t>(frames.size() / align));
  return w;
}

// Putting every field into one string lets a single comparison check the whole format, and a
// failure prints both sides in full.
std::string Describe(const PcmFormat& f) {
  std::ostringstream s;
  s << "tag " << f.wFormatTag << ", " << f.nChannels << " ch, " << f.nSamplesPerSec << " Hz, "
    << f.nAvgBytesPerSec << " B/s, align " << f.nBlockAlign << ", " << f.wBitsPerSample
    << " bits, extra " << f.cbSize;
  return s.str();
}

std::vector<std::uint8_t> Frames(const CWave& w) {
  return {w.FrameData(), w.FrameData() + w.DataBytes()};
}

class WaveFileTest : public ::testing::Test {
 protected:
  // The result is what is on disk after the save, not what the wave holds. The default name
  // matters to the test that first puts a longer file there.
  std::vector<std::uint8_t> Saved(const CWave& w, const char* name = "out.wav") {
    w.SaveToFile(dir_.File(name));
    return ReadFile(dir_.File(name));
  }
  // An exception from ReadWav passes through to the caller, so this suits only files that should
  // be accepted.
  CWave Load(const std::vector<std::uint8_t>& bytes) {
    WriteFile(dir_.File("in.wav"), bytes);
    CFile file(dir_.File("in.wav"), CFile::modeRead);
    CWave w;
    w.ReadWav(file);
    return w;
  }
  TempDir dir_;
};

struct FormatCase {
  std::uint16_t channels, bits;
  std::uint32_t rate;
  // These two are written out in the table and not computed, so they check the wave's own
  // arithmetic: 2 channels of 16 bits give 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
  std::uint16_t blockAlign;
  std::uint32_t byteRate;
};

// Every accepted format, with the values a reader expects in its header.
const FormatCase kAcceptedFormats[] = {
    {1, 8, 8000, 1, 8000},    {1, 8, 11025, 1, 11025},   {1, 8, 22050, 1, 22050},
    {1, 8, 44100, 1, 44100},  {1, 16, 8000, 2, 16000},   {1, 16, 11025, 2, 22050},
    {1, 16, 22050, 2, 44100}, {1, 16, 44100, 2, 88200},  {2, 8, 8000, 2, 16000},
    {2, 8, 11025, 2, 22050},  {2, 8, 22050, 2, 44100},   {2, 8, 44100, 2, 88200},
    {2, 16, 8000, 4, 32000},  {2, 16, 11025, 4, 44100},  {2, 16, 22050, 4, 88200},
    {2, 16, 44100, 4, 176400},
};

TEST_F(WaveFileTest, HeaderOfEveryAcceptedFormat) {
  for (const FormatCase& c : kAcceptedFormats) {
    const std::vector<std::uint8_t> frames = Pattern(c.blockAlign * 3u);
    const CWave w = MakeWave(c.channels, c.rate, c.bits, frames);
    const std::string what = Describe(w.GetPcmFormat());
    EXPECT_EQ(w.GetPcmFormat().nBlockAlign, c.blockAlign) << what;
    EXPECT_EQ(w.GetPcmFormat().nAvgBytesPerSec, c.byteRate) << what;
    EXPECT_EQ(w.GetPcmFormat().cbSize, 0) << what;

    const std::vector<std::uint8_t> b = Saved(w);
    ASSERT_EQ(b.size(), 44u + frames.size()) << what;
    EXPECT_EQ(TagAt(b, 0, 4), "RIFF") << what;
    // The RIFF size leaves out its own tag and size field, 8 bytes, so it is 44 - 8 = 36 plus the
    // samples. Three 4-byte frames make it 48.
    EXPECT_EQ(Le32At(b, 4), 36u + frames.size()) << what;
    EXPECT_EQ(TagAt(b, 8, 8), "WAVEfmt ") << what;
    EXPECT_EQ(Le32At(b, 16), 16u) << what;
    EXPECT_EQ(Le16At(b, 20), 1u) << what;
    EXPECT_EQ(Le16At(b, 22), c.channels) << what;
    EXPECT_EQ(Le32At(b, 24), c.rate) << what;
    EXPECT_EQ(Le32At(b, 28), c.byteRate) << what;
    EXPECT_EQ(Le16At(b, 32), c.blockAlign) << what;
    EXPECT_EQ(Le16At(b, 34), c.bits) << what;
    EXPECT_EQ(TagAt(b, 36, 4), "data") << what;
    EXPECT_EQ(Le32At(b, 40), frames.size()) << what;
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 44, b.end()), frames) << what;
  }
}

TEST_F(WaveFileTest, EmptyWaveIsA44ByteFileWithTagOneAndZeroes) {
  // Apart from the two chunk sizes, 36 and 16, the only number that is not zero is the format tag
  // 1; a wave without a format has zero channels, rate and block align.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16,  0,   0,   0,   1,  0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  CWave w;
  EXPECT_EQ(Describe(w.GetPcmFormat()), Describe(recorder::EmptyPcmFormat()));
  EXPECT_EQ(w.FrameCount(), 0u);
  EXPECT_EQ(Saved(w), expected);
}

TEST_F(WaveFileTest, OddDataSizeGetsNoPadByte) {
  // Five one-byte frames make an odd chunk. RIFF would have a pad byte after it, but the file ends
  // with the last sample and its size field says 36 + 5 = 41.
  const std::vector<std::uint8_t> frames = Pattern(5);
  const std::vector<std::uint8_t> b = Saved(MakeWave(1, 8000, 8, frames));
  EXPECT_EQ(b.size(), 49u) << "44 header bytes and 5 frames, nothing after them";
  EXPECT_EQ(Le32At(b, 4), 41u);
  EXPECT_EQ(Le32At(b, 40), 5u);
}

TEST_F(WaveFileTest, SavingOverALongerFileTruncatesIt) {
  // If the save only overwrote the start, 0xEE bytes would follow the 52 that belong to the new
  // file.
  WriteFile(dir_.File("out.wav"), std::vector<std::uint8_t>(10000, 0xEE));
  const std::vector<std::uint8_t> frames = Pattern(8);
  const std::vector<std::uint8_t> b = Saved(MakeWave(2, 44100, 16, frames));
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 44, b.end()), frames);
}

TEST_F(WaveFileTest, SavingToAnImpossiblePathRaisesTheFileErrorWithItsName) {
  const std::string name = dir_.File("no/such/dir/out.wav");
  try {
    // FAIL returns from the test, so only an exception from the save reaches the handler.
    CWave().SaveToFile(name);
    FAIL() << "saving into a missing directory succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_strFileName, name);
  }
}

// Past 4 GiB the header is RF64, which sox, ffmpeg and libsndfile read to the end; 0xFFFFFFFF
// in a plain header stopped them at 4 GiB.
TEST_F(WaveFileTest, HeaderOfAFourGigabyteRecordingIsRf64) {
  {
    CFile file(dir_.File("big.wav"), kWrite);
    // 0x40000000 frames of 4 bytes are exactly 2^32 bytes, the smallest data size that no longer
    // fits a 32-bit field. Only the header is written.
    recorder::WriteWavHeader(file, recorder::MakePcmFormat(2, 44100, 16), 0x40000000u);
    file.Close();
  }
  const std::vector<std::uint8_t> b = ReadFile(dir_.File("big.wav"));
  // The 80 bytes are 12 for the RF64 start, 36 for ds64, 24 for fmt and 8 for the data chunk's tag
  // and size.
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(TagAt(b, 0, 4) + TagAt(b, 12, 4), "RF64ds64");
  // All ones in the 32-bit size tells a reader to take the real size from ds64.
  EXPECT_EQ(Le32At(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32At(b, 28), 0u);  // low half of the 64-bit data size, 1 << 32
  EXPECT_EQ(Le32At(b, 32), 1u);
  // The ds64 chunk moves fmt from offset 12 to 48, and so the byte rate from 28 to 64.
  EXPECT_EQ(Le32At(b, 64), 176400u);
}

// A file we wrote as RF64 reads back; its data size comes from "ds64" and is bounded by what the
// file holds.
TEST_F(WaveFileTest, ReadWavReadsTheRf64WeWrite) {
  const std::vector<std::uint8_t> samples = Pattern(4 * 25);
  // 80 is where samples start right after the shortest RF64 header; 4140 is 4096 + 44, where they
  // lie once a journal has moved them one block on.
  for (const std::uint64_t dataAt : {std::uint64_t{80}, std::uint64_t{4140}}) {
    {
      CFile file(dir_.File("rf64.wav"), kWrite);
      // The header claims 0x50000000 frames, 5 GiB of data, while only 100 bytes follow. A reader
      // that believed it would not arrive at 25 frames.
      recorder::WriteWavHeader(file, recorder::MakePcmFormat(2, 44100, 16), 0x50000000u, dataAt);
      file.Write(samples.data(), samples.size());
      file.Close();
    }
    CFile file(dir_.File("rf64.wav"), CFile::modeRead);
    CWave w;
    w.ReadWav(file);
    EXPECT_EQ(w.FrameCount(), 25u) << "samples at " << dataAt;
    EXPECT_EQ(Frames(w), samples) << "samples at " << dataAt;
  }
}

TEST_F(WaveFileTest, ReadWavRestoresWhatWriteWavWrote) {
  for (const FormatCase& c : kAcceptedFormats) {
    const CWave written = MakeWave(c.channels, c.rate, c.bits, Pattern(c.blockAlign * 101u));
    const CWave read = Load(Saved(written));
    EXPECT_EQ(Describe(read.GetPcmFormat()), Describe(written.GetPcmFormat()));
    EXPECT_EQ(read.FrameCount(), 101u) << Describe(written.GetPcmFormat());
    EXPECT_EQ(Frames(read), Frames(written)) << Describe(written.GetPcmFormat());
  }
}

TEST_F(WaveFileTest, SamplesLongerThanOneWriteChunkArriveWhole) {
  // One size is exactly 1 MiB and the other is 3 MiB plus 17 frames, so the writer also has to
  // deal with a short remainder.
  for (std::size_t bytes : {std::size_t{1} << 20, (std::size_t{3} << 20) + 4 * 17}) {
    const std::vector<std::uint8_t> frames = Pattern(bytes);
    const std::vector<std::uint8_t> b = Saved(MakeWave(2, 44100, 16, frames));
    ASSERT_EQ(b.size(), 44u + bytes);
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of samples.
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), b.begin() + 44)) << bytes << " bytes";
  }
}

// Builds a header byte by byte so that each rejection differs from a good file in one place.
std::vector<std::uint8_t> Header(const char* riff, const char* waveFmt, std::uint32_t fmtSize,
                                 std::uint16_t blockAlign, const char* data, std::uint32_t dataSize) {
  using namespace lingyin_test;
  Bytes b;
  PutTag(b, riff), PutLe32(b, 36 + dataSize), PutTag(b, waveFmt), PutLe32(b, fmtSize);
  PutLe16(b, 1), PutLe16(b, 2), PutLe32(b, 44100), PutLe32(b, 176400), PutLe16(b, blockAlign);
  PutLe16(b, 16);
  // A fmt chunk of 18 bytes ends with a 2-byte extra size; without it the data tag would sit
  // inside the chunk.
  if (fmtSize == 18) PutLe16(b, 0);
  PutTag(b, data), PutLe32(b, dataSize);
  return b;
}

TEST_F(WaveFileTest, ReadWavRejectsAnythingButOurLayoutAndKeepsWhatItHad) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> listBetween = Header("RIFF", "WAVEfmt ", 16, 4, "LIST", 4);
  // The LIST body is the four bytes INFO, followed by an empty data chunk. This is well-formed
  // RIFF, yet it is refused because the data chunk must follow fmt directly.
  listBetween.insert(listBetween.end(), {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a', 0, 0, 0, 0});
  std::vector<std::uint8_t> cutInFmt = Header("RIFF", "WAVEfmt ", 16, 4, "data", 0);
  // 30 bytes end in the middle of the byte rate, which occupies offsets 28 to 31.
  cutInFmt.resize(30);
  // The case with block align 0 declares 8 data bytes, so a reader that did not check first would
  // divide by zero to count frames.
  const Case cases[] = {
      {"starts with RIFX", Header("RIFX", "WAVEfmt ", 16, 4, "data", 0)},
      {"form type AVI ", Header("RIFF", "AVI fmt ", 16, 4, "data", 0)},
      {"a LIST chunk between fmt and data", listBetween},
      {"an 18-byte fmt chunk", Header("RIFF", "WAVEfmt ", 18, 4, "data", 0)},
      {"block align 0", Header("RIFF", "WAVEfmt ", 16, 0, "data", 8)},
      {"an empty file", {}},
      {"a header cut after RIFF", {'R', 'I', 'F', 'F', 36, 0}},
      {"a header cut inside the fmt chunk", cutInFmt},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.File("bad.wav"), c.bytes);
    // The wave already holds three frames in another format. The checks after the handler find
    // them unchanged only if ReadWav replaces nothing before it has accepted the file.
    CWave w = MakeWave(1, 8000, 8, Pattern(3));
    CFile file(dir_.File("bad.wav"), CFile::modeRead);
    try {
      w.ReadWav(file);
      // ADD_FAILURE lets the loop go on, so one wrongly accepted file does not hide the other
      // cases.
      ADD_FAILURE() << "accepted a file with " << c.what;
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_cause, CFileException::invalidFile) << c.what;
      EXPECT_EQ(e.m_strFileName, dir_.File("bad.wav")) << c.what;
    }
    EXPECT_EQ(Describe(w.GetPcmFormat()), Describe(recorder::MakePcmFormat(1, 8000, 8))) << c.what;
    EXPECT_EQ(Frames(w), Pattern(3)) << c.what;
  }
}

TEST_F(WaveFileTest, ShortDataChunkKeepsExactlyTheWholeFramesThatWereRead) {
  struct Case {
    std::uint32_t declared;
    std::size_t present;
    std::uint32_t frames;
  };
  // With 4-byte frames, 10 bytes present give 2 frames and drop 2 bytes, and 3 bytes give none. In
  // the last case all 7 declared bytes are there, but only one whole frame is kept.
  const Case cases[] = {{400, 400, 100}, {400, 10, 2}, {400, 3, 0}, {400, 0, 0}, {7, 7, 1}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = Header("RIFF", "WAVEfmt ", 16, 4, "data", c.declared);
    const std::vector<std::uint8_t> samples = Pattern(c.present);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    const CWave w = Load(bytes);
    const std::string what = std::to_string(c.present) + " of " + std::to_string(c.declared) +
                             " declared bytes present";
    EXPECT_EQ(w.FrameCount(), c.frames) << what;
    EXPECT_EQ(Frames(w), std::vector<std::uint8_t>(samples.begin(), samples.begin() + c.frames * 4))
        << what;
  }
}

#ifndef _WIN32  // a limit on data growth is POSIX's
// Lets the process map only `room` bytes of data beyond what it holds now.
void LimitDataGrowthTo(std::uint64_t room) {
  // VmData is given in kB; substr skips the 7-character label, and stoull skips the blanks and
  // stops at the unit.
  std::ifstream status("/proc/self/status");
  std::uint64_t kib = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) kib = std::stoull(line.substr(7));
  rlimit limit{};
  ::getrlimit(RLIMIT_DATA, &limit);
  // Only the soft limit changes; the hard limit goes back as getrlimit returned it. The limit
  // covers the whole process, so this belongs in a child process.
  limit.rlim_cur = kib * 1024 + room;
  ::setrlimit(RLIMIT_DATA, &limit);
}

// The declared data size once sized the allocation: 0xFFFFFFFF one-byte frames asked for 4 GiB
// before the file was read. The child that reads the file has no room for that.
TEST_F(WaveFileTest, ADataSizeOfFourGigabytesInASixtyByteFileAllocatesOnlyWhatIsThere) {
  // The RIFF size, 36 + 0xFFFFFFFF, wraps to 35 in 32 bits. The read must still succeed and return
  // the 16 one-byte frames that exist.
  std::vector<std::uint8_t> bytes = Header("RIFF", "WAVEfmt ", 16, 1, "data", 0xFFFFFFFFu);
  const std::vector<std::uint8_t> samples = Pattern(16);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  ASSERT_EQ(bytes.size(), 60u);
  WriteFile(dir_.File("in.wav"), bytes);
  // The statement runs in a child process, so the limit ends with it. The 256 MiB allowed are far
  // below the declared 4 GiB; a failed allocation would throw and the child would not exit with 0.
  // The exit code is the only result that comes back.
  EXPECT_EXIT(
      {
        LimitDataGrowthTo(std::uint64_t{256} << 20);
        CFile file(dir_.File("in.wav"), CFile::modeRead);
        CWave w;
        w.ReadWav(file);
        std::_Exit(Frames(w) == samples ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#endif

TEST_F(WaveFileTest, SerialisationStoresAndLoadsThroughTheArchive) {
  const CWave written = MakeWave(2, 22050, 8, Pattern(60));
  {
    CFile file(dir_.File("ar.wav"), kWrite);
    runtime::CArchive ar(&file, runtime::CArchive::store);
    // Serialize both stores and loads, so it is not a const method and the const wave needs the
    // cast.
    const_cast<CWave&>(written).Serialize(ar);
    file.Close();
  }
  // The archive adds nothing of its own around the wave: the bytes equal those of a plain save.
  EXPECT_EQ(ReadFile(dir_.File("ar.wav")), Saved(written));

  const runtime::CRuntimeClass* cls = runtime::CRuntimeClass::FromName("CWave");
  ASSERT_NE(cls, nullptr) << "CWave is not creatable by name";
  EXPECT_EQ(cls->m_wSchema, 1u);
  // CreateObject hands over a bare pointer, which the unique_ptr then owns.
  std::unique_ptr<runtime::CObject> obj(cls->CreateObject());
  // This check is what makes the static_cast to CWave further down valid.
  ASSERT_TRUE(obj && obj->IsKindOf(&CWave::classCWave));
  CFile file(dir_.File("ar.wav"), CFile::modeRead);
  runtime::CArchive ar(&file, runtime::CArchive::load);
  obj->Serialize(ar);
  const auto& read = static_cast<const CWave&>(*obj);
  EXPECT_EQ(Describe(read.GetPcmFormat()), Describe(written.GetPcmFormat()));
  EXPECT_EQ(Frames(read), Frames(written));
}

TEST(Wave, CopiesOwnTheirFramesAndSelfAssignmentDoesNothing) {
  const CWave original = MakeWave(2, 44100, 16, Pattern(400));
  CWave copy(original);
  // Different addresses show that the copy has its own buffer; sharing one would let two waves
  // free it.
  EXPECT_NE(copy.FrameData(), original.FrameData());
  EXPECT_EQ(Frames(copy), Frames(original));
  EXPECT_EQ(Describe(copy.GetPcmFormat()), Describe(original.GetPcmFormat()));

  // The target starts with another format and length, so the assignment has to replace both.
  CWave assigned = MakeWave(1, 8000, 8, Pattern(3));
  assigned = original;
  EXPECT_EQ(Frames(assigned), Frames(original));
  EXPECT_EQ(Describe(assigned.GetPcmFormat()), Describe(original.GetPcmFormat()));

  // The address is noted first because equal bytes alone could not tell an untouched buffer from a
  // reallocated one.
  const std::uint8_t* before = assigned.FrameData();
  CWave& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.FrameData(), before) << "self-assignment reallocated the frames";
  EXPECT_EQ(Frames(assigned), Frames(original));
}

TEST(Wave, SetPcmFormatEmptiesTheFramesAndKeepsTheExtraSize) {
  // The wave starts with 10 stereo frames. Under the new one-byte block align the same bytes would
  // count as 40, so the frames have to go when the format changes.
  CWave w = MakeWave(2, 44100, 16, Pattern(40));
  w.SetPcmFormat(1, 11025, 8);
  EXPECT_EQ(w.FrameCount(), 0u);
  EXPECT_EQ(Describe(w.GetPcmFormat()), Describe(recorder::MakePcmFormat(1, 11025, 8)));
}

}  // namespace
