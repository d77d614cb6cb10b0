#include "audio/drivers/virtual/virtual_input.h"

#include <algorithm>
#include <limits>

#include "audio/drivers/virtual/virtual_state.h"

namespace audio::virt {
namespace {

VirtualState& State() { return VirtualState::Get(); }

// 10 ms of device time a read and a rest, as a sound card's period.
CaptureDevice::Shape ShapeOf(const PcmLayout& layout) {
  CaptureDevice::Shape s;
  s.periodFrames = std::max<std::size_t>(1, layout.rate / 100);
  s.readFrames = s.periodFrames;
  const std::uint64_t backlogMs = State().BacklogMs();
  s.bufferFrames = backlogMs == 0 ? std::numeric_limits<std::size_t>::max() / 2
                                  : static_cast<std::size_t>(backlogMs * layout.rate / 1000);
  s.runsThroughStops = false;  // stopped time passes and is dropped
  s.waitsForBuffers = true;    // tests count what reached the buffers against what it gave
  s.name = "wave-in (virtual)";
  s.lossTolerance = s.periodFrames;
  return s;
}

}  // namespace

VirtualInput::VirtualInput(const PcmLayout& layout, const InputSource& source)
    : layout_(layout),
      source_(source, layout),
      shape_(ShapeOf(layout)) {
  State().DeviceOpened();
  State().InputOpened();
}

VirtualInput::~VirtualInput() {
  State().InputClosed();
  State().DeviceClosed();
}

// Begins where the clock stands: the time it was stopped is dropped. Its source begins at the
// first begin, however late the loop's thread comes to it.
bool VirtualInput::Begin() {
  const std::int64_t ns = State().Clock().NowNs();
  if (!begun_) originNs_ = ns;
  begun_ = true;
  now_ = std::max(now_, FramesIn(ns - originNs_, layout_.rate));
  produced_ = std::max(produced_, now_);
  return true;
}

// Reads the clock; the frames a stall covers are lost as it passes them.
void VirtualInput::Pass() {
  now_ = std::max(now_, FramesIn(State().Clock().NowNs() - originNs_, layout_.rate));
  if (std::uint32_t ms = State().TakeStall()) {
    stallUntil_ = produced_ + std::uint64_t{ms} * layout_.rate / 1000;
  }
  if (stallUntil_ > produced_) produced_ = std::min(now_, stallUntil_);  // the consumer stalls
}

// Like a sound card's buffer, frames wait for the consumer; past the backlog the oldest are
// lost and the loop's meter reports them.
void VirtualInput::DropBeyondBacklog() {
  const std::uint64_t backlogMs = State().BacklogMs();
  const std::uint64_t kept = backlogMs * layout_.rate / 1000;
  if (backlogMs != 0 && now_ - produced_ > kept) produced_ = now_ - kept;
}

CaptureDevice::Read VirtualInput::ReadFrames(std::uint8_t* dst, std::size_t frames,
                                             std::size_t& got, std::size_t& waiting) {
  got = 0;
  Pass();
  if (frames == 0) DropBeyondBacklog();  // the consumer takes nothing now
  std::uint64_t n = std::min<std::uint64_t>(frames, now_ - produced_);
  if (n > 0) {
    if (auto vanish = State().VanishPoint()) {
      const std::uint64_t left = *vanish > delivered_ ? *vanish - delivered_ : 0;
      if (left == 0) {
        State().VanishDone();
        waiting = 0;
        return Read::Lost;
      }
      n = std::min(n, left);
    }
    source_.Render(produced_, n, dst);
    State().AddRun(produced_, n);  // the loop reads no more than the front keeps
    produced_ += n;
    delivered_ += n;
  }
  got = static_cast<std::size_t>(n);
  waiting = static_cast<std::size_t>(now_ - produced_);
  return Read::Ok;
}

}  // namespace audio::virt
