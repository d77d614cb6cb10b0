/*
 * Puts the event scheduler behind a lock, so that calling threads can queue headers and change
 * state while the device thread pulls messages through Render. Headers enter through Out and leave
 * through Return_l. mutex_ guards the scheduler and the state flags, and activity_ wakes a waiting
 * device thread. callMutex_ is taken before mutex_ and keeps Open, Close and Halt from
 * overlapping.
 */
#include <cstring>

#include "audio/device_faults.h"
#include "audio/devices.h"
#include "audio/headers.h"

namespace audio {

MidiStreamDevice::MidiStreamDevice(DWORD_PTR callback, DWORD_PTR instance)
    : notices_("midi-notice", InvokeNotice<HMIDIOUT>, this, callback, instance) {}

MidiStreamDevice::~MidiStreamDevice() = default;

MMRESULT MidiStreamDevice::Open(Driver& driver) {
  std::lock_guard call(callMutex_);
  MMRESULT r = driver.OpenMidi(*this, output_);
  if (r == MMSYSERR_NOERROR) notices_.Post(MOM_OPEN);
  return r;
}

void MidiStreamDevice::Close() {
  std::lock_guard call(callMutex_);
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the return of the buffers, so an Out racing with Close either has
    // its header returned here or gets MMSYSERR_INVALHANDLE.
    closed_ = true;
    playing_ = false;
    ReturnAll_l();
  }
  output_.reset();
  notices_.Post(MOM_CLOSE);
  notices_.Finish();
}

void MidiStreamDevice::Return_l(MIDIHDR* h) {
  // The flags change before the notice is posted, since the callback may read them at once on its
  // own thread.
  MarkDone_l(h);
  notices_.Post(MOM_DONE, reinterpret_cast<DWORD_PTR>(h));
}

void MidiStreamDevice::ReturnAll_l() {
  for (MIDIHDR* h : scheduler_.TakeAll()) Return_l(h);
}

bool MidiStreamDevice::KeepsBuffers() {
  DeviceFaults* faults = InstalledDeviceFaults();
  return faults && faults->MidiKeepsBuffers();
}

MMRESULT MidiStreamDevice::Property(BYTE* data, DWORD property) {
  const DWORD kind = property & ~(MIDIPROP_SET | MIDIPROP_GET);
  const bool set = property & MIDIPROP_SET;
  // Exactly one of set and get must be given; both or neither is refused.
  if (set == bool(property & MIDIPROP_GET)) return MMSYSERR_INVALFLAG;
  if (kind != MIDIPROP_TIMEDIV && kind != MIDIPROP_TEMPO) return MMSYSERR_INVALFLAG;
  if (data == nullptr) return MMSYSERR_INVALPARAM;
  DWORD record[2];  // cbStruct, value: the layout of both property records
  std::memcpy(record, data, sizeof record);
  if (record[0] != sizeof record) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  if (!set) {
    record[1] = kind == MIDIPROP_TIMEDIV ? scheduler_.TimeDivision() : scheduler_.Tempo();
    std::memcpy(data, record, sizeof record);
  } else if (kind == MIDIPROP_TIMEDIV) {
    if (!midi::ValidTimeDivision(record[1])) return MMSYSERR_INVALPARAM;
    scheduler_.SetTimeDivision(record[1]);
  } else {
    if (record[1] == 0) return MMSYSERR_INVALPARAM;
    scheduler_.SetTempo(record[1]);
  }
  return MMSYSERR_NOERROR;
}

// Takes only mutex_: Close holds callMutex_ while it waits for the last notices, and a notice
// handler may call this.
MMRESULT MidiStreamDevice::Out(MIDIHDR* h) {
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (failed_) return MMSYSERR_NODRIVER;
  if (h->dwBytesRecorded > h->dwBufferLength) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = QueueHeader_l(h)) return r;
  scheduler_.Queue(h);
  activity_.notify_all();  // a refill the device may be waiting for
  return MMSYSERR_NOERROR;
}

MMRESULT MidiStreamDevice::Restart() {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  playing_ = true;
  activity_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT MidiStreamDevice::Pause() {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  playing_ = false;
  return MMSYSERR_NOERROR;
}

MMRESULT MidiStreamDevice::Stop() { return Halt(true); }

MMRESULT MidiStreamDevice::Reset() { return Halt(false); }

// Silence at the next render and every buffer back. Music stopped with events still to come
// is cut off at once: what the device rendered ahead of it is dropped. Music that has run
// out keeps what was rendered, its last notes and their release.
MMRESULT MidiStreamDevice::Halt(bool stop) {
  std::lock_guard call(callMutex_);
  bool interrupted;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return MMSYSERR_NODRIVER;
    // Read before playing_ is cleared and the queue emptied, either of which would make it false.
    interrupted = playing_ && !scheduler_.Empty();
    if (stop) playing_ = false;
    silence_ = true;
    activity_.notify_all();
    // Buffers kept back here stay queued; Close and DeviceLost return them regardless.
    if (!KeepsBuffers()) ReturnAll_l();
  }
  // Outside the lock: the device thread takes it to render.
  if (interrupted && output_) output_->Flush();
  return MMSYSERR_NOERROR;
}

MMRESULT MidiStreamDevice::Prepare(MIDIHDR* h) {
  std::lock_guard lock(mutex_);
  if (failed_) return MMSYSERR_NODRIVER;
  return PrepareHeader_l(h);
}

// Has no failed_ check, unlike Prepare, so headers can still be unprepared after the device is
// lost.
MMRESULT MidiStreamDevice::Unprepare(MIDIHDR* h) {
  std::lock_guard lock(mutex_);
  return UnprepareHeader_l(h);
}

bool MidiStreamDevice::Render(std::uint32_t frames, std::vector<MidiAction>& out) {
  std::lock_guard lock(mutex_);
  if (silence_) {
    // Goes ahead of this span's messages, and is added even when the stream is paused and false is
    // returned.
    out.push_back({0, scheduler_.Position(), 0, true});
    silence_ = false;
  }
  if (!playing_ || failed_) return false;
  done_.clear();
  scheduler_.Advance(frames, out, done_);
  for (MIDIHDR* h : done_) Return_l(h);
  return true;
}

void MidiStreamDevice::WaitForActivity(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  activity_.wait_for(lock, timeout, [this] { return wake_ || playing_ || silence_ || failed_; });
  wake_ = false;
}

void MidiStreamDevice::WaitForEvents(std::chrono::microseconds timeout) {
  std::unique_lock lock(mutex_);
  // wake_ stays set here, so a Wake that ends this wait also ends the next WaitForActivity at
  // once.
  activity_.wait_for(lock, timeout, [this] {
    return !playing_ || !scheduler_.Empty() || silence_ || failed_ || wake_;
  });
}

void MidiStreamDevice::Wake() {
  std::lock_guard lock(mutex_);
  // Kept as a flag so that a Wake sent before the wait begins is not lost.
  wake_ = true;
  activity_.notify_all();
}

void MidiStreamDevice::DeviceLost() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  playing_ = false;
  ReturnAll_l();
}

}  // namespace audio
