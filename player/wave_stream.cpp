#include "player/wave_stream.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "audio/device_calls.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"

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

// A partial frame at the end never plays, and left in the data it would run into the first
// frame of a loop's next pass.
std::uint64_t WholeFrameBytes(std::uint64_t bytes, std::uint16_t align) {
  return align == 0 ? bytes : bytes - bytes % align;  // align 0: the device refuses it at the open
}

// Samples in memory, kept alive by their owner: the caller's bytes or our copy.
class MemorySamples : public WaveSamples {
 public:
  MemorySamples(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
    std::memcpy(out, bytes_.data() + offset, count);
    return count;
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> bytes_;
};

// The samples of a file, read from its one descriptor as they are played. An atomic save puts a
// new file at the name and never truncates this one; a file cut short by another program gives
// fewer bytes, and a read error none, either of which ends the stream.
class FileSamples : public WaveSamples {
 public:
  FileSamples(std::unique_ptr<runtime::CFile> file, std::uint64_t dataAt, std::uint64_t bytes)
      : file_(std::move(file)), dataAt_(dataAt), bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_; }
  std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    try {
      return static_cast<std::size_t>(file_->ReadAt(dataAt_ + offset, out, count));
    } catch (const runtime::CFileException&) {
      return 0;
    }
  }

 private:
  std::unique_ptr<runtime::CFile> file_;
  const std::uint64_t dataAt_;
  const std::uint64_t bytes_;
};

// Enough of a file's start for any header a WAV file has in front of its samples in practice.
constexpr std::size_t kWaveHeadBytes = 64 * 1024;

}  // namespace

bool StartWaveStream(const void* data, std::size_t length, bool loop,
                     std::shared_ptr<const void> owner) {
  if (data == nullptr) return false;
  const auto image = AcceptWaveImage({static_cast<const std::uint8_t*>(data), length});
  if (!image) return false;
  std::span<const std::uint8_t> samples = image->samples.first(
      static_cast<std::size_t>(WholeFrameBytes(image->samples.size(), image->Format().nBlockAlign)));
  if (samples.empty()) return false;  // not one frame to play
  std::unique_ptr<WaveSamples> source;
  try {
    // Without an owner the caller's bytes go when this returns; a recording is tens of
    // megabytes, so a copy is made only then.
    if (owner == nullptr) {
      auto copy = std::make_shared<const std::vector<std::uint8_t>>(samples.begin(), samples.end());
      samples = *copy;
      owner = std::move(copy);
    }
    source = std::make_unique<MemorySamples>(samples, std::move(owner));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return WaveStream::Start(image->Format(), std::move(source), loop);
}

bool StartWaveFileStream(const std::string& name, bool loop) {
  try {
    auto file = std::make_unique<runtime::CFile>();
    // Shared for reading: a file being recorded, held exclusively, is not played.
    if (!file->Open(name, runtime::CFile::modeRead | runtime::CFile::shareDenyWrite)) return false;
    std::vector<std::uint8_t> head(kWaveHeadBytes);
    head.resize(static_cast<std::size_t>(file->ReadAt(0, head.data(), head.size())));
    const std::optional<WaveHead> wave = AcceptWaveHead(head);
    if (!wave) return false;
    const std::uint64_t length = file->GetLength();
    const std::uint64_t present = length > wave->dataAt ? length - wave->dataAt : 0;
    const auto& format = *reinterpret_cast<const audio::WAVEFORMATEX*>(wave->record.data());
    const std::uint64_t bytes =
        WholeFrameBytes(std::min(wave->dataBytes, present), format.nBlockAlign);
    if (bytes == 0) return false;  // not one frame to play
    return WaveStream::Start(format, std::make_unique<FileSamples>(std::move(file), wave->dataAt, bytes),
                             loop);
  } catch (const runtime::CFileException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void StopWaveStreams(bool wait) {
  for (const auto& end : ActiveStreamList().SignalAll(wait)) end.wait();
}

std::size_t ActiveWaveStreamCount() { return ActiveStreamList().Count(); }

void WaveOutCallback(audio::HWAVEOUT, audio::UINT msg, audio::DWORD_PTR instance,
                     audio::DWORD_PTR, audio::DWORD_PTR) {
  if (msg == audio::WOM_DONE) reinterpret_cast<WaveStream*>(instance)->OnBufferDone();
}

WaveStream::WaveStream(std::unique_ptr<WaveSamples> samples, std::uint16_t align, bool loop)
    : samples_(std::move(samples)),
      end_(samples_->Size()),
      block_(std::make_unique<BufferBlock>()),
      align_(std::max<std::uint16_t>(align, 1)),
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

bool WaveStream::Start(const audio::WAVEFORMATEX& format, std::unique_ptr<WaveSamples> samples,
                       bool loop) {
  std::unique_ptr<WaveStream> stream;
  try {
    stream.reset(new WaveStream(std::move(samples), format.nBlockAlign, loop));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!stream->OpenDevice(format)) return false;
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
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(end_ - position_, kWaveBufferBytes));
  std::size_t count =
      wanted == 0 ? 0 : samples_->Read(position_, reinterpret_cast<std::uint8_t*>(header.lpData), wanted);
  if (count < wanted) {  // a file cut short: its samples end here, on a whole frame
    count -= count % align_;
    end_ = position_ + count;
  }
  if (count == 0) {
    if (freeCount < kWaveBuffers) return Step::Continue;  // still draining
    if (!loop_ || end_ == 0) {  // a loop of a file cut to nothing would spin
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

  header.dwBufferLength = static_cast<audio::DWORD>(count);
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
