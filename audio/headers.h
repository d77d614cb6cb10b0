// Header states, the same for wave and MIDI headers: prepared by the caller, queued at a
// device, done when the device hands it back. Called with the owning device's lock held.
#pragma once

#include "audio/device_types.h"

namespace audio {

template <class Hdr>
struct HeaderFlags;

template <>
struct HeaderFlags<WAVEHDR> {
  static constexpr DWORD kDone = WHDR_DONE, kPrepared = WHDR_PREPARED, kInQueue = WHDR_INQUEUE;
  static constexpr DWORD kQueuedExtra = 0;
  static constexpr MMRESULT kUnprepared = WAVERR_UNPREPARED, kStillPlaying = WAVERR_STILLPLAYING;
};

template <>
struct HeaderFlags<MIDIHDR> {
  static constexpr DWORD kDone = MHDR_DONE, kPrepared = MHDR_PREPARED, kInQueue = MHDR_INQUEUE;
  static constexpr DWORD kQueuedExtra = MHDR_ISSTRM;
  static constexpr MMRESULT kUnprepared = MIDIERR_UNPREPARED, kStillPlaying = MIDIERR_STILLPLAYING;
};

template <class Hdr>
MMRESULT PrepareHeader_l(Hdr* h) {
  if (h->lpData == nullptr) return MMSYSERR_INVALPARAM;
  h->dwFlags |= HeaderFlags<Hdr>::kPrepared;
  return MMSYSERR_NOERROR;
}

template <class Hdr>
MMRESULT UnprepareHeader_l(Hdr* h) {
  if (h->dwFlags & HeaderFlags<Hdr>::kInQueue) return HeaderFlags<Hdr>::kStillPlaying;
  h->dwFlags &= ~HeaderFlags<Hdr>::kPrepared;
  return MMSYSERR_NOERROR;
}

// Checks that `h` may be queued and marks it queued: the done flag is cleared first.
template <class Hdr>
MMRESULT QueueHeader_l(Hdr* h) {
  using F = HeaderFlags<Hdr>;
  if (!(h->dwFlags & F::kPrepared)) return F::kUnprepared;
  if (h->dwFlags & F::kInQueue) return F::kStillPlaying;
  h->dwFlags &= ~F::kDone;
  h->dwFlags |= F::kInQueue | F::kQueuedExtra;
  h->lpNext = nullptr;
  return MMSYSERR_NOERROR;
}

template <class Hdr>
void MarkDone_l(Hdr* h) {
  using F = HeaderFlags<Hdr>;
  h->dwFlags &= ~F::kInQueue;
  h->dwFlags |= F::kDone;
}

}  // namespace audio
