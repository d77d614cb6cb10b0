#include "audio/drivers/alsa/alsa_output.h"

#include <pthread.h>

#include <cstring>

namespace audio::alsa {
namespace {

constexpr unsigned kPlaybackPeriods = 4;
constexpr auto kIdleWait = std::chrono::milliseconds(250);
constexpr auto kDrainWait = std::chrono::milliseconds(10);
constexpr int kWriteWaitMs = 50;

}  // namespace

MMRESULT AlsaOutput::Open(const PcmLayout& layout, PlaybackSource& source,
                          std::unique_ptr<AlsaOutput>& stream, const char* threadName,
                          unsigned periodsPerSecond) {
  Pcm pcm;
  PcmGeometry g;
  PcmConfig config{SND_PCM_STREAM_PLAYBACK, layout, layout.rate / periodsPerSecond, kPlaybackPeriods};
  if (MMRESULT r = OpenPcm(config, false, pcm, g)) return r;
  stream = std::make_unique<AlsaOutput>(layout, source, std::move(pcm), g, threadName);
  return MMSYSERR_NOERROR;
}

AlsaOutput::AlsaOutput(const PcmLayout& layout, PlaybackSource& source, Pcm pcm,
                       const PcmGeometry& geometry, const char* threadName)
    : layout_(layout),
      source_(source),
      pcm_(std::move(pcm)),
      geometry_(geometry),
      buffer_(geometry.periodFrames * layout.blockAlign) {
  thread_ = std::thread([this, threadName] {
    pthread_setname_np(pthread_self(), threadName);
    Run();
  });
}

AlsaOutput::~AlsaOutput() {
  quit_ = true;
  source_.Wake();
  thread_.join();
}

void AlsaOutput::Flush() {
  flush_ = true;
  source_.Wake();
}

void AlsaOutput::DropPending() {
  snd_pcm_drop(pcm_.get());
  snd_pcm_prepare(pcm_.get());
  written_ = pulled_;  // what was pulled and not written is dropped: count it as played
  carry_ = 0;
}

// Tells the source how much of what it gave has left the device; true while some has not.
bool AlsaOutput::ReportPlayed() {
  snd_pcm_sframes_t delay = 0;
  snd_pcm_state_t state = snd_pcm_state(pcm_.get());
  if (state == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm_.get(), &delay) < 0) delay = 0;
  if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED) delay = 0;
  if (state == SND_PCM_STATE_PREPARED) {
    delay = static_cast<snd_pcm_sframes_t>(geometry_.bufferFrames) -
            snd_pcm_avail_update(pcm_.get());
  }
  std::uint64_t held = delay > 0 ? static_cast<std::uint64_t>(delay) * layout_.blockAlign : 0;
  source_.Played(held < written_ ? written_ - held : 0);
  return held > 0;
}

// Writes `frames` from the start of buffer_; false when the device is gone.
bool AlsaOutput::WriteAll(std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && !quit_ && !flush_) {
    snd_pcm_sframes_t n =
        snd_pcm_writei(pcm_.get(), buffer_.data() + done * layout_.blockAlign, frames - done);
    if (n == -EAGAIN) {
      ReportPlayed();
      snd_pcm_wait(pcm_.get(), kWriteWaitMs);
      continue;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {  // an underrun between blocks: start again
      snd_pcm_prepare(pcm_.get());
      continue;
    }
    if (n < 0) {
      LogAlsaError("snd_pcm_writei", static_cast<int>(n));
      return false;
    }
    done += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n) * layout_.blockAlign;
  }
  return true;
}

void AlsaOutput::Run() {
  while (!quit_) {
    if (flush_.exchange(false)) DropPending();
    std::size_t got = source_.Pull(buffer_.data() + carry_, buffer_.size() - carry_);
    if (got == 0) {
      // Nothing new: a block begun but shorter than the start threshold must still play.
      if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED &&
          snd_pcm_avail_update(pcm_.get()) < static_cast<snd_pcm_sframes_t>(geometry_.bufferFrames)) {
        snd_pcm_start(pcm_.get());
      }
      bool draining = ReportPlayed();
      source_.WaitForData(draining ? kDrainWait : kIdleWait);
      continue;
    }
    pulled_ += got;
    std::size_t bytes = carry_ + got;
    std::size_t frames = bytes / layout_.blockAlign;
    if (!WriteAll(frames)) {
      source_.DeviceLost();
      break;
    }
    if (flush_ || quit_) continue;
    carry_ = bytes - frames * layout_.blockAlign;
    std::memmove(buffer_.data(), buffer_.data() + frames * layout_.blockAlign, carry_);
    ReportPlayed();
  }
}

}  // namespace audio::alsa
