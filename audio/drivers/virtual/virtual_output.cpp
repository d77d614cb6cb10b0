#include "audio/drivers/virtual/virtual_output.h"

#include <algorithm>

#include "audio/drivers/virtual/virtual_clock.h"
#include "audio/drivers/virtual/virtual_state.h"

namespace audio::virt {
namespace {

VirtualState& State() { return VirtualState::Get(); }

constexpr double kOutputPeriodMs = 10.0;

}  // namespace

VirtualOutput::VirtualOutput(const PcmLayout& layout, const WAVEFORMATEX& format)
    : layout_(layout),
      shape_{std::max<std::size_t>(1, layout.rate / 100), "wave-out"},
      openNs_(State().Clock().NowNs()),
      index_(State().OutputOpened(format)) {
  State().DeviceOpened();
}

VirtualOutput::~VirtualOutput() {
  State().OutputClosed(index_);
  State().DeviceClosed();
}

std::uint64_t VirtualOutput::Now() const {
  return FramesIn(State().Clock().NowNs() - openNs_, layout_.rate);
}

bool VirtualOutput::Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) {
  written = 0;
  const std::uint64_t now = Now();
  // Only a source that ran dry leaves a gap (an empty device buffer plays silence): the loop
  // writing late is not an underrun, as a sound card's transfer never waits for the CPU.
  if (drained_) writePosition_ = std::max(writePosition_, now);
  if (State().OutputKeepsBuffers()) return true;
  const std::uint64_t ahead = 2 * shape_.periodFrames;
  const std::uint64_t room = now + ahead > writePosition_ ? now + ahead - writePosition_ : 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
  if (n == 0) return true;
  drained_ = false;
  State().AddOutput(index_, writePosition_, src, n * layout_.blockAlign);
  writePosition_ += n;
  inFlight_.push_back({writePosition_, n});
  held_ += n;
  written = n;
  return true;
}

// The clock makes room a period at a time.
bool VirtualOutput::WaitForRoom() {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, State().Clock().RealTimeFor(kOutputPeriodMs),
                  [this] { return interrupted_; });
  interrupted_ = false;
  return true;
}

void VirtualOutput::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  woken_.notify_all();
}

std::uint64_t VirtualOutput::Held() {
  const std::uint64_t now = Now();
  while (!inFlight_.empty() && inFlight_.front().end <= now) {
    held_ -= inFlight_.front().frames;
    inFlight_.pop_front();
  }
  return held_;
}

bool VirtualOutput::PlayOut() {
  drained_ = true;
  return Held() > 0;
}

}  // namespace audio::virt
