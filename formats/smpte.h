// SMPTE time divisions, as a Standard MIDI File and a MIDI stream's time-division property
// write them: bit 15 set, the high byte minus the frames per second, the low byte the ticks per
// frame. Only the low 16 bits of a division count.
#pragma once

#include <cstdint>
#include <optional>

namespace formats {

struct SmpteDivision {
  std::uint32_t framesPerSecond = 0;  // as written, 1 to 128; 29 stands for 29.97 drop-frame
  std::uint32_t ticksPerFrame = 0;

  // Frames per second as an exact fraction: 29 is 30000 / 1001.
  std::uint32_t RateNumerator() const { return framesPerSecond == 29 ? 30000 : framesPerSecond; }
  std::uint32_t RateDenominator() const { return framesPerSecond == 29 ? 1001 : 1; }
  // One of the rates SMPTE has (24, 25, 29.97 drop-frame, 30), with ticks per frame above 0.
  bool Standard() const;
};

bool IsSmpte(std::uint32_t division);
// Nothing for a division in ticks per quarter note.
std::optional<SmpteDivision> DecodeSmpte(std::uint32_t division);

}  // namespace formats
