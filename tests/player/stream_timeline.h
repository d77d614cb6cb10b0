// Reads filled stream buffers back and places their messages on a timeline the way a stream
// device does: exact positions from ticks, tempo and time division, rounded down once.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "player/midi_sequence.h"
#include "test_support.h"

namespace player::testing {

struct StreamEvent {
  std::uint32_t delta;
  std::uint32_t word;
};

inline std::vector<StreamEvent> Decode(const MidiBuffer& buffer) {
  std::vector<StreamEvent> events;
  for (std::uint32_t at = 0; at + 12 <= buffer.used; at += 12) {
    audio::MIDIEVENT e;
    std::memcpy(&e, buffer.block.get() + at, 12);
    events.push_back({e.dwDeltaTime, e.dwEvent});
  }
  return events;
}

class Timeline {
 public:
  explicit Timeline(std::uint16_t division) : division_(division) {}

  void Play(const std::vector<StreamEvent>& events) {
    for (const StreamEvent& e : events) {
      tick_ += e.delta;
      exact_ += static_cast<unsigned __int128>(e.delta) * (Smpte() ? 1 : tempo_);
      const auto type = audio::MEVT_EVENTTYPE(e.word);
      if (type == audio::MEVT_TEMPO) {
        tempo_ = audio::MEVT_EVENTPARM(e.word);
        ++tempoEvents;
      } else if (type == audio::MEVT_SHORTMSG) {
        log.push_back({Frame(), audio::MEVT_EVENTPARM(e.word)});
        ticks.push_back(tick_);
      }
    }
  }

  std::vector<Scheduled> log;
  std::vector<std::uint64_t> ticks;  // absolute tick of each message in log
  int tempoEvents = 0;

 private:
  bool Smpte() const { return division_ & 0x8000; }
  std::uint64_t Frame() const {
    if (Smpte()) {
      const unsigned fps = static_cast<unsigned>(-static_cast<std::int8_t>(division_ >> 8));
      const unsigned __int128 centi = fps == 29 ? 2997 : fps * 100;
      return static_cast<std::uint64_t>(exact_ * 44100 * 100 / (centi * (division_ & 0xFF)));
    }
    return static_cast<std::uint64_t>(exact_ * 44100 /
                                      (static_cast<unsigned __int128>(division_) * 1000000));
  }

  std::uint16_t division_;
  std::uint32_t tempo_ = 500000;
  std::uint64_t tick_ = 0;
  unsigned __int128 exact_ = 0;  // ticks x tempo (or ticks, for SMPTE)
};

}  // namespace player::testing
