#include "audio/drivers/alsa/alsa_output.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace audio::alsa {
namespace {

constexpr auto kDrainWait = std::chrono::milliseconds(10);
// Stopped this long with nothing to play, the PCM closes.
constexpr auto kCloseAfter = std::chrono::seconds(1);
// Resting, only the source or a reset wakes the thread; the wait needs some bound to be a wait.
constexpr auto kRestWait = std::chrono::hours(1);
// A sound server may take this long (in 1/n of a second) to start playing what it was given,
// so the clock's count of what has been played allows for it.
constexpr unsigned kStartSlackPerSecond = 20;

}  // namespace

MMRESULT AlsaOutput::Open(const PcmLayout& layout, PlaybackSource& source,
                          std::unique_ptr<AlsaOutput>& stream, const char* threadName,
                          unsigned periodsPerSecond, unsigned periods, bool reportsPlayed) {
  Pcm pcm;
  PcmGeometry g;
  PcmConfig config{SND_PCM_STREAM_PLAYBACK, layout, layout.rate / periodsPerSecond, periods};
  if (MMRESULT r = OpenPcm(config, false, pcm, g)) return r;
  stream = std::make_unique<AlsaOutput>(config, source, std::move(pcm), g, threadName,
                                        reportsPlayed);
  return MMSYSERR_NOERROR;
}

AlsaOutput::AlsaOutput(const PcmConfig& config, PlaybackSource& source, Pcm pcm,
                       const PcmGeometry& geometry, const char* threadName, bool reportsPlayed)
    : config_(config),
      layout_(config.layout),
      source_(source),
      reportsPlayed_(reportsPlayed),
      pcm_(std::move(pcm)),
      geometry_(geometry),
      buffer_(geometry.periodFrames * config.layout.blockAlign),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  WatchPcm();
  thread_ = std::thread([this, threadName] {
    pthread_setname_np(pthread_self(), threadName);
    Run();
    {
      std::lock_guard lock(flushMutex_);
      running_ = false;
    }
    flushed_.notify_all();
  });
}

AlsaOutput::~AlsaOutput() {
  quit_ = true;
  WakeThread();
  source_.Wake();
  thread_.join();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// The descriptors to poll: the PCM's, if open, then the wake-up.
void AlsaOutput::WatchPcm() {
  fds_.clear();
  const int count = pcm_ ? snd_pcm_poll_descriptors_count(pcm_.get()) : 0;
  if (count > 0) {
    fds_.resize(static_cast<std::size_t>(count));
    snd_pcm_poll_descriptors(pcm_.get(), fds_.data(), static_cast<unsigned>(count));
  }
  fds_.push_back({wakeFd_, POLLIN, 0});
}

void AlsaOutput::WakeThread() {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void AlsaOutput::Flush() {
  unsigned ticket;
  {
    std::lock_guard lock(flushMutex_);
    if (!running_) return;
    ticket = ++flushesAsked_;
  }
  WakeThread();
  source_.Wake();
  std::unique_lock lock(flushMutex_);
  flushed_.wait_for(lock, kFlushLimit, [&] { return flushesDone_ >= ticket || !running_; });
}

void AlsaOutput::Drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(flushMutex_);
  flushed_.wait_for(lock, limit, [&] { return resting_ || !running_; });
}

// Resting, the device has played everything it was given, which Drain waits for.
void AlsaOutput::SetIdle(Idle idle) {
  idle_ = idle;
  {
    std::lock_guard lock(flushMutex_);
    resting_ = idle != Idle::No;
  }
  if (idle != Idle::No) flushed_.notify_all();
}

// A reset asked for: what the device holds and what was pulled before it goes, counted as
// played; the device thread's next pull is the first after the reset.
void AlsaOutput::HandleFlush() {
  unsigned asked;
  {
    std::lock_guard lock(flushMutex_);
    asked = flushesAsked_;
    if (asked == flushesDone_) return;
  }
  if (pcm_) {
    snd_pcm_drop(pcm_.get());
    Prepare();
    SetIdle(Idle::No);
  }
  written_ = pulled_;
  carry_ = 0;
  {
    std::lock_guard lock(flushMutex_);
    flushesDone_ = asked;
  }
  flushed_.notify_all();
}

// Something to play after a rest: the PCM runs again, opened anew if it was closed.
bool AlsaOutput::Resume() {
  if (idle_ == Idle::Closed) {
    Pcm pcm;
    PcmGeometry g;
    if (OpenPcm(config_, false, pcm, g) != MMSYSERR_NOERROR) return false;
    pcm_ = std::move(pcm);
    geometry_ = g;
    WatchPcm();
    sincePrepare_ = 0;
    padFrames_ = 0;
  } else if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
    // Still playing out what it was given: the new sound follows it.
    SetIdle(Idle::No);
    return true;
  } else {
    Prepare();
  }
  SetIdle(Idle::No);
  Preroll();
  return true;
}

void AlsaOutput::Prepare() {
  snd_pcm_prepare(pcm_.get());
  sincePrepare_ = 0;
  padFrames_ = 0;
}

// A stream that starts cold loses its first milliseconds at the sound server (the first note
// of a MIDI file heard 9 ms short): 20 ms of silence go first, so that none of the sound does.
void AlsaOutput::Preroll() { WriteSilence(layout_.rate / 50); }

// Through pipewire-pulse a stream that runs dry never plays the last part of a 2048-frame block
// (a 0.16 s sound was heard for 0.09 s): once less than 50 ms of it is left to play, with
// nothing more to come, 50 ms of silence follow it, so that the whole of it plays. Not sooner,
// so that a source late for a moment hears no silence inside its sound. They are not counted
// as held.
void AlsaOutput::PadEnd() {
  const snd_pcm_uframes_t frames = layout_.rate / 20;
  if (padFrames_ >= frames || snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING ||
      ReportedDelay() >= static_cast<snd_pcm_sframes_t>(frames + padFrames_))
    return;
  padFrames_ += WriteSilence(frames - padFrames_);  // the rest at the next round, if no room
}

// Returns the frames written.
snd_pcm_uframes_t AlsaOutput::WriteSilence(snd_pcm_uframes_t frames) {
  const std::vector<std::uint8_t> silence(frames * layout_.blockAlign,
                                          layout_.containerBits == 8 ? 0x80 : 0);
  const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), silence.data(), frames);
  if (n <= 0) return 0;
  NoteWrite(static_cast<std::uint64_t>(n));
  return static_cast<snd_pcm_uframes_t>(n);
}

// The frames the device says it holds, not yet played.
snd_pcm_sframes_t AlsaOutput::ReportedDelay() {
  snd_pcm_sframes_t delay = 0;
  snd_pcm_state_t state = snd_pcm_state(pcm_.get());
  if (state == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm_.get(), &delay) < 0) delay = 0;
  if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED) delay = 0;
  if (state == SND_PCM_STATE_PREPARED) {
    delay = static_cast<snd_pcm_sframes_t>(geometry_.bufferFrames) -
            snd_pcm_avail_update(pcm_.get());
  }
  return std::max<snd_pcm_sframes_t>(delay, 0);
}

// After a write: what the device then held, at most what it was given, is what the clock
// counts down from.
void AlsaOutput::NoteWrite(std::uint64_t frames) {
  sincePrepare_ += frames;
  heldAtWrite_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(ReportedDelay()), sincePrepare_);
  lastWriteAt_ = MonotonicFrames(layout_.rate);
}

// Tells the source how much of what it gave has left the device; true while some has not.
// A running stream's delay is believed only as far as the clock allows since the last write:
// past its end, one server keeps reporting a delay that never shrinks (pipewire-pulse), another
// the quantum of silence it plays in its place (pipewire-alsa).
bool AlsaOutput::ReportPlayed() {
  snd_pcm_sframes_t delay = ReportedDelay();
  if (delay > 0 && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
    const std::uint64_t since = MonotonicFrames(layout_.rate) - lastWriteAt_;
    const std::uint64_t allowed = heldAtWrite_ + layout_.rate / kStartSlackPerSecond;
    delay = std::min<snd_pcm_sframes_t>(
        delay, static_cast<snd_pcm_sframes_t>(allowed > since ? allowed - since : 0));
  }
  delay -= std::min<snd_pcm_sframes_t>(delay, static_cast<snd_pcm_sframes_t>(padFrames_));
  std::uint64_t held = delay > 0 ? static_cast<std::uint64_t>(delay) * layout_.blockAlign : 0;
  if (reportsPlayed_) source_.Played(held < written_ ? written_ - held : 0);
  return held > 0;
}

// Sleeps until the device has room for a period, a reset or a close; false on a poll failure.
bool AlsaOutput::WaitForRoom() {
  const int timeoutMs = static_cast<int>(2000 * geometry_.periodFrames / layout_.rate) + 1;
  const unsigned pcmFds = static_cast<unsigned>(fds_.size() - 1);
  for (;;) {
    int n = poll(fds_.data(), fds_.size(), timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogAlsaError("poll", -errno);
      return false;
    }
    if (fds_.back().revents & POLLIN) {
      std::uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
      return true;  // the caller looks at what woke it
    }
    if (n == 0) return true;  // no word from the device: try the write again
    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(), pcmFds, &revents) < 0 ||
        (revents & (POLLOUT | POLLERR)))
      return true;
  }
}

bool AlsaOutput::FlushAsked() {
  std::lock_guard lock(flushMutex_);
  return flushesAsked_ != flushesDone_;
}

// Writes `frames` from the start of buffer_; false when the device is gone.
bool AlsaOutput::WriteAll(std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && !quit_) {
    snd_pcm_sframes_t n =
        snd_pcm_writei(pcm_.get(), buffer_.data() + done * layout_.blockAlign, frames - done);
    if (n == -EAGAIN) {
      if (!WaitForRoom()) return false;
      if (FlushAsked()) return true;
      // Without a listener the device's delay is not worth its round into the sound server.
      if (reportsPlayed_) ReportPlayed();
      continue;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {  // an underrun between blocks: start again
      Prepare();
      continue;
    }
    if (n < 0) {
      LogAlsaError("snd_pcm_writei", static_cast<int>(n));
      return false;
    }
    done += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n) * layout_.blockAlign;
    NoteWrite(static_cast<std::uint64_t>(n));
    padFrames_ = 0;
  }
  return true;
}

void AlsaOutput::Run() {
  Preroll();
  while (!quit_) {
    HandleFlush();
    std::size_t got = source_.Pull(buffer_.data() + carry_, buffer_.size() - carry_);
    if (got == 0) {
      switch (idle_) {
        case Idle::No:
          // Nothing new: a block begun but shorter than the start threshold must still play.
          if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED &&
              snd_pcm_avail_update(pcm_.get()) < static_cast<snd_pcm_sframes_t>(geometry_.bufferFrames)) {
            snd_pcm_start(pcm_.get());
          }
          PadEnd();
          if (ReportPlayed()) {
            source_.WaitForData(kDrainWait);
            break;
          }
          // Not dropped: what the clock counted as played early, the device still plays out.
          SetIdle(Idle::Stopped);
          source_.WaitForData(kCloseAfter);
          break;
        case Idle::Stopped:
          pcm_.reset();
          WatchPcm();
          SetIdle(Idle::Closed);
          [[fallthrough]];
        case Idle::Closed:
          source_.WaitForData(kRestWait);
          break;
      }
      continue;
    }
    if (idle_ != Idle::No && !Resume()) {
      source_.DeviceLost();
      break;
    }
    pulled_ += got;
    std::size_t bytes = carry_ + got;
    std::size_t frames = bytes / layout_.blockAlign;
    if (!WriteAll(frames)) {
      source_.DeviceLost();
      break;
    }
    if (quit_ || FlushAsked()) continue;
    carry_ = bytes - frames * layout_.blockAlign;
    std::memmove(buffer_.data(), buffer_.data() + frames * layout_.blockAlign, carry_);
  }
}

}  // namespace audio::alsa
