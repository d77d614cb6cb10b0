// Bytes as the tests build and check them: little-endian fields, recognisable patterns, whole
// files.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lingyin_test {

using Bytes = std::vector<std::uint8_t>;

// One insert rather than two push_backs: GCC 12 misreads the second's reallocation at -O2 and
// warns of a write out of bounds.
inline void PutLe16(Bytes& b, std::uint16_t v) {
  const std::uint8_t le[] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
  b.insert(b.end(), le, le + 2);
}
inline void PutLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
inline void PutTag(Bytes& b, const std::string& tag) { b.insert(b.end(), tag.begin(), tag.end()); }

inline std::uint16_t Le16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
// The n characters at `at`; empty when the bytes end before them.
inline std::string TagAt(const Bytes& b, std::size_t at, std::size_t n) {
  return b.size() < at + n ? std::string() : std::string(b.begin() + at, b.begin() + at + n);
}

// Bytes whose value at each position differs from its neighbours' and repeats with no short
// period, so that a misplaced or repeated piece shows.
inline Bytes Pattern(std::size_t count, std::uint8_t start = 0) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7 + i / 251);
  return b;
}

// The whole file; empty when it cannot be read.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lingyin_test
