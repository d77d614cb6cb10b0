#include "formats/smpte.h"

namespace formats {

bool SmpteDivision::Standard() const {
  switch (framesPerSecond) {
    case 24: case 25: case 29: case 30: return ticksPerFrame > 0;
    default: return false;
  }
}

bool IsSmpte(std::uint32_t division) { return (division & 0x8000) != 0; }

std::optional<SmpteDivision> DecodeSmpte(std::uint32_t division) {
  if (!IsSmpte(division)) return std::nullopt;
  // The high byte is a negative two's-complement number.
  return SmpteDivision{256 - ((division >> 8) & 0xFF), division & 0xFF};
}

}  // namespace formats
