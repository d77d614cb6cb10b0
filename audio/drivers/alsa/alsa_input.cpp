#include "audio/drivers/alsa/alsa_input.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace audio::alsa {
namespace {

// The period asked of the device: through a sound server, the size of the fragments it hands
// over. Pause and stop wait for the fragment under way, so a long one would make them wait.
constexpr unsigned kCapturePeriodsPerSecond = 20;
constexpr snd_pcm_uframes_t PeriodFrames(unsigned rate) {
  return std::max(1u, rate / kCapturePeriodsPerSecond);
}
// Two seconds in the device, so that a reader held up for a moment loses nothing even where no
// sound server buffers for it.
constexpr unsigned kCapturePeriods = 40;
// How often a stop looks for the frames the sound server still owes it.
constexpr auto kOwedPoll = std::chrono::milliseconds(5);

}  // namespace

MMRESULT AlsaInput::Open(const PcmLayout& layout, CaptureSink& sink,
                         std::unique_ptr<InputStream>& stream) {
  Pcm pcm;
  PcmGeometry g;
  PcmConfig config{SND_PCM_STREAM_CAPTURE, layout, PeriodFrames(layout.rate), kCapturePeriods};
  if (MMRESULT r = OpenPcm(config, false, pcm, g)) return r;
  stream = std::make_unique<AlsaInput>(layout, sink, std::move(pcm), g);
  return MMSYSERR_NOERROR;
}

AlsaInput::AlsaInput(const PcmLayout& layout, CaptureSink& sink, Pcm pcm,
                     const PcmGeometry& geometry)
    : layout_(layout),
      sink_(sink),
      pcm_(std::move(pcm)),
      geometry_(geometry),
      buffer_(std::max<snd_pcm_uframes_t>(geometry.bufferFrames / 4, geometry.periodFrames) *
              layout.blockAlign),
      // Through a sound server frames come a period or so at a time, and after a stall what it
      // held comes over the next moments.
      meter_("wave-in on default", layout.rate, 2 * geometry.periodFrames + layout.rate / 20,
             2 * layout.rate) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "wave-in");
    Run();
  });
}

AlsaInput::~AlsaInput() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

MMRESULT AlsaInput::Start() {
  std::lock_guard lock(mutex_);
  started_ = true;
  startAt_ = MonotonicFrames(layout_.rate);
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaInput::Stop() {
  std::unique_lock lock(mutex_);
  if (!started_) return MMSYSERR_NOERROR;
  started_ = false;
  stopping_ = true;
  stopAt_ = MonotonicFrames(layout_.rate);
  changed_.notify_all();
  changed_.wait(lock, [this] { return !stopping_ || lost_; });
  return MMSYSERR_NOERROR;
}

void AlsaInput::Lost(const char* what, int err) {
  LogAlsaError(what, err);
  sink_.DeviceLost();
}

// Sleeps while input is stopped, draining the PCM when a stop asks for it and then reading
// and dropping what it captures; false when the stream is going away or the device is gone.
bool AlsaInput::WaitForStart(std::unique_lock<std::mutex>& lock) {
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
    const auto rest = std::chrono::milliseconds(buffer_.size() / layout_.blockAlign * 1000 / layout_.rate);
    if (changed_.wait_for(lock, rest, [this] { return quit_ || stopping_ || started_; })) continue;
    snd_pcm_uframes_t waiting = 0;
    if (!ReadWhile_l(1, waiting)) return false;
  }
}

// What the device holds goes to the front: a stop or pause ends the recording where it was
// asked to, not a period earlier. The PCM keeps running, and what it captures until the next
// start is dropped: a new stream would begin late (through pipewire-pulse 25-32 ms lost at
// each continue), while a running one continues from the very frame of the start.
// False when the device is gone.
bool AlsaInput::Drain_l(std::unique_lock<std::mutex>& lock) {
  if (!running_) return true;
  snd_pcm_uframes_t waiting = 0;
  if (!ReadWhile_l(1, waiting)) return false;
  if (!ReadOwed_l(lock)) return false;
  paused_ = true;
  droppedInPause_ = 0;
  meter_.Restart();  // a loss not yet settled is reported now
  return true;
}

// Input starts again on a running PCM: the frames captured between the stop and the start,
// by the clock, less those already dropped, are dropped as they come. The clock, not the
// delay: through pipewire-pulse a capture stream's delay after a pause counts 20-40 ms more
// than it holds.
void AlsaInput::Continue() {
  paused_ = false;
  const std::uint64_t pause = startAt_ > stopAt_ ? startAt_ - stopAt_ : 0;
  skip_ = pause > droppedInPause_ ? pause - droppedInPause_ : 0;
  meter_.Restart();
}

// A sound server hands frames over a fragment at a time (pipewire-pulse a period): what it had
// captured by the stop but not yet handed over is in the device's delay, less what came after
// the stop. Those frames are waited for, a fragment's time and a little more at most, so that
// the recording ends at the stop and not at the last whole fragment before it.
bool AlsaInput::ReadOwed_l(std::unique_lock<std::mutex>& lock) {
  snd_pcm_sframes_t delay = 0;
  if (!running_ || snd_pcm_delay(pcm_.get(), &delay) < 0 || delay <= 0) return true;
  const std::uint64_t now = MonotonicFrames(layout_.rate);
  const std::uint64_t since = now - std::min(now, stopAt_);
  std::uint64_t owed = static_cast<std::uint64_t>(delay) > since ? delay - since : 0;
  owed = std::min<std::uint64_t>(owed, geometry_.periodFrames * 2);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds((owed + geometry_.periodFrames) * 1000 / layout_.rate);
  while (owed > 0 && running_ && std::chrono::steady_clock::now() < deadline) {
    changed_.wait_for(lock, kOwedPoll, [this] { return quit_; });
    if (quit_) return true;
    snd_pcm_uframes_t waiting = 0;
    std::size_t got = 0;
    if (!ReadOnce_l(waiting, static_cast<snd_pcm_uframes_t>(owed), &got)) return false;
    owed -= std::min<std::uint64_t>(owed, got);
  }
  return true;
}

// Starts the PCM afresh; false when the device is gone.
bool AlsaInput::Begin() {
  if (int err = snd_pcm_prepare(pcm_.get()); err < 0) {
    Lost("snd_pcm_prepare", err);
    return false;
  }
  if (int err = snd_pcm_start(pcm_.get()); err < 0) {
    Lost("snd_pcm_start", err);
    return false;
  }
  meter_.Restart();
  running_ = true;
  paused_ = false;
  skip_ = 0;
  return true;
}

// Rests, until input stops, for as long as the front keeps what comes meanwhile, up to a quarter
// of the device's buffer (what one read takes), and at least a period. A wake-up from idle costs
// about as much whether it reads 46 ms or 500 ms (through PulseAudio, resting only until the
// caller's two 4 KiB buffers were full took 1.45 times arecord's CPU, a long rest 1.14 times):
// the buffers a long rest fills go back to the caller in one run, while its threads are warm.
// Stop and pause read what the device holds, so a long rest loses nothing there; a crash loses
// what the device held, at most a rest.
void AlsaInput::Rest(std::unique_lock<std::mutex>& lock) {
  const snd_pcm_uframes_t spare = sink_.Spare() / layout_.blockAlign;
  const snd_pcm_uframes_t most = buffer_.size() / layout_.blockAlign;
  const snd_pcm_uframes_t frames = std::max(geometry_.periodFrames, std::min(spare, most));
  const auto wait = std::chrono::milliseconds(frames * 1000 / layout_.rate);
  changed_.wait_for(lock, wait, [this] { return quit_ || stopping_ || !started_; });
}

// The notices of what was just delivered go to the caller from this thread, without its lock.
void AlsaInput::HandOver(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  sink_.HandOver();
  lock.lock();
}

// The device thread reads on a timer of its own, a few periods apart, rather than on the PCM's
// descriptors: through a sound server they say ready many times a period, and ready too while
// its first frames have yet to come (snd_pcm_wait spins then).
void AlsaInput::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!WaitForStart(lock)) {
      if (quit_) return;
      break;
    }
    if (!running_ && !Begin()) break;
    snd_pcm_uframes_t waiting = 0;
    if (!ReadWhile_l(geometry_.periodFrames, waiting)) break;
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
bool AlsaInput::ReadWhile_l(snd_pcm_uframes_t leave, snd_pcm_uframes_t& waiting) {
  do {
    if (!ReadOnce_l(waiting)) return false;
  } while (running_ && waiting > 0 && waiting >= leave);
  return true;
}

// Reads what the device holds, at most what the front keeps, and delivers it; `waiting` is what
// the device holds after it. False when the device is gone.
bool AlsaInput::ReadOnce_l(snd_pcm_uframes_t& waiting, snd_pcm_uframes_t most,
                           std::size_t* read) {
  waiting = 0;
  snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(buffer_.size() / layout_.blockAlign, most);
  if (!paused_) frames = std::min<snd_pcm_uframes_t>(frames, sink_.Spare() / layout_.blockAlign);
  if (frames == 0) return true;  // the front's backlog is full: the device holds the rest
  snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buffer_.data(), frames);
  if (n == -EAGAIN) return true;
  if (n == -EPIPE) {
    if (!paused_) meter_.OnOverrun(MonotonicFrames(layout_.rate));
    running_ = false;
    return true;
  }
  if (n == -ESTRPIPE) {
    running_ = false;  // suspended: the next round prepares the PCM again
    return true;
  }
  if (n < 0) {
    Lost("snd_pcm_readi", static_cast<int>(n));
    return false;
  }
  if (read) *read = static_cast<std::size_t>(n);
  if (paused_) {  // dropped: nobody records meanwhile
    droppedInPause_ += static_cast<std::uint64_t>(n);
    return true;
  }
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
  skip_ -= skipped;
  const std::size_t kept =
      skipped < static_cast<std::size_t>(n)
          ? sink_.Deliver(buffer_.data() + skipped * layout_.blockAlign,
                          (static_cast<std::size_t>(n) - skipped) * layout_.blockAlign) /
                layout_.blockAlign
          : 0;
  // Frames still waiting in the device have arrived, just not been read yet. A device whose
  // buffer is nearly full may hold more behind it (a sound server after a stall): the loss is
  // judged once the reader has caught up.
  std::uint64_t clock = MonotonicFrames(layout_.rate);
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
  if (avail > 0) {
    waiting = static_cast<snd_pcm_uframes_t>(avail);
    clock -= std::min<std::uint64_t>(clock, waiting);
  }
  meter_.OnFrames(kept, clock, waiting + 2 * geometry_.periodFrames < geometry_.bufferFrames);
  return true;
}

}  // namespace audio::alsa
