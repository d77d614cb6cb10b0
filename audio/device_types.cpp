/*
 * Maps a result code to a fixed English phrase through one switch. Each phrase is a string
 * literal, so the returned pointer is never null, stays valid for the whole run and must not be
 * freed. No state is kept, so calls from several threads need no lock.
 */
#include "audio/device_types.h"

namespace audio {

const char* ErrorText(MMRESULT result) {
  switch (result) {
    case MMSYSERR_NOERROR: return "no error";
    case MMSYSERR_ERROR: return "general device error";
    case MMSYSERR_BADDEVICEID: return "device id out of range";
    case MMSYSERR_NOTENABLED: return "driver failed to enable";
    case MMSYSERR_ALLOCATED: return "device already allocated";
    case MMSYSERR_INVALHANDLE: return "invalid device handle";
    case MMSYSERR_NODRIVER: return "no device driver present, or the device has gone away";
    case MMSYSERR_NOMEM: return "out of memory";
    case MMSYSERR_NOTSUPPORTED: return "function not supported";
    case MMSYSERR_INVALFLAG: return "invalid flag";
    case MMSYSERR_INVALPARAM: return "invalid parameter";
    case MMSYSERR_HANDLEBUSY: return "call not allowed inside a notice";
    case WAVERR_BADFORMAT: return "unsupported wave format";
    case WAVERR_STILLPLAYING: return "buffer still queued at the device";
    case WAVERR_UNPREPARED: return "wave header not prepared";
    case MIDIERR_UNPREPARED: return "MIDI header not prepared";
    case MIDIERR_STILLPLAYING: return "MIDI buffer still queued at the device";
    case MIDIERR_NODEVICE: return "no MIDI output device";
    case MIDIERR_INVALIDSETUP: return "the MIDI mapper has no device set up";
    // Codes are plain integers with gaps between them: 9, say, lies between MMSYSERR_NOTSUPPORTED
    // (8) and MMSYSERR_INVALFLAG (10) and ends up here.
    default: return "unknown device error";
  }
}

}  // namespace audio
