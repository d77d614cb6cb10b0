#include "player/wave_stream.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace player {

namespace {

constexpr audio::UINT kWaveHeaderSize = sizeof(audio::WAVEHDR);

// The process-wide list of running streams, in the order of starting.
class ActiveStreams {
 public:
  void Add(WaveStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
  }
  void Remove(WaveStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(std::find(streams_.begin(), streams_.end(), stream));
  }
  // Sets every stop event; the returned ends stay valid after the streams are gone.
  std::vector<std::shared_future<void>> SignalAll(bool snapshot) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_future<void>> ends = snapshot ? Ends_l() : decltype(ends){};
    for (WaveStream* s : streams_) s->SignalStop();
    return ends;
  }
  // The ends of the streams now listed, without stopping them.
  std::vector<std::shared_future<void>> Ends() {
    std::lock_guard lock(mutex_);
    return Ends_l();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }

 private:
  std::vector<std::shared_future<void>> Ends_l() const {
    std::vector<std::shared_future<void>> ends;
    ends.reserve(streams_.size());
    for (WaveStream* s : streams_) ends.push_back(s->Ended());
    return ends;
  }

  std::mutex mutex_;
  std::vector<WaveStream*> streams_;  // guarded by mutex_
};

ActiveStreams& ActiveStreamList() {
  static ActiveStreams list;
  return list;
}

// The samples a device can play: a partial frame at the end never plays, and left in the data
// it would run into the first frame of a loop's next pass.
std::span<const std::uint8_t> WholeFrames(const WaveImage& image) {
  const std::size_t align = image.Format().nBlockAlign;
  if (align == 0) return image.samples;  // the device refuses the format at the open
  return image.samples.first(image.samples.size() - image.samples.size() % align);
}

}  // namespace

bool StartWaveStream(const void* data, std::size_t length, bool loop,
                     std::shared_ptr<const void> owner) {
  if (data == nullptr) return false;
  const auto image = AcceptWaveImage({static_cast<const std::uint8_t*>(data), length});
  return image && WaveStream::Start(*image, loop, std::move(owner));
}

void StopWaveStreams(bool wait) {
  for (const auto& end : ActiveStreamList().SignalAll(wait)) end.wait();
}

void WaitForWaveStreams() {
  for (const auto& end : ActiveStreamList().Ends()) end.wait();
}

std::size_t ActiveWaveStreamCount() { return ActiveStreamList().Count(); }

void WaveOutCallback(audio::HWAVEOUT, audio::UINT msg, audio::DWORD_PTR instance,
                     audio::DWORD_PTR, audio::DWORD_PTR) {
  if (msg == audio::WOM_DONE) reinterpret_cast<WaveStream*>(instance)->OnBufferDone();
}

WaveStream::WaveStream(std::span<const std::uint8_t> samples, bool loop,
                       std::shared_ptr<const void> owner)
    : owner_(std::move(owner)),
      data_(samples),
      block_(std::make_unique<BufferBlock>()),
      loop_(loop),
      ended_(endPromise_.get_future().share()) {
  for (int i = 0; i < kWaveBuffers; ++i) {
    block_->headers[i].lpData = block_->buffers[i];
    block_->headers[i].dwBufferLength = kWaveBufferBytes;
  }
}

WaveStream::~WaveStream() {
  if (device_ != nullptr) audio::waveOutClose(device_);
}

bool WaveStream::Start(const WaveImage& image, bool loop, std::shared_ptr<const void> owner) {
  auto samples = WholeFrames(image);
  if (samples.empty()) return false;  // not one frame to play
  std::unique_ptr<WaveStream> stream;
  try {
    // Without an owner the caller's bytes go when this returns; a recording is tens of
    // megabytes, so a copy is made only then.
    if (owner == nullptr) {
      auto copy = std::make_shared<const std::vector<std::uint8_t>>(samples.begin(), samples.end());
      samples = *copy;
      owner = std::move(copy);
    }
    stream.reset(new WaveStream(samples, loop, std::move(owner)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!stream->OpenDevice(image.Format())) return false;
  // Listed before its thread exists, so the thread may end and unlist itself at any time; a
  // stop event set in between is simply served first.
  try {
    ActiveStreamList().Add(stream.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  try {
    // Detached at once: the thread deletes the stream, so no handle may be stored in it.
    std::thread(&WaveStream::ThreadMain, stream.get()).detach();
  } catch (const std::system_error&) {
    ActiveStreamList().Remove(stream.get());
    return false;
  }
  stream.release();
  return true;
}

bool WaveStream::OpenDevice(const audio::WAVEFORMATEX& format) {
  if (audio::waveOutGetNumDevs() == 0) return false;
  audio::HWAVEOUT device = nullptr;
  if (audio::waveOutOpen(&device, audio::WAVE_MAPPER, &format,
                         reinterpret_cast<audio::DWORD_PTR>(&WaveOutCallback),
                         reinterpret_cast<audio::DWORD_PTR>(this),
                         audio::CALLBACK_FUNCTION) != audio::MMSYSERR_NOERROR)
    return false;
  device_ = device;
  return true;
}

void WaveStream::ThreadMain(WaveStream* stream) {
  pthread_setname_np(pthread_self(), "wave-stream");
  stream->Run();
  // Closed before it leaves the list: a stop-and-wait that no longer finds the stream must be
  // able to rely on its device being closed.
  audio::waveOutClose(std::exchange(stream->device_, nullptr));
  ActiveStreamList().Remove(stream);
  std::promise<void> end = std::move(stream->endPromise_);
  delete stream;  // frees the data and the buffers
  end.set_value();
}

void WaveStream::Run() {
  for (;;) {
    switch (signals_.Wait(kWaveStreamTimeout)) {
      case StreamSignals::Wake::Token:
        if (ServeToken() == Step::End) return;
        break;
      case StreamSignals::Wake::Stop:
      case StreamSignals::Wake::TimedOut:  // a buffer the device never gave back
        Halt();
        return;
    }
  }
}

WaveStream::Step WaveStream::ServeToken() {
  int freeCount;
  {
    std::lock_guard lock(lock_);
    freeCount = freeCount_;
  }
  if (freeCount <= 0) return Step::Continue;  // a wake-up without a free buffer

  audio::WAVEHDR& header = block_->headers[nextIndex_];
  if (header.dwFlags & audio::WHDR_PREPARED)
    audio::waveOutUnprepareHeader(device_, &header, kWaveHeaderSize);
  const auto count = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(data_.size()) - position_, kWaveBufferBytes);
  if (count == 0) {
    if (freeCount < kWaveBuffers) return Step::Continue;  // still draining
    if (!loop_) {
      UnprepareAll();
      return Step::End;
    }
    // Every buffer is back, so the repetition cannot overlap the one before.
    std::lock_guard lock(lock_);
    position_ = 0;
    nextIndex_ = 0;
    freeCount_ = kWaveBuffers;
    signals_.ReleaseTokens(kWaveBuffers);
    return Step::Continue;
  }

  std::memcpy(header.lpData, data_.data() + position_, count);
  header.dwBufferLength = count;
  position_ += count;
  audio::waveOutPrepareHeader(device_, &header, kWaveHeaderSize);
  audio::waveOutWrite(device_, &header, kWaveHeaderSize);
  {
    std::lock_guard lock(lock_);
    --freeCount_;
  }
  nextIndex_ = (nextIndex_ + 1) % kWaveBuffers;
  return Step::Continue;
}

void WaveStream::OnBufferDone() {
  {
    std::lock_guard lock(lock_);
    ++freeCount_;
  }
  signals_.ReleaseTokens(1);
}

void WaveStream::Halt() {
  audio::waveOutPause(device_);
  audio::waveOutReset(device_);
  UnprepareAll();
}

void WaveStream::UnprepareAll() {
  for (audio::WAVEHDR& header : block_->headers)
    if (header.dwFlags & audio::WHDR_PREPARED)
      audio::waveOutUnprepareHeader(device_, &header, kWaveHeaderSize);
}

}  // namespace player
