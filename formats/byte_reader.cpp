/*
 * Hands out integers and sub-spans from bytes it does not own, behind a single cursor. The 16- and
 * 32-bit readers go through ReadBytes, which checks the whole count before TakeUpTo moves the
 * cursor, so a short read changes neither cursor nor output. Spans handed out point into the
 * caller's bytes and are valid only as long as those are.
 */
#include "formats/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace formats {

// The clamp keeps offset_ within the span, so the unsigned subtraction in Remaining() cannot wrap.
ByteReader::ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset)
    : bytes_(bytes), offset_(std::min(offset, bytes.size())) {}

bool ByteReader::ReadU8(std::uint8_t& value) {
  if (Remaining() < 1) return false;
  value = bytes_[offset_++];
  return true;
}

bool ByteReader::ReadLe16(std::uint16_t& value) {
  std::span<const std::uint8_t> b;
  if (!ReadBytes(2, b)) return false;
  value = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool ByteReader::ReadLe32(std::uint32_t& value) {
  std::span<const std::uint8_t> b;
  if (!ReadBytes(4, b)) return false;
  // Widened before the shift: a byte of 0x80 or more shifted by 24 as an int would reach the sign
  // bit.
  value = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  return true;
}

bool ByteReader::ReadBe16(std::uint16_t& value) {
  std::span<const std::uint8_t> b;
  if (!ReadBytes(2, b)) return false;
  value = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool ByteReader::ReadBe32(std::uint32_t& value) {
  std::span<const std::uint8_t> b;
  if (!ReadBytes(4, b)) return false;
  value = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
          static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  return true;
}

bool ByteReader::ReadBytes(std::uint64_t count, std::span<const std::uint8_t>& bytes) {
  if (count > Remaining()) return false;
  bytes = TakeUpTo(count);
  return true;
}

bool ByteReader::ExpectTag(const char (&tag)[5]) {
  if (Remaining() < 4 || std::memcmp(bytes_.data() + offset_, tag, 4) != 0) return false;
  offset_ += 4;
  return true;
}

std::span<const std::uint8_t> ByteReader::TakeUpTo(std::uint64_t count) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, Remaining()));
  const auto taken = bytes_.subspan(offset_, n);
  offset_ += n;
  return taken;
}

}  // namespace formats
