#include "audio/playback_loop.h"

#include <pthread.h>

#include <cstring>

namespace audio {
namespace {

// While the device plays out what it holds, it is asked again this often (device time).
constexpr auto kDrainWait = std::chrono::milliseconds(10);
// Empty this long with nothing to play, the device rests.
constexpr auto kRestAfter = std::chrono::seconds(1);
// Resting, only the source or a reset wakes the thread; the wait needs some bound to be a wait.
constexpr auto kRestWait = std::chrono::hours(1);

}  // namespace

PlaybackLoop::PlaybackLoop(std::unique_ptr<PlaybackDevice> device, const PcmLayout& layout,
                           PlaybackSource& source, const DeviceClock& clock)
    : device_(std::move(device)),
      layout_(layout),
      source_(source),
      clock_(clock),
      buffer_(device_->GetShape().periodFrames * layout.blockAlign) {
  thread_ = std::thread([this, name = device_->GetShape().threadName] {
    pthread_setname_np(pthread_self(), name);
    Run();
    Ended();
  });
}

PlaybackLoop::~PlaybackLoop() {
  quit_ = true;
  device_->Interrupt();
  source_.Wake();
  thread_.join();
}

// The loop's thread has left Run: a flush has nobody to wait for.
void PlaybackLoop::Ended() {
  {
    std::lock_guard lock(flushMutex_);
    running_ = false;
  }
  flushed_.notify_all();
}

void PlaybackLoop::Flush() {
  unsigned ticket;
  {
    std::lock_guard lock(flushMutex_);
    if (!running_) return;
    ticket = ++flushesAsked_;
  }
  device_->Interrupt();
  source_.Wake();
  std::unique_lock lock(flushMutex_);
  flushed_.wait_for(lock, kFlushLimit, [&] { return flushesDone_ >= ticket || !running_; });
}

bool PlaybackLoop::FlushAsked() {
  std::lock_guard lock(flushMutex_);
  return flushesAsked_ != flushesDone_;
}

// A reset asked for: what the device holds and what was pulled before it goes, counted as
// played; the next pull is the first after the reset.
void PlaybackLoop::HandleFlush() {
  unsigned asked;
  {
    std::lock_guard lock(flushMutex_);
    asked = flushesAsked_;
    if (asked == flushesDone_) return;
  }
  if (idle_ != Idle::Rested) {
    device_->Drop();
    idle_ = Idle::No;  // it takes frames at once
  }
  written_ = pulled_;
  carry_ = 0;
  {
    std::lock_guard lock(flushMutex_);
    flushesDone_ = asked;
  }
  flushed_.notify_all();
}

void PlaybackLoop::WaitForData(std::chrono::nanoseconds span) {
  source_.WaitForData(std::chrono::ceil<std::chrono::milliseconds>(clock_.RealTimeFor(span)));
}

// Tells the source how much of what it gave has left the device; true while some has not.
bool PlaybackLoop::ReportPlayed() {
  const std::uint64_t held = device_->Held() * layout_.blockAlign;
  source_.Played(held < written_ ? written_ - held : 0);
  return held > 0;
}

// Writes `frames` from the start of buffer_; false when the device is gone.
bool PlaybackLoop::WriteAll(std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && !quit_) {
    std::size_t n = 0;
    if (!device_->Write(buffer_.data() + done * layout_.blockAlign, frames - done, n)) {
      return false;
    }
    if (n > 0) {
      done += n;
      written_ += static_cast<std::uint64_t>(n) * layout_.blockAlign;
      continue;
    }
    if (!device_->WaitForRoom()) return false;
    if (FlushAsked()) return true;
    ReportPlayed();
  }
  return true;
}

// Nothing pulled: the device plays out what it holds, then rests.
void PlaybackLoop::Idling() {
  switch (idle_) {
    case Idle::No: {
      const bool holds = device_->PlayOut();
      ReportPlayed();
      if (holds) {
        WaitForData(kDrainWait);
        break;
      }
      // Not dropped: what the clock counted as played early, the device still plays out.
      idle_ = Idle::Stopped;
      WaitForData(kRestAfter);
      break;
    }
    case Idle::Stopped:
      device_->Rest();
      idle_ = Idle::Rested;
      [[fallthrough]];
    case Idle::Rested:
      WaitForData(kRestWait);
      break;
  }
}

void PlaybackLoop::Run() {
  while (!quit_) {
    HandleFlush();
    const std::size_t got = source_.Pull(buffer_.data() + carry_, buffer_.size() - carry_);
    if (got == 0) {
      Idling();
      continue;
    }
    if (idle_ != Idle::No && !device_->Resume()) {
      source_.DeviceLost();
      break;
    }
    idle_ = Idle::No;
    pulled_ += got;
    const std::size_t bytes = carry_ + got;
    const std::size_t frames = bytes / layout_.blockAlign;
    if (!WriteAll(frames)) {
      source_.DeviceLost();
      break;
    }
    if (quit_ || FlushAsked()) continue;
    carry_ = bytes - frames * layout_.blockAlign;
    std::memmove(buffer_.data(), buffer_.data() + frames * layout_.blockAlign, carry_);
  }
}

MMRESULT OpenPlayback(Driver& driver, const PcmLayout& layout, PlaybackSource& source,
                      std::unique_ptr<OutputStream>& stream) {
  std::unique_ptr<PlaybackDevice> device;
  if (MMRESULT r = driver.OpenOutput(layout, device)) return r;
  stream = std::make_unique<PlaybackLoop>(std::move(device), layout, source, driver.Clock());
  return MMSYSERR_NOERROR;
}

}  // namespace audio
