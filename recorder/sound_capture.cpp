#include "recorder/sound_capture.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "audio/device_calls.h"
#include "audio/driver_registry.h"
#include "runtime/core/exceptions.h"

namespace recorder {

using namespace audio;

namespace {
using Clock = std::chrono::steady_clock;
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
// How long, on the device clock, a stopped device may take to hand back a buffer it filled from
// the frames it still held; and how long, in real time, its notice may take to come whatever
// that clock: a notice thread does not run faster with a device that does.
constexpr auto kStopGrace = std::chrono::milliseconds(10);
constexpr auto kNoticeGrace = std::chrono::milliseconds(2);
// How often a device that went away is looked for again, and again soon when a command or a
// returned buffer was in the way.
constexpr auto kReopenEvery = std::chrono::milliseconds(500);
constexpr auto kReopenBusy = std::chrono::milliseconds(20);
// A device gone for this long is something the user should know of.
constexpr auto kLossToTell = std::chrono::seconds(3);
}  // namespace

CSoundCapture::CSoundCapture() : worker_([this] { WorkerLoop(); }) {}

CSoundCapture::~CSoundCapture() {
  CloseDevice();
  {
    std::lock_guard guard(noticeLock_);
    quit_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CSoundCapture::SetRecordingFormat(std::uint16_t channels, std::uint32_t sampleRate,
                                       std::uint16_t bitsPerSample) {
  std::lock_guard command(commandLock_);
  std::lock_guard guard(dataLock_);
  recording_.SetPcmFormat(channels, sampleRate, bitsPerSample);
}

void CSoundCapture::SetDeviceSelector(const CInputDevice& selector) {
  std::lock_guard command(commandLock_);
  selector_ = selector;
}

void CSoundCapture::SetDevice(HWAVEIN device) {
  std::lock_guard guard(noticeLock_);
  device_ = device;
}

bool CSoundCapture::OpenDevice() {
  std::lock_guard command(commandLock_);
  CloseDevice();
  PcmFormat format;
  {
    std::lock_guard guard(dataLock_);
    format = recording_.GetPcmFormat();
  }
  HWAVEIN device = nullptr;
  if (waveInOpen(&device, selector_.DeviceId(), &format, reinterpret_cast<DWORD_PTR>(&NoticeProc),
                 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return false;
  SetDevice(device);
  return true;
}

bool CSoundCapture::StartCapture(std::uint32_t bufferSize) {
  std::lock_guard command(commandLock_);
  held_ = false;
  if (!StopCapture()) return false;
  stopping_ = false;
  WaitUntilNone({HeaderState::Returned, HeaderState::Handling});
  {
    std::lock_guard guard(dataLock_);
    journal_.reset();  // the earlier take, saved or not, is discarded
    const PcmFormat f = recording_.GetPcmFormat();
    recording_.SetPcmFormat(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
    try {
      journal_ = CTakeJournal::Create(recording_.GetPcmFormat());
    } catch (const runtime::CFileException&) {
      return false;  // nowhere to keep the take
    }
  }
  std::uint32_t rate;
  {
    std::lock_guard guard(dataLock_);
    rate = recording_.GetPcmFormat().nSamplesPerSec;
  }
  {
    std::lock_guard guard(noticeLock_);
    for (int i = 0; i < kHeaders; ++i) FreeBuffer_l(i);
    headerIndex_ = 1;
    shortfall_.Reset(rate);
  }
  bufferSize_ = bufferSize;
  if (!QueueBuffer(device_) || !QueueBuffer(device_) || !StartFresh(device_, true)) return false;
  std::lock_guard guard(noticeLock_);
  shortfall_.Begin(Clock::now());
  return true;
}

// Starts input on a device with its buffers queued, or leaves it stopped for a paused take.
bool CSoundCapture::StartFresh(HWAVEIN device, bool running) {
  if (running && waveInStart(device) != MMSYSERR_NOERROR) return false;
  std::lock_guard guard(noticeLock_);
  running_ = running;
  return true;
}

// A device that went away in the stretch, or just before it, makes all it lacks a gap, reported
// as lost. The gap is known only where input settles: a new device's first frames may be slow
// to come, and then come in a rush.
void CSoundCapture::CloseStretch_l(std::chrono::steady_clock::time_point end) {
  const bool gone = lost_ || afterGap_;
  afterGap_ = false;
  gapFrames_ += shortfall_.Close(end, gone);
  if (!gone) return;
  ReportGap(gapFrames_, shortfall_.Rate());
  gapFrames_ = 0;
}

void CSoundCapture::BeginStretch_l(std::chrono::steady_clock::time_point start) {
  CloseStretch_l(start);
  shortfall_.Begin(start);
}

bool CSoundCapture::PauseCapture() {
  std::lock_guard command(commandLock_);
  if (!IsOpen()) return true;
  {
    std::lock_guard guard(noticeLock_);
    if (lost_) {  // nothing to stop: the device that comes back stays stopped
      running_ = false;
      shortfall_.Halt(Clock::now());
      return true;
    }
  }
  const MMRESULT r = waveInStop(device_);
  // A device that has just gone away is stopped as well as it can be; the worker finds out.
  if (r != MMSYSERR_NOERROR && r != MMSYSERR_NODRIVER) return false;
  std::lock_guard guard(noticeLock_);
  running_ = false;
  shortfall_.Halt(Clock::now());
  return true;
}

bool CSoundCapture::ResumeCapture() {
  std::lock_guard command(commandLock_);
  if (!IsOpen()) return held_ ? ResumeHeldTake() : true;
  {
    std::lock_guard guard(noticeLock_);
    if (lost_) {  // the device that comes back starts at once
      running_ = true;
      BeginStretch_l(Clock::now());
      return true;
    }
  }
  const MMRESULT r = waveInStart(device_);
  if (r != MMSYSERR_NOERROR && r != MMSYSERR_NODRIVER) return false;
  std::lock_guard guard(noticeLock_);
  running_ = true;
  BeginStretch_l(Clock::now());
  return true;
}

bool CSoundCapture::StopCapture() { return StopDevice() == MMSYSERR_NOERROR; }

MMRESULT CSoundCapture::StopDevice() {
  std::lock_guard command(commandLock_);
  if (!IsOpen()) return MMSYSERR_NOERROR;
  {
    std::lock_guard guard(noticeLock_);
    shortfall_.Halt(Clock::now());
  }
  if (!stopping_) HandOverHeld();
  stopping_ = true;
  // A buffer in handling may be on its way back to the device; the reset must find it there.
  {
    std::unique_lock lock(noticeLock_);
    settled_.wait(lock, [this] { return Settled_l(); });
  }
  const MMRESULT result = waveInReset(device_);
  // A reset, like a device that went away, hands back every queued buffer: wait until their
  // data has joined the recording, so that nothing is read or freed under the worker.
  if (result == MMSYSERR_NOERROR || result == MMSYSERR_NODRIVER)
    WaitUntilNone({HeaderState::AtDevice, HeaderState::Returned, HeaderState::Handling});
  // The take ends here: no other device is looked for, and what its last stretch lacks counts.
  std::lock_guard guard(noticeLock_);
  CloseStretch_l(Clock::now());
  lost_ = running_ = false;
  return result;
}

// Input stops first, so that the device hands over what it still holds, and buffers keep being
// queued for it until a whole grace passes with none coming back: a reset would drop it.
void CSoundCapture::HandOverHeld() {
  if (waveInStop(device_) != MMSYSERR_NOERROR) return;
  std::unique_lock lock(noticeLock_);
  for (;;) {
    const std::uint64_t before = handled_;
    const audio::DeviceDeadline grace(kStopGrace, audio::CurrentDeviceClock(), kNoticeGrace);
    grace.Wait(settled_, lock, [&] { return handled_ != before; });
    settled_.wait(lock, [this] { return Settled_l(); });
    if (handled_ == before) return;
  }
}

bool CSoundCapture::CloseDevice() {
  std::lock_guard command(commandLock_);
  if (!IsOpen()) return true;
  // A device that has gone away cannot reset, but it has handed its buffers back, and closing
  // it keeps what it captured for the save.
  const MMRESULT stop = StopDevice();
  if (stop != MMSYSERR_NOERROR && stop != MMSYSERR_NODRIVER) return false;
  if (waveInClose(device_) != MMSYSERR_NOERROR) return false;
  SetDevice(nullptr);
  std::lock_guard guard(dataLock_);
  if (journal_) journal_->Seal();  // nothing more comes: the file may now become a saved take
  return true;
}

bool CSoundCapture::HoldTake() {
  std::lock_guard command(commandLock_);
  // A closed device opens again only when the take resumes.
  held_ = !IsOpen();
  if (held_) return true;
  if (!UnsealTake()) return false;
  stopping_ = false;
  // A reset that failed left the buffers queued at the stopped device; only free ones go.
  for (int i = 0; i < kHeaders; ++i) QueueBuffer(device_);
  return true;
}

// A journal that has already become the saved file (whose reading back then failed) cannot
// take more: the take goes on in a new one that starts with a copy of it.
bool CSoundCapture::UnsealTake() {
  std::lock_guard guard(dataLock_);
  if (!journal_) return false;
  if (journal_->Unseal()) return true;
  try {
    std::shared_ptr<CTakeJournal> copy = CTakeJournal::Create(recording_.GetPcmFormat());
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    const std::uint64_t total = journal_->DataBytes();
    for (std::uint64_t at = 0; at < total;) {
      const std::uint64_t n = journal_->ReadData(at, chunk.data(), chunk.size());
      if (n == 0) return false;
      copy->Append(chunk.data(), n);
      at += n;
    }
    journal_ = std::move(copy);
  } catch (const runtime::CFileException&) {
    return false;  // nowhere to keep the take, or its file cannot be read
  }
  return true;
}

// The take that a failed save held goes on, on a device opened again in its format.
bool CSoundCapture::ResumeHeldTake() {
  held_ = false;
  if (!UnsealTake() || !OpenDevice()) return false;
  stopping_ = false;
  if (!QueueBuffer(device_) || !QueueBuffer(device_) || !StartFresh(device_, true)) return false;
  std::lock_guard guard(noticeLock_);
  BeginStretch_l(Clock::now());
  return true;
}

bool CSoundCapture::DeviceLossToTell() {
  std::lock_guard guard(noticeLock_);
  if (!lost_ || lossTold_ || !lossDue_) return false;
  lossTold_ = true;
  return true;
}

std::uint64_t CSoundCapture::LostMilliseconds() const {
  std::lock_guard guard(noticeLock_);
  const std::uint32_t rate = shortfall_.Rate();
  return rate == 0 ? 0 : shortfall_.LostFrames() * 1000 / rate;
}

void CSoundCapture::ReportGap(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0 || frames < rate / 1000) return;  // under a millisecond: nothing to speak of
  std::fprintf(stderr, "wave-in: input lost (device gone), %.3f ms long\n",
               1000.0 * static_cast<double>(frames) / rate);
}

void CSoundCapture::NoticeLoss() {
  std::lock_guard guard(noticeLock_);
  if (lost_ || stopping_) return;  // a stop takes what there is
  lost_ = true;
  lossTold_ = lossDue_ = false;
  lostAt_ = nextTry_ = Clock::now();
}

// Puts a device opened anew in the take's format in place of the one that went away, and the
// take goes on: buffers queued, input started unless the take is paused.
void CSoundCapture::TryReopen() {
  std::unique_lock command(commandLock_, std::try_to_lock);
  {
    std::lock_guard guard(noticeLock_);
    if (!lost_) return;
    // A command is under way, or a buffer of the old device is still to be handled.
    const bool busy = !command || AnyIn_l({HeaderState::AtDevice, HeaderState::Returned,
                                            HeaderState::Handling});
    nextTry_ = Clock::now() + (busy ? kReopenBusy : kReopenEvery);
    if (busy) return;
  }
  PcmFormat format;
  {
    std::lock_guard guard(dataLock_);
    format = recording_.GetPcmFormat();
  }
  HWAVEIN fresh = nullptr;
  if (waveInOpen(&fresh, selector_.DeviceId(), &format, reinterpret_cast<DWORD_PTR>(&NoticeProc),
                 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    // Told only once a try this late has failed too: a device back just in time is no news.
    std::lock_guard guard(noticeLock_);
    if (Clock::now() - lostAt_ >= kLossToTell) lossDue_ = true;
    return;
  }
  HWAVEIN old;
  bool running;
  {
    std::lock_guard guard(noticeLock_);
    old = device_;
    device_ = fresh;
    running = running_;
  }
  waveInClose(old);  // a device that went away still closes
  const bool queued = QueueBuffer(fresh) && QueueBuffer(fresh);
  if (queued) {
    std::lock_guard guard(noticeLock_);
    lost_ = false;
    // What the new device's first stretch lacks belongs to the gap too: its first frames may
    // take a moment to come.
    const Clock::time_point now = Clock::now();
    if (running) {
      gapFrames_ += shortfall_.Close(now, true);
      shortfall_.Begin(now);
      afterGap_ = true;
    } else {
      CloseStretch_l(now);
    }
  }
  if (queued && StartFresh(fresh, running)) return;
  // The new device refuses too: what it holds comes back, and another is looked for.
  waveInReset(fresh);
  std::lock_guard guard(noticeLock_);
  lost_ = true;
}

CWave CSoundCapture::CollectRecording() {
  std::lock_guard command(commandLock_);
  WaitUntilNone({HeaderState::Returned, HeaderState::Handling});
  std::lock_guard guard(dataLock_);
  // Counted from the bytes the journal holds: a take of an earlier format may remain after a
  // failed open.
  const std::uint16_t align = recording_.GetPcmFormat().nBlockAlign;
  const std::uint64_t bytes = journal_ ? journal_->DataBytes() : 0;
  const std::uint64_t frames = align == 0 ? 0 : bytes / align;
  if (journal_)
    recording_.AdoptJournal(journal_, frames);
  else
    recording_.AdoptFrames(nullptr, 0);
  return recording_;
}

void CSoundCapture::NoticeProc(HWAVEIN device, UINT msg, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (msg != WIM_DATA || param1 == 0) return;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  if (header->dwUser == 0) return;
  reinterpret_cast<CSoundCapture*>(header->dwUser)->OnNotice(device, header);
}

void CSoundCapture::OnNotice(HWAVEIN device, WAVEHDR* header) {
  const int index = header == &headers_[0] ? 0 : header == &headers_[1] ? 1 : -1;
  if (index < 0 || !(header->dwFlags & WHDR_DONE)) return;
  {
    std::lock_guard guard(noticeLock_);
    if (device_ == nullptr || device != device_ || states_[index] != HeaderState::AtDevice) return;
    states_[index] = HeaderState::Returned;
    returned_.push_back(index);
  }
  wake_.notify_one();
}

void CSoundCapture::WorkerLoop() {
  pthread_setname_np(pthread_self(), "wave-capture");
  for (;;) {
    int index;
    HWAVEIN device;
    {
      std::unique_lock lock(noticeLock_);
      auto ready = [this] { return quit_ || !returned_.empty(); };
      if (lost_)
        wake_.wait_until(lock, nextTry_, ready);
      else
        wake_.wait(lock, [&] { return ready() || lost_; });
      if (returned_.empty()) {
        if (quit_) return;
        if (!lost_ || Clock::now() < nextTry_) continue;
        lock.unlock();
        TryReopen();
        continue;
      }
      index = returned_.front();
      returned_.pop_front();
      states_[index] = HeaderState::Handling;
      device = device_;
    }
    OnBufferDone(device, index);
    {
      std::lock_guard guard(noticeLock_);
      if (states_[index] == HeaderState::Handling) states_[index] = HeaderState::Free;
      ++handled_;
    }
    settled_.notify_all();
  }
}

void CSoundCapture::OnBufferDone(HWAVEIN device, int index) {
  WAVEHDR& header = headers_[index];
  const MMRESULT unprepared = waveInUnprepareHeader(device, &header, kHeaderSize);
  // A device that has gone away refuses the unprepare, but its buffer is back with us and the
  // audio in it is the last that was captured.
  const bool gone = unprepared == MMSYSERR_NODRIVER;
  if (unprepared != MMSYSERR_NOERROR && !gone) return;
  if (header.dwBytesRecorded > 0) AppendBlock(header);
  // A buffer that goes back to the device keeps its memory: one allocation per take, not one
  // per buffer.
  MMRESULT queued = MMSYSERR_NODRIVER;
  if (!gone && Requeue(device, &queued)) return;
  if (queued == MMSYSERR_NODRIVER) NoticeLoss();
  std::lock_guard guard(noticeLock_);
  if (states_[index] == HeaderState::Handling) FreeBuffer_l(index);
}

void CSoundCapture::AppendBlock(const WAVEHDR& header) {
  std::shared_ptr<CTakeJournal> journal;
  std::uint16_t align;
  {
    std::lock_guard guard(dataLock_);
    journal = journal_;
    align = recording_.GetPcmFormat().nBlockAlign;
  }
  if (!journal || align == 0) return;
  const std::uint64_t frames = header.dwBytesRecorded / align;
  {
    std::lock_guard guard(noticeLock_);
    shortfall_.Add(frames);
  }
  try {
    journal->Append(reinterpret_cast<const std::uint8_t*>(header.lpData), frames * align);
  } catch (const std::bad_alloc&) {
    // Out of memory while the disk refuses the audio: this buffer's is lost; capture goes on.
  }
}

// Unless a stop has begun. A stop waits for a re-queue that began before it, so that the stop's
// reset finds the buffer at the device.
bool CSoundCapture::Requeue(HWAVEIN device, MMRESULT* result) {
  {
    std::lock_guard guard(noticeLock_);
    if (stopping_) return false;
    ++requeuing_;
  }
  const bool queued = QueueBuffer(device, result);
  {
    std::lock_guard guard(noticeLock_);
    --requeuing_;
  }
  settled_.notify_all();
  return queued;
}

bool CSoundCapture::QueueBuffer(HWAVEIN device, MMRESULT* result) {
  MMRESULT unused;
  MMRESULT& r = result ? *result : unused;
  r = MMSYSERR_NOMEM;
  int index;
  {
    std::lock_guard guard(noticeLock_);
    headerIndex_ = headerIndex_ == 1 ? 0 : headerIndex_ + 1;
    index = headerIndex_;
    // Never touch a header the device still holds; after a failed reset it may hold the one
    // whose turn it is, and the other goes instead.
    auto held = [this](int i) {
      return states_[i] == HeaderState::AtDevice || states_[i] == HeaderState::Returned;
    };
    if (held(index)) {
      if (held(1 - index)) return false;
      index = headerIndex_ = 1 - index;
    }
  }
  if (!buffers_[index]) {
    buffers_[index].reset(new (std::nothrow) char[bufferSize_]);
    if (!buffers_[index]) return false;
  }
  std::memset(buffers_[index].get(), 0, bufferSize_);
  WAVEHDR& header = headers_[index];
  header = WAVEHDR{};
  header.lpData = buffers_[index].get();
  header.dwBufferLength = bufferSize_;
  header.dwFlags = 0;
  header.dwUser = reinterpret_cast<DWORD_PTR>(this);
  if ((r = waveInPrepareHeader(device, &header, kHeaderSize)) != MMSYSERR_NOERROR) return false;
  {
    std::lock_guard guard(noticeLock_);
    states_[index] = HeaderState::AtDevice;
  }
  if ((r = waveInAddBuffer(device, &header, kHeaderSize)) == MMSYSERR_NOERROR) return true;
  {
    std::lock_guard guard(noticeLock_);
    states_[index] = HeaderState::Free;
  }
  settled_.notify_all();
  return false;
}

// Under noticeLock_, so that freeing a buffer is ordered with the notices that hand it over.
void CSoundCapture::FreeBuffer_l(int index) {
  buffers_[index].reset();
  headers_[index].lpData = nullptr;
}

// No returned buffer waits for the worker or is in its hands, and none is on its way back to
// the device.
bool CSoundCapture::Settled_l() const {
  return requeuing_ == 0 && !AnyIn_l({HeaderState::Returned, HeaderState::Handling});
}

bool CSoundCapture::AnyIn_l(std::initializer_list<HeaderState> states) const {
  for (HeaderState s : states_)
    if (std::find(states.begin(), states.end(), s) != states.end()) return true;
  return false;
}

void CSoundCapture::WaitUntilNone(std::initializer_list<HeaderState> states) {
  std::unique_lock lock(noticeLock_);
  settled_.wait(lock, [&] { return !AnyIn_l(states); });
}

}  // namespace recorder
