// The device calls for wave input, wave output and MIDI streams, shaped like the classic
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

#include "audio/device_types.h"

namespace audio {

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
