#include "audio/drivers/winmm/winmm_driver.h"

namespace audio::winmm {
namespace {

// Not connected to winmm yet: no device of any kind.
class WinmmDriver final : public Driver {
 public:
  UINT InputDeviceCount() override { return 0; }
  UINT OutputDeviceCount() override { return 0; }
  MMRESULT QueryInput(const PcmLayout&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenInput(const PcmLayout&, CaptureSink&, std::unique_ptr<InputStream>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT QueryOutput(const PcmLayout&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenOutput(const PcmLayout&, PlaybackSource&, std::unique_ptr<OutputStream>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT OpenMidi(MidiSource&, std::unique_ptr<MidiOutput>&) override { return MIDIERR_NODEVICE; }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<WinmmDriver>(); }

}  // namespace audio::winmm
