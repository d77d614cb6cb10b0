// The device layer's vocabulary: result codes, handles, format and header records, constants
// and callback forms, named as in the classic waveform-audio interface. Everything of the device
// layer speaks it, from the callers' calls (audio/device_calls.h) to the drivers
// (audio/driver.h), and it includes nothing of ours.
//
// Windows' own mmsystem.h and mmreg.h define the constants as macros of the same values
// (tests/audio/vocabulary_before_windows.cpp holds them to that): where one of them came first,
// its macros stand for ours, which are then not declared, so either may be included first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

struct WaveInDevice;
struct WaveOutDevice;
struct MidiStreamDevice;
using HWAVEIN = WaveInDevice*;
using HWAVEOUT = WaveOutDevice*;
using HMIDISTRM = MidiStreamDevice*;
using HMIDIOUT = MidiStreamDevice*;  // midiOut* calls act on an open stream

#ifndef MMSYSERR_NOERROR  // not after Windows' mmsystem.h, whose macros serve instead
// Result codes.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;  // also: the device has gone away
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;  // called from inside a notice
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;
inline constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;  // Windows' mapper, with no MIDI device

// Device ids and open flags.
inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr UINT MIDI_MAPPER = 0xFFFFFFFFu;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD CALLBACK_NULL = 0x00000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x30000;

// Notices.
inline constexpr UINT WOM_OPEN = 0x3BB;
inline constexpr UINT WOM_CLOSE = 0x3BC;
inline constexpr UINT WOM_DONE = 0x3BD;
inline constexpr UINT WIM_OPEN = 0x3BE;
inline constexpr UINT WIM_CLOSE = 0x3BF;
inline constexpr UINT WIM_DATA = 0x3C0;
inline constexpr UINT MOM_OPEN = 0x3C7;
inline constexpr UINT MOM_CLOSE = 0x3C8;
inline constexpr UINT MOM_DONE = 0x3C9;

// Header flags.
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;
inline constexpr DWORD MHDR_DONE = 0x01;
inline constexpr DWORD MHDR_PREPARED = 0x02;
inline constexpr DWORD MHDR_INQUEUE = 0x04;
inline constexpr DWORD MHDR_ISSTRM = 0x08;

// Stream events: the event word's top byte is the type, the low 24 bits its parameter.
inline constexpr DWORD MEVT_SHORTMSG = 0x00;
inline constexpr DWORD MEVT_TEMPO = 0x01;
inline constexpr DWORD MEVT_NOP = 0x02;
inline constexpr DWORD MEVT_F_LONG = 0x80000000u;
inline constexpr DWORD MEVT_F_CALLBACK = 0x40000000u;
constexpr DWORD MEVT_EVENTTYPE(DWORD e) { return (e >> 24) & 0x3F; }
constexpr DWORD MEVT_EVENTPARM(DWORD e) { return e & 0x00FFFFFFu; }

// Stream properties.
inline constexpr DWORD MIDIPROP_SET = 0x80000000u;
inline constexpr DWORD MIDIPROP_GET = 0x40000000u;
inline constexpr DWORD MIDIPROP_TIMEDIV = 0x00000001;
inline constexpr DWORD MIDIPROP_TEMPO = 0x00000002;
#endif  // MMSYSERR_NOERROR

// Format tags the output device knows (mmreg.h defines all three, mmsystem.h the first).
#ifndef WAVE_FORMAT_PCM
inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
#endif
#ifndef WAVE_FORMAT_IEEE_FLOAT
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
#endif
#ifndef WAVE_FORMAT_EXTENSIBLE
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
#endif

#pragma pack(push, 1)
// The 18-byte in-memory format record: the 16 bytes of a WAV "fmt " chunk plus cbSize.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;     // the layer's own queue link
  DWORD_PTR reserved;  // the layer's own
};

struct MIDIHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;  // bytes of stream events in lpData
  DWORD_PTR dwUser;
  DWORD dwFlags;
  MIDIHDR* lpNext;     // the layer's own queue link
  DWORD_PTR reserved;  // the layer's own
  DWORD dwOffset;
  DWORD_PTR dwReserved[8];
};

// One stream event, 12 bytes: delta ticks, stream id (0), event word.
struct MIDIEVENT {
  DWORD dwDeltaTime;
  DWORD dwStreamID;
  DWORD dwEvent;
};
static_assert(sizeof(MIDIEVENT) == 12);

struct MIDIPROPTIMEDIV {
  DWORD cbStruct;  // 8
  DWORD dwTimeDiv;
};

struct MIDIPROPTEMPO {
  DWORD cbStruct;  // 8
  DWORD dwTempo;
};

// Callback forms, passed to the open calls as DWORD_PTR with CALLBACK_FUNCTION:
// (handle, notice, instance, param1 = the returned header or 0, param2 = 0).
using WaveInProc = void (*)(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR param2);
using WaveOutProc = void (*)(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
using MidiOutProc = void (*)(HMIDIOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// A text for every result code, for logs and error reports.
const char* ErrorText(MMRESULT result);

}  // namespace audio
