/*
 * Plays queued wave headers by letting a playback stream pull bytes from them and reporting each
 * header back once its audio has played. Write appends to queue_, Pull copies from its front and
 * moves a fully copied header to playing_, and Played, DeviceLost, Reset or Close hands it back
 * with WOM_DONE. mutex_ guards the queues, counters and flags shared with the playback side, while
 * callMutex_ keeps Open, Close and Reset from overlapping and is taken first when both are needed.
 */
#include <algorithm>
#include <cstring>

#include "audio/device_faults.h"
#include "audio/devices.h"
#include "audio/headers.h"
#include "audio/playback_loop.h"

namespace audio {

WaveOutDevice::WaveOutDevice(const PcmLayout& layout, DWORD_PTR callback, DWORD_PTR instance)
    : layout_(layout),
      notices_("wave-out-notice", InvokeNotice<HWAVEOUT>, this, callback, instance) {}

WaveOutDevice::~WaveOutDevice() = default;

MMRESULT WaveOutDevice::Open(Driver& driver) {
  std::lock_guard call(callMutex_);
  MMRESULT r = OpenPlayback(driver, layout_, *this, stream_);
  if (r == MMSYSERR_NOERROR) notices_.Post(WOM_OPEN);
  return r;
}

void WaveOutDevice::Close() {
  std::lock_guard call(callMutex_);
  // Ends the stream before mutex_ is taken, since Pull, Played and WaitForData need that lock.
  stream_.reset();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (WAVEHDR* h : TakeAll_l()) Return_l(h);
  }
  // Posted after the headers' WOM_DONE notices, so the close notice comes last.
  notices_.Post(WOM_CLOSE);
  notices_.Finish();
}

void WaveOutDevice::Return_l(WAVEHDR* h) {
  MarkDone_l(h);
  notices_.Post(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
}

// In playing order: the blocks being played first, then those not yet begun.
std::vector<WAVEHDR*> WaveOutDevice::TakeAll_l() {
  std::vector<WAVEHDR*> all;
  for (const Playing& p : playing_) all.push_back(p.header);
  all.insert(all.end(), queue_.begin(), queue_.end());
  playing_.clear();
  queue_.clear();
  frontOffset_ = 0;
  frameOrigin_ = pulled_;  // a driver drops a partial frame it holds when it is flushed
  return all;
}

// A device never plays a partial frame, so a buffer that ends inside one is done once the
// whole frames before have played: its last bytes, already pulled, cannot hold it back.
std::uint64_t WaveOutDevice::WholeFramesPulled_l() const {
  // With blockAlign 4 and frameOrigin_ 0, 10 bytes pulled give 8. After a flush at 10 the origin
  // is 10, so 17 pulled give 14.
  return pulled_ - (pulled_ - frameOrigin_) % layout_.blockAlign;
}

MMRESULT WaveOutDevice::Prepare(WAVEHDR* h) {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  return PrepareHeader_l(h);
}

MMRESULT WaveOutDevice::Unprepare(WAVEHDR* h) {
  std::lock_guard lock(mutex_);
  return UnprepareHeader_l(h);
}

MMRESULT WaveOutDevice::Write(WAVEHDR* h) {
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;  // closed by another thread during this call
  if (failed_) return MMSYSERR_NODRIVER;
  if (MMRESULT r = QueueHeader_l(h)) return r;
  queue_.push_back(h);
  dataReady_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutDevice::Pause() {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  // Stops only further pulling: blocks already in playing_ still come back through Played.
  paused_ = true;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutDevice::Restart() {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  paused_ = false;
  dataReady_.notify_all();
  return MMSYSERR_NOERROR;
}

bool WaveOutDevice::KeepsBuffers() {
  DeviceFaults* faults = InstalledDeviceFaults();
  return faults && faults->OutputKeepsBuffers();
}

MMRESULT WaveOutDevice::Reset() {
  std::lock_guard call(callMutex_);
  if (!stream_) return MMSYSERR_INVALHANDLE;
  std::vector<WAVEHDR*> all;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return MMSYSERR_NODRIVER;
    if (KeepsBuffers()) return MMSYSERR_NOERROR;
    // Emptying the lists before the flush keeps a concurrent Played from returning these headers a
    // second time.
    all = TakeAll_l();
  }
  stream_->Flush();
  std::lock_guard lock(mutex_);
  for (WAVEHDR* h : all) Return_l(h);
  return MMSYSERR_NOERROR;
}

std::size_t WaveOutDevice::Pull(std::uint8_t* dst, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (paused_ || failed_) return 0;
  std::size_t given = 0;
  while (!queue_.empty()) {
    WAVEHDR* h = queue_.front();
    // A zero-length buffer gives n = 0 and moves straight to playing_, so it still completes in
    // order.
    std::size_t n = std::min<std::size_t>(h->dwBufferLength - frontOffset_, bytes - given);
    std::memcpy(dst + given, h->lpData + frontOffset_, n);
    frontOffset_ += n;
    given += n;
    pulled_ += n;
    if (frontOffset_ == h->dwBufferLength) {
      queue_.pop_front();
      frontOffset_ = 0;
      playing_.push_back({h, WholeFramesPulled_l()});
    }
    if (given == bytes) break;
  }
  return given;
}

void WaveOutDevice::Played(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Both sides are running totals that a reset does not rewind. Buffers of 10 and 6 bytes with
  // blockAlign 4 end at 8 and 16, so 12 bytes played return only the first.
  while (!playing_.empty() && playing_.front().end <= bytes) {
    WAVEHDR* h = playing_.front().header;
    playing_.pop_front();
    Return_l(h);
  }
}

void WaveOutDevice::WaitForData(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  dataReady_.wait_for(lock, timeout,
                      [this] { return wake_ || failed_ || (!paused_ && !queue_.empty()); });
  // A wake request ends one wait only, and is cleared on timeout too.
  wake_ = false;
}

void WaveOutDevice::Wake() {
  std::lock_guard lock(mutex_);
  wake_ = true;
  dataReady_.notify_all();
}

void WaveOutDevice::DeviceLost() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  // Unplayed blocks are also reported done, so the caller gets its headers back.
  for (WAVEHDR* h : TakeAll_l()) Return_l(h);
  dataReady_.notify_all();
}

}  // namespace audio
