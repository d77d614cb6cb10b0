// The synthesizer over a driver that is not ALSA: the virtual driver's wave output, as any
// driver without a MIDI device of its own would offer it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/driver_registry.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "audio/synth/synth.h"

namespace audio_test {
namespace {

using namespace audio;

// One organ note of half a second from the stream's first frame, and the stream's end with it.
class OneNote final : public MidiSource {
 public:
  bool Render(std::uint32_t frames, std::vector<MidiAction>& out) override {
    std::lock_guard lock(mutex_);
    constexpr std::uint64_t kNoteFrames = kMidiRate / 2;
    if (position_ == 0) {
      out.push_back({0, 0, 0x0000C0 | 16 << 8, false});  // drawbar organ
      out.push_back({0, 0, 0x009090 | 60 << 8 | 110 << 16, false});
    }
    if (position_ < kNoteFrames && position_ + frames >= kNoteFrames)
      out.push_back({static_cast<std::uint32_t>(kNoteFrames - position_), kNoteFrames,
                     0x000080 | 60 << 8, false});
    position_ += frames;
    rendered_.notify_all();
    return position_ < kNoteFrames;
  }
  void WaitForActivity(std::chrono::milliseconds timeout) override { std::this_thread::sleep_for(timeout); }
  void WaitForEvents(std::chrono::microseconds) override {}
  void Wake() override {}
  void DeviceLost() override { lost_ = true; }

  // True once `frames` have been rendered within `limit`.
  bool WaitFor(std::uint64_t frames, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return rendered_.wait_for(lock, limit, [&] { return position_ >= frames; });
  }
  bool Lost() const { return lost_; }

 private:
  std::mutex mutex_;  // guards position_
  std::condition_variable rendered_;
  std::uint64_t position_ = 0;
  std::atomic<bool> lost_{false};
};

// The left channel's sound, in windows of 10 ms.
struct Heard {
  std::uint64_t firstLoudFrame = 0;
  std::uint64_t loudFrames = 0;  // in windows whose level is above the threshold
  double peak = 0;
};

Heard Listen(const virt::OutputLog& log) {
  constexpr std::uint64_t kWindow = kMidiRate / 100;
  constexpr double kLoud = 0.005;
  std::vector<float> left;
  for (const virt::OutputBlock& block : log.blocks) {
    for (std::size_t at = 0; at + 8 <= block.bytes.size(); at += 8) {
      float sample;
      std::memcpy(&sample, &block.bytes[at], sizeof sample);
      left.push_back(sample);
    }
  }
  Heard heard;
  bool seen = false;
  for (std::uint64_t from = 0; from + kWindow <= left.size(); from += kWindow) {
    double energy = 0;
    for (std::uint64_t i = from; i < from + kWindow; ++i) {
      energy += double(left[i]) * left[i];
      heard.peak = std::max(heard.peak, double(std::fabs(left[i])));
    }
    if (std::sqrt(energy / kWindow) < kLoud) continue;
    if (!seen) heard.firstLoudFrame = from;
    seen = true;
    heard.loudFrames += kWindow;
  }
  return heard;
}

TEST(SynthOverVirtualOutput, ANoteIsRenderedIntoTheDriversWaveOutput) {
  if (!std::filesystem::exists(LINGYIN_SOUNDFONT)) GTEST_SKIP() << "no SoundFont " LINGYIN_SOUNDFONT;
  virt::Install();
  virt::Reset();
  OneNote note;
  std::unique_ptr<MidiOutput> output;
  ASSERT_EQ(synth::OpenMidi(CurrentDriver(), note, output), MMSYSERR_NOERROR);
  ASSERT_TRUE(note.WaitFor(kMidiRate / 2, std::chrono::seconds(20)))
      << "the SoundFont loads and the stream is rendered";
  output.reset();

  const std::vector<virt::OutputLog> logs = virt::OutputLogs();
  ASSERT_EQ(logs.size(), 1u) << "one wave output of the driver's own";
  EXPECT_EQ(logs[0].format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(logs[0].format.nSamplesPerSec, kMidiRate);
  EXPECT_TRUE(logs[0].closed);
  EXPECT_FALSE(note.Lost());
  const Heard heard = Listen(logs[0]);
  EXPECT_GT(heard.peak, 0.02);
  EXPECT_LT(heard.firstLoudFrame, kMidiRate / 20) << "the note sounds from the stream's start";
  // Half a second of note and its release.
  EXPECT_GT(heard.loudFrames, kMidiRate * 45 / 100);
  EXPECT_LT(heard.loudFrames, kMidiRate * 8 / 10);
}

}  // namespace
}  // namespace audio_test
