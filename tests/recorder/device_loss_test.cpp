// The capture engine when its device goes away mid-take: another is opened in its place as soon
// as one can be had, the take goes on in the same journal, and the gap is counted as lost. The
// device clock runs in real time here, since the engine measures the gap on the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "recorder/sound_capture.h"
#include "tests/recorder/virtual_fixture.h"

namespace {

using namespace recorder_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audio::DeviceCall;

std::vector<std::uint8_t> Frames(const recorder::CWave& w) {
  std::vector<std::uint8_t> bytes(w.DataBytes());
  bytes.resize(w.CopyBytes(0, bytes.data(), bytes.size()));
  return bytes;
}

bool SameRuns(const std::vector<virt::FrameRun>& a, const std::vector<virt::FrameRun>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || a[i].count != b[i].count) return false;
  return true;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class DeviceLossTest : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    virt::SetClockScale(1.0);
    capture_->SetRecordingFormat(2, 44100, 16);
    ASSERT_TRUE(capture_->OpenDevice());
    ASSERT_TRUE(capture_->StartCapture(4096));
    ASSERT_TRUE(KeepsDelivering(4410));
  }

  // The device goes now, and none can be opened until Return; the first device's runs stay.
  void Vanish() {
    virt::FailCall(DeviceCall::WaveInOpen, audio::MMSYSERR_NODRIVER);
    first_ = virt::InputRuns();
    gone_ = Clock::now();
    virt::VanishInputAfter(0);
    ASSERT_TRUE(WaitFor([this] {
      return virt::InputRuns().size() == first_.size() && DeliversNothing();
    })) << "the device did not vanish";
    first_ = virt::InputRuns();
  }
  void Return() {
    back_ = Clock::now();
    virt::ClearFaults();
  }
  // The take's frames are the first device's runs, then the second's, each once, in order.
  void ExpectBothParts(const recorder::CWave& w) {
    std::vector<std::uint8_t> want = RampBytes(first_, 4);
    const std::vector<virt::FrameRun> second = virt::InputRuns();
    const std::vector<std::uint8_t> more = RampBytes(second, 4);
    want.insert(want.end(), more.begin(), more.end());
    const std::vector<std::uint8_t> got = Frames(w);
    EXPECT_TRUE(got == want) << FirstDifference(got, want, 4) << "; first device "
                             << Describe(first_) << ", second " << Describe(second);
  }

  std::unique_ptr<recorder::CSoundCapture> capture_ = std::make_unique<recorder::CSoundCapture>();
  std::vector<virt::FrameRun> first_;
  Clock::time_point gone_, back_;
};

TEST_F(DeviceLossTest, ADeviceThatComesBackCarriesOnTheTakeAndTheGapCounts) {
  Vanish();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(virt::OpenDeviceCount(), 1) << "only the lost device, not yet closed";
  Return();
  ASSERT_TRUE(WaitFor([this] { return !SameRuns(virt::InputRuns(), first_); }, 2000ms))
      << "no device was opened in its place within 2 s";
  const double reopenedAfter = Seconds(Clock::now() - back_);
  EXPECT_LE(reopenedAfter, 0.6) << "tried every half second";
  ASSERT_TRUE(KeepsDelivering(4410)) << "the new device is not started";
  EXPECT_EQ(virt::OpenDeviceCount(), 1) << "the lost device is closed";
  EXPECT_FALSE(capture_->DeviceLossToTell()) << "back within 3 s: nothing to tell";
  ASSERT_TRUE(capture_->StopCapture());
  ASSERT_TRUE(capture_->CloseDevice());
  ExpectBothParts(capture_->CollectRecording());
  // From the loss to the first frames of the new device, less what it lacks in ordinary
  // stretches (up to 0.3 s), give or take a buffer.
  const double gap = Seconds(back_ - gone_);
  const double lost = capture_->LostMilliseconds() / 1000.0;
  EXPECT_GE(lost, gap - 0.05) << "the gap counts as lost";
  EXPECT_LE(lost, gap + reopenedAfter + 0.05) << "the gap counts as lost";
}

TEST_F(DeviceLossTest, ADeviceGoneForThreeSecondsIsToldOnceAndAStopKeepsWhatThereIs) {
  Vanish();
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(capture_->DeviceLossToTell()) << "told before 3 s";
  ASSERT_TRUE(WaitFor([this] { return capture_->DeviceLossToTell(); }, 1000ms))
      << "not told within 3.5 s";
  EXPECT_FALSE(capture_->DeviceLossToTell()) << "told twice";
  EXPECT_TRUE(capture_->PauseCapture()) << "pausing a take without a device";
  EXPECT_TRUE(capture_->ResumeCapture()) << "resuming a take without a device";

  capture_->StopCapture();  // a device that has gone cannot reset; the take ends all the same
  ASSERT_TRUE(capture_->CloseDevice());
  const std::vector<std::uint8_t> got = Frames(capture_->CollectRecording());
  const std::vector<std::uint8_t> want = RampBytes(first_, 4);
  EXPECT_TRUE(got == want) << FirstDifference(got, want, 4);
  EXPECT_GE(capture_->LostMilliseconds(), 3000u);

  virt::ClearFaults();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a device was opened after the take had ended";
  ASSERT_TRUE(capture_->OpenDevice());
  ASSERT_TRUE(capture_->StartCapture(4096));
  EXPECT_TRUE(KeepsDelivering(4410)) << "the next take does not record";
  EXPECT_EQ(capture_->LostMilliseconds(), 0u) << "the next take lost nothing";
}

// Paused while the device was gone: the one that comes back waits for the resume, and nothing
// of the paused time counts as lost.
TEST_F(DeviceLossTest, ATakePausedWithoutADeviceResumesOnTheNewOne) {
  Vanish();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(capture_->PauseCapture());
  const double gapUntilPause = Seconds(Clock::now() - gone_);
  Return();
  ASSERT_TRUE(WaitFor([] { return virt::OpenDeviceCount() == 1; }, 2000ms));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(virt::InputRuns().empty()) << "the new device records while the take is paused";
  ASSERT_TRUE(capture_->ResumeCapture());
  ASSERT_TRUE(KeepsDelivering(4410));
  ASSERT_TRUE(capture_->StopCapture());
  ASSERT_TRUE(capture_->CloseDevice());
  ExpectBothParts(capture_->CollectRecording());
  const double lost = capture_->LostMilliseconds() / 1000.0;
  EXPECT_GE(lost, gapUntilPause - 0.05);
  EXPECT_LE(lost, gapUntilPause + 0.3) << "the paused time counted as lost";
}

}  // namespace
