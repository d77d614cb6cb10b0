/*
 * Puts the driver interface and the test controls in front of one shared VirtualState. The driver
 * checks a format and builds the device objects; those then read their clock, faults and limits
 * from the state and log to it what they play or deliver. The free functions at the end change or
 * read that same state, which is how a test steers devices it has no pointer to.
 */
#include "audio/drivers/virtual/virtual_driver.h"


#include "audio/drivers/virtual/virtual_output.h"
#include "audio/drivers/virtual/virtual_input.h"
#include "audio/drivers/virtual/virtual_state.h"
#include "audio/drivers/virtual/virtual_streams.h"

namespace audio::virt {
namespace {

VirtualState& State() { return VirtualState::Get(); }

// A sound server's limit (PulseAudio's 8 x 48 kHz). Beyond it the device's two periods of
// buffering alone would take hundreds of megabytes.
constexpr unsigned kMaxRate = 384000;

// MMSYSERR_NOERROR is zero, so the callers' "if (MMRESULT r = ...)" returns early only on an
// error.
MMRESULT CheckRate(const PcmLayout& layout) {
  return layout.rate <= kMaxRate ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

// Holds no data of its own, so several drivers act as one and see the same devices and clock.
class VirtualDriver final : public audio::Driver {
 public:
  UINT InputDeviceCount() override { return 1; }
  UINT OutputDeviceCount() override { return 1; }

  MMRESULT QueryInput(const PcmLayout& layout) override {
    if (MMRESULT r = CheckRate(layout)) return r;
    // Builds a temporary source just for its status; for a WAV file this reads and checks the
    // whole file without opening a device.
    return SignalSource(State().Source(), layout).Status();
  }

  MMRESULT OpenInput(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) override {
    if (MMRESULT r = CheckRate(layout)) return r;
    auto input = std::make_unique<VirtualInput>(layout, State().Source());
    // The constructor has already reported the device as opened; on this return the unique_ptr
    // destroys it, which reports the matching close, and `device` stays untouched.
    if (MMRESULT r = input->Status()) return r;
    device = std::move(input);
    return MMSYSERR_NOERROR;
  }

  MMRESULT QueryOutput(const PcmLayout& layout) override { return CheckRate(layout); }

  MMRESULT OpenOutput(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device) override {
    if (MMRESULT r = CheckRate(layout)) return r;
    device = std::make_unique<VirtualOutput>(layout, ToFormat(layout));
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) override {
    output = std::make_unique<VirtualMidi>(source);
    return MMSYSERR_NOERROR;
  }

  const DeviceClock& Clock() const override { return State().Clock(); }

 private:
  // The record as the device took it: extensible formats show as their sub-format.
  static WAVEFORMATEX ToFormat(const PcmLayout& layout) {
    WAVEFORMATEX f{};
    f.wFormatTag = layout.sample == PcmLayout::Sample::Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(layout.channels);
    f.nSamplesPerSec = layout.rate;
    f.nBlockAlign = static_cast<WORD>(layout.blockAlign);
    // 48000 frames a second of 4 bytes each give 192000.
    f.nAvgBytesPerSec = layout.rate * layout.blockAlign;
    f.wBitsPerSample = static_cast<WORD>(layout.containerBits);
    return f;
  }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<VirtualDriver>(); }
DeviceFaults& Faults() { return State(); }

void Reset() { State().Reset(); }
void SetInputSource(const InputSource& source) { State().SetInputSource(source); }
// Goes to the same clock that Clock() hands out and the devices read, so open devices change speed
// too.
void SetClockScale(double scale) { State().Clock().SetScale(scale); }
void FailCall(DeviceCall call, MMRESULT code, int after, int times) {
  State().FailCall(call, code, after, times);
}
void ClearFaults() { State().ClearFaults(); }
void WithholdOutputBuffers(bool withhold) { State().WithholdOutput(withhold); }
void WithholdMidiBuffers(bool withhold) { State().WithholdMidi(withhold); }
// Zero frames sets the second argument, which asks for the input to vanish now instead of at a
// frame count.
void VanishInputAfter(std::uint64_t frames) { State().VanishAfter(frames, frames == 0); }
void StallInput(std::uint32_t ms) { State().Stall(ms); }
void SetInputBacklog(std::uint32_t ms) { State().SetBacklog(ms); }
std::vector<FrameRun> InputRuns() { return State().Runs(); }
std::vector<OutputLog> OutputLogs() { return State().Outputs(); }
std::vector<MidiLogEntry> MidiLog() { return State().Midi(); }
int OpenDeviceCount() { return State().OpenDevices(); }

}  // namespace audio::virt
