// Stands in for our audio/device_calls.h where the contract table is run on Windows' own winmm:
// the real calls under our names, in namespace audio.
#pragma once

#include "audio/device_types.h"

namespace audio {

using ::midiStreamClose;
using ::midiStreamOpen;
using ::midiStreamOut;
using ::midiStreamRestart;
using ::midiStreamStop;
using ::waveInAddBuffer;
using ::waveInClose;
using ::waveInOpen;
using ::waveInPrepareHeader;
using ::waveInReset;
using ::waveInStart;
using ::waveInStop;
using ::waveInUnprepareHeader;
using ::waveOutClose;
using ::waveOutOpen;
using ::waveOutPause;
using ::waveOutPrepareHeader;
using ::waveOutReset;
using ::waveOutRestart;
using ::waveOutUnprepareHeader;
using ::waveOutWrite;

// A stream handle serves as a MIDI output handle, given as one.
inline MMRESULT midiOutPrepareHeader(HMIDISTRM h, MIDIHDR* hdr, UINT size) {
  return ::midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(h), hdr, size);
}
inline MMRESULT midiOutUnprepareHeader(HMIDISTRM h, MIDIHDR* hdr, UINT size) {
  return ::midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(h), hdr, size);
}
inline MMRESULT midiOutReset(HMIDISTRM h) { return ::midiOutReset(reinterpret_cast<HMIDIOUT>(h)); }

}  // namespace audio
