// The front's capture backlog, fed by the capture loop from a scripted device that holds what
// the test hands it: frames that no queued buffer can take wait, in order, for the next buffers;
// beyond the backlog they wait in the device; a reset drops them, a pause keeps them for after.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "audio/device_calls.h"
#include "audio/driver_registry.h"
#include "notice_log.h"

namespace audio_test {
namespace {

using namespace audio;

constexpr WAVEFORMATEX kCd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr std::size_t kBacklogFrames = 8 * 44100;
constexpr DWORD kBufferBytes = 4096;  // 1024 frames

// Real time, but every rest of the loop a thousandth as long: it reads what it is handed at once.
class QuickClock final : public DeviceClock {
 public:
  std::chrono::nanoseconds Now() const override { return SteadyDeviceClock().Now(); }
  std::chrono::nanoseconds RealTimeFor(std::chrono::nanoseconds span) const override {
    return span / 1000;
  }
};

// Holds the ramp frames the test hands it until the loop reads them.
class ScriptedDevice final : public CaptureDevice {
 public:
  ScriptedDevice() {
    shape_.periodFrames = 1;  // the loop reads until it holds nothing
    shape_.readFrames = 16 * 1024;
    shape_.name = "wave-in (scripted)";
  }
  const Shape& GetShape() const override { return shape_; }
  bool Begin() override { return true; }
  void Halt() override {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  Read ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                  std::size_t& waiting) override {
    std::lock_guard lock(mutex_);
    got = std::min(frames, held_.size());
    for (std::size_t i = 0; i < got; ++i) std::memcpy(dst + 4 * i, &held_[i], 4);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(got));
    waiting = held_.size();
    read_ += got;
    if (frames == 0) ++refused_;
    changed_.notify_all();
    return Read::Ok;
  }
  std::uint64_t ClockFrames() override { return 0; }

  // Hands over frames numbered from `first` on and waits until the loop has read what the front
  // keeps of them, or a moment passes: returns the frames read.
  std::size_t Hand(std::uint32_t first, std::size_t frames) {
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < frames; ++i) held_.push_back(first + static_cast<std::uint32_t>(i));
    const std::uint64_t read = read_;
    const std::uint64_t refused = refused_;
    changed_.wait_for(lock, std::chrono::milliseconds(500),
                      [&] { return held_.empty() || refused_ > refused; });
    return static_cast<std::size_t>(read_ - read);
  }
  std::size_t Held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  Shape shape_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::deque<std::uint32_t> held_;
  std::uint64_t read_ = 0;
  std::uint64_t refused_ = 0;  // reads asked for nothing: the front kept no more
};

ScriptedDevice* scripted = nullptr;  // the open input's, between open and close

class ScriptedDriver final : public Driver {
 public:
  UINT InputDeviceCount() override { return 1; }
  UINT OutputDeviceCount() override { return 0; }
  MMRESULT QueryInput(const PcmLayout&) override { return MMSYSERR_NOERROR; }
  MMRESULT OpenInput(const PcmLayout&, std::unique_ptr<CaptureDevice>& device) override {
    auto d = std::make_unique<ScriptedDevice>();
    scripted = d.get();
    device = std::move(d);
    return MMSYSERR_NOERROR;
  }
  MMRESULT QueryOutput(const PcmLayout&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenOutput(const PcmLayout&, std::unique_ptr<PlaybackDevice>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT OpenMidi(MidiSource&, std::unique_ptr<MidiOutput>&) override {
    return MMSYSERR_NODRIVER;
  }
  const DeviceClock& Clock() const override { return clock_; }

 private:
  QuickClock clock_;
};

// Frames numbered from `first` on, as the device captures them: returns the bytes kept.
std::size_t DeliverRamp(std::uint32_t first, std::size_t frames) {
  return scripted->Hand(first, frames) * 4;
}

// One input device with two buffers; a buffer that comes back is read and queued again.
class Backlog : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDriver({"scripted", [] { return std::unique_ptr<Driver>(new ScriptedDriver); }});
    ASSERT_TRUE(UseDriver("scripted"));
    ASSERT_EQ(waveInOpen(&h_, WAVE_MAPPER, &kCd, log_.Callback<HWAVEIN>(), log_.Instance(),
                         CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    for (int i = 0; i < 2; ++i) {
      headers_[i] = WAVEHDR{data_[i], kBufferBytes, 0, 0, 0, 0, nullptr, 0};
      ASSERT_EQ(waveInPrepareHeader(h_, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(h_, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h_), MMSYSERR_NOERROR);
  }
  void TearDown() override {
    waveInClose(h_);
    scripted = nullptr;
  }

  // Reads and re-queues each buffer as it comes back until `frames` have come, or none comes
  // within a moment; returns the frame numbers in the order they came.
  std::vector<std::uint32_t> Collect(std::size_t frames) {
    std::vector<std::uint32_t> got;
    while (got.size() < frames && log_.WaitFor(WIM_DATA, taken_ + 1, 1000ms)) {
      auto* h = reinterpret_cast<WAVEHDR*>(log_.Headers(WIM_DATA)[taken_++]);
      for (DWORD i = 0; i + 4 <= h->dwBytesRecorded; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, h->lpData + i, 4);
        got.push_back(v);
      }
      EXPECT_EQ(waveInAddBuffer(h_, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    return got;
  }
  // The frames in the buffers still queued, handed back by a reset.
  std::vector<std::uint32_t> ResetAndCollect() {
    EXPECT_EQ(waveInReset(h_), MMSYSERR_NOERROR);
    std::vector<std::uint32_t> got;
    while (log_.WaitFor(WIM_DATA, taken_ + 1, 200ms)) {
      auto* h = reinterpret_cast<WAVEHDR*>(log_.Headers(WIM_DATA)[taken_++]);
      for (DWORD i = 0; i + 4 <= h->dwBytesRecorded; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, h->lpData + i, 4);
        got.push_back(v);
      }
    }
    return got;
  }

  NoticeLog log_;
  HWAVEIN h_ = nullptr;
  char data_[2][kBufferBytes] = {};
  WAVEHDR headers_[2] = {};
  std::size_t taken_ = 0;  // WIM_DATA notices read so far
};

// Where the first frame numbered `first` on breaks the run, or the run's length.
std::size_t RunLength(const std::vector<std::uint32_t>& frames, std::uint32_t first) {
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i] != first + i) return i;
  return frames.size();
}

TEST_F(Backlog, ABurstLargerThanTheQueuedBuffersWaitsForTheNextOnesInOrder) {
  constexpr std::size_t kBurst = 10 * 1024 + 100;
  EXPECT_EQ(DeliverRamp(0, kBurst), kBurst * 4) << "every frame of the burst is kept";
  std::vector<std::uint32_t> got = Collect(10 * 1024);
  ASSERT_EQ(got.size(), 10u * 1024) << "ten full buffers back";
  EXPECT_EQ(RunLength(got, 0), got.size()) << "frames in order, none twice";
  // The rest sits in a queued buffer; new frames follow it there.
  EXPECT_EQ(DeliverRamp(kBurst, 50), 50u * 4);
  std::vector<std::uint32_t> rest = ResetAndCollect();
  EXPECT_EQ(rest.size(), 150u);
  EXPECT_EQ(RunLength(rest, 10 * 1024), rest.size()) << "the last 100 of the burst, then 50 new";
}

TEST_F(Backlog, BeyondTheBacklogFramesWaitInTheDeviceForTheNextBuffers) {
  constexpr std::size_t kQueued = 2 * 1024;
  constexpr std::size_t kBeyond = 4410;
  const std::size_t kept = DeliverRamp(0, kQueued + kBacklogFrames + kBeyond) / 4;
  EXPECT_EQ(kept, kQueued + kBacklogFrames) << "what two buffers and 8 s of backlog hold";
  EXPECT_EQ(scripted->Held(), kBeyond) << "the rest is left in the device";
  std::vector<std::uint32_t> got = Collect(kept + kBeyond);
  std::vector<std::uint32_t> last = ResetAndCollect();  // the part-filled one
  got.insert(got.end(), last.begin(), last.end());
  EXPECT_EQ(got.size(), kept + kBeyond);
  EXPECT_EQ(RunLength(got, 0), got.size()) << "every frame, in order";
}

TEST_F(Backlog, APauseKeepsTheBacklogForTheBuffersAfterIt) {
  constexpr std::size_t kBurst = 5 * 1024;
  ASSERT_EQ(DeliverRamp(0, kBurst), kBurst * 4);
  ASSERT_EQ(waveInStop(h_), MMSYSERR_NOERROR);
  EXPECT_EQ(DeliverRamp(kBurst, 10), 0u) << "nothing is taken while input is stopped";
  std::vector<std::uint32_t> got = Collect(kBurst);
  EXPECT_EQ(got.size(), kBurst);
  EXPECT_EQ(RunLength(got, 0), got.size()) << "what came before the pause, whole and in order";
}

TEST_F(Backlog, AResetDropsTheBacklog) {
  ASSERT_EQ(DeliverRamp(0, 5 * 1024), 5u * 1024 * 4);
  std::vector<std::uint32_t> back = ResetAndCollect();
  EXPECT_EQ(back.size(), 2u * 1024) << "the two queued buffers, full";
  for (WAVEHDR& h : headers_) ASSERT_EQ(waveInAddBuffer(h_, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(h_), MMSYSERR_NOERROR);
  ASSERT_EQ(DeliverRamp(100000, 20), 20u * 4);
  std::vector<std::uint32_t> after = ResetAndCollect();
  EXPECT_EQ(after.size(), 20u);
  EXPECT_EQ(RunLength(after, 100000), after.size()) << "only frames delivered after the reset";
}

}  // namespace
}  // namespace audio_test
