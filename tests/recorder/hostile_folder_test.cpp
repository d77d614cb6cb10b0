// A take's journal, its save and start-up recovery in a folder that other programs write in:
// files replaced, links and FIFOs put at the program's names, temporaries left by the dead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder/pcm_format.h"
#include "recorder/take_journal.h"
#include "recorder/wave_record_wnd.h"
#include "runtime/core/exceptions.h"
#include "tests/recorder/virtual_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace recorder_test;
using lingyin_test::Le32At;
using lingyin_test::PathFromUtf8;
using lingyin_test::ReadFile;
using lingyin_test::TempDir;
using lingyin_test::Utf8FromPath;
using lingyin_test::WriteFile;
namespace fs = std::filesystem;

std::vector<std::string> NamesEndingIn(const fs::path& folder, const std::string& ending) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = Utf8FromPath(e.path().filename());
    if (n.size() > ending.size() && n.compare(n.size() - ending.size(), ending.size(), ending) == 0)
      names.push_back(n);
  }
  return names;
}

// Runs `call` and reports whether it returned within 5 s; if it did not, `unblock` lets it go
// so that the test can end.
bool ReturnsWithoutWaiting(const std::function<void()>& call, const std::function<void()>& unblock) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

// A FIFO opened for reading and writing at once never waits; it frees an open that waits for a
// writer, and what it writes a read that waits for bytes.
void FeedFifo(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return;
  const std::vector<char> bytes(4096, 0);
  for (int i = 0; i < 16 && ::write(fd, bytes.data(), bytes.size()) > 0; ++i) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(fd);
}

class HostileFolderTest : public VirtualDeviceTest {
 protected:
  // Recovery looks in the temporary folder too: the tests' own, so that they never take a
  // journal of the machine's.
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    const char* was = std::getenv("TMPDIR");
    if (was) tmpdirWas_ = was;
    ::setenv("TMPDIR", temporary_.Path().c_str(), 1);
    recorder::SetJournalBeside(take_);
  }
  void TearDown() override {
    unit_.reset();
    recorder::SetJournalBeside("");
    if (tmpdirWas_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", tmpdirWas_.c_str(), 1);
    VirtualDeviceTest::TearDown();
  }
  void Record() {
    ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
    ASSERT_TRUE(unit_->StartRecording());
    ASSERT_TRUE(KeepsDelivering(20000));
  }
  std::string Journal() {
    const std::vector<std::string> names = NamesEndingIn(dir_.Path(), ".take");
    return names.size() == 1 ? dir_.File(names[0]) : std::string();
  }
  // A copy of a stopped take's journal as a killed program would have left it.
  std::vector<std::uint8_t> LeftJournal() {
    Record();
    EXPECT_TRUE(unit_->StopRecording());
    const std::vector<std::uint8_t> bytes = ReadFile(Journal());
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    return bytes;
  }

  TempDir dir_{"hostile_test"};
  TempDir temporary_{"hostile_tmp"};
  std::string tmpdirWas_;
  TempDir outside_{"hostile_outside"};
  const std::string take_ = dir_.File("录音.mp3");
  const std::string stamp_ = "2026-01-02 03-04-05";
  std::unique_ptr<recorder::CWaveRecordWnd> unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
};

// Another file put at the journal's name in the middle of a take, by a rename or as a link,
// never becomes 录音.mp3: the save takes the file the take was written to.
TEST_F(HostileFolderTest, AJournalReplacedMidTakeIsNeverSavedInsteadOfTheTake) {
  struct Case {
    const char* what;
    bool asLink;
  };
  for (const Case c : {Case{"another file moved over the journal", false},
                       Case{"a link put in the journal's place", true}}) {
    SCOPED_TRACE(c.what);
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    fs::remove(PathFromUtf8(take_));
    Record();
    const std::string journal = Journal();
    ASSERT_FALSE(journal.empty());
    const std::string other = outside_.File("other.wav");
    WriteFile(other, std::vector<std::uint8_t>(4096, 0x55));
    if (c.asLink) {
      fs::remove(PathFromUtf8(journal));
      fs::create_symlink(PathFromUtf8(other), PathFromUtf8(journal));
    } else {
      fs::copy_file(PathFromUtf8(other), PathFromUtf8(journal + ".x"));
      fs::rename(PathFromUtf8(journal + ".x"), PathFromUtf8(journal));
    }
    ASSERT_TRUE(unit_->StopRecording());
    ASSERT_TRUE(unit_->SaveRecording(take_, true));
    EXPECT_FALSE(fs::is_symlink(PathFromUtf8(take_))) << "录音.mp3 is a link";
    ExpectTheDeliveredFrames(take_);
    EXPECT_EQ(ReadFile(other), std::vector<std::uint8_t>(4096, 0x55)) << "the other file changed";
    fs::remove(PathFromUtf8(journal));
  }
}

// A link at a journal's name, pointing at a WAV file elsewhere, is not followed: the WAV file is
// left byte for byte and no recovered name leads to it. A FIFO at a journal's name is passed
// over at once.
TEST_F(HostileFolderTest, RecoveryFollowsNoLinkAndWaitsForNoFifo) {
  const std::vector<std::uint8_t> journal = LeftJournal();
  const std::string elsewhere = outside_.File("elsewhere.wav");
  std::vector<std::uint8_t> wav = journal;
  wav.resize(wav.size() + 3, 0x11);  // as a journal torn inside a frame: recovery would cut it
  WriteFile(elsewhere, wav);
  fs::create_symlink(PathFromUtf8(elsewhere),
                     PathFromUtf8(dir_.File(".录音.mp3." + stamp_ + ".1-0.take")));
  const std::string fifo = dir_.File(".录音.mp3." + stamp_ + ".2-0.take");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::string> recovered;
  EXPECT_TRUE(ReturnsWithoutWaiting([&] { recovered = recorder::RecoverTakes(take_); },
                                    [&] { FeedFifo(fifo); }))
      << "recovery waited at a FIFO";
  EXPECT_TRUE(recovered.empty()) << recovered.size() << " recovered, first " << recovered[0];
  EXPECT_EQ(ReadFile(elsewhere), wav) << "the WAV file the link leads to was changed";
  EXPECT_TRUE(NamesEndingIn(dir_.Path(), ".mp3").empty()) << "a recovered name was made";
}

// A FIFO at 录音.mp3: the save neither waits for a writer nor writes into it; the take replaces
// it.
TEST_F(HostileFolderTest, ASaveAtAFifoNeitherWaitsNorWritesIntoIt) {
  ASSERT_EQ(::mkfifo(take_.c_str(), 0600), 0);
  Record();
  ASSERT_TRUE(unit_->StopRecording());
  bool saved = false;
  EXPECT_TRUE(ReturnsWithoutWaiting([&] { saved = unit_->SaveRecording(take_, true); },
                                    [&] { FeedFifo(take_); }))
      << "the save waited at a FIFO";
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(take_)));
  ExpectTheDeliveredFrames(take_);
}

// The user asked for the take to be saved: after a save that failed, closing the window keeps
// the journal, and the next start recovers the whole take. A take never stopped is discarded.
TEST_F(HostileFolderTest, ClosingAfterAFailedSaveKeepsTheTakeForTheNextStart) {
  Record();
  ASSERT_TRUE(unit_->StopRecording());
  EXPECT_THROW(unit_->SaveRecording(dir_.File("no such folder/录音.mp3"), true),
               runtime::CFileException);
  unit_.reset();
  ASSERT_FALSE(Journal().empty()) << "closing after the failed save deleted the take";
  const std::vector<std::string> recovered = recorder::RecoverTakes(take_);
  ASSERT_EQ(recovered.size(), 1u);
  ExpectTheDeliveredFrames(recovered[0]);

  virt::Reset();
  virt::SetClockScale(kClockScale);
  unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
  Record();
  unit_.reset();
  EXPECT_TRUE(Journal().empty()) << "a take closed without a stop was kept";
}

// A temporary name a killed process left, under this very pid (pids are reused), never fails a
// save; one whose process is gone and that no one holds is removed at the next start, one that
// a running process holds is not.
TEST_F(HostileFolderTest, TemporariesNeverCollideAndTheDeadOnesAreRemovedAtStart) {
  const std::string mine = std::to_string(::getpid());
  std::vector<std::string> left;
  for (int n = 0; n < 200; ++n) left.push_back(dir_.File(".录音.mp3." + mine + "-" + std::to_string(n) + ".part"));
  for (const std::string& name : left) WriteFile(name, {1});
  Record();
  ASSERT_TRUE(unit_->StopRecording());
  try {
    EXPECT_TRUE(unit_->SaveRecording(take_, true));
  } catch (const runtime::CFileException& e) {
    ADD_FAILURE() << "the save failed: " << e.what();
  }
  ExpectTheDeliveredFrames(take_);
  unit_.reset();

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = dir_.File(".录音.mp3." + std::to_string(child) + "-0-0badf00d.part");
  WriteFile(dead, {2});
  recorder::RecoverTakes(take_);
  EXPECT_FALSE(fs::exists(PathFromUtf8(dead))) << "a dead process's temporary was left";
  for (const std::string& name : left)
    EXPECT_TRUE(fs::exists(PathFromUtf8(name))) << "a running process's temporary was removed";
}

// Another copy's start-up recovery, running while this copy starts take after take, never
// takes a new journal from under it: every new journal is in the take's folder, under its name,
// and held.
TEST_F(HostileFolderTest, ARecoveryRunningMeanwhileNeverTakesANewJournal) {
  const recorder::PcmFormat format = recorder::MakePcmFormat(2, 44100, 16, 0);
  std::atomic<bool> done{false};
  std::thread otherCopy([&] {
    while (!done) recorder::RecoverTakes(take_);
  });
  int lost = 0;
  constexpr int kTakes = 1000;
  for (int n = 0; n < kTakes; ++n) {
    const std::shared_ptr<recorder::CTakeJournal> journal = recorder::CTakeJournal::Create(format);
    const std::string name = Journal();
    runtime::CFile probe;
    if (name.empty() || probe.Open(name, runtime::CFile::modeRead | runtime::CFile::shareExclusive))
      ++lost;
  }
  done = true;
  otherCopy.join();
  EXPECT_EQ(lost, 0) << lost << " of " << kTakes << " new journals were taken by the recovery";
}

// A start killed between a recovery's link and the journal's removal: the next start sees that
// the journal has its recovered name already and only removes it, with no second box.
TEST_F(HostileFolderTest, ARecoveryCutShortIsNotRecoveredAgain) {
  const std::vector<std::uint8_t> journal = LeftJournal();
  const std::string left = dir_.File(".录音.mp3." + stamp_ + ".1-0.take");
  WriteFile(left, journal);
  WriteFile(dir_.File("录音 " + stamp_ + ".mp3"), {1, 2, 3});  // another take's, earlier
  fs::create_hard_link(PathFromUtf8(left), PathFromUtf8(dir_.File("录音 " + stamp_ + " (2).mp3")));
  const std::vector<std::string> recovered = recorder::RecoverTakes(take_);
  EXPECT_TRUE(recovered.empty()) << "recovered again as " << recovered[0];
  EXPECT_FALSE(fs::exists(PathFromUtf8(left))) << "the journal was left";
  EXPECT_EQ(NamesEndingIn(dir_.Path(), ".mp3").size(), 2u);
}

// The take's folder was full when the take began, so its journal went to the temporary folder:
// the next start finds it there and saves it beside 录音.mp3, or in the other folder it is
// given when the take's folder cannot take it.
TEST_F(HostileFolderTest, AJournalInTheTemporaryFolderIsRecoveredBesideTheTake) {
  const std::vector<std::uint8_t> journal = LeftJournal();
  const std::string left = temporary_.File(".录音.mp3." + stamp_ + ".1-0.take");
  WriteFile(left, journal);
  std::vector<std::string> recovered = recorder::RecoverTakes(take_);
  ASSERT_EQ(recovered.size(), 1u) << "the journal in the temporary folder was not recovered";
  EXPECT_EQ(recovered[0], dir_.File("录音 " + stamp_ + ".mp3"));
  ExpectTheDeliveredFrames(recovered[0]);
  EXPECT_FALSE(fs::exists(PathFromUtf8(left)));

  WriteFile(left, journal);
  const std::string gone = dir_.File("gone/录音.mp3");  // a take's folder that is no more
  recovered = recorder::RecoverTakes(gone, outside_.File(""));
  ASSERT_EQ(recovered.size(), 1u) << "nothing recovered where the take's folder refused it";
  EXPECT_EQ(recovered[0], outside_.File("录音 " + stamp_ + ".mp3"));
  ExpectTheDeliveredFrames(recovered[0]);
}

// On another file system the journal is copied, under a temporary name until the copy is
// whole, so that a start killed mid-copy leaves no part of a take under a recovered name.
TEST_F(HostileFolderTest, AJournalOnAnotherFileSystemIsRecoveredByAWholeCopy) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || fs::space(shm).available < (64u << 20))
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::vector<std::uint8_t> journal = LeftJournal();
  const std::string left = temporary_.File(".录音.mp3." + stamp_ + ".1-0.take");
  WriteFile(left, journal);
  const fs::path other = shm / ("hostile_test_" + std::to_string(::getpid()));
  fs::create_directories(other);
  const std::string take = Utf8FromPath(other / PathFromUtf8("录音.mp3"));
  const std::vector<std::string> recovered = recorder::RecoverTakes(take);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0], Utf8FromPath(other / PathFromUtf8("录音 " + stamp_ + ".mp3")));
  ExpectTheDeliveredFrames(recovered[0]);
  EXPECT_TRUE(NamesEndingIn(other, ".part").empty()) << "the copy's temporary was left";
  EXPECT_FALSE(fs::exists(PathFromUtf8(left)));
  fs::remove_all(other);
}

// A thousand journals of one second: every one of them is recovered, the names never run out.
TEST_F(HostileFolderTest, AThousandJournalsAreAllRecovered) {
  const std::vector<std::uint8_t> journal = LeftJournal();
  constexpr int kJournals = 1001;
  for (int n = 0; n < kJournals; ++n)
    WriteFile(dir_.File(".录音.mp3." + stamp_ + "." + std::to_string(n) + "-0.take"), journal);
  const std::vector<std::string> recovered = recorder::RecoverTakes(take_);
  EXPECT_EQ(recovered.size(), static_cast<std::size_t>(kJournals));
  EXPECT_TRUE(NamesEndingIn(dir_.Path(), ".take").empty()) << "journals were left";
  EXPECT_TRUE(fs::exists(PathFromUtf8(dir_.File("录音 " + stamp_ + " (1001).mp3"))));
}

// Another program cuts the journal in the middle of the take: the save holds what was left and
// what came after, without the zeros the cut bytes' place once held, and the error box says how
// much is missing.
TEST_F(HostileFolderTest, AJournalCutByAnotherProgramIsSavedWithWhatIsThereAndTheShortfallShown) {
  Record();
  const std::string journal = Journal();
  ASSERT_FALSE(journal.empty());
  constexpr std::uint64_t kKeptFrames = 1000;
  // While paused, so that the cut falls between two writes, as a cut mostly does; one that
  // falls between the journal's look at the file and its next write still leaves a hole.
  ASSERT_TRUE(unit_->PauseRecording());
  ASSERT_TRUE(DeliversNothing());  // and the partly filled buffer the pause handed back is written
  ASSERT_EQ(::truncate(journal.c_str(), 44 + kKeptFrames * 4 + 1), 0);  // inside a frame
  const std::uint64_t cutAt = DeliveredFrames();
  ASSERT_TRUE(unit_->ResumeRecording());
  ASSERT_TRUE(KeepsDelivering(20000));
  ASSERT_TRUE(unit_->StopRecording());
  std::string shown;
  try {
    unit_->SaveRecording(take_, true);
  } catch (const runtime::CFileException& e) {
    shown = e.what();
  }
  EXPECT_NE(shown.find("缺少"), std::string::npos) << "the box: '" << shown << "'";
  const std::vector<std::uint8_t> saved = ReadFile(take_);
  ASSERT_GE(saved.size(), 44 + kKeptFrames * 4);
  EXPECT_EQ(Le32At(saved, 40), saved.size() - 44) << "data size";
  const std::vector<std::uint8_t> want = RampBytes(virt::InputRuns(), 4);
  const std::vector<std::uint8_t> data(saved.begin() + 44, saved.end());
  ASSERT_LE(data.size(), want.size());
  const std::size_t after = data.size() - kKeptFrames * 4;
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + kKeptFrames * 4, want.begin()))
      << "the frames before the cut";
  EXPECT_TRUE(std::equal(data.end() - after, data.end(), want.end() - after))
      << "the frames after the cut follow the ones before: " << data.size() / 4 << " frames saved of "
      << want.size() / 4 << ", cut after " << cutAt;
  EXPECT_NE(shown.find(std::to_string(want.size() - data.size()) + " 字节"), std::string::npos)
      << "the shortfall in the box: '" << shown << "'";
  unit_.reset();
  EXPECT_TRUE(NamesEndingIn(dir_.Path(), ".take").empty()) << "the journal was left";
}

}  // namespace
