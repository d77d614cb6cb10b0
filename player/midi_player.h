// MIDI playback on the MIDI stream device: two buffers of kMidiBufferBytes take turns, one
// playing while the device's completion notice refills the other. At the end of a file that
// does not loop the player rewinds and waits, primed, for the next Play.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device_types.h"
#include "player/handshake.h"
#include "player/midi_sequence.h"

namespace player {

// How long, on the device clock, a stop waits for the device to hand both buffers back.
inline constexpr std::chrono::milliseconds kMidiStopTimeout{2000};

// Load, Play, Stop and Unload run on the user-interface thread; OnStreamDone in the device's
// callback context. The file's bytes must stay in place from Load until the next Unload.
class MidiPlayer {
 public:
  enum StopState : int { kRunning = 0, kStopping = 100, kStopped = 200, kEndReached = 300 };

  MidiPlayer();
  MidiPlayer(const MidiPlayer&) = delete;
  MidiPlayer& operator=(const MidiPlayer&) = delete;
  virtual ~MidiPlayer();

  // Parses the file and primes a paused stream.
  bool Load(const std::uint8_t* data, std::uint32_t length);
  bool Play(bool loop);
  // Stops the stream, frees its buffers and closes it; with reprime, first opens and primes a
  // new stream.
  bool Stop(bool reprime);
  void Unload();

  // Callback context: one buffer has come back.
  void OnStreamDone();

  bool Loaded() const;
  bool Playing() const { return playing_.load(); }
  bool StreamOpen() const;
  std::size_t TrackCount() const;

 private:
  static void StreamCallback(audio::HMIDIOUT stream, audio::UINT msg, audio::DWORD_PTR instance,
                             audio::DWORD_PTR param1, audio::DWORD_PTR param2);
  bool Prime_l();
  bool OpenStream_l();
  bool Stop_l(bool reprime);
  void FreeBuffers_l();
  void Unload_l();
  bool FinishEndOfFile_l();  // false when a stop or unload came first
  void RequestReprime();
  void ReprimeLoop();

  mutable std::mutex control_;  // serialises Load/Play/Stop/Unload with the end-of-file re-priming

  // Guarded by control_ on the UI side; the callback reads and refills the reader and the
  // buffers only between a queueing and the stop handshake, which orders the two.
  const std::uint8_t* data_ = nullptr;  // not owned; null: unloaded
  std::uint32_t length_ = 0;
  MidiSequence sequence_;
  std::vector<MidiBuffer> buffers_;  // exactly two while a stream is open
  int bufferIndex_ = 0;               // the buffer to refill next
  bool prepared_ = false;
  audio::HMIDISTRM stream_ = nullptr;
  audio::UINT deviceId_ = audio::MIDI_MAPPER;

  std::atomic<bool> playing_{false};
  std::atomic<bool> loop_{false};
  std::atomic<int> doneCount_{0};   // buffers back from the device and not queued again
  std::atomic<int> stopState_{kRunning};
  Handshake handshake_;  // both buffers are back during a stop or at the end
  // Held by a refill from its check of playing_ to its queueing, and by a stop while it ends
  // the playing: a refill is either queued before the stop's reset, which returns it, or not
  // made at all. Never held across a wait or by the UI side during a device call.
  std::mutex refill_;

  std::mutex reprimeMutex_;
  std::condition_variable reprimeWake_;
  bool reprimeRequested_ = false;  // guarded by reprimeMutex_; set by the callback at the end
  bool quit_ = false;              // guarded by reprimeMutex_
  std::thread reprimeThread_;      // "midi-reprime": stops and re-primes at the end of a file
};

}  // namespace player
