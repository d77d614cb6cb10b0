#include "recorder/sound_capture.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/core/exceptions.h"

namespace recorder {

using namespace audio;

namespace {
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
// Between setting the stopping flag and the reset, for a re-queue that read the flag just before.
constexpr auto kStopGrace = std::chrono::milliseconds(10);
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
  std::lock_guard guard(dataLock_);
  recording_.SetPcmFormat(channels, sampleRate, bitsPerSample);
}

void CSoundCapture::SetDevice(HWAVEIN device) {
  std::lock_guard guard(noticeLock_);
  device_ = device;
}

bool CSoundCapture::OpenDevice() {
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
  {
    std::lock_guard guard(noticeLock_);
    for (int i = 0; i < kHeaders; ++i) FreeBuffer_l(i);
    headerIndex_ = 1;
  }
  bufferSize_ = bufferSize;
  if (!QueueBuffer(device_) || !QueueBuffer(device_)) return false;
  return waveInStart(device_) == MMSYSERR_NOERROR;
}

bool CSoundCapture::PauseCapture() {
  if (!IsOpen()) return true;
  return waveInStop(device_) == MMSYSERR_NOERROR;
}

bool CSoundCapture::ResumeCapture() {
  if (!IsOpen()) return true;
  return waveInStart(device_) == MMSYSERR_NOERROR;
}

bool CSoundCapture::StopCapture() { return StopDevice() == MMSYSERR_NOERROR; }

MMRESULT CSoundCapture::StopDevice() {
  if (!IsOpen()) return MMSYSERR_NOERROR;
  if (!stopping_) HandOverHeld();
  stopping_ = true;
  std::this_thread::sleep_for(kStopGrace);
  // A buffer in handling may be on its way back to the device; the reset must find it there.
  WaitUntilNone({HeaderState::Returned, HeaderState::Handling});
  const MMRESULT result = waveInReset(device_);
  // A reset, like a device that went away, hands back every queued buffer: wait until their
  // data has joined the recording, so that nothing is read or freed under the worker.
  if (result == MMSYSERR_NOERROR || result == MMSYSERR_NODRIVER)
    WaitUntilNone({HeaderState::AtDevice, HeaderState::Returned, HeaderState::Handling});
  return result;
}

// Input stops first, so that the device hands over what it still holds, and buffers keep being
// queued for it until a whole grace passes with none coming back: a reset would drop it.
void CSoundCapture::HandOverHeld() {
  if (waveInStop(device_) != MMSYSERR_NOERROR) return;
  for (;;) {
    std::uint64_t before;
    {
      std::lock_guard guard(noticeLock_);
      before = handled_;
    }
    std::this_thread::sleep_for(kStopGrace);
    WaitUntilNone({HeaderState::Returned, HeaderState::Handling});
    std::lock_guard guard(noticeLock_);
    if (handled_ == before) return;
  }
}

bool CSoundCapture::CloseDevice() {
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

CWave CSoundCapture::CollectRecording() {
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
      wake_.wait(lock, [this] { return quit_ || !returned_.empty(); });
      if (returned_.empty()) return;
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
  if (!stopping_ && !gone && QueueBuffer(device)) return;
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
  try {
    journal->Append(reinterpret_cast<const std::uint8_t*>(header.lpData), frames * align);
  } catch (const std::bad_alloc&) {
    // Out of memory while the disk refuses the audio: this buffer's is lost; capture goes on.
  }
}

bool CSoundCapture::QueueBuffer(HWAVEIN device) {
  int index;
  {
    std::lock_guard guard(noticeLock_);
    headerIndex_ = headerIndex_ == 1 ? 0 : headerIndex_ + 1;
    index = headerIndex_;
    // Never touch a header the device still holds.
    if (states_[index] == HeaderState::AtDevice || states_[index] == HeaderState::Returned)
      return false;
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
  if (waveInPrepareHeader(device, &header, kHeaderSize) != MMSYSERR_NOERROR) return false;
  {
    std::lock_guard guard(noticeLock_);
    states_[index] = HeaderState::AtDevice;
  }
  if (waveInAddBuffer(device, &header, kHeaderSize) == MMSYSERR_NOERROR) return true;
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
