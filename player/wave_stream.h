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
#include <thread>
#include <vector>

#include "audio/mmsystem.h"
#include "player/stream_signals.h"
#include "player/wave_image.h"

namespace player {

inline constexpr int kWaveBuffers = 20;
inline constexpr std::uint32_t kWaveBufferBytes = 15360;
inline constexpr std::chrono::milliseconds kWaveStreamTimeout{8888};

// Checks the image, opens the device in its format and starts the stream. Without an `owner`
// the samples are copied and the image need only stay valid during the call; with one, the
// stream holds it instead of a copy. Thread: the caller's (the UI thread).
bool StartWaveStream(const void* data, std::size_t length, bool loop,
                     std::shared_ptr<const void> owner = nullptr);
// Sets every active stream's stop event; with `wait`, returns only after each of them has
// closed its device and ended.
void StopWaveStreams(bool wait);
// Returns once every stream active now has ended, without stopping any.
void WaitForWaveStreams();
// Streams started and not yet ended.
std::size_t ActiveWaveStreamCount();

// The device's completion callback; the instance is the stream.
void WaveOutCallback(audio::HWAVEOUT device, audio::UINT msg, audio::DWORD_PTR instance,
                     audio::DWORD_PTR param1, audio::DWORD_PTR param2);

// Self-owning: created by StartWaveStream, destroyed by its own thread when it ends.
class WaveStream {
 public:
  WaveStream(const WaveStream&) = delete;
  WaveStream& operator=(const WaveStream&) = delete;
  virtual ~WaveStream();

  static bool Start(const WaveImage& image, bool loop, std::shared_ptr<const void> owner);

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

  WaveStream(std::span<const std::uint8_t> samples, bool loop, std::shared_ptr<const void> owner);
  bool OpenDevice(const audio::WAVEFORMATEX& format);
  static void ThreadMain(WaveStream* stream);
  void Run();
  Step ServeToken();
  void Halt();
  void UnprepareAll();

  std::shared_ptr<const void> owner_;  // keeps data_ alive: the caller's bytes or our copy
  std::span<const std::uint8_t> data_;
  std::unique_ptr<BufferBlock> block_;  // zero-filled; header i points at buffer i
  const bool loop_;
  int nextIndex_ = 0;            // stream thread only
  std::uint32_t position_ = 0;  // stream thread only: bytes of data_ already queued
  std::mutex lock_;
  int freeCount_ = kWaveBuffers;  // guarded by lock_: buffers not queued at the device
  StreamSignals signals_{kWaveBuffers, kWaveBuffers};
  std::promise<void> endPromise_;
  std::shared_future<void> ended_;
  audio::HWAVEOUT device_ = nullptr;  // stream thread only once running
};

}  // namespace player
