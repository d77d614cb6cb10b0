#include "audio/drivers/alsa/alsa_input.h"

#include <algorithm>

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

CaptureDevice::Shape ShapeOf(const PcmLayout& layout, const PcmGeometry& g) {
  CaptureDevice::Shape s;
  s.periodFrames = g.periodFrames;
  // A read takes a quarter of the buffer: the loop rests that long while the front keeps up.
  s.readFrames = std::max<std::size_t>(g.bufferFrames / 4, g.periodFrames);
  s.bufferFrames = g.bufferFrames;
  s.runsThroughStops = true;
  s.name = "wave-in on default";
  // Through a sound server frames come a period or so at a time, and after a stall what it
  // held comes over the next moments.
  s.lossTolerance = 2 * g.periodFrames + layout.rate / 20;
  s.lossSettle = 2 * std::uint64_t{layout.rate};
  return s;
}

}  // namespace

MMRESULT AlsaInput::Open(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) {
  Pcm pcm;
  PcmGeometry g;
  PcmConfig config{SND_PCM_STREAM_CAPTURE, layout, PeriodFrames(layout.rate), kCapturePeriods};
  if (MMRESULT r = OpenPcm(config, false, pcm, g)) return r;
  device = std::make_unique<AlsaInput>(layout, std::move(pcm), g);
  return MMSYSERR_NOERROR;
}

AlsaInput::AlsaInput(const PcmLayout& layout, Pcm pcm, const PcmGeometry& geometry)
    : layout_(layout), pcm_(std::move(pcm)), shape_(ShapeOf(layout, geometry)) {}

bool AlsaInput::Begin() {
  if (int err = snd_pcm_prepare(pcm_.get()); err < 0) {
    LogAlsaError("snd_pcm_prepare", err);
    return false;
  }
  if (int err = snd_pcm_start(pcm_.get()); err < 0) {
    LogAlsaError("snd_pcm_start", err);
    return false;
  }
  return true;
}

CaptureDevice::Read AlsaInput::ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                                          std::size_t& waiting) {
  got = 0;
  waiting = 0;
  if (frames == 0) return Read::Ok;  // the front keeps nothing now: the PCM holds it
  snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), dst, frames);
  if (n == -EAGAIN) return Read::Ok;
  if (n == -EPIPE) return Read::Overran;
  if (n == -ESTRPIPE) return Read::Suspended;  // the next round prepares the PCM again
  if (n < 0) {
    LogAlsaError("snd_pcm_readi", static_cast<int>(n));
    return Read::Lost;
  }
  got = static_cast<std::size_t>(n);
  if (snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get()); avail > 0)
    waiting = static_cast<std::size_t>(avail);
  return Read::Ok;
}

// A sound server hands frames over a fragment at a time: what it captured but has yet to hand
// over is in the PCM's delay.
std::uint64_t AlsaInput::InTransit() {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay <= 0) return 0;
  return static_cast<std::uint64_t>(delay);
}

std::uint64_t AlsaInput::ClockFrames() { return MonotonicFrames(layout_.rate); }

}  // namespace audio::alsa
