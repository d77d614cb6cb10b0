// Bounded reading, little- and big-endian, over bytes that stay in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace formats {

// The outcome of parsing one piece of a file. End: nothing was left where the piece would
// start, a clean end of data. Truncated: the piece began but the data ends inside it.
// Malformed: the bytes are there but break the format's rules.
enum class Read { Ok, End, Truncated, Malformed };

class ByteReader {
 public:
  // Reading starts at `offset`, or at the end when that lies beyond it.
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0);

  // False, taking nothing, when fewer bytes remain than the value needs.
  bool ReadU8(std::uint8_t& value);
  bool ReadLe16(std::uint16_t& value);
  bool ReadLe32(std::uint32_t& value);
  bool ReadBe16(std::uint16_t& value);
  bool ReadBe32(std::uint32_t& value);
  bool ReadBytes(std::uint64_t count, std::span<const std::uint8_t>& bytes);
  // Takes the four bytes only when they are `tag`.
  bool ExpectTag(const char (&tag)[5]);
  // Takes `count` bytes, or as many as remain when fewer do.
  std::span<const std::uint8_t> TakeUpTo(std::uint64_t count);

  std::size_t Offset() const { return offset_; }
  std::size_t Remaining() const { return bytes_.size() - offset_; }
  bool AtEnd() const { return offset_ == bytes_.size(); }
  // What a piece reports when the bytes it needs are not all there.
  Read Shortfall() const { return AtEnd() ? Read::End : Read::Truncated; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_;
};

}  // namespace formats
