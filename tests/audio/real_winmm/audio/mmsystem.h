// Stands in for our audio/mmsystem.h where the contract table is run on Windows' own winmm
// rather than on our front: the same names in namespace audio, bound to the real calls, types
// and values, so that the table's runner compiles unchanged against either. Windows defines the
// constants as macros; each is taken as a value and the macro dropped.
#pragma once

#include <windows.h>
// Windows' stream event has a fourth word; the table's is ours, of three.
#define MIDIEVENT WindowsMidiEvent
#include <mmsystem.h>
#undef MIDIEVENT

#include <cstdint>

#define LINGYIN_TAKE(name)                     \
  namespace audio::real {                      \
  inline constexpr auto name##_value = (name); \
  }
LINGYIN_TAKE(MMSYSERR_NOERROR)
LINGYIN_TAKE(MMSYSERR_ERROR)
LINGYIN_TAKE(MMSYSERR_INVALHANDLE)
LINGYIN_TAKE(MMSYSERR_INVALPARAM)
LINGYIN_TAKE(MMSYSERR_HANDLEBUSY)
LINGYIN_TAKE(MMSYSERR_NOTSUPPORTED)
LINGYIN_TAKE(WAVERR_UNPREPARED)
LINGYIN_TAKE(WAVERR_STILLPLAYING)
LINGYIN_TAKE(MIDIERR_UNPREPARED)
LINGYIN_TAKE(MIDIERR_STILLPLAYING)
LINGYIN_TAKE(WAVE_MAPPER)
LINGYIN_TAKE(MIDI_MAPPER)
LINGYIN_TAKE(CALLBACK_FUNCTION)
LINGYIN_TAKE(CALLBACK_NULL)
LINGYIN_TAKE(WAVE_FORMAT_PCM)
LINGYIN_TAKE(MEVT_SHORTMSG)
LINGYIN_TAKE(WIM_OPEN)
LINGYIN_TAKE(WIM_CLOSE)
LINGYIN_TAKE(WIM_DATA)
LINGYIN_TAKE(WOM_OPEN)
LINGYIN_TAKE(WOM_CLOSE)
LINGYIN_TAKE(WOM_DONE)
LINGYIN_TAKE(MOM_OPEN)
LINGYIN_TAKE(MOM_CLOSE)
LINGYIN_TAKE(MOM_DONE)
LINGYIN_TAKE(WHDR_DONE)
LINGYIN_TAKE(WHDR_INQUEUE)
LINGYIN_TAKE(MHDR_DONE)
LINGYIN_TAKE(MHDR_INQUEUE)
#undef LINGYIN_TAKE

#undef MMSYSERR_NOERROR
#undef MMSYSERR_ERROR
#undef MMSYSERR_INVALHANDLE
#undef MMSYSERR_INVALPARAM
#undef MMSYSERR_HANDLEBUSY
#undef MMSYSERR_NOTSUPPORTED
#undef WAVERR_UNPREPARED
#undef WAVERR_STILLPLAYING
#undef MIDIERR_UNPREPARED
#undef MIDIERR_STILLPLAYING
#undef WAVE_MAPPER
#undef MIDI_MAPPER
#undef CALLBACK_FUNCTION
#undef CALLBACK_NULL
#undef WAVE_FORMAT_PCM
#undef MEVT_SHORTMSG
#undef WIM_OPEN
#undef WIM_CLOSE
#undef WIM_DATA
#undef WOM_OPEN
#undef WOM_CLOSE
#undef WOM_DONE
#undef MOM_OPEN
#undef MOM_CLOSE
#undef MOM_DONE
#undef WHDR_DONE
#undef WHDR_INQUEUE
#undef MHDR_DONE
#undef MHDR_INQUEUE

namespace audio {

using ::BYTE;
using ::DWORD;
using ::DWORD_PTR;
using ::HMIDIOUT;
using ::HMIDISTRM;
using ::HWAVEIN;
using ::HWAVEOUT;
using ::MIDIHDR;
using ::MMRESULT;
using ::UINT;
using ::WAVEFORMATEX;
using ::WAVEHDR;
using ::WORD;

// The 12-byte event of a stream without the long form's parameter word, as our header has it.
struct MIDIEVENT {
  DWORD dwDeltaTime;
  DWORD dwStreamID;
  DWORD dwEvent;
};

#define LINGYIN_GIVE(name) inline constexpr auto name = real::name##_value;
LINGYIN_GIVE(MMSYSERR_NOERROR)
LINGYIN_GIVE(MMSYSERR_ERROR)
LINGYIN_GIVE(MMSYSERR_INVALHANDLE)
LINGYIN_GIVE(MMSYSERR_INVALPARAM)
LINGYIN_GIVE(MMSYSERR_HANDLEBUSY)
LINGYIN_GIVE(MMSYSERR_NOTSUPPORTED)
LINGYIN_GIVE(WAVERR_UNPREPARED)
LINGYIN_GIVE(WAVERR_STILLPLAYING)
LINGYIN_GIVE(MIDIERR_UNPREPARED)
LINGYIN_GIVE(MIDIERR_STILLPLAYING)
LINGYIN_GIVE(WAVE_MAPPER)
LINGYIN_GIVE(MIDI_MAPPER)
LINGYIN_GIVE(CALLBACK_FUNCTION)
LINGYIN_GIVE(CALLBACK_NULL)
LINGYIN_GIVE(WAVE_FORMAT_PCM)
LINGYIN_GIVE(MEVT_SHORTMSG)
LINGYIN_GIVE(WIM_OPEN)
LINGYIN_GIVE(WIM_CLOSE)
LINGYIN_GIVE(WIM_DATA)
LINGYIN_GIVE(WOM_OPEN)
LINGYIN_GIVE(WOM_CLOSE)
LINGYIN_GIVE(WOM_DONE)
LINGYIN_GIVE(MOM_OPEN)
LINGYIN_GIVE(MOM_CLOSE)
LINGYIN_GIVE(MOM_DONE)
LINGYIN_GIVE(WHDR_DONE)
LINGYIN_GIVE(WHDR_INQUEUE)
LINGYIN_GIVE(MHDR_DONE)
LINGYIN_GIVE(MHDR_INQUEUE)
#undef LINGYIN_GIVE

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

inline const char* ErrorText(MMRESULT r) {
  static thread_local char text[MAXERRORLENGTH];
  if (::waveOutGetErrorTextA(r, text, sizeof text) != MMSYSERR_NOERROR) return "unknown device error";
  return text;
}

}  // namespace audio
