// The capture engine on its own, on the virtual driver.
#include "recorder/sound_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_faults.h"
#include "audio/drivers/virtual/virtual_state.h"
#include "tests/recorder/virtual_fixture.h"

namespace {

using namespace recorder_test;

std::vector<std::uint8_t> Frames(const recorder::CWave& w) {
  std::vector<std::uint8_t> bytes(w.DataBytes());
  bytes.resize(w.CopyBytes(0, bytes.data(), bytes.size()));
  return bytes;
}

class CaptureTest : public VirtualDeviceTest {
 protected:
  void Record(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    capture_->SetRecordingFormat(channels, rate, bits);
    ASSERT_TRUE(capture_->OpenDevice());
    ASSERT_TRUE(capture_->StartCapture(4096));
    ASSERT_TRUE(KeepsDelivering(10000));
    ASSERT_TRUE(capture_->StopCapture());
  }
  std::unique_ptr<recorder::CSoundCapture> capture_ = std::make_unique<recorder::CSoundCapture>();
};

TEST_F(CaptureTest, CollectingWithNothingCapturedGivesAnEmptyRecordingInTheEmptyFormat) {
  const recorder::CWave w = capture_->CollectRecording();
  EXPECT_EQ(w.FrameCount(), 0u);
  const recorder::PcmFormat f = w.GetPcmFormat();
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels + f.nSamplesPerSec + f.nAvgBytesPerSec + f.nBlockAlign + f.wBitsPerSample, 0u);
}

TEST_F(CaptureTest, CollectingTwiceGivesTheSameRecording) {
  Record(2, 22050, 16);
  const recorder::CWave a = capture_->CollectRecording();
  const recorder::CWave b = capture_->CollectRecording();
  EXPECT_GT(a.FrameCount(), 0u);
  EXPECT_TRUE(Frames(a) == Frames(b));
  EXPECT_TRUE(Frames(a) == RampBytes(virt::InputRuns(), 4));
}

// A failed open after a format change leaves blocks of the earlier format: the joined buffer
// is sized from the bytes they hold, not from the new frame size.
TEST_F(CaptureTest, BlocksOfAnEarlierFrameSizeJoinByTheirBytes) {
  Record(2, 44100, 16);
  const std::vector<std::uint8_t> captured = RampBytes(virt::InputRuns(), 4);
  capture_->SetRecordingFormat(1, 8000, 8);
  virt::FailCall(audio::DeviceCall::WaveInOpen, audio::MMSYSERR_ERROR);
  EXPECT_FALSE(capture_->OpenDevice());
  const recorder::CWave w = capture_->CollectRecording();
  EXPECT_EQ(w.GetPcmFormat().nBlockAlign, 1);
  EXPECT_EQ(w.FrameCount(), captured.size());
  EXPECT_TRUE(Frames(w) == captured);

  capture_->SetRecordingFormat(1, 8000, 16);
  const recorder::CWave narrow = capture_->CollectRecording();
  EXPECT_EQ(narrow.FrameCount(), captured.size() / 2);
}

TEST_F(CaptureTest, DestructionClosesTheDeviceWhateverTheState) {
  for (int stopAt = 0; stopAt < 3; ++stopAt) {
    capture_->SetRecordingFormat(1, 44100, 8);
    ASSERT_TRUE(capture_->OpenDevice());
    if (stopAt > 0) {
      ASSERT_TRUE(capture_->StartCapture(4096));
    }
    if (stopAt > 1) {
      ASSERT_TRUE(capture_->PauseCapture());
    }
    capture_.reset();
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "after destroying in state " << stopAt;
    capture_ = std::make_unique<recorder::CSoundCapture>();
  }
}

// The virtual driver's hooks, and once armed, the engine's worker held up in its next add of a
// buffer, as a loaded machine may hold up any thread.
class SlowWorkerAdd final : public audio::DeviceFaults {
 public:
  static SlowWorkerAdd& Install() {
    virt::Install();
    static SlowWorkerAdd hooks(audio::virt::VirtualState::Get());
    audio::InstallDeviceFaults(hooks);
    return hooks;
  }
  void Arm() { armed_ = true; }
  bool Holding() const { return holding_; }

  audio::MMRESULT Intercept(audio::DeviceCall call) override {
    if (call == audio::DeviceCall::WaveInAddBuffer && OnWorker() && armed_.exchange(false)) {
      holding_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      holding_ = false;
    }
    return inner_.Intercept(call);
  }
  bool OutputKeepsBuffers() override { return inner_.OutputKeepsBuffers(); }
  bool MidiKeepsBuffers() override { return inner_.MidiKeepsBuffers(); }

 private:
  explicit SlowWorkerAdd(audio::DeviceFaults& inner) : inner_(inner) {}
  static bool OnWorker() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == "wave-capture";
  }
  audio::DeviceFaults& inner_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> holding_{false};
};

// The stop hands back the buffer being filled, and the worker queues it again; held up there,
// that buffer must still be at the device when the stop resets it, or the stop waits for ever
// for a buffer queued on a device that has already been reset.
TEST_F(CaptureTest, RegressionAStopWaitsForABufferOnItsWayBackToTheDevice) {
  SlowWorkerAdd& hooks = SlowWorkerAdd::Install();
  capture_->SetRecordingFormat(2, 44100, 16);
  ASSERT_TRUE(capture_->OpenDevice());
  ASSERT_TRUE(capture_->StartCapture(44100 * 4 * 10));  // ten seconds each: none fills
  ASSERT_TRUE(WaitFor([] { return DeliveredFrames() > 0; }));
  hooks.Arm();
  auto stop = std::async(std::launch::async, [this] { return capture_->StopCapture(); });
  if (stop.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waits for a buffer queued after its reset";
    // Nothing gives that buffer back: the stop and its engine are left to the end of the test.
    new auto(std::move(stop));
    (void)capture_.release();
    return;
  }
  EXPECT_TRUE(stop.get());
  EXPECT_FALSE(hooks.Holding());
  EXPECT_TRUE(Frames(capture_->CollectRecording()) == RampBytes(virt::InputRuns(), 4))
      << Describe(virt::InputRuns());
}

TEST_F(CaptureTest, StartingWithoutAnOpenDeviceFails) {
  capture_->SetRecordingFormat(1, 8000, 8);
  EXPECT_FALSE(capture_->StartCapture(4096));
  EXPECT_TRUE(capture_->StopCapture());
  EXPECT_TRUE(capture_->CloseDevice());
}

}  // namespace
