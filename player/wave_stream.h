// WAV playback: one stream thread per started image, feeding the default wave-output device
// through 20 rotating buffers until the data is used up (or for ever, when looping) or until it
// is told to stop. Every running stream is in one process-wide list so that all stop together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_types.h"
#include "player/stream_signals.h"
#include "player/wave_image.h"

namespace player {

inline constexpr int kWaveBuffers = 20;
inline constexpr std::uint32_t kWaveBufferBytes = 15360;
// Without a token or a stop for this long on the device clock, the device kept a buffer: the
// stream ends.
inline constexpr std::chrono::milliseconds kWaveStreamTimeout{8888};

// Checks the image, opens the device in its format and starts the stream. Without an `owner`
// the samples are copied and the image need only stay valid during the call; with one, the
// stream holds it instead of a copy. Thread: the caller's (the UI thread).
bool StartWaveStream(const void* data, std::size_t length, bool loop,
                     std::shared_ptr<const void> owner = nullptr);
// Plays the WAV file `name` (RIFF or RF64, any length) as it reads it: its samples are read in
// blocks from one descriptor as the device needs them, so memory and the wait for the first
// sound do not grow with the file. A file another program cuts short ends the stream there.
bool StartWaveFileStream(const std::string& name, bool loop);
// Sets every active stream's stop event; with `wait`, returns only after each of them has
// closed its device and ended.
void StopWaveStreams(bool wait);
// Streams started and not yet ended.
std::size_t ActiveWaveStreamCount();

// The device's completion callback; the instance is the stream.
void WaveOutCallback(audio::HWAVEOUT device, audio::UINT msg, audio::DWORD_PTR instance,
                     audio::DWORD_PTR param1, audio::DWORD_PTR param2);

// Where a stream's samples come from: bytes in memory, or a file read as it plays.
class WaveSamples {
 public:
  virtual ~WaveSamples() = default;
  // The whole frames there are to play.
  virtual std::uint64_t Size() const = 0;
  // Up to `count` bytes from `offset`; fewer only where the samples end early (a file cut short).
  virtual std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;
};

// Self-owning: created by StartWaveStream, destroyed by its own thread when it ends.
class WaveStream {
 public:
  WaveStream(const WaveStream&) = delete;
  WaveStream& operator=(const WaveStream&) = delete;
  virtual ~WaveStream();

  static bool Start(const audio::WAVEFORMATEX& format, std::unique_ptr<WaveSamples> samples,
                    bool loop);

  // Device callback context: one buffer has come back.
  void OnBufferDone();
  void SignalStop() { signals_.SetStop(); }
  std::shared_future<void> Ended() const { return ended_; }

 private:
  struct BufferBlock {
    audio::WAVEHDR headers[kWaveBuffers];
    char buffers[kWaveBuffers][kWaveBufferBytes];
  };
  enum class Step { Continue, End };

  WaveStream(std::unique_ptr<WaveSamples> samples, std::uint16_t align, bool loop);
  bool OpenDevice(const audio::WAVEFORMATEX& format);
  static void ThreadMain(WaveStream* stream);
  void Run();
  Step ServeToken();
  void Halt();
  void UnprepareAll();

  std::unique_ptr<WaveSamples> samples_;
  std::uint64_t end_;  // stream thread only: where the samples end, earlier for a file cut short
  std::unique_ptr<BufferBlock> block_;  // zero-filled; header i points at buffer i
  const std::uint16_t align_;  // the frame size, at least 1
  const bool loop_;
  int nextIndex_ = 0;            // stream thread only
  std::uint64_t position_ = 0;  // stream thread only: sample bytes already queued
  std::mutex lock_;
  int freeCount_ = kWaveBuffers;  // guarded by lock_: buffers not queued at the device
  StreamSignals signals_{kWaveBuffers, kWaveBuffers};
  std::promise<void> endPromise_;
  std::shared_future<void> ended_;
  audio::HWAVEOUT device_ = nullptr;  // stream thread only once running
};

}  // namespace player
