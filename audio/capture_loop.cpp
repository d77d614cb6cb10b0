#include "audio/capture_loop.h"

#include <pthread.h>

#include <algorithm>

namespace audio {
namespace {

// How often a stop looks for the frames the device still has in transit.
constexpr auto kOwedPoll = std::chrono::milliseconds(5);

}  // namespace

MMRESULT OpenCapture(Driver& driver, const PcmLayout& layout, CaptureSink& sink,
                     std::unique_ptr<InputStream>& stream) {
  std::unique_ptr<CaptureDevice> device;
  if (MMRESULT r = driver.OpenInput(layout, device)) return r;
  stream = std::make_unique<CaptureLoop>(layout, sink, std::move(device), driver.Clock());
  return MMSYSERR_NOERROR;
}

CaptureLoop::CaptureLoop(const PcmLayout& layout, CaptureSink& sink,
                         std::unique_ptr<CaptureDevice> device, const DeviceClock& clock)
    : layout_(layout),
      sink_(sink),
      device_(std::move(device)),
      shape_(device_->GetShape()),
      clock_(clock),
      buffer_(std::max<std::size_t>(1, shape_.readFrames) * layout.blockAlign),
      meter_(shape_.name, layout.rate, shape_.lossTolerance, shape_.lossSettle) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "wave-in");
    Run();
  });
}

CaptureLoop::~CaptureLoop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

std::uint64_t CaptureLoop::ClockFramesNow() const {
  const auto ns = static_cast<std::uint64_t>(clock_.Now().count());
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * layout_.rate /
                                    1000000000u);
}

// The real time that `frames` of the device take, at its clock's present rate.
std::chrono::nanoseconds CaptureLoop::RealTimeOf(std::uint64_t frames) const {
  return clock_.RealTimeFor(std::chrono::milliseconds(frames * 1000 / layout_.rate));
}

MMRESULT CaptureLoop::Start() {
  std::lock_guard lock(mutex_);
  started_ = true;
  startAt_ = ClockFramesNow();
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT CaptureLoop::Stop() {
  std::unique_lock lock(mutex_);
  if (!started_) return MMSYSERR_NOERROR;
  started_ = false;
  stopping_ = true;
  stopAt_ = ClockFramesNow();
  changed_.notify_all();
  changed_.wait(lock, [this] { return !stopping_ || lost_; });
  return MMSYSERR_NOERROR;
}

// Sleeps while input is stopped, draining the device when a stop asks for it and then, on a
// device that runs through stops, reading and dropping what it captures; false when the stream
// is going away or the device is gone.
bool CaptureLoop::WaitForStart(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (quit_) return false;
    if (stopping_) {
      if (!Drain_l(lock)) return false;
      stopping_ = false;
      changed_.notify_all();
      HandOver(lock);
      continue;
    }
    if (started_) {
      if (paused_) Continue();
      return true;
    }
    if (!running_) {
      changed_.wait(lock);
      continue;
    }
    const auto rest = RealTimeOf(buffer_.size() / layout_.blockAlign);
    if (changed_.wait_for(lock, rest, [this] { return quit_ || stopping_ || started_; })) continue;
    std::size_t waiting = 0;
    if (!ReadWhile_l(1, waiting)) return false;
  }
}

// What the device holds goes to the front: a stop or pause ends the recording where it was
// asked to, not a period earlier. A device that runs through stops keeps running, and what it
// captures until the next start is dropped: a new stream would begin late (through
// pipewire-pulse 25-32 ms lost at each continue), while a running one continues from the very
// frame of the start. Any other is halted. False when the device is gone.
bool CaptureLoop::Drain_l(std::unique_lock<std::mutex>& lock) {
  if (!running_) return true;
  if (shape_.runsThroughStops) {
    std::size_t waiting = 0;
    if (!ReadWhile_l(1, waiting)) return false;
    if (!ReadOwed_l(lock)) return false;
    paused_ = true;
    droppedInPause_ = 0;
  } else {
    if (!ReadToStop_l()) return false;
    if (!ReadOwed_l(lock)) return false;
    device_->Halt();
    running_ = false;
  }
  meter_.Restart();  // a loss not yet settled is reported now
  return true;
}

// A device about to be halted gives what it held at the stop: what it holds now, less what its
// clock has passed since. False when the device is gone.
bool CaptureLoop::ReadToStop_l() {
  while (running_) {
    std::size_t got = 0;
    std::size_t held = 0;
    const CaptureDevice::Read result = device_->ReadFrames(buffer_.data(), 0, got, held);
    if (result != CaptureDevice::Read::Ok) return Broken(result);
    const std::uint64_t now = ClockFramesNow();
    const std::uint64_t since = now - std::min(now, stopAt_);
    if (held <= since) return true;
    std::size_t waiting = 0;
    if (!ReadOnce_l(waiting, static_cast<std::size_t>(held - since), &got)) return false;
    if (got == 0) return true;
  }
  return true;
}

// Input starts again on a running device: the frames captured between the stop and the start,
// by the clock, less those already dropped, are dropped as they come. The clock, not the
// device's delay: through pipewire-pulse a capture stream's delay after a pause counts 20-40 ms
// more than it holds.
void CaptureLoop::Continue() {
  paused_ = false;
  const std::uint64_t pause = startAt_ > stopAt_ ? startAt_ - stopAt_ : 0;
  skip_ = pause > droppedInPause_ ? pause - droppedInPause_ : 0;
  meter_.Restart();
}

// A sound server hands frames over a fragment at a time (pipewire-pulse a period): what it had
// captured by the stop but not yet handed over is in transit, less what came after the stop.
// Those frames are waited for, a fragment's time and a little more at most, so that the
// recording ends at the stop and not at the last whole fragment before it.
bool CaptureLoop::ReadOwed_l(std::unique_lock<std::mutex>& lock) {
  if (!running_) return true;
  const std::uint64_t transit = device_->InTransit();
  if (transit == 0) return true;
  const std::uint64_t now = ClockFramesNow();
  const std::uint64_t since = now - std::min(now, stopAt_);
  std::uint64_t owed = transit > since ? transit - since : 0;
  owed = std::min<std::uint64_t>(owed, shape_.periodFrames * 2);
  const DeviceDeadline deadline(
      std::chrono::milliseconds((owed + shape_.periodFrames) * 1000 / layout_.rate), clock_);
  while (owed > 0 && running_ && !deadline.Passed()) {
    changed_.wait_for(lock, clock_.RealTimeFor(kOwedPoll), [this] { return quit_; });
    if (quit_) return true;
    std::size_t waiting = 0;
    std::size_t got = 0;
    if (!ReadOnce_l(waiting, static_cast<std::size_t>(owed), &got)) return false;
    owed -= std::min<std::uint64_t>(owed, got);
  }
  return true;
}

// Begins the device afresh; false when the device is gone.
bool CaptureLoop::Begin() {
  if (!device_->Begin()) {
    sink_.DeviceLost();
    return false;
  }
  meter_.Restart();
  running_ = true;
  paused_ = false;
  skip_ = 0;
  return true;
}

// Rests, until input stops, for as long as the front keeps what comes meanwhile, up to what one
// read takes (a quarter of an ALSA device's buffer), and at least a period. A wake-up from idle
// costs about as much whether it reads 46 ms or 500 ms (through PulseAudio, resting only until
// the caller's two 4 KiB buffers were full took 1.45 times arecord's CPU, a long rest 1.14
// times): the buffers a long rest fills go back to the caller in one run, while its threads are
// warm. Stop and pause read what the device holds, so a long rest loses nothing there; a crash
// loses what the device held, at most a rest.
void CaptureLoop::Rest(std::unique_lock<std::mutex>& lock) {
  const std::size_t spare = Keeps() / layout_.blockAlign;
  const std::size_t most = buffer_.size() / layout_.blockAlign;
  const std::size_t frames = std::max(shape_.periodFrames, std::min(spare, most));
  changed_.wait_for(lock, RealTimeOf(frames), [this] { return quit_ || stopping_ || !started_; });
}

// Bytes the device may be read for now.
std::size_t CaptureLoop::Keeps() { return shape_.waitsForBuffers ? sink_.Room() : sink_.Spare(); }

// The notices of what was just delivered go to the caller from this thread, without its lock.
void CaptureLoop::HandOver(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  sink_.HandOver();
  lock.lock();
}

// The loop reads on a timer of its own, a few periods apart, rather than on a device's wake-ups:
// through a sound server an ALSA PCM's descriptors say ready many times a period, and ready too
// while its first frames have yet to come (snd_pcm_wait spins then).
void CaptureLoop::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!WaitForStart(lock)) {
      if (quit_) return;
      break;
    }
    if (!running_ && !Begin()) break;
    std::size_t waiting = 0;
    if (!ReadWhile_l(shape_.periodFrames, waiting)) break;
    HandOver(lock);
    if (running_) Rest(lock);
  }
  // The device is gone: wait, doing nothing, until the stream is closed.
  lost_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return quit_; });
}

// Reads until the device holds fewer than `leave` frames, or the front keeps no more; false when
// the device is gone.
bool CaptureLoop::ReadWhile_l(std::size_t leave, std::size_t& waiting) {
  do {
    if (!ReadOnce_l(waiting)) return false;
  } while (running_ && waiting > 0 && waiting >= leave);
  return true;
}

// Input broken off: the next round begins the device again. False when the device is gone.
bool CaptureLoop::Broken(CaptureDevice::Read read) {
  switch (read) {
    case CaptureDevice::Read::Ok:
      return true;
    case CaptureDevice::Read::Overran:
      if (!paused_) meter_.OnOverrun(device_->ClockFrames());
      running_ = false;
      return true;
    case CaptureDevice::Read::Suspended:
      running_ = false;
      return true;
    case CaptureDevice::Read::Lost:
      break;
  }
  sink_.DeviceLost();
  return false;
}

// Reads what the device holds, at most what the front keeps, and delivers it; `waiting` is what
// the device holds after it. False when the device is gone.
bool CaptureLoop::ReadOnce_l(std::size_t& waiting, std::size_t most, std::size_t* read) {
  waiting = 0;
  std::size_t frames = std::min(buffer_.size() / layout_.blockAlign, most);
  if (!paused_) frames = std::min(frames, Keeps() / layout_.blockAlign);
  std::size_t n = 0;
  // The front's backlog is full: the device holds the rest (asked for none, a device that holds
  // only so much drops its oldest).
  const CaptureDevice::Read result = device_->ReadFrames(buffer_.data(), frames, n, waiting);
  if (result != CaptureDevice::Read::Ok || frames == 0 || n == 0) {
    waiting = 0;
    return Broken(result);
  }
  if (read) *read = n;
  if (paused_) {  // dropped: nobody records meanwhile
    droppedInPause_ += n;
    waiting = 0;
    return true;
  }
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
  skip_ -= skipped;
  const std::size_t kept =
      skipped < n ? sink_.Deliver(buffer_.data() + skipped * layout_.blockAlign,
                                  (n - skipped) * layout_.blockAlign) /
                        layout_.blockAlign
                  : 0;
  // Frames still waiting in the device have arrived, just not been read yet. A device whose
  // buffer is nearly full may hold more behind it (a sound server after a stall): the loss is
  // judged once the reader has caught up.
  std::uint64_t clock = device_->ClockFrames();
  clock -= std::min<std::uint64_t>(clock, waiting);
  meter_.OnFrames(kept, clock, waiting + 2 * shape_.periodFrames < shape_.bufferFrames);
  return true;
}

}  // namespace audio
