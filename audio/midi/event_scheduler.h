// The MIDI stream device's event scheduler: reads the 12-byte stream events of queued headers and
// places every message at its exact frame on the stream's timeline.
//
// Timeline: a message's position is the sum over the events before it of delta ticks x the
// length of a tick at that moment (tempo / ticks per quarter, or 1 / (frames per second x ticks
// per frame) for SMPTE), in frames at the render rate, rounded down once: positions are kept
// as exact fractions so that rounding never accumulates. The timeline runs while there is an
// event to wait for; with nothing queued it holds at the last message, so that a late refill
// continues the music where it stopped instead of bunching its first notes.
//
// Thread safety: none; the MIDI device guards it with its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "audio/driver.h"

namespace audio::midi {

inline constexpr DWORD kDefaultTempo = 500000;     // microseconds per quarter note
inline constexpr DWORD kDefaultTimeDivision = 96;  // ticks per quarter note

// True when `division` is usable: ticks per quarter above 0, or SMPTE 24, 25, 29 or 30
// frames per second with ticks per frame above 0.
bool ValidTimeDivision(DWORD division);

class EventScheduler {
 public:
  explicit EventScheduler(std::uint32_t rate);

  void Queue(MIDIHDR* hdr);
  // Advances the timeline by `frames`; appends the messages that fall due to `out` and the
  // headers whose events have all been played to `done`, in queue order.
  void Advance(std::uint32_t frames, std::vector<MidiAction>& out, std::vector<MIDIHDR*>& done);
  // Hands back every queued header; the next event counts from the present position.
  std::vector<MIDIHDR*> TakeAll();
  bool Empty() const { return queue_.empty(); }

  void SetTimeDivision(DWORD division);
  DWORD TimeDivision() const { return division_; }
  void SetTempo(DWORD tempo);
  DWORD Tempo() const { return tempo_; }
  std::uint64_t Position() const { return position_; }

 private:
  using Exact = unsigned __int128;  // a position in 1/denominator_ frames

  // The next event of the front header, dropping exhausted headers into `done`.
  bool Peek(MIDIEVENT& event, std::vector<MIDIHDR*>& done);
  void Consume(const MIDIEVENT& event);
  std::uint64_t DueFrame(const MIDIEVENT& event) const;
  void ApplyTimeBase();

  std::uint32_t rate_;
  std::deque<MIDIHDR*> queue_;
  std::size_t cursor_ = 0;  // byte offset of the next event in queue_.front()
  DWORD division_ = kDefaultTimeDivision;
  DWORD tempo_ = kDefaultTempo;
  Exact denominator_ = 1;  // of a frame
  Exact tickCost_ = 1;     // one tick, in 1/denominator_ frames
  Exact lastEvent_ = 0;    // position of the last event read
  std::uint64_t position_ = 0;  // frames of the timeline passed
};

}  // namespace audio::midi
