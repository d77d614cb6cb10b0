#include "audio/drivers/alsa/alsa_driver.h"

namespace audio::alsa {
namespace {

// Placeholder until the ALSA streams are in: every open fails cleanly.
class AlsaDriver final : public Driver {
 public:
  UINT InputDeviceCount() override { return 0; }
  UINT OutputDeviceCount() override { return 0; }
  MMRESULT QueryInput(const PcmSpec&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenInput(const PcmSpec&, CaptureSink&, std::unique_ptr<InputStream>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT QueryOutput(const PcmSpec&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenOutput(const PcmSpec&, PlaybackSource&, std::unique_ptr<OutputStream>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT OpenMidi(MidiSource&, std::unique_ptr<MidiOutput>&) override {
    return MIDIERR_NODEVICE;
  }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<AlsaDriver>(); }

}  // namespace audio::alsa
