// Device calls for wave input, wave output and MIDI streams, shaped like the classic
// waveform-audio interface so that the engines read as they were designed: buffer headers are
// queued at a device and come back through a notice on a device-layer thread.
//
// Every call returns MMSYSERR_NOERROR (0) on success and an error code otherwise; ErrorText()
// names each code. Every call checks its handle and the size of its header record first.
//
// Thread safety: every call may be made from any thread except where noted.
// Callback safety: notices arrive on a device-layer thread, never on the caller's and never
// while the layer holds a lock that a call needs. Inside a notice only midiStreamOut is allowed;
// any other call made from inside a notice fails with MMSYSERR_HANDLEBUSY instead of
// deadlocking. A notice handler must not block for long.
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

// Format tags the output device knows.
inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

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

// Wave input. waveInStop hands back the buffer being filled at once (marked done with the
// bytes it holds) and leaves empty buffers queued; waveInReset hands back every queued buffer.
UINT waveInGetNumDevs();
MMRESULT waveInOpen(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX* format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);

// Wave output. waveOutGetNumDevs is 0 when no output device can be opened.
UINT waveOutGetNumDevs();
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);

// MIDI streams. A stream opens paused with tempo 500000 us per quarter note.
MMRESULT midiStreamOpen(HMIDISTRM* phms, UINT* deviceId, DWORD cMidi, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags);
MMRESULT midiStreamClose(HMIDISTRM hms);
MMRESULT midiStreamProperty(HMIDISTRM hms, BYTE* propData, DWORD property);
MMRESULT midiStreamOut(HMIDISTRM hms, MIDIHDR* hdr, UINT cbHdr);
MMRESULT midiStreamRestart(HMIDISTRM hms);
MMRESULT midiStreamPause(HMIDISTRM hms);
MMRESULT midiStreamStop(HMIDISTRM hms);
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* hdr, UINT cbHdr);
MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* hdr, UINT cbHdr);
MMRESULT midiOutReset(HMIDIOUT hmo);

}  // namespace audio
