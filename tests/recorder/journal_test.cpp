// A take's journal on the virtual driver: where the captured frames wait, what a save, a new
// take and closing leave in the folder, and which journals the next start recovers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recorder/take_journal.h"
#include "recorder/wave_record_wnd.h"
#include "tests/recorder/virtual_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace recorder_test;
using lingyin_test::Le32At;
using lingyin_test::ReadFile;
using lingyin_test::TempDir;
using lingyin_test::WriteFile;
namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string Describe(const std::set<std::string>& names) {
  std::string s = std::to_string(names.size()) + " file(s):";
  for (const std::string& n : names) s += " '" + n + "'";
  return s;
}

bool IsJournal(const std::string& name) {
  return name.rfind(".录音.mp3.", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".take";
}

class JournalTest : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    recorder::SetJournalBeside(take_);
  }
  void TearDown() override {
    unit_.reset();
    recorder::SetJournalBeside("");
    VirtualDeviceTest::TearDown();
  }
  void Record(std::uint64_t frames = 20000) {
    ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
    ASSERT_TRUE(unit_->StartRecording());
    ASSERT_TRUE(KeepsDelivering(frames));
  }
  std::string JournalPath() {
    for (const std::string& n : Names(dir_.Path()))
      if (IsJournal(n)) return dir_.File(n);
    return {};
  }
  // The saved frames are exactly the frames the device delivered, each once, in order.
  void ExpectTheDeliveredFrames(const std::string& file) {
    const std::vector<std::uint8_t> bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), 44u) << file;
    const std::vector<std::uint8_t> want = RampBytes(virt::InputRuns(), 4);
    EXPECT_EQ(Le32At(bytes, 40), bytes.size() - 44) << "data size of " << file;
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) == want)
        << file << ": " << FirstDifference({bytes.begin() + 44, bytes.end()}, want, 4);
  }

  TempDir dir_;
  const std::string take_ = dir_.File("录音.mp3");
  std::unique_ptr<recorder::CWaveRecordWnd> unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
};

// While recording, one hidden journal beside the take's file holds the frames; a save leaves
// only the saved file, closing the window leaves nothing, whatever state it closed in.
TEST_F(JournalTest, TheFolderHoldsOneJournalWhileRecordingAndOnlyWhatWasSavedAfter) {
  struct Case {
    const char* what;
    bool pause, stop, save;
  };
  for (const Case c : {Case{"saved", false, true, true}, Case{"closed recording", false, false, false},
                       Case{"closed paused", true, false, false}, Case{"closed stopped", false, true, false}}) {
    SCOPED_TRACE(c.what);
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    fs::remove_all(take_);
    Record();
    const std::set<std::string> during = Names(dir_.Path());
    EXPECT_EQ(during.size(), 1u) << Describe(during);
    EXPECT_FALSE(JournalPath().empty()) << Describe(during);
    if (c.pause) {
      ASSERT_TRUE(unit_->PauseRecording());
    }
    if (c.stop) {
      ASSERT_TRUE(unit_->StopRecording());
    }
    if (c.save) {
      ASSERT_TRUE(unit_->SaveRecording(take_, true));
      EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"录音.mp3"}) << Describe(Names(dir_.Path()));
      ExpectTheDeliveredFrames(take_);
    }
    unit_.reset();
    const std::set<std::string> after = Names(dir_.Path());
    EXPECT_EQ(after, c.save ? std::set<std::string>{"录音.mp3"} : std::set<std::string>{})
        << Describe(after);
  }
}

// The saved file is the journal's own file: nothing a later take does may reach it.
TEST_F(JournalTest, ALaterTakeNeverWritesIntoTheSavedFile) {
  Record();
  ASSERT_TRUE(unit_->SaveRecording(take_, true));
  const std::vector<std::uint8_t> saved = ReadFile(take_);
  ASSERT_TRUE(unit_->SaveRecording(dir_.File("again.wav"), true));
  EXPECT_TRUE(ReadFile(dir_.File("again.wav")) == saved) << "a second save of the take differs";
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering(20000));
  ASSERT_TRUE(unit_->SaveRecording(dir_.File("next.wav"), true));
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering(20000));
  unit_.reset();
  EXPECT_TRUE(ReadFile(take_) == saved) << "录音.mp3 changed after later takes";
}

// Where the journal cannot be linked at the name (another file system), the save copies it.
TEST_F(JournalTest, ASaveOnAnotherFileSystemCopiesTheJournal) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || fs::space(shm).available < (64u << 20))
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path other = shm / ("journal_test_" + std::to_string(::getpid()));
  fs::create_directories(other);
  Record();
  const std::string target = (other / "录音.mp3").string();
  ASSERT_TRUE(unit_->SaveRecording(target, true));
  EXPECT_EQ(Names(other), std::set<std::string>{"录音.mp3"}) << Describe(Names(other));
  EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{}) << "the journal outlived the save";
  ExpectTheDeliveredFrames(target);
  fs::remove_all(other);
}

// A journal left by a program that ended without a save (a copy of a live one, no longer held
// by anyone) is saved under a name of its own, once; a live one, a saved one and names that
// are taken are left alone.
TEST_F(JournalTest, RecoveryTakesOnlyUnheldUnsavedJournalsAndNeverOverwrites) {
  Record();
  ASSERT_TRUE(unit_->StopRecording());
  const std::string live = JournalPath();
  ASSERT_FALSE(live.empty());
  const std::vector<std::uint8_t> journal = ReadFile(live);
  const std::string stamp = "2026-01-02 03-04-05";
  std::vector<std::uint8_t> torn = journal;
  torn.push_back(0x7f);  // killed inside a frame
  WriteFile(dir_.File(".录音.mp3." + stamp + ".1-0.take"), torn);
  WriteFile(dir_.File("录音 " + stamp + ".mp3"), {1, 2, 3});  // taken already
  WriteFile(dir_.File(".录音.mp3." + stamp + ".2-0.take"), {'R', 'I'});  // killed at once

  const std::vector<std::string> recovered = recorder::RecoverTakes(take_);
  ASSERT_EQ(recovered.size(), 1u) << "the live journal or the empty one was recovered";
  EXPECT_EQ(recovered[0], dir_.File("录音 " + stamp + " (2).mp3"));
  EXPECT_EQ(ReadFile(dir_.File("录音 " + stamp + ".mp3")), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadFile(live), journal) << "the live journal was touched";
  ExpectTheDeliveredFrames(recovered[0]);
  EXPECT_TRUE(recorder::RecoverTakes(take_).empty()) << "a second start recovered again";

  ASSERT_TRUE(unit_->SaveRecording(take_, true));
  fs::create_hard_link(take_, dir_.File(".录音.mp3." + stamp + ".3-0.take"));
  EXPECT_TRUE(recorder::RecoverTakes(take_).empty()) << "a saved take was recovered";
  unit_.reset();
  EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"录音.mp3", "录音 " + stamp + ".mp3",
                                                     "录音 " + stamp + " (2).mp3"}))
      << Describe(Names(dir_.Path()));
}

}  // namespace
