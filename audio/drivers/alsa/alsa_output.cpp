#include "audio/drivers/alsa/alsa_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace audio::alsa {
namespace {

// A sound server may take this long (in 1/n of a second) to start playing what it was given,
// so the clock's count of what has been played allows for it.
constexpr unsigned kStartSlackPerSecond = 20;
// Closed while running, a stream still holds its end padding, and the sound server may hold the
// end of the sound itself (pipewire-pulse's sink latency, which its delay leaves out at times):
// a close at once drops both, and the last 50 ms of a sound go unheard. The close lets them play
// out first, as far as the clock since the last write allows, never longer than this (ms), so
// that a server whose delay never shrinks cannot hold the closing thread.
constexpr unsigned kCloseWaitLimitMs = 200;
// While the close waits, the device is asked this often (ms).
constexpr int kCloseWaitStepMs = 5;

}  // namespace

MMRESULT AlsaOutput::Open(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device,
                          unsigned periodsPerSecond, unsigned periods) {
  Pcm pcm;
  PcmGeometry g;
  PcmConfig config{SND_PCM_STREAM_PLAYBACK, layout, layout.rate / periodsPerSecond, periods};
  if (MMRESULT r = OpenPcm(config, false, pcm, g)) return r;
  device = std::make_unique<AlsaOutput>(config, std::move(pcm), g);
  return MMSYSERR_NOERROR;
}

AlsaOutput::AlsaOutput(const PcmConfig& config, Pcm pcm, const PcmGeometry& geometry)
    : config_(config),
      layout_(config.layout),
      shape_{geometry.periodFrames, "wave-out"},
      pcm_(std::move(pcm)),
      geometry_(geometry),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  WatchPcm();
  Preroll();
}

AlsaOutput::~AlsaOutput() {
  PlayOutBeforeClose();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// What a running stream was given since the last drop plays out before the close: until the
// clock says all of it has played, with a server's start slack; or the PCM stops; or, once the
// padding's own length has passed (a server's delay may leap down at the end), it says it holds
// nothing; at most kCloseWaitLimitMs. A dropped, resting or stopped stream closes at once.
void AlsaOutput::PlayOutBeforeClose() {
  if (!pcm_ || !soundSinceDrop_ || snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING) return;
  const std::uint64_t now = MonotonicFrames(layout_.rate);
  const std::uint64_t played = lastWriteAt_ + heldAtWrite_ + layout_.rate / kStartSlackPerSecond;
  const std::uint64_t until =
      std::min<std::uint64_t>(played, now + std::uint64_t{layout_.rate} * kCloseWaitLimitMs / 1000);
  const std::uint64_t delayBelieved = now + padFrames_;
  for (std::uint64_t t = now; t < until; t = MonotonicFrames(layout_.rate)) {
    if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING) return;
    if (t >= delayBelieved && ReportedDelay() == 0) return;
    poll(nullptr, 0, kCloseWaitStepMs);
  }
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

void AlsaOutput::Interrupt() {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void AlsaOutput::Drop() {
  soundSinceDrop_ = false;
  if (!pcm_) return;
  snd_pcm_drop(pcm_.get());
  Prepare();
}

// Empty for a while: closed, so that the sound server's client thread rests too.
void AlsaOutput::Rest() {
  pcm_.reset();
  soundSinceDrop_ = false;
  WatchPcm();
}

// Something to play after a rest: the PCM runs again, opened anew if it was closed.
bool AlsaOutput::Resume() {
  if (!pcm_) {
    Pcm pcm;
    PcmGeometry g;
    if (OpenPcm(config_, false, pcm, g) != MMSYSERR_NOERROR) return false;
    pcm_ = std::move(pcm);
    geometry_ = g;
    WatchPcm();
    sincePrepare_ = 0;
    padFrames_ = 0;
  } else if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
    return true;  // still playing out what it was given: the new sound follows it
  } else {
    Prepare();
  }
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

// What it holds, less the silence after the end. A running stream's delay is believed only as
// far as the clock allows since the last write: past its end, one server keeps reporting a
// delay that never shrinks (pipewire-pulse), another the quantum of silence it plays in its
// place (pipewire-alsa).
std::uint64_t AlsaOutput::Held() {
  if (!pcm_) return 0;
  snd_pcm_sframes_t delay = ReportedDelay();
  if (delay > 0 && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
    const std::uint64_t since = MonotonicFrames(layout_.rate) - lastWriteAt_;
    const std::uint64_t allowed = heldAtWrite_ + layout_.rate / kStartSlackPerSecond;
    delay = std::min<snd_pcm_sframes_t>(
        delay, static_cast<snd_pcm_sframes_t>(allowed > since ? allowed - since : 0));
  }
  delay -= std::min<snd_pcm_sframes_t>(delay, static_cast<snd_pcm_sframes_t>(padFrames_));
  return delay > 0 ? static_cast<std::uint64_t>(delay) : 0;
}

// Nothing new: a block begun but shorter than the start threshold must still play.
bool AlsaOutput::PlayOut() {
  if (!pcm_) return false;
  if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED &&
      snd_pcm_avail_update(pcm_.get()) < static_cast<snd_pcm_sframes_t>(geometry_.bufferFrames)) {
    snd_pcm_start(pcm_.get());
  }
  PadEnd();
  return Held() > 0;
}

// Sleeps until the device has room for a period, or Interrupt; false on a poll failure.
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

bool AlsaOutput::Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) {
  written = 0;
  for (;;) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), src, frames);
    if (n == -EAGAIN) return true;
    if (n == -EPIPE || n == -ESTRPIPE) {  // an underrun between blocks: start again
      Prepare();
      continue;
    }
    if (n < 0) {
      LogAlsaError("snd_pcm_writei", static_cast<int>(n));
      return false;
    }
    written = static_cast<std::size_t>(n);
    NoteWrite(static_cast<std::uint64_t>(n));
    padFrames_ = 0;
    soundSinceDrop_ = true;
    return true;
  }
}

}  // namespace audio::alsa
