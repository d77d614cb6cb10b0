// What a test driver adds to the device calls: any call can be made to fail, and devices can
// keep the buffers they are given. The front consults the installed hooks; the product's
// drivers install none, so for them every call goes straight to the device.
#pragma once

#include "audio/device_types.h"

namespace audio {

// Every device call.
enum class DeviceCall {
  WaveInQuery,  // waveInOpen with WAVE_FORMAT_QUERY
  WaveInOpen, WaveInClose, WaveInPrepareHeader, WaveInUnprepareHeader,
  WaveInAddBuffer, WaveInStart, WaveInStop, WaveInReset,
  WaveOutGetNumDevs,  // a fault here makes it report 0 devices
  WaveOutOpen, WaveOutClose, WaveOutPrepareHeader, WaveOutUnprepareHeader,
  WaveOutWrite, WaveOutPause, WaveOutRestart, WaveOutReset,
  MidiStreamOpen, MidiStreamClose, MidiStreamProperty, MidiStreamOut, MidiStreamRestart,
  MidiStreamPause, MidiStreamStop, MidiOutPrepareHeader, MidiOutUnprepareHeader, MidiOutReset,
};

// Thread safety: called from any thread, the front's and the device threads', and by the
// output devices under their own lock: an implementation takes no lock but one of its own that
// it holds only briefly, and calls nothing of the device layer.
class DeviceFaults {
 public:
  virtual ~DeviceFaults() = default;
  // A result other than MMSYSERR_NOERROR makes the call fail with it, before the device is
  // asked anything.
  virtual MMRESULT Intercept(DeviceCall call) = 0;
  // True while wave-out devices keep the buffers they were given: waveOutReset hands back none.
  virtual bool OutputKeepsBuffers() = 0;
  // True while MIDI stream devices keep their buffers through midiStreamStop and reset.
  virtual bool MidiKeepsBuffers() = 0;
};

// The hooks stay installed for the rest of the process; they must outlive every device.
void InstallDeviceFaults(DeviceFaults& faults);
// Null while none are installed.
DeviceFaults* InstalledDeviceFaults();

}  // namespace audio
