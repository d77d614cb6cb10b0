#include "audio/drivers/alsa/alsa_driver.h"

#include "audio/drivers/alsa/alsa_input.h"
#include "audio/drivers/alsa/alsa_output.h"
#include "audio/synth/synth.h"

namespace audio::alsa {
namespace {

const PcmLayout kCdLayout{PcmLayout::Sample::Int, 2, 44100, 16, 16, 4};
// Wave output moves 250 ms at a time, four periods queued: each period costs a round of calls
// into the sound server, and nothing waits on its latency (pause and reset drop what is queued
// at once). Fewer or longer periods would outrun the stream's 20 buffers, which hold 1.7 s of
// CD audio, and the device would wake for every buffer instead.
constexpr unsigned kWavePeriodsPerSecond = 4;
constexpr unsigned kWavePeriods = 4;

MMRESULT Query(snd_pcm_stream_t stream, const PcmLayout& layout) {
  Pcm pcm;
  PcmGeometry g;
  return OpenPcm(PcmConfig{stream, layout, layout.rate / 100, 4}, true, pcm, g);
}

// alsa-lib's own messages repeat what our one line per failure says.
void QuietAlsaLib(const char*, int, const char*, int, const char*, ...) {}

class AlsaDriver final : public Driver {
 public:
  AlsaDriver() { snd_lib_error_set_handler(QuietAlsaLib); }

  // A device counts when it can be opened at all.
  UINT InputDeviceCount() override {
    return Query(SND_PCM_STREAM_CAPTURE, kCdLayout) == MMSYSERR_NOERROR ? 1 : 0;
  }
  UINT OutputDeviceCount() override {
    return Query(SND_PCM_STREAM_PLAYBACK, kCdLayout) == MMSYSERR_NOERROR ? 1 : 0;
  }
  MMRESULT QueryInput(const PcmLayout& layout) override {
    return Query(SND_PCM_STREAM_CAPTURE, layout);
  }
  MMRESULT OpenInput(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) override {
    return AlsaInput::Open(layout, device);
  }
  MMRESULT QueryOutput(const PcmLayout& layout) override {
    return Query(SND_PCM_STREAM_PLAYBACK, layout);
  }
  MMRESULT OpenOutput(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device) override {
    return AlsaOutput::Open(layout, device, kWavePeriodsPerSecond, kWavePeriods);
  }
  MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) override {
    return synth::OpenMidi(*this, source, output);
  }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<AlsaDriver>(); }

}  // namespace audio::alsa
