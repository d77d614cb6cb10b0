#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/capture_loop.h"
#include "audio/devices.h"
#include "audio/headers.h"

namespace audio {
namespace {

// How long captured frames may wait for the caller's next buffer: a caller that stalls for a few
// seconds (a slow disk, a busy machine) loses nothing.
constexpr std::size_t kBacklogSeconds = 8;
constexpr std::size_t kBacklogMaxBytes = std::size_t{64} << 20;

std::size_t BacklogBytes(const PcmLayout& layout) {
  const std::size_t frame = std::max(1u, layout.blockAlign);
  std::size_t bytes = std::size_t{layout.rate} * frame * kBacklogSeconds;
  return std::min(bytes, kBacklogMaxBytes) / frame * frame;
}

}  // namespace

WaveInDevice::WaveInDevice(const PcmLayout& layout, DWORD_PTR callback, DWORD_PTR instance)
    : layout_(layout),
      backlog_(BacklogBytes(layout)),
      notices_("wave-in-notice", InvokeNotice<HWAVEIN>, this, callback, instance) {}

WaveInDevice::~WaveInDevice() = default;

MMRESULT WaveInDevice::Open(Driver& driver) {
  std::lock_guard call(callMutex_);
  MMRESULT r = OpenCapture(driver, layout_, *this, stream_);
  if (r == MMSYSERR_NOERROR) notices_.Post(WIM_OPEN);
  return r;
}

void WaveInDevice::Close() {
  std::lock_guard call(callMutex_);
  stream_.reset();  // the capture loop has ended: nothing more is delivered
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    started_ = false;
    ReturnAll_l();
    backlog_.Clear();
  }
  notices_.Post(WIM_CLOSE);
  notices_.Finish();
}

void WaveInDevice::Return_l(WAVEHDR* h) {
  MarkDone_l(h);
  if (adding_) {
    notices_.Hold(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
    ++paired_;
    return;
  }
  // Whatever goes out now takes the paired notices queued before it along.
  withCaller_ += 1 + std::exchange(paired_, 0);
  if (delivering_)
    notices_.Hold(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
  else
    notices_.Post(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
}

void WaveInDevice::ReturnAll_l() {
  while (!queue_.empty()) {
    WAVEHDR* h = queue_.front();
    queue_.pop_front();
    Return_l(h);
  }
}

MMRESULT WaveInDevice::Prepare(WAVEHDR* h) {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  return PrepareHeader_l(h);
}

MMRESULT WaveInDevice::Unprepare(WAVEHDR* h) {
  std::lock_guard lock(mutex_);  // allowed after a failure: the caller keeps what came back
  return UnprepareHeader_l(h);
}

MMRESULT WaveInDevice::Add(WAVEHDR* h) {
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;  // closed by another thread during this call
  if (failed_) return MMSYSERR_NODRIVER;
  if (MMRESULT r = QueueHeader_l(h)) return r;
  h->dwBytesRecorded = 0;
  if (withCaller_ > 0) --withCaller_;
  queue_.push_back(h);
  adding_ = true;
  FillFromBacklog_l();
  adding_ = false;
  if (withCaller_ == 0) SendPaired_l();
  return MMSYSERR_NOERROR;
}

// The paired notices go out now: no other buffer is on its way back to pair them with, or the
// stream stops, or a device round has passed without the caller adding it.
void WaveInDevice::SendPaired_l() {
  if (paired_ == 0) return;
  withCaller_ += std::exchange(paired_, 0);
  notices_.Send();
}

MMRESULT WaveInDevice::Start() {
  std::lock_guard call(callMutex_);
  if (!stream_) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return MMSYSERR_NODRIVER;
    if (started_) return MMSYSERR_NOERROR;
    started_ = true;
  }
  MMRESULT r = stream_->Start();
  if (r != MMSYSERR_NOERROR) {
    std::lock_guard lock(mutex_);
    started_ = false;
  }
  return r;
}

MMRESULT WaveInDevice::Stop() {
  std::lock_guard call(callMutex_);
  if (!stream_) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return MMSYSERR_NODRIVER;
    if (!started_) return MMSYSERR_NOERROR;
  }
  MMRESULT r = stream_->Stop();
  std::lock_guard lock(mutex_);
  started_ = false;
  // The buffer being filled comes back with what it holds; empty ones stay queued.
  if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) {
    WAVEHDR* h = queue_.front();
    queue_.pop_front();
    Return_l(h);
  }
  SendPaired_l();
  return r;
}

MMRESULT WaveInDevice::Reset() {
  std::lock_guard call(callMutex_);
  if (!stream_) return MMSYSERR_INVALHANDLE;
  bool running;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return MMSYSERR_NODRIVER;
    running = started_;
  }
  MMRESULT r = running ? stream_->Stop() : MMSYSERR_NOERROR;
  std::lock_guard lock(mutex_);
  started_ = false;
  ReturnAll_l();
  SendPaired_l();
  // What the caller holds now is not expected back: the buffers it adds next are new.
  withCaller_ = 0;
  backlog_.Clear();
  return r;
}

// Puts whole frames into the queued buffers, oldest buffer first, returning each that is full;
// returns the bytes taken.
std::size_t WaveInDevice::Fill_l(const std::uint8_t* data, std::size_t bytes) {
  const std::size_t frame = layout_.blockAlign;
  std::size_t taken = 0;
  while (!queue_.empty() && taken < bytes) {
    WAVEHDR* h = queue_.front();
    // Only whole frames go into a buffer, so that no frame is ever split between two.
    std::size_t room = h->dwBufferLength / frame * frame - h->dwBytesRecorded;
    std::size_t n = std::min(room, bytes - taken);
    std::memcpy(h->lpData + h->dwBytesRecorded, data + taken, n);
    h->dwBytesRecorded += static_cast<DWORD>(n);
    taken += n;
    if (h->dwBytesRecorded + frame > h->dwBufferLength) {
      queue_.pop_front();
      Return_l(h);
    }
  }
  return taken;
}

// A buffer just added takes the frames that waited for it first, straight from the backlog.
void WaveInDevice::FillFromBacklog_l() {
  const std::size_t frame = layout_.blockAlign;
  while (!backlog_.Empty() && !queue_.empty()) {
    WAVEHDR* h = queue_.front();
    const std::size_t room = h->dwBufferLength / frame * frame - h->dwBytesRecorded;
    const std::size_t n = backlog_.Pop(reinterpret_cast<std::uint8_t*>(h->lpData) + h->dwBytesRecorded, room);
    h->dwBytesRecorded += static_cast<DWORD>(n);
    // Full, or shorter than one frame: back with what it holds, as from a delivery.
    if (n == room) {
      queue_.pop_front();
      Return_l(h);
    }
  }
}

std::size_t WaveInDevice::Deliver(const std::uint8_t* data, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!started_ || failed_) return 0;
  delivering_ = true;
  const std::size_t taken = backlog_.Empty() ? Fill_l(data, bytes) : 0;
  delivering_ = false;
  return taken + backlog_.Push(data + taken, (bytes - taken) / layout_.blockAlign *
                                                 layout_.blockAlign);
}

void WaveInDevice::HandOver() {
  {
    std::lock_guard lock(mutex_);
    withCaller_ += std::exchange(paired_, 0);  // delivered below, in their turn
  }
  notices_.DeliverHere();
}

std::size_t WaveInDevice::Room() {
  std::lock_guard lock(mutex_);
  if (!started_ || failed_) return 0;
  const std::size_t frame = layout_.blockAlign;
  std::size_t room = 0;
  for (const WAVEHDR* h : queue_) room += h->dwBufferLength / frame * frame - h->dwBytesRecorded;
  return room;
}

std::size_t WaveInDevice::Spare() {
  std::lock_guard lock(mutex_);
  if (!started_ || failed_) return 0;
  const std::size_t frame = layout_.blockAlign;
  std::size_t room = backlog_.Free();
  for (const WAVEHDR* h : queue_) room += h->dwBufferLength / frame * frame - h->dwBytesRecorded;
  return room / frame * frame;
}

void WaveInDevice::DeviceLost() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  started_ = false;
  ReturnAll_l();
  SendPaired_l();
  backlog_.Clear();
}

}  // namespace audio
