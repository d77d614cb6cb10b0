#include "audio/drivers/alsa/alsa_input.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace audio::alsa {
namespace {

constexpr snd_pcm_uframes_t PeriodFrames(unsigned rate) { return rate / 100; }
// The capture buffer holds a quarter second, so a reader that is late now and then loses
// nothing; the small period keeps the first frames and a stop prompt.
constexpr unsigned kCapturePeriods = 25;
constexpr int kWaitMs = 20;
// How long the device thread rests while every queued buffer is full and the consumer has not
// queued the next one yet.
constexpr auto kRoomWait = std::chrono::milliseconds(2);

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
      buffer_(geometry.bufferFrames * layout.blockAlign),
      // Through a sound server frames come in bursts of a few periods.
      meter_("wave-in on default", layout.rate, 4 * geometry.periodFrames + layout.rate / 20) {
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
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaInput::Stop() {
  std::lock_guard lock(mutex_);
  started_ = false;
  ++epoch_;
  return MMSYSERR_NOERROR;
}

void AlsaInput::Lost(const char* what, int err) {
  LogAlsaError(what, err);
  sink_.DeviceLost();
}

// Sleeps while input is stopped; false when the stream is going away.
bool AlsaInput::WaitForStart() {
  std::unique_lock lock(mutex_);
  if (!started_ && running_) {
    snd_pcm_drop(pcm_.get());
    running_ = false;
  }
  changed_.wait(lock, [this] { return quit_ || started_; });
  if (quit_) return false;
  if (running_ && runningEpoch_ != epoch_) {
    snd_pcm_drop(pcm_.get());  // stopped and started again meanwhile: not the paused time
    running_ = false;
  }
  runningEpoch_ = epoch_;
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
  return true;
}

void AlsaInput::Run() {
  for (;;) {
    if (!WaitForStart()) return;
    if (!running_ && !Begin()) break;
    int w = snd_pcm_wait(pcm_.get(), kWaitMs);
    std::unique_lock lock(mutex_);
    if (!started_ || runningEpoch_ != epoch_) continue;
    if (w < 0 && w != -EPIPE && w != -ESTRPIPE) {
      Lost("snd_pcm_wait", w);
      break;
    }
    if (!HasRoom_l()) {
      changed_.wait_for(lock, kRoomWait);
      continue;
    }
    if (!ReadOnce_l()) break;
  }
  // The device is gone: wait, doing nothing, until the stream is closed.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return quit_; });
}

// Through a sound server frames arrive in bursts larger than the two queued buffers: what no
// queued buffer can take stays in ALSA's buffer until the consumer queues the next one, which it
// does within moments. Only a consumer that queues nothing for half that buffer has its input
// read and dropped, as a device with no buffer does.
bool AlsaInput::HasRoom_l() {
  if (sink_.Room() > 0) return true;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
  return avail < 0 || static_cast<snd_pcm_uframes_t>(avail) >= geometry_.bufferFrames / 2;
}

// Reads what the device holds, at most what the queued buffers can take, and delivers it;
// false when the device is gone.
bool AlsaInput::ReadOnce_l() {
  snd_pcm_uframes_t frames = buffer_.size() / layout_.blockAlign;
  if (std::size_t room = sink_.Room() / layout_.blockAlign; room > 0)
    frames = std::min<snd_pcm_uframes_t>(frames, room);
  snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buffer_.data(), frames);
  if (n == -EAGAIN) return true;
  if (n == -EPIPE) {
    meter_.OnOverrun(MonotonicFrames(layout_.rate));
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
  sink_.Deliver(buffer_.data(), static_cast<std::size_t>(n) * layout_.blockAlign);
  // Frames still waiting in ALSA's buffer have arrived, just not been read yet.
  std::uint64_t clock = MonotonicFrames(layout_.rate);
  if (snd_pcm_sframes_t waiting = snd_pcm_avail_update(pcm_.get()); waiting > 0)
    clock -= std::min<std::uint64_t>(clock, static_cast<std::uint64_t>(waiting));
  meter_.OnFrames(static_cast<std::uint64_t>(n), clock);
  return true;
}

}  // namespace audio::alsa
