// A take past 4 GiB on the virtual driver with a scaled clock: 8 kHz mono 8-bit passes 2^32
// frames in well under a minute of real time once flushing to the disk costs nothing, which it
// does in this test program only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/wave.h"
#include "player/wave_stream.h"
#include "recorder/sound_capture.h"
#include "recorder/take_journal.h"
#include "tests/recorder/virtual_fixture.h"
#include "tests/support/temp_dir.h"

// Every flush of the journal (one a second of audio: half a million here) would wait for the
// disk; the product's own flushes are what the other tests exercise.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

namespace {

using namespace recorder_test;
namespace fs = std::filesystem;

constexpr std::uint64_t kPast4GiB = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 22);
constexpr std::uint32_t kBufferBytes = 1 << 20;
constexpr double kFastClock = 40000.0;

std::uint64_t Inode(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The delivered source frame at sample byte `offset` (one byte a frame).
std::uint64_t SourceFrameAt(const std::vector<virt::FrameRun>& runs, std::uint64_t offset) {
  for (const virt::FrameRun& r : runs) {
    if (offset < r.count) return r.first + offset;
    offset -= r.count;
  }
  return ~std::uint64_t{0};
}

// Sample bytes of `file` at `offsets` from `dataAt` against the ramp the device delivered.
std::string RampMismatches(const std::string& file, std::uint64_t dataAt,
                           const std::vector<std::uint64_t>& offsets) {
  std::string out;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return "cannot open " + file;
  const std::vector<virt::FrameRun> runs = virt::InputRuns();
  for (std::uint64_t at : offsets) {
    std::uint8_t byte = 0;
    const bool read = ::fseeko(f, static_cast<off_t>(dataAt + at), SEEK_SET) == 0 &&
                      std::fread(&byte, 1, 1, f) == 1;
    const auto want = static_cast<std::uint8_t>(SourceFrameAt(runs, at));
    if (!read || byte != want)
      out += " sample byte " + std::to_string(at) + (read ? " is " + std::to_string(byte) : " missing") +
             ", delivered " + std::to_string(want) + ";";
  }
  std::fclose(f);
  return out;
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// ffmpeg decodes every frame, soxi counts them and sox reads the last ones, which each reaches
// only when it knows the 64-bit size; ffprobe counts them from the header. `decodeAll` false:
// ffprobe's count only (a sparse file of zeros has no frames of its own to check).
void ExpectPeersReadEveryFrame(const std::string& file, std::uint64_t frames, std::uint16_t align,
                               bool decodeAll = true) {
  // sox goes by a name's ending, and a take is named .mp3.
  const fs::path link = lingyin_test::PathFromUtf8(file).parent_path() / "peer.wav";
  fs::remove(link);
  fs::create_symlink(lingyin_test::PathFromUtf8(file), link);
  const std::string quoted = "'" + lingyin_test::Utf8FromPath(link) + "'";
  EXPECT_EQ(Output("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + quoted),
            std::to_string(frames));
  if (decodeAll) {
    EXPECT_EQ(Output("soxi -s " + quoted), std::to_string(frames));
    EXPECT_EQ(Output("ffmpeg -v error -i " + quoted + " -f data -c copy -map 0:a - | wc -c"),
              std::to_string(frames * align));
    EXPECT_EQ(Output("sox " + quoted + " -t raw - trim " + std::to_string(frames - 3) + "s | wc -c"),
              std::to_string(3 * align));
  }
  fs::remove(link);
}

class LongTakeTest : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    recorder::SetJournalBeside(take_);
  }
  void TearDown() override {
    recorder::SetJournalBeside("");
    VirtualDeviceTest::TearDown();
  }
  // Records 8 kHz mono 8-bit until more than `bytes` have been delivered, then closes the device.
  recorder::CWave RecordPast(std::uint64_t bytes) {
    virt::SetInputBacklog(0);  // the scaled clock must not outrun the journal
    virt::SetClockScale(kFastClock);
    capture_.SetRecordingFormat(1, 8000, 8);
    EXPECT_TRUE(capture_.OpenDevice());
    EXPECT_TRUE(capture_.StartCapture(kBufferBytes));
    EXPECT_TRUE(WaitFor([&] { return DeliveredFrames() > bytes; }, std::chrono::minutes(15)))
        << DeliveredFrames() << " frames delivered";
    for (const std::string& n : runtime::FolderEntries(dir_.File("")))
      if (n.rfind(".录音.mp3.", 0) == 0) journalInode_ = Inode(dir_.File(n));
    EXPECT_TRUE(capture_.CloseDevice());
    return capture_.CollectRecording();
  }

  lingyin_test::TempDir dir_{"long_take"};
  const std::string take_ = dir_.File("录音.mp3");
  recorder::CSoundCapture capture_;
  std::uint64_t journalInode_ = 0;
};

TEST_F(LongTakeTest, ATakePast4GiBIsSavedWholeAsRf64ByALink) {
  const fs::space_info space = fs::space(dir_.Path());
  if (space.available < kPast4GiB + (std::uint64_t{2} << 30))
    GTEST_SKIP() << "needs 6.1 GB free in " << dir_.Path() << ", has " << space.available;

  const recorder::CWave wave = RecordPast(kPast4GiB);
  const std::uint64_t delivered = DeliveredFrames();
  EXPECT_EQ(wave.FrameCount(), delivered);
  wave.SaveToFile(take_);

  EXPECT_EQ(Inode(take_), journalInode_) << "the save copied the journal instead of linking it";
  // The journal made room for RF64 by moving its samples one block on.
  const std::uint64_t dataAt = 4096 + 44;
  const std::uint64_t length = fs::file_size(lingyin_test::PathFromUtf8(take_));
  EXPECT_EQ(length, dataAt + delivered);
  EXPECT_EQ(RampMismatches(take_, dataAt, {0, 1, 0xFFFFFFFFu, 0x100000000u, delivered - 1}), "");
  ExpectPeersReadEveryFrame(take_, delivered, 1);

  // Play back reads it by name as it plays: the first second, in the take's format, is heard.
  // At the recording's clock a moment of this thread's would be a device that stopped playing.
  virt::SetClockScale(kClockScale);
  ASSERT_TRUE(player::StartWaveFileStream(take_, false));
  EXPECT_TRUE(WaitFor([] {
    const auto logs = virt::OutputLogs();
    std::size_t played = 0;
    if (!logs.empty())
      for (const virt::OutputBlock& b : logs[0].blocks) played += b.bytes.size();
    return played >= 8000;
  }));
  player::StopWaveStreams(true);
  const std::vector<virt::OutputLog> logs = virt::OutputLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].format.nSamplesPerSec, 8000u);
  std::vector<std::uint8_t> played;
  for (const virt::OutputBlock& b : logs[0].blocks) played.insert(played.end(), b.bytes.begin(), b.bytes.end());
  ASSERT_GE(played.size(), 8000u);
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < played.size(); ++i)
    wrong += played[i] != static_cast<std::uint8_t>(SourceFrameAt(virt::InputRuns(), i));
  EXPECT_EQ(wrong, 0u) << "of " << played.size() << " bytes played";
}

// A take past 4 GiB left by a killed program (a sparse file here) is rebuilt as the save would
// have made it: RF64, by a link where the samples can move a block on. So is one killed while its
// save was making that room, before the new header was written.
TEST_F(LongTakeTest, RecoveryRebuildsATakePast4GiBAsRf64) {
  constexpr std::uint64_t kData = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20);
  const formats::WaveFormat stereo8{1, 2, 8000, 16000, 2, 8};
  struct Case {
    const char* what;
    std::uint64_t zerosBefore;
  };
  for (const Case c : {Case{"killed while recording", 0}, Case{"killed while making room", 4096}}) {
    SCOPED_TRACE(c.what);
    const std::string journal = dir_.File(".录音.mp3.2026-12-18 21-40-53.1-0.take");
    {
      runtime::CFile file(journal, runtime::CFile::modeCreateNew | runtime::CFile::modeWrite);
      const std::vector<std::uint8_t> header = formats::MakeOpenEndedWaveHeader(stereo8);
      file.WriteAt(c.zerosBefore, header.data(), header.size());
      file.SetLength(c.zerosBefore + header.size() + kData + 1);  // and part of a frame
      file.Close();
    }
    const std::uint64_t inode = Inode(journal);
    const std::vector<std::string> recovered = recorder::RecoverTakes(take_);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_FALSE(fs::exists(lingyin_test::PathFromUtf8(journal)));
    EXPECT_EQ(Inode(recovered[0]), inode) << "copied instead of linked";
    EXPECT_EQ(fs::file_size(lingyin_test::PathFromUtf8(recovered[0])), 4096 + 44 + kData);
    ExpectPeersReadEveryFrame(recovered[0], kData / 2, 2, false);
    runtime::RemoveFile(recovered[0]);
  }
}

// A journal past 4 GiB whose RF64 header is not one the writer makes (its ds64 two bytes longer,
// so that no JUNK chunk fits before the samples) cannot be given a new header in place; the
// recovery that tried raised std::length_error out of the start-up.
TEST_F(LongTakeTest, RecoveryOfAForeignRf64HeaderRaisesNothing) {
  constexpr std::uint64_t kData = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20);
  const formats::WaveFormat stereo8{1, 2, 8000, 16000, 2, 8};
  const std::vector<std::uint8_t> ours = formats::MakeWaveHeader(stereo8, kData);
  std::vector<std::uint8_t> header(ours.begin(), ours.begin() + 48);  // up to the end of ds64
  header[16] = 29;                                                       // and its pad byte
  header.resize(header.size() + 2, 0);
  header.insert(header.end(), ours.begin() + 48, ours.end());
  const std::string journal = dir_.File(".录音.mp3.2026-12-18 21-40-53.1-0.take");
  {
    runtime::CFile file(journal, runtime::CFile::modeCreateNew | runtime::CFile::modeWrite);
    file.Write(header.data(), header.size());
    file.SetLength(header.size() + kData);
    file.Close();
  }
  std::vector<std::string> recovered;
  EXPECT_NO_THROW(recovered = recorder::RecoverTakes(take_));
  for (const std::string& name : recovered) runtime::RemoveFile(name);
  runtime::RemoveFile(journal);
}

}  // namespace
