#include "audio/drivers/alsa/alsa_driver.h"

#include "audio/drivers/alsa/alsa_input.h"
#include "audio/drivers/alsa/alsa_output.h"
#include "audio/drivers/alsa/fluid_midi.h"

namespace audio::alsa {
namespace {

const PcmSpec kCdSpec{PcmSpec::Sample::Int, 2, 44100, 16, 16, 4};
// Wave output moves 100 ms at a time: each period costs a round of calls into the sound server,
// and nothing waits on its latency (pause and reset drop what is queued at once). MIDI keeps
// 10 ms periods so that the synthesizer never renders far ahead of the stream's buffers.
constexpr unsigned kWavePeriodsPerSecond = 10;

MMRESULT Query(snd_pcm_stream_t stream, const PcmSpec& spec) {
  Pcm pcm;
  PcmGeometry g;
  return OpenPcm(PcmConfig{stream, spec, spec.rate / 100, 4}, true, pcm, g);
}

// alsa-lib's own messages repeat what our one line per failure says.
void QuietAlsaLib(const char*, int, const char*, int, const char*, ...) {}

class AlsaDriver final : public Driver {
 public:
  AlsaDriver() { snd_lib_error_set_handler(QuietAlsaLib); }

  // A device counts when it can be opened at all.
  UINT InputDeviceCount() override {
    return Query(SND_PCM_STREAM_CAPTURE, kCdSpec) == MMSYSERR_NOERROR ? 1 : 0;
  }
  UINT OutputDeviceCount() override {
    return Query(SND_PCM_STREAM_PLAYBACK, kCdSpec) == MMSYSERR_NOERROR ? 1 : 0;
  }
  MMRESULT QueryInput(const PcmSpec& spec) override {
    return Query(SND_PCM_STREAM_CAPTURE, spec);
  }
  MMRESULT OpenInput(const PcmSpec& spec, CaptureSink& sink,
                     std::unique_ptr<InputStream>& stream) override {
    return AlsaInput::Open(spec, sink, stream);
  }
  MMRESULT QueryOutput(const PcmSpec& spec) override {
    return Query(SND_PCM_STREAM_PLAYBACK, spec);
  }
  MMRESULT OpenOutput(const PcmSpec& spec, PlaybackSource& source,
                      std::unique_ptr<OutputStream>& stream) override {
    std::unique_ptr<AlsaOutput> output;
    if (MMRESULT r = AlsaOutput::Open(spec, source, output, "wave-out", kWavePeriodsPerSecond)) return r;
    stream = std::move(output);
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) override {
    return FluidMidi::Open(source, output);
  }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<AlsaDriver>(); }

}  // namespace audio::alsa
