// The capture engine on its own, on the virtual driver.
#include "recorder/sound_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

TEST_F(CaptureTest, StartingWithoutAnOpenDeviceFails) {
  capture_->SetRecordingFormat(1, 8000, 8);
  EXPECT_FALSE(capture_->StartCapture(4096));
  EXPECT_TRUE(capture_->StopCapture());
  EXPECT_TRUE(capture_->CloseDevice());
}

}  // namespace
