// A take's journal on the virtual driver: where the captured frames wait, what a save, a new
// take and closing leave in the folder, and which journals the next start recovers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
  for (const auto& e : fs::directory_iterator(folder))
    names.insert(lingyin_test::Utf8FromPath(e.path().filename()));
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

// Whether the name of a file that is still open goes as it is removed. Windows without POSIX
// delete semantics (FAT, before Windows 10 1709, and Wine 8, which refuses them) keeps it until
// the file's last handle closes, as a saved take's journal's is kept until the take is dropped.
bool RemovedNamesGoAtOnce() {
  static const bool atOnce = [] {
    TempDir dir("journal_probe");
    runtime::CFile held(dir.File("f"), runtime::CFile::modeCreate | runtime::CFile::modeReadWrite);
    runtime::RemoveFile(dir.File("f"));
    const std::vector<std::string> left = runtime::FolderEntries(dir.File(""));
    return std::find(left.begin(), left.end(), "f") == left.end();
  }();
  return atOnce;
}

// The names right after a save: where removed names linger, the saved take's journal is left
// out (the test after the take is dropped still sees every name).
std::set<std::string> NamesAfterSave(const fs::path& folder) {
  std::set<std::string> names = Names(folder);
  if (!RemovedNamesGoAtOnce())
    std::erase_if(names, [](const std::string& n) { return IsJournal(n); });
  return names;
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
    fs::remove_all(lingyin_test::PathFromUtf8(take_));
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
      EXPECT_EQ(NamesAfterSave(dir_.Path()), std::set<std::string>{"录音.mp3"})
          << Describe(Names(dir_.Path()));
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

// The everyday case: each take saved at the same name replaces the one before, though the
// earlier take's journal may still be open.
TEST_F(JournalTest, TheNextTakeSavedAtTheSameNameReplacesTheLastOne) {
  Record();
  ASSERT_TRUE(unit_->SaveRecording(take_, true));
  const std::vector<std::uint8_t> first = ReadFile(take_);
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering(30000));
  ASSERT_TRUE(unit_->StopRecording());
  ASSERT_TRUE(unit_->SaveRecording(take_, true));
  const std::vector<std::uint8_t> second = ReadFile(take_);
  EXPECT_FALSE(second == first) << "the second save left the first take in place";
  EXPECT_EQ(Le32At(second, 40), second.size() - 44);
  unit_.reset();
  EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"录音.mp3"}) << Describe(Names(dir_.Path()));
}

// Where the journal cannot be linked at the name (another file system), the save copies it.
TEST_F(JournalTest, ASaveOnAnotherFileSystemCopiesTheJournal) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || fs::space(shm).available < (64u << 20))
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path other = shm / ("journal_test_" + std::to_string(::getpid()));
  fs::create_directories(other);
  Record();
  const std::string target = lingyin_test::Utf8FromPath(other / lingyin_test::PathFromUtf8("录音.mp3"));
  ASSERT_TRUE(unit_->SaveRecording(target, true));
  EXPECT_EQ(Names(other), std::set<std::string>{"录音.mp3"}) << Describe(Names(other));
  EXPECT_EQ(NamesAfterSave(dir_.Path()), std::set<std::string>{}) << "the journal outlived the save";
  ExpectTheDeliveredFrames(target);
  unit_.reset();
  EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{}) << "the journal outlived the take";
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
  fs::create_hard_link(lingyin_test::PathFromUtf8(take_),
                      lingyin_test::PathFromUtf8(dir_.File(".录音.mp3." + stamp + ".3-0.take")));
  EXPECT_TRUE(recorder::RecoverTakes(take_).empty()) << "a saved take was recovered";
  unit_.reset();
  EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"录音.mp3", "录音 " + stamp + ".mp3",
                                                     "录音 " + stamp + " (2).mp3"}))
      << Describe(Names(dir_.Path()));
}

}  // namespace
