/*
 * Turns the passing of device time into logged MIDI: a worker thread wakes periodically, compares
 * the frames due since opening with those rendered, and pulls the difference from the source. The
 * device counts as open before its thread starts and until that thread has been joined.
 */
#include "audio/drivers/virtual/virtual_streams.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace audio::virt {
namespace {

VirtualState& State() { return VirtualState::Get(); }

std::uint64_t FramesSince(std::int64_t openNs, std::uint32_t rate) {
  return FramesIn(State().Clock().NowNs() - openNs, rate);
}

}  // namespace

// DeviceThread

DeviceThread::DeviceThread(const char* name, std::function<void()> step) {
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
  thread_.join();
}

void DeviceThread::Run(const std::function<void()>& step) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Waiting on the condition lets the destructor cut a period short. The lock is released
      // before the step runs, so a quit during a step takes effect after it.
      if (wake_.wait_for(lock, State().Clock().RealTimeFor(kPeriodMs), [this] { return quit_; }))
        return;
    }
    step();
  }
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
  // Catches up after a late wake-up in chunks of at most one period: 2.5 periods behind gives two
  // full renders and a half one.
  while (rendered_ < now) {
    auto frames = static_cast<std::uint32_t>(std::min(now - rendered_, period));
    rendered_ += frames;
    // Time still advances while withheld, so these frames are never rendered later.
    if (withheld) continue;
    actions_.clear();
    source_.Render(frames, actions_);
    for (const MidiAction& a : actions_) {
      if (!a.allNotesOff) {
        State().LogMidi(a.position, a.message);
        continue;
      }
      for (DWORD channel = 0; channel < 16; ++channel) {
        // Channel 3 gives 0x7BB3: status in the low byte, controller 123 above it, value 0.
        State().LogMidi(a.position, 0xB0 | channel | 123 << 8);  // all notes off
      }
    }
  }
}

}  // namespace audio::virt
