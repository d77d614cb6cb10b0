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

// VirtualInput

VirtualInput::VirtualInput(const PcmLayout& layout, CaptureSink& sink, const InputSource& source)
    : layout_(layout),
      sink_(sink),
      source_(source, layout),
      openNs_(State().Clock().NowNs()),
      periodFrames_(std::max<std::uint64_t>(1, layout.rate / 100)),
      meter_("wave-in (virtual)", layout.rate, periodFrames_) {
  State().DeviceOpened();
  State().InputOpened();
  thread_ = std::make_unique<DeviceThread>("wave-in", [this] {
    Step();
    sink_.HandOver();
  });
}

VirtualInput::~VirtualInput() {
  thread_.reset();
  State().InputClosed();
  State().DeviceClosed();
}

MMRESULT VirtualInput::Start() {
  std::lock_guard lock(mutex_);
  if (!started_) meter_.Restart();
  started_ = true;
  return MMSYSERR_NOERROR;
}

MMRESULT VirtualInput::Stop() {
  std::lock_guard lock(mutex_);
  started_ = false;
  return MMSYSERR_NOERROR;
}

// Delivers the next `count` source frames; false once the device has vanished.
bool VirtualInput::DeliverRun_l(std::uint64_t count) {
  if (auto vanish = State().VanishPoint()) {
    std::uint64_t left = *vanish > delivered_ ? *vanish - delivered_ : 0;
    if (left == 0) {
      vanished_ = true;
      State().VanishDone();
      sink_.DeviceLost();
      return false;
    }
    count = std::min(count, left);
  }
  scratch_.resize(count * layout_.blockAlign);
  source_.Render(produced_, count, scratch_.data());
  std::size_t taken = sink_.Deliver(scratch_.data(), scratch_.size());
  if (taken > 0) State().AddRun(produced_, taken / layout_.blockAlign);
  produced_ += count;
  delivered_ += count;
  meter_.OnFrames(count, produced_);
  return true;
}

void VirtualInput::Step() {
  const std::uint64_t now = FramesSince(openNs_, layout_.rate);
  std::lock_guard lock(mutex_);
  if (vanished_) return;
  if (std::uint32_t ms = State().TakeStall()) {
    stallUntil_ = produced_ + std::uint64_t{ms} * layout_.rate / 1000;
  }
  while (produced_ < now) {
    std::uint64_t n = std::min(now - produced_, periodFrames_);
    if (stallUntil_ > produced_) {
      produced_ += std::min(n, stallUntil_ - produced_);  // the consumer stalls: frames lost
    } else if (!started_) {
      produced_ = now;  // time passes while input is stopped, all of it at once
      break;
    } else if (std::size_t room = sink_.Room() / layout_.blockAlign; room > 0) {
      if (!DeliverRun_l(std::min<std::uint64_t>(n, room))) return;
    } else {
      // Like a sound card's buffer, frames wait for the consumer's next buffer; past the
      // backlog the oldest are lost and the meter reports them.
      const std::uint64_t backlogMs = State().BacklogMs();
      const std::uint64_t kept = backlogMs * layout_.rate / 1000;
      if (backlogMs == 0 || now - produced_ <= kept) break;
      produced_ = now - kept;
    }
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
