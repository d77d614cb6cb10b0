// The controller on commands that the component refuses: what the window then says must be
// what is happening, and a take whose save was refused is still there to save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/device_faults.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using audio::DeviceCall;
using runtime::Setting;

namespace {

class RefusalTest : public AppFixture {
 protected:
  // Records a little and pauses, so that nothing more arrives between two saves.
  void RecordAndPause() {
    Click("录音按钮");
    WaitForCapturedFrames(4410);
    Click("录音按钮");
    ASSERT_EQ(State().record, "继续") << Describe(State());
  }
};

struct RefusedSave {
  const char* name;
  DeviceCall call;
  int times;  // the stop's own reset comes before the save's
};

const RefusedSave kRefusedSaves[] = {
    {"the device refuses its close", DeviceCall::WaveInClose, 1},
    {"the device refuses its reset", DeviceCall::WaveInReset, 2},
};

TEST_F(RefusalTest, ARefusedSaveIsShownAndAnotherStopSavesTheSameTake) {
  for (const RefusedSave& c : kRefusedSaves) {
    SCOPED_TRACE(c.name);
    audio::virt::Reset();
    boxes_.shown.clear();
    Start();
    RecordAndPause();
    audio::virt::FailCall(c.call, audio::MMSYSERR_ERROR, 0, c.times);
    Click("优化配置按钮");
    ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
    EXPECT_EQ(boxes_.shown[0].caption, "提示:");
    EXPECT_EQ(boxes_.shown[0].text, "保存失败: " + RecordingPath().string())
        << "the box says what failed and names the whole path";
    EXPECT_EQ(State().optimise, "停止") << "another stop tries again: " << Describe(State());
    EXPECT_FALSE(State().playbackEnabled) << Describe(State());
    EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "录音.mp3");
    EXPECT_FALSE(fs::exists(RecordingPath()));

    Click("优化配置按钮");
    EXPECT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
    EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【停止录音】", true, true, true, true}))
        << Describe(State());
    const std::vector<audio::virt::FrameRun> runs = audio::virt::InputRuns();
    EXPECT_EQ(ReadSaved().data, RampBytes(runs, 4)) << Describe(runs);
    program_.reset();
    fs::remove(RecordingPath());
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

}  // namespace
