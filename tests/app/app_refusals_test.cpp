// The controller on commands that the component refuses and on a device that goes away: what the
// window then says must be what is happening, and a take whose save failed is still there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "audio/device_faults.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using audio::DeviceCall;
using runtime::Setting;

namespace {

fs::path RecordingFile() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "录音.mp3";
}

class RefusalTest : public AppFixture {
 protected:
  // A program of its own for each case of a table, recording a little.
  void StartTake() {
    audio::virt::Reset();
    boxes_.shown.clear();
    Start();
    Click("录音按钮");
    WaitForCapturedFrames(4410);
  }
};

// A save that fails, and what lets the next one through.
struct FailedSave {
  const char* name;
  std::function<void()> fail;
  std::function<void()> mend;
  const char* boxCaption;
  bool reopens;  // the device had closed before the failure, so the take goes on on a new one
};

const FailedSave kFailedSaves[] = {
    {"the device refuses its close",
     [] { audio::virt::FailCall(DeviceCall::WaveInClose, audio::MMSYSERR_ERROR, 0, 1); }, [] {},
     "提示:", false},
    // The stop's own reset comes before the save's.
    {"the device refuses its reset",
     [] { audio::virt::FailCall(DeviceCall::WaveInReset, audio::MMSYSERR_ERROR, 0, 2); }, [] {},
     "提示:", false},
    {"the file cannot be written (a folder of that name)",
     [] { fs::create_directory(RecordingFile()); },
     [] { fs::remove(RecordingFile()); }, "错误", true},
};

// Stop fails, 继续 records for a while, stop succeeds: the file holds both parts.
TEST_F(RefusalTest, AfterAFailedSaveTheTakeIsPausedAndContinuesIntoTheSameFile) {
  for (const FailedSave& c : kFailedSaves) {
    SCOPED_TRACE(c.name);
    StartTake();
    c.fail();
    Click("优化配置按钮");
    ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
    EXPECT_EQ(boxes_.shown[0].caption, c.boxCaption);
    if (std::string(c.boxCaption) == "提示:") {
      EXPECT_EQ(boxes_.shown[0].text, "保存失败: " + RecordingPath().string())
          << "the box says what failed and names the whole path";
    }
    EXPECT_EQ(State(), (UiState{"继续", "停止", "翎音【暂停录音】", true, true, false, false}))
        << "the captions say what the take is: " << Describe(State());
    EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "录音.mp3");

    Click("录音按钮");
    EXPECT_EQ(State(), (UiState{"暂停", "停止", "翎音【正在录音】", true, true, false, false}))
        << Describe(State());
    WaitForCapturedFrames(4410);
    c.mend();
    Click("优化配置按钮");
    EXPECT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
    EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【停止录音】", true, true, true, true}))
        << Describe(State());
    // On a device opened again the ramp starts afresh: the first part is one unbroken run of
    // the old device's frames, up to the failed stop, which only the file tells.
    const std::vector<audio::virt::FrameRun> after = audio::virt::InputRuns();
    const std::vector<std::uint8_t> saved = ReadSaved().data;
    const std::vector<std::uint8_t> continued = RampBytes(after, 4);
    std::vector<std::uint8_t> want = continued;
    if (c.reopens && saved.size() >= continued.size() + 4) {
      const std::uint64_t first = saved[0] | saved[1] << 8 | saved[2] << 16 |
                                  static_cast<std::uint64_t>(saved[3]) << 24;
      want = RampBytes({{first, (saved.size() - continued.size()) / 4}}, 4);
      want.insert(want.end(), continued.begin(), continued.end());
    }
    if (c.reopens) {
      EXPECT_GE(saved.size(), continued.size() + 4410 * 4)
          << "the first part is there before the " << Describe(after);
    } else {
      EXPECT_EQ(after.size(), 2u) << "one run before the failed stop, one after: "
                                  << Describe(after);
    }
    EXPECT_TRUE(saved == want) << "the saved frames are the ramp's of both parts, "
                               << saved.size() / 4 << " frames against " << Describe(after);
    program_.reset();
    fs::remove_all(RecordingPath());
  }
}

struct RefusedToggle {
  const char* name;
  bool pauseFirst;  // the click under test is 继续, after a pause that worked
  DeviceCall call;
  UiState after;
};

const RefusedToggle kRefusedToggles[] = {
    {"a pause the device refuses leaves the take recording", false, DeviceCall::WaveInStop,
     {"暂停", "停止", "翎音【正在录音】", true, true, false, false}},
    {"a continue the device refuses leaves the take paused", true, DeviceCall::WaveInStart,
     {"继续", "停止", "翎音【暂停录音】", true, true, false, false}},
};

TEST_F(RefusalTest, ARefusedPauseOrContinueChangesNoCaption) {
  for (const RefusedToggle& c : kRefusedToggles) {
    SCOPED_TRACE(c.name);
    audio::virt::Reset();
    Start();
    Click("录音按钮");
    WaitForCapturedFrames(441);
    if (c.pauseFirst) Click("录音按钮");
    audio::virt::FailCall(c.call, audio::MMSYSERR_ERROR, 0, 1);
    Click("录音按钮");
    EXPECT_EQ(State(), c.after) << Describe(State());
    EXPECT_TRUE(boxes_.shown.empty()) << Describe(boxes_.shown);
    program_.reset();
  }
}

// Runs the window's events for `d`, as its message loop would.
void RunEventsFor(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST_F(RefusalTest, ADeviceGoneForThreeSecondsIsToldOnceAndTheTakeGoesOnWhenItIsBack) {
  Start();
  Click("录音按钮");
  WaitForCapturedFrames(4410);
  audio::virt::FailCall(DeviceCall::WaveInOpen, audio::MMSYSERR_NODRIVER);
  audio::virt::VanishInputAfter(0);
  RunEventsFor(std::chrono::milliseconds(2500));
  EXPECT_TRUE(boxes_.shown.empty()) << "told before 3 s: " << Describe(boxes_.shown);
  RunEventsFor(std::chrono::milliseconds(2000));
  ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
  EXPECT_EQ(boxes_.shown[0].caption, "提示:");
  EXPECT_EQ(boxes_.shown[0].text, "录音设备已断开,恢复后继续录音。");
  EXPECT_EQ(State(), (UiState{"暂停", "停止", "翎音【正在录音】", true, true, false, false}))
      << "the take goes on: " << Describe(State());

  audio::virt::ClearFaults();
  RunEventsFor(std::chrono::milliseconds(1000));
  WaitForCapturedFrames(4410);
  Click("优化配置按钮");
  EXPECT_EQ(boxes_.shown.size(), 1u) << "told once: " << Describe(boxes_.shown);
  EXPECT_EQ(State().optimise, "优化配置") << Describe(State());
  EXPECT_GT(ReadSaved().data.size(), 2u * 4410 * 4) << "both parts are saved";
}

// A loss the take had, and how long it is in seconds, at least and at most.
struct Loss {
  const char* name;
  std::function<void()> cause;
  double least, most;
};

const Loss kLosses[] = {
    {"nothing lost", [] {}, 0, 0},
    {"a device gone for a second",
     [] {
       audio::virt::FailCall(DeviceCall::WaveInOpen, audio::MMSYSERR_NODRIVER);
       audio::virt::VanishInputAfter(0);
       RunEventsFor(std::chrono::milliseconds(1000));
       audio::virt::ClearFaults();
     },
     1.0, 1.7},
    {"a stall of a second that the device layer could not hold",
     [] {
       audio::virt::StallInput(1000);
       RunEventsFor(std::chrono::milliseconds(1200));
     },
     0.9, 1.3},
};

// The seconds that a title "翎音【停止录音,缺失4.1秒】" names, or -1 for another title.
double LostSecondsIn(const std::string& title) {
  const std::string head = "翎音【停止录音,缺失", tail = "秒】";
  if (title.rfind(head, 0) != 0 || title.size() < head.size() + tail.size() ||
      title.compare(title.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  return std::stod(title.substr(head.size(), title.size() - head.size() - tail.size()));
}

TEST_F(RefusalTest, ATakeSavedWithAGapSaysHowMuchIsMissingInTheTitle) {
  for (const Loss& c : kLosses) {
    SCOPED_TRACE(c.name);
    StartTake();
    c.cause();
    WaitForCapturedFrames(4410);
    Click("优化配置按钮");
    const UiState s = State();
    EXPECT_EQ(s.optimise, "优化配置") << "saved: " << Describe(s);
    EXPECT_TRUE(boxes_.shown.empty()) << "no box for it: " << Describe(boxes_.shown);
    if (c.most == 0) {
      EXPECT_EQ(s.title, "翎音【停止录音】");
    } else {
      const double lost = LostSecondsIn(s.title);
      EXPECT_GE(lost, c.least) << s.title;
      EXPECT_LE(lost, c.most) << s.title;
    }
    program_.reset();
    fs::remove_all(RecordingFile());
  }
}

}  // namespace
