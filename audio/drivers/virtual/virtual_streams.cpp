#include "audio/drivers/virtual/virtual_streams.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace audio::virt {
namespace {

VirtualState& State() { return VirtualState::Get(); }

std::uint64_t FramesSince(std::int64_t openNs, std::uint32_t rate) {
  return FramesIn(State().Clock().NowNs() - openNs, rate);
}

}  // namespace

// DeviceThread

DeviceThread::DeviceThread(const char* name, std::function<void()> step, Wait wait,
                           std::function<void()> wake)
    : wait_(std::move(wait)), wakeSource_(std::move(wake)) {
  thread_ = std::thread([this, name, step = std::move(step)] {
    pthread_setname_np(pthread_self(), name);
    Run(step);
  });
}

DeviceThread::~DeviceThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
  }
  if (wakeSource_) wakeSource_();
  thread_.join();
}

bool DeviceThread::Quitting() {
  std::lock_guard lock(mutex_);
  return quit_;
}

void DeviceThread::Run(const std::function<void()>& step) {
  for (;;) {
    auto period = State().Clock().RealTimeFor(kPeriodMs);
    if (wait_) {
      wait_(period);
    } else {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, period, [this] { return quit_; });
    }
    if (Quitting()) return;
    step();
  }
}

// VirtualOutput

VirtualOutput::VirtualOutput(const PcmLayout& layout, const WAVEFORMATEX& format,
                             PlaybackSource& source)
    : layout_(layout),
      source_(source),
      openNs_(State().Clock().NowNs()),
      index_(State().OutputOpened(format)) {
  State().DeviceOpened();
  // Idle, the thread sleeps until data comes; playing, it wakes once a period.
  thread_ = std::make_unique<DeviceThread>(
      "wave-out", [this] { Step(); },
      [this](std::chrono::microseconds t) {
        if (idle_) {
          source_.WaitForData(std::chrono::duration_cast<std::chrono::milliseconds>(t) +
                              std::chrono::milliseconds(1));
        } else {
          std::this_thread::sleep_for(t);
        }
      },
      [this] { source_.Wake(); });
}

VirtualOutput::~VirtualOutput() {
  thread_.reset();
  State().OutputClosed(index_);
  State().DeviceClosed();
}

// The device buffers two periods ahead of its clock, like a sound card: what is pulled now
// starts to play at the write position, and counts as played once the clock passes it.
void VirtualOutput::Step() {
  const std::uint64_t now = FramesSince(openNs_, layout_.rate);
  std::lock_guard lock(mutex_);
  while (!inFlight_.empty() && inFlight_.front().end <= now) {
    source_.Played(inFlight_.front().pulled);
    inFlight_.pop_front();
  }
  // Only a source that ran dry leaves a gap (an empty device buffer plays silence): this
  // thread waking late is not an underrun, as a sound card's transfer never waits for the CPU.
  if (drained_) writePosition_ = std::max(writePosition_, now);
  if (State().OutputKeepsBuffers()) return;
  const std::uint64_t ahead = 2 * std::max<std::uint64_t>(1, layout_.rate / 100);
  idle_ = false;
  while (writePosition_ < now + ahead) {
    const std::size_t room = (now + ahead - writePosition_) * layout_.blockAlign;
    scratch_.resize(carry_ + room);  // a partial frame kept from the last pull comes first
    std::size_t got = source_.Pull(scratch_.data() + carry_, room);
    drained_ = got < room;
    if (got == 0) {
      idle_ = inFlight_.empty();
      break;
    }
    // Like a sound card, only whole frames play: a partial frame waits for the rest.
    const std::size_t bytes = carry_ + got;
    carry_ = bytes % layout_.blockAlign;
    const std::size_t whole = bytes - carry_;
    if (whole == 0) continue;
    State().AddOutput(index_, writePosition_, scratch_.data(), whole);
    std::memmove(scratch_.data(), scratch_.data() + whole, carry_);
    pulled_ += whole;
    writePosition_ += whole / layout_.blockAlign;
    inFlight_.push_back({writePosition_, pulled_});
  }
}

void VirtualOutput::Flush() {
  std::lock_guard lock(mutex_);
  pulled_ += std::exchange(carry_, 0);  // dropped unplayed, so the source counts it as played
}

// VirtualMidi

VirtualMidi::VirtualMidi(MidiSource& source)
    : source_(source), openNs_(State().Clock().NowNs()) {
  State().DeviceOpened();
  thread_ = std::make_unique<DeviceThread>("midi-out", [this] { Step(); });
}

VirtualMidi::~VirtualMidi() {
  thread_.reset();
  State().DeviceClosed();
}

void VirtualMidi::Step() {
  const std::uint64_t now = FramesSince(openNs_, kMidiRate);
  std::lock_guard lock(mutex_);
  const bool withheld = State().MidiKeepsBuffers();
  const std::uint64_t period = kMidiRate / 100;
  while (rendered_ < now) {
    auto frames = static_cast<std::uint32_t>(std::min(now - rendered_, period));
    rendered_ += frames;
    if (withheld) continue;
    actions_.clear();
    source_.Render(frames, actions_);
    for (const MidiAction& a : actions_) {
      if (!a.allNotesOff) {
        State().LogMidi(a.position, a.message);
        continue;
      }
      for (DWORD channel = 0; channel < 16; ++channel) {
        State().LogMidi(a.position, 0xB0 | channel | 123 << 8);  // all notes off
      }
    }
  }
}

}  // namespace audio::virt
