// The WaveRecord component's commands on the virtual driver: the state x command table,
// continuity of the captured frames, and what each injected device fault leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recorder/wave_record_wnd.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_builder.h"
#include "tests/recorder/virtual_fixture.h"

namespace {

using namespace recorder_test;
using lingyin_test::TempDir;
using lingyin_test::ReadFile;
using lingyin_test::WriteFile;
using lingyin_test::Le32At;
using lingyin_test::Le16At;
using audio::MMSYSERR_ERROR;
using Call = audio::DeviceCall;

// The last three states each hold one open device, Closed holds none. Paused and Stopped look the
// same from the device, as neither delivers frames; only a resume tells them apart.
enum class State { Closed, Capturing, Paused, Stopped };

// The name serves twice: in failure messages, and in the table test, which compares states by
// these strings so that a mismatch prints as words instead of numbers.
const char* Name(State s) {
  switch (s) {
    case State::Closed: return "closed";
    case State::Capturing: return "capturing";
    case State::Paused: return "paused";
    case State::Stopped: return "stopped";
  }
  return "?";
}

// Everything stays zero or empty when the file is too short to hold a header, so a broken save
// shows up as failed format and frame checks.
struct SavedFile {
  std::uint16_t channels = 0, bits = 0, align = 0;
  std::uint32_t rate = 0;
  std::vector<std::uint8_t> frames;
};

// Reads fields at fixed offsets of a 44-byte WAVE header and takes everything after it as frames.
// The header's own data size is not consulted, so stray bytes at the end of a file count as frames
// and fail the comparison. A file of 4140 bytes with an align of 4 gives 4096 bytes, or 1024
// frames.
SavedFile Parse(const std::vector<std::uint8_t>& b) {
  SavedFile f;
  // Without this, the offsets below and begin() + 44 would lie past the end of a short or empty
  // file.
  if (b.size() < 44) return f;
  f.channels = Le16At(b, 22);
  f.rate = Le32At(b, 24);
  f.align = Le16At(b, 32);
  f.bits = Le16At(b, 34);
  f.frames.assign(b.begin() + 44, b.end());
  return f;
}

class ComponentTest : public VirtualDeviceTest {
 protected:
  // Brings a closed unit to the wanted state. Paused and Stopped are reached through a capture
  // that has delivered, so there is audio to lose. A failed ASSERT here leaves only this helper,
  // not the calling test, which goes on with the unit as it then is.
  void Drive(State s) {
    if (s == State::Closed) return;
    ASSERT_TRUE(unit_->StartRecording());
    ASSERT_TRUE(KeepsDelivering()) << "the device delivers nothing after StartRecording";
    if (s == State::Paused) {
      ASSERT_TRUE(unit_->PauseRecording());
    }
    if (s == State::Stopped) {
      ASSERT_TRUE(unit_->StopRecording());
    }
  }

  // Tells the four states apart by what the device does; may resume a stopped or paused unit.
  State Observe() {
    // Asked first, because a closed device delivers nothing either and would otherwise pass for a
    // paused or stopped one.
    if (virt::OpenDeviceCount() == 0) return State::Closed;
    if (!DeliversNothing()) return State::Capturing;
    // Only a paused unit delivers again after this; a stopped one stays silent. A unit reported as
    // Paused is therefore capturing by the time this returns, so observing has to be the last step
    // of a check.
    unit_->ResumeRecording();
    return DeliversNothing() ? State::Stopped : State::Paused;
  }

  // Overwrites, so one test can save under the same name repeatedly. The result is checked with
  // EXPECT because ASSERT cannot be used in a function that returns a value; after a failed save
  // the parse still runs and the test goes on.
  SavedFile Save(const char* name = "录音.mp3") {
    EXPECT_TRUE(unit_->SaveRecording(dir_.File(name), true));
    return Parse(ReadFile(dir_.File(name)));
  }

  // The saved frames are exactly the frames the device delivered, each once, in order.
  void ExpectEveryDeliveredFrameOnce(const SavedFile& f) {
    // The runs are read now, not when the save was made, so no new start may come between the save
    // and this check: the runs would then be another device's.
    const auto runs = virt::InputRuns();
    const std::vector<std::uint8_t> want = RampBytes(runs, f.align);
    // The align saved in the file sets the frame size of the expected bytes, so a wrong align
    // fails here as well.
    EXPECT_EQ(f.frames.size(), want.size()) << FirstDifference(f.frames, want, f.align) << "; "
                                            << Describe(runs);
    // Comparing inside EXPECT_TRUE keeps a failure to the first difference and the runs, where
    // EXPECT_EQ would print the contents of both vectors.
    EXPECT_TRUE(f.frames == want) << FirstDifference(f.frames, want, f.align) << "; "
                                  << Describe(runs);
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first, while the folder still exists.
  std::unique_ptr<recorder::CWaveRecordWnd> unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
};

struct Cell {
  State from;
  // Has to match a name in RunCommand exactly; it also goes into the failure message.
  const char* command;
  bool result;
  State to;
};

// Each command in each state, with its result and the state it leaves.
const Cell kStateTable[] = {
    {State::Closed, "SetFormat", true, State::Closed},
    {State::Capturing, "SetFormat", true, State::Capturing},
    {State::Paused, "SetFormat", true, State::Paused},
    {State::Stopped, "SetFormat", true, State::Stopped},
    {State::Closed, "StartRecording", true, State::Capturing},
    {State::Capturing, "StartRecording", true, State::Capturing},
    {State::Paused, "StartRecording", true, State::Capturing},
    {State::Stopped, "StartRecording", true, State::Capturing},
    {State::Closed, "PauseRecording", true, State::Closed},
    {State::Capturing, "PauseRecording", true, State::Paused},
    {State::Paused, "PauseRecording", true, State::Paused},
    {State::Stopped, "PauseRecording", true, State::Stopped},
    {State::Closed, "ResumeRecording", true, State::Closed},
    {State::Capturing, "ResumeRecording", true, State::Capturing},
    {State::Paused, "ResumeRecording", true, State::Capturing},
    {State::Stopped, "ResumeRecording", true, State::Stopped},
    {State::Closed, "StopRecording", true, State::Closed},
    {State::Capturing, "StopRecording", true, State::Stopped},
    {State::Paused, "StopRecording", true, State::Stopped},
    {State::Stopped, "StopRecording", true, State::Stopped},
    {State::Closed, "SaveRecording", true, State::Closed},
    {State::Capturing, "SaveRecording", true, State::Closed},
    {State::Paused, "SaveRecording", true, State::Closed},
    {State::Stopped, "SaveRecording", true, State::Closed},
};

bool RunCommand(recorder::CWaveRecordWnd& unit, const std::string& command, const std::string& file) {
  // Differs from the 44100 Hz, 16 bits the table test sets beforehand, so the command asks for a
  // real change in every state.
  if (command == "SetFormat") return unit.SetFormat(2, 22050, 8);
  if (command == "StartRecording") return unit.StartRecording();
  if (command == "PauseRecording") return unit.PauseRecording();
  if (command == "ResumeRecording") return unit.ResumeRecording();
  if (command == "StopRecording") return unit.StopRecording();
  // A name not matched above runs as a save, so a new command needs its own line before this one.
  return unit.SaveRecording(file, true);
}

// Each cell gets a reset driver and a new unit, so no state carries over from the cell before. The
// checks on the command are EXPECTs, so one wrong cell does not hide those after it.
TEST_F(ComponentTest, EveryCommandInEveryState) {
  for (const Cell& c : kStateTable) {
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
    Drive(c.from);
    const std::string what = std::string(c.command) + " when " + Name(c.from);
    // The result is checked before Observe runs, since Observe may itself issue a resume.
    EXPECT_EQ(RunCommand(*unit_, c.command, dir_.File("t.wav")), c.result) << what;
    EXPECT_STREQ(Name(Observe()), Name(c.to)) << "state after " << what;
  }
}

TEST_F(ComponentTest, WithoutSetFormatItRecordsMono8000Hz16Bit) {
  Drive(State::Capturing);
  const SavedFile f = Save();
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.rate, 8000u);
  EXPECT_EQ(f.bits, 16);
  ExpectEveryDeliveredFrameOnce(f);
}

TEST_F(ComponentTest, EveryFrameIsCapturedOnceInOrderAcrossBufferBoundaries) {
  struct Format {
    int channels, rate, bits;
  };
  // The same unit records all five formats in turn; each save closes its device before the driver
  // is reset for the next. The frames are 1, 2 or 4 bytes long, so buffer boundaries fall at
  // different frame counts.
  for (const Format fm : {Format{1, 8000, 8}, Format{1, 44100, 8}, Format{2, 11025, 16},
                          Format{2, 44100, 16}, Format{1, 22050, 16}}) {
    virt::Reset();
    virt::SetClockScale(kClockScale);
    ASSERT_TRUE(unit_->SetFormat(fm.channels, fm.rate, fm.bits));
    ASSERT_TRUE(unit_->StartRecording());
    ASSERT_TRUE(KeepsDelivering(20000)) << "ten buffers and more";
    ASSERT_TRUE(unit_->StopRecording());
    const SavedFile f = Save();
    SCOPED_TRACE(std::to_string(fm.channels) + " ch, " + std::to_string(fm.rate) + " Hz, " +
                 std::to_string(fm.bits) + " bits");
    EXPECT_EQ(f.channels, fm.channels);
    EXPECT_EQ(f.bits, fm.bits);
    // A floor in bytes: 20000 bytes are 20000 frames of 8-bit mono but only 5000 of 16-bit stereo.
    // The exact content is checked on the next line.
    EXPECT_GE(f.frames.size(), 20000u) << "what was waited for is all in the file";
    ExpectEveryDeliveredFrameOnce(f);
  }
}

TEST_F(ComponentTest, PauseLosesNothingBeforeItAndTakesNothingFromThePausedTime) {
  ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
  Drive(State::Capturing);
  ASSERT_TRUE(unit_->PauseRecording());
  // Read only after the pause has returned, so frames handed over during the pause itself are part
  // of the count that must then stand still.
  const std::uint64_t atPause = DeliveredFrames();
  EXPECT_TRUE(DeliversNothing()) << "frames arrive while paused";
  EXPECT_EQ(DeliveredFrames(), atPause);
  ASSERT_TRUE(unit_->ResumeRecording());
  ASSERT_TRUE(KeepsDelivering());
  ASSERT_TRUE(unit_->StopRecording());
  const auto runs = virt::InputRuns();
  // A resume begins a new run, so a pause that really stopped the input leaves at least two. It is
  // an ASSERT because the next line indexes runs[1].
  ASSERT_GE(runs.size(), 2u) << Describe(runs);
  // The source moves on while the input is paused. If the first run were 5000 frames from 0 and
  // the second began at 9000, frames 5000 to 8999 would have passed unrecorded, and the file would
  // hold the two runs end to end.
  EXPECT_GT(runs[1].first, runs[0].first + runs[0].count) << "the paused time passed: " << Describe(runs);
  ExpectEveryDeliveredFrameOnce(Save());
}

TEST_F(ComponentTest, StopWhilePausedKeepsEverythingAndResumeAfterStopCapturesNothing) {
  ASSERT_TRUE(unit_->SetFormat(1, 11025, 16));
  Drive(State::Paused);
  ASSERT_TRUE(unit_->StopRecording());
  const std::uint64_t atStop = DeliveredFrames();
  // Returns true although there is nothing to resume: a command that does not apply in a state is
  // accepted and ignored, not reported as a failure.
  EXPECT_TRUE(unit_->ResumeRecording());
  EXPECT_TRUE(DeliversNothing()) << "frames arrive after a stop and a resume";
  EXPECT_TRUE(unit_->StopRecording());
  EXPECT_TRUE(unit_->StopRecording()) << "stopping twice";
  // Checked after the resume and both further stops, so it covers frames that any of them might
  // have let in.
  EXPECT_EQ(DeliveredFrames(), atStop);
  ExpectEveryDeliveredFrameOnce(Save());
}

TEST_F(ComponentTest, TwoSavesWriteIdenticalFilesAndLaterCommandsDoNothing) {
  ASSERT_TRUE(unit_->SetFormat(2, 22050, 16));
  Drive(State::Capturing);
  Save("a.wav");
  // A braced list is evaluated left to right, so pause, resume and stop run in that order, all of
  // them before the first result is checked.
  for (bool r : {unit_->PauseRecording(), unit_->ResumeRecording(), unit_->StopRecording()})
    EXPECT_TRUE(r);
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
  Save("b.wav");
  const auto a = ReadFile(dir_.File("a.wav"));
  // More than a bare header, so that two files without any audio cannot pass as identical.
  EXPECT_GT(a.size(), 44u);
  EXPECT_TRUE(a == ReadFile(dir_.File("b.wav"))) << "the second save differs from the first";
}

TEST_F(ComponentTest, SaveWithoutOverwriteOnAnExistingFileChangesNothingAndCaptureGoesOn) {
  const std::string file = dir_.File("录音.mp3");
  WriteFile(file, {9, 8, 7});
  Drive(State::Capturing);
  // The refusal is a false return, not an exception, and it comes before the device is touched:
  // the checks below find it open and still delivering.
  EXPECT_FALSE(unit_->SaveRecording(file, false));
  EXPECT_EQ(ReadFile(file), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(KeepsDelivering()) << "the capture stopped";
  EXPECT_EQ(virt::OpenDeviceCount(), 1);
}

TEST_F(ComponentTest, EmptyFileNameRaisesAfterClosingTheDeviceAndKeepsTheAudio) {
  Drive(State::Capturing);
  // Unlike a refused overwrite, this ends the capture before it raises. The unit still holds the
  // audio, so the save below succeeds without a device.
  EXPECT_THROW(unit_->SaveRecording("", true), runtime::CFileException);
  EXPECT_EQ(virt::OpenDeviceCount(), 0) << "the device is still open after the failed save";
  ExpectEveryDeliveredFrameOnce(Save());
}

#ifndef _WIN32  // a file size limit is POSIX's
// A file size limit stands in for a full disk: the write fails part way through.
class FileSizeLimit {
 public:
  // Lowers the limit for the whole process until the end of the scope, so it applies to what is
  // written during the capture as well as to the save.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Done before the limit drops: by default SIGXFSZ ends the process, while ignored it lets the
    // write fail with an error the code can handle.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the signal handler, so no write meets the low limit with the signal
  // active again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

// A save once opened 录音.mp3 itself and wrote into it: a failed one destroyed the previous
// take and left a partial file.
TEST_F(ComponentTest, AFailedWriteRaisesKeepsThePreviousFileWholeAndTheAudioForAnotherSave) {
  ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
  const std::string file = dir_.File("录音.mp3");
  const lingyin_test::Bytes previous = lingyin_test::WaveFile(lingyin_test::Pattern(400));
  WriteFile(file, previous);
  {
    // From the start of the take, so that what is captured past the limit waits in memory and
    // the save itself must write it, however late the last buffers come back.
    FileSizeLimit limit(10000);
    Drive(State::Capturing);
    ASSERT_TRUE(KeepsDelivering(20000)) << "more than the limit lets through";
    try {
      unit_->SaveRecording(file, true);
      ADD_FAILURE() << "a save past the file size limit succeeded";
    } catch (const runtime::CFileException& e) {
      EXPECT_EQ(e.m_cause, runtime::CFileException::diskFull);
      // The exception carries the name the caller asked for, not that of a file used on the way
      // there.
      EXPECT_EQ(e.m_strFileName, file);
    }
  }
  EXPECT_EQ(ReadFile(file), previous) << "the previous take is whole";
  // Counts the folder's entries, so any temporary left by the failed save would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1)
      << "nothing but 录音.mp3 is left in the folder";
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
  ExpectEveryDeliveredFrameOnce(Save());
}

#endif

// A save once wrote through a link at the name, into whatever file it named.
TEST_F(ComponentTest, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  const lingyin_test::Bytes other = lingyin_test::Pattern(300);
  for (const bool symbolic : {true, false}) {
    const std::string target = dir_.File(symbolic ? "symlinked" : "hardlinked");
    const std::string file = dir_.File("录音.mp3");
    WriteFile(target, other);
    const std::filesystem::path targetPath = lingyin_test::PathFromUtf8(target);
    const std::filesystem::path filePath = lingyin_test::PathFromUtf8(file);
    // In the second round the name holds the file saved in the first, and creating a link fails
    // where a name exists. Removing a name that is not there is no error, so the first round
    // passes too.
    std::filesystem::remove(filePath);
    // With an error code a refused link is reported in ec instead of thrown, which lets the test
    // choose between skipping and failing.
    std::error_code ec;
    if (symbolic) std::filesystem::create_symlink(targetPath, filePath, ec);
    else std::filesystem::create_hard_link(targetPath, filePath, ec);
#ifdef _WIN32
    // Wine makes no symbolic links, and Windows only with a privilege or in developer mode.
    if (symbolic && ec) continue;
#endif
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
    Drive(State::Capturing);
    ASSERT_TRUE(KeepsDelivering());
    const SavedFile f = Save();
    // Decisive for the hard link, where both names share one file: writing in place would change
    // the target, while replacing the name leaves it alone.
    EXPECT_EQ(ReadFile(target), other) << (symbolic ? "symbolic" : "hard") << " link's file";
    EXPECT_FALSE(std::filesystem::is_symlink(filePath));
    ExpectEveryDeliveredFrameOnce(f);
  }
}

TEST_F(ComponentTest, SetFormatDuringCaptureKeepsTheRunningFormat) {
  ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
  Drive(State::Capturing);
  // Accepted during a capture, but only stored. The running take keeps its 2 channels at 44100 Hz
  // in both header and frames, and the 8000 Hz apply from the next start.
  ASSERT_TRUE(unit_->SetFormat(1, 8000, 8));
  ASSERT_TRUE(KeepsDelivering());
  const SavedFile f = Save();
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.rate, 44100u);
  ExpectEveryDeliveredFrameOnce(f);
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering());
  EXPECT_EQ(Save("next.wav").rate, 8000u) << "the next start takes the stored format";
}

TEST_F(ComponentTest, StartingAgainDiscardsTheEarlierRecording) {
  Drive(State::Capturing);
  ASSERT_TRUE(KeepsDelivering(20000));
  ASSERT_TRUE(unit_->StopRecording());
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering());
  ASSERT_TRUE(unit_->StopRecording());
  // The runs are now the second device's alone; the recording must be exactly those.
  const SavedFile f = Save();
  ExpectEveryDeliveredFrameOnce(f);
}

// Faults that make StartRecording fail, and whether the device is left open.
TEST_F(ComponentTest, FaultsAtStart) {
  struct Case {
    const char* what;
    Call call;
    // How many of these calls succeed before the fault sets in: 0 fails the first, 1 lets the
    // first through and fails the second.
    int after;
    // 0 where the start fails before it has a device, 1 where a later step fails; the open device
    // is then left for the next start to deal with.
    int openAfter;
  };
  const Case cases[] = {
      {"query refused", Call::WaveInQuery, 0, 0},
      {"open refused", Call::WaveInOpen, 0, 0},
      {"first prepare failing", Call::WaveInPrepareHeader, 0, 1},
      {"second prepare failing", Call::WaveInPrepareHeader, 1, 1},
      {"first add failing", Call::WaveInAddBuffer, 0, 1},
      {"second add failing", Call::WaveInAddBuffer, 1, 1},
      {"start refused", Call::WaveInStart, 0, 1},
      {"reset refused", Call::WaveInReset, 0, 1},
  };
  for (const Case& c : cases) {
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    // Given without a count, the fault lasts until ClearFaults, so a repeated call within the same
    // start would fail as well.
    virt::FailCall(c.call, MMSYSERR_ERROR, c.after);
    EXPECT_FALSE(unit_->StartRecording()) << c.what;
    EXPECT_EQ(virt::OpenDeviceCount(), c.openAfter) << c.what;
    EXPECT_TRUE(DeliversNothing()) << "input runs after " << c.what;
    virt::ClearFaults();
    // Has to work from both outcomes: with no device, and with the one the failed start left open.
    EXPECT_TRUE(unit_->StartRecording()) << "starting again after " << c.what;
    EXPECT_TRUE(KeepsDelivering()) << "starting again after " << c.what;
    ExpectEveryDeliveredFrameOnce(Save());
  }
}

// The format is queried before the running device is given up, so a refusal here costs nothing. A
// refused open comes too late for that, as the next test shows.
TEST_F(ComponentTest, QueryRefusedLeavesARunningCaptureAlone) {
  Drive(State::Capturing);
  virt::FailCall(Call::WaveInQuery, MMSYSERR_ERROR);
  EXPECT_FALSE(unit_->StartRecording());
  EXPECT_EQ(unit_->SavedRecording().FrameCount(), 0u);
  EXPECT_TRUE(KeepsDelivering()) << "the running capture stopped";
  virt::ClearFaults();
  ExpectEveryDeliveredFrameOnce(Save());
}

TEST_F(ComponentTest, OpenRefusedClosesTheEarlierDevice) {
  Drive(State::Capturing);
  virt::FailCall(Call::WaveInOpen, MMSYSERR_ERROR);
  EXPECT_FALSE(unit_->StartRecording());
  // The earlier device is closed before the new one is opened, so a refused open leaves none at
  // all.
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

// A re-queue that fails while running is not reported: capture goes on until no buffer is
// left, and the next start restores both.
TEST_F(ComponentTest, QueueFailingWhileRunningStopsTakingDataUntilTheNextStart) {
  for (Call call : {Call::WaveInPrepareHeader, Call::WaveInAddBuffer}) {
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    // A start queues two buffers. Each comes back full once and then fails to be queued again, so
    // the device runs dry after the second.
    virt::FailCall(call, MMSYSERR_ERROR, 2);  // the two at start succeed
    ASSERT_TRUE(unit_->StartRecording());
    ASSERT_TRUE(WaitFor(DeliversNothing)) << "capture never ran dry";
    EXPECT_EQ(virt::OpenDeviceCount(), 1);
    EXPECT_TRUE(unit_->StopRecording());
    // Both buffers were filled before their re-queue failed, so their audio belongs in the file.
    ExpectEveryDeliveredFrameOnce(Save());
    virt::ClearFaults();
    ASSERT_TRUE(unit_->StartRecording());
    EXPECT_TRUE(KeepsDelivering(20000));
  }
}

TEST_F(ComponentTest, UnprepareFailingDropsThatBufferAndQueuesNothingForIt) {
  ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
  // Skips one call and then fails exactly one, so the first buffer and those from the third on are
  // unprepared normally. With one buffer dropped, capture goes on with the other.
  virt::FailCall(Call::WaveInUnprepareHeader, MMSYSERR_ERROR, 1, 1);  // the second returned buffer
  ASSERT_TRUE(unit_->StartRecording());
  ASSERT_TRUE(KeepsDelivering(20000));
  ASSERT_TRUE(unit_->StopRecording());
  const SavedFile f = Save();
  constexpr std::uint32_t kBufferFrames = 4096 / 4;
  const auto runs = virt::InputRuns();
  const std::vector<std::uint8_t> all = RampBytes(runs, 4);
  // The ranges below need the first two buffers and something after them; with less, begin() + 2 *
  // 4096 could lie past the end.
  ASSERT_GE(all.size(), 3u * 4096);
  // Everything but the frames of the second buffer, which never reach the recording.
  std::vector<std::uint8_t> want(all.begin(), all.begin() + 4096);
  // Resumes at byte 8192, which leaves out bytes 4096 to 8191, or frames 1024 to 2047 at 4 bytes
  // each.
  want.insert(want.end(), all.begin() + 2 * 4096, all.end());
  EXPECT_TRUE(f.frames == want) << FirstDifference(f.frames, want, 4) << "; " << Describe(runs)
                                << "; frames " << kBufferFrames << " to " << 2 * kBufferFrames
                                << " should be missing";
}

TEST_F(ComponentTest, DeviceRefusingToStopOrStartReportsFalse) {
  Drive(State::Capturing);
  // Fails only the next stop, so the second pause goes through.
  virt::FailCall(Call::WaveInStop, MMSYSERR_ERROR, 0, 1);
  EXPECT_FALSE(unit_->PauseRecording());
  EXPECT_TRUE(KeepsDelivering()) << "a refused stop still stopped the input";
  ASSERT_TRUE(unit_->PauseRecording());
  virt::FailCall(Call::WaveInStart, MMSYSERR_ERROR, 0, 1);
  // A refused start leaves the unit paused, not stopped, which is why the same command succeeds
  // when it is repeated below.
  EXPECT_FALSE(unit_->ResumeRecording());
  EXPECT_TRUE(DeliversNothing());
  EXPECT_TRUE(unit_->ResumeRecording());
  EXPECT_TRUE(KeepsDelivering());
}

// A device refusing to let go of its buffers fails the save, writes nothing and keeps the take
// for another try.
TEST_F(ComponentTest, RefusedResetOrCloseMakesSaveFailWithNothingWritten) {
  const struct {
    const char* what;
    Call refused;
    bool stopFails;  // the reset is StopRecording's; the close only the save's
  } cases[] = {
      {"a refused reset", Call::WaveInReset, true},
      {"a refused close", Call::WaveInClose, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    virt::Reset();
    virt::SetClockScale(kClockScale);
    Drive(State::Capturing);
    // Stays in force for both the stop and the save, so in the reset case each of them has to
    // report false.
    virt::FailCall(c.refused, MMSYSERR_ERROR);
    if (c.stopFails) {
      EXPECT_FALSE(unit_->StopRecording());
    }
    EXPECT_FALSE(unit_->SaveRecording(dir_.File("r.wav"), true));
    EXPECT_FALSE(runtime::FileCanBeRead(dir_.File("r.wav")));
    // The device stays open after the failed save, so once the fault is cleared the next save can
    // finish letting go of it.
    EXPECT_EQ(virt::OpenDeviceCount(), 1);
    virt::ClearFaults();
    ExpectEveryDeliveredFrameOnce(Save());
  }
}

// The device going away mid-recording, with none to be had in its place, keeps everything
// captured until then, and it is saved.
TEST_F(ComponentTest, DeviceVanishingKeepsAndSavesWhatWasCaptured) {
  // At 44100 Hz, 100000 frames are over two seconds of device time and many buffers, while 1000
  // end inside the first buffer of 1024. 0 means at once, so that round first waits until there is
  // something to keep.
  for (std::uint64_t after : {100000u, 1000u, 0u}) {
    virt::Reset();
    virt::SetClockScale(kClockScale);
    unit_ = std::make_unique<recorder::CWaveRecordWnd>(1, 1);
    ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
    ASSERT_TRUE(unit_->StartRecording());
    if (after == 0) {
      ASSERT_TRUE(KeepsDelivering(5000));
    }
    // Set only after the start, which needs an open of its own to succeed; from here on no
    // replacement device can be had.
    virt::FailCall(Call::WaveInOpen, audio::MMSYSERR_NODRIVER);
    virt::VanishInputAfter(after);
    ASSERT_TRUE(WaitFor(DeliversNothing)) << "the device did not vanish";
    const std::string what = "vanished after " + std::to_string(after) + " frames";
    EXPECT_TRUE(unit_->SaveRecording(dir_.File("v.wav"), true)) << what;
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << what;
    const SavedFile f = Parse(ReadFile(dir_.File("v.wav")));
    if (after > 0) {
      // The count runs from the start of the device, so 1000 frames allow at most 4000 bytes. For
      // 0 there is no such bound, as frames came in before the loss.
      EXPECT_LE(f.frames.size(), after * 4) << what;
    }
    SCOPED_TRACE(what);
    ExpectEveryDeliveredFrameOnce(f);
  }
}

// A layer may refuse even the unprepare once its device has gone; the buffer is back all the
// same, and its audio is the last that was captured.
TEST_F(ComponentTest, AVanishedDeviceRefusingTheUnprepareStillGivesUpItsAudio) {
  ASSERT_TRUE(unit_->SetFormat(2, 44100, 16));
  // The error code matters: a refusal with MMSYSERR_ERROR from a device still present drops the
  // buffer, while here the device is gone and the buffer's audio has to be kept.
  virt::FailCall(Call::WaveInUnprepareHeader, audio::MMSYSERR_NODRIVER);
  ASSERT_TRUE(unit_->StartRecording());
  virt::FailCall(Call::WaveInOpen, audio::MMSYSERR_NODRIVER);
  virt::VanishInputAfter(1000);  // inside the first buffer
  ASSERT_TRUE(WaitFor(DeliversNothing)) << "the device did not vanish";
  EXPECT_TRUE(unit_->SaveRecording(dir_.File("v.wav"), true));
  const SavedFile f = Parse(ReadFile(dir_.File("v.wav")));
  // Exactly 4000 bytes, less than one buffer of 4096, so all of the audio comes from a partly
  // filled buffer whose unprepare was refused.
  EXPECT_EQ(f.frames.size(), 1000u * 4);
  ExpectEveryDeliveredFrameOnce(f);
}

}  // namespace
