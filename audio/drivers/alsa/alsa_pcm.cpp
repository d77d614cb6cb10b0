/*
 * Opens a PCM on a detached helper thread, so that the caller waits for the outcome no longer than
 * kOpenTimeout. OpenPcm starts the thread and OpenNow does the work on it: open, format, period
 * and buffer sizes, then the software parameters, which ALSA takes only once the hardware ones are
 * installed. PCM, sizes and result come back through a PendingOpen that both threads share. The
 * same steps, cut short after the format, answer a query.
 */
#include "audio/drivers/alsa/alsa_pcm.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace audio::alsa {
namespace {

constexpr auto kOpenTimeout = std::chrono::seconds(3);

// Goes by the container, not the valid bits: 24 means samples packed in three bytes, 6 bytes a
// stereo frame. Returns false with `f` unset for an integer width it does not list.
bool FormatFor(const PcmLayout& s, snd_pcm_format_t& f) {
  if (s.sample == PcmLayout::Sample::Float) {
    f = s.containerBits == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_FLOAT64_LE;
    return true;
  }
  switch (s.containerBits) {
    case 8: f = SND_PCM_FORMAT_U8; return true;
    case 16: f = SND_PCM_FORMAT_S16_LE; return true;
    case 24: f = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: f = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
  }
}

MMRESULT OpenError(int err) {
  switch (-err) {
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_NODRIVER;
  }
}

struct HwParamsDeleter {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsDeleter {
  void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

// The format part of the hardware parameters: what a query tests.
MMRESULT SetFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const PcmLayout& layout) {
  snd_pcm_format_t format;
  if (!FormatFor(layout, format)) return WAVERR_BADFORMAT;
  // Fills `hw` with all the device can do; each call below narrows that, so this one comes first.
  if (int err = snd_pcm_hw_params_any(pcm, hw); err < 0) {
    LogAlsaError("snd_pcm_hw_params_any", err);
    return MMSYSERR_ERROR;
  }
  // The last 0 asks for exactly this rate: a device that offers only a near one is refused as a
  // bad format.
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, layout.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, layout.rate, 0) < 0) {
    return WAVERR_BADFORMAT;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT SetGeometry(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const PcmConfig& c,
                     PcmGeometry& g) {
  // Wave output at 44100 Hz asks for periods of 11025 frames and a buffer of 4 * 11025 = 44100.
  snd_pcm_uframes_t period = c.periodFrames;
  snd_pcm_uframes_t buffer = c.periodFrames * c.periods;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  // Installs the choice and leaves the PCM prepared, so a new stream can be written to without a
  // prepare of its own.
  if (int err = snd_pcm_hw_params(pcm, hw); err < 0) {
    LogAlsaError("snd_pcm_hw_params", err);
    return WAVERR_BADFORMAT;
  }
  // The sizes granted may differ from those asked, so they are read back for the thresholds and
  // the callers' timing.
  snd_pcm_hw_params_get_period_size(hw, &g.periodFrames, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &g.bufferFrames);
  return MMSYSERR_NOERROR;
}

MMRESULT SetSoftware(snd_pcm_t* pcm, const PcmConfig& c, const PcmGeometry& g) {
  snd_pcm_sw_params_t* raw = nullptr;
  if (snd_pcm_sw_params_malloc(&raw) < 0) return MMSYSERR_NOMEM;
  std::unique_ptr<snd_pcm_sw_params_t, SwParamsDeleter> sw(raw);
  snd_pcm_sw_params_current(pcm, raw);
  // Poll reports the PCM ready once a whole period is free or captured.
  snd_pcm_sw_params_set_avail_min(pcm, raw, g.periodFrames);
  // Playback starts as soon as one period is there, so a short last block plays too.
  snd_pcm_uframes_t start = c.stream == SND_PCM_STREAM_PLAYBACK ? g.periodFrames : 1;
  snd_pcm_sw_params_set_start_threshold(pcm, raw, start);
  if (int err = snd_pcm_sw_params(pcm, raw); err < 0) {
    LogAlsaError("snd_pcm_sw_params", err);
    return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT OpenNow(const PcmConfig& c, bool queryOnly, Pcm& out, PcmGeometry& g) {
  snd_pcm_t* raw = nullptr;
  if (int err = snd_pcm_open(&raw, kDeviceName, c.stream, SND_PCM_NONBLOCK); err < 0) {
    LogAlsaError("snd_pcm_open", err);
    return OpenError(err);
  }
  // Owns the handle from here, so each early return below closes it; `out` is set only on full
  // success.
  Pcm pcm(raw);
  snd_pcm_hw_params_t* hwRaw = nullptr;
  if (snd_pcm_hw_params_malloc(&hwRaw) < 0) return MMSYSERR_NOMEM;
  std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter> hw(hwRaw);
  if (MMRESULT r = SetFormat(raw, hwRaw, c.layout)) return r;
  if (queryOnly) return MMSYSERR_NOERROR;
  if (MMRESULT r = SetGeometry(raw, hwRaw, c, g)) return r;
  if (MMRESULT r = SetSoftware(raw, c, g)) return r;
  out = std::move(pcm);
  return MMSYSERR_NOERROR;
}

// The open runs on a helper thread so that the caller can give up on it; a late open closes
// what it got.
struct PendingOpen {
  std::mutex mutex;  // guards every field
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  MMRESULT result = MMSYSERR_NODRIVER;
  Pcm pcm;
  PcmGeometry geometry;
};

}  // namespace

void LogAlsaError(const char* what, int err) {
  std::fprintf(stderr, "%s on %s: %s\n", what, kDeviceName, snd_strerror(err));
}

MMRESULT OpenPcm(const PcmConfig& config, bool queryOnly, Pcm& pcm, PcmGeometry& geometry) {
  // Shared, and `config` copied, because the thread may outlive this call.
  auto pending = std::make_shared<PendingOpen>();
  std::thread([pending, config, queryOnly] {
    Pcm p;
    PcmGeometry g;
    MMRESULT r = OpenNow(config, queryOnly, p, g);
    std::lock_guard lock(pending->mutex);
    // The lock, declared after `p`, is released first, so a slow close does not hold the mutex.
    if (pending->abandoned) return;  // p closes here
    pending->result = r;
    pending->pcm = std::move(p);
    pending->geometry = g;
    pending->done = true;
    pending->finished.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  // `done` and `abandoned` change only under the mutex, so exactly one side ends up with the PCM.
  if (!pending->finished.wait_for(lock, kOpenTimeout, [&] { return pending->done; })) {
    pending->abandoned = true;
    std::fprintf(stderr, "snd_pcm_open on %s: no answer, given up\n", kDeviceName);
    return MMSYSERR_NODRIVER;
  }
  pcm = std::move(pending->pcm);
  geometry = pending->geometry;
  return pending->result;
}

std::uint64_t MonotonicFrames(std::uint32_t rate) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // In 64 bits the product would overflow after about 4.8 days of clock time at 44100 Hz.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * rate / 1000000000u);
}

}  // namespace audio::alsa
