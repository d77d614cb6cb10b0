// Shared pieces of the player tests: WAV images built chunk by chunk, the MIDI fixtures and
// their schedules, and a decoder of filled stream buffers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/mmsystem.h"

namespace player::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
inline void PutLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

struct Pcm {
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
};

// The 16-byte "fmt " payload of a PCM format.
inline Bytes FormatPayload(const Pcm& f) {
  Bytes b;
  const std::uint16_t align = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  PutLe16(b, 1);
  PutLe16(b, f.channels);
  PutLe32(b, f.rate);
  PutLe32(b, f.rate * align);
  PutLe16(b, align);
  PutLe16(b, f.bits);
  return b;
}

// Bytes 0, 1, 2, ... starting at `start`, so that every position of the data is recognisable.
inline Bytes Pattern(std::size_t count, std::uint8_t start = 0) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7 + i / 251);
  return b;
}

struct Chunk {
  std::string id;
  Bytes payload;
  std::optional<std::uint32_t> declaredSize = std::nullopt;  // default: the payload's size
  bool pad = true;  // a pad byte behind an odd payload
};

// "RIFF", size, "WAVE", then the chunks. The RIFF size defaults to the true one.
inline Bytes RiffImage(const std::vector<Chunk>& chunks,
                       std::optional<std::uint32_t> riffSize = std::nullopt) {
  Bytes body;
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    PutLe32(body, c.declaredSize.value_or(static_cast<std::uint32_t>(c.payload.size())));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (c.pad && c.payload.size() % 2) body.push_back(0);
  }
  Bytes image{'R', 'I', 'F', 'F'};
  PutLe32(image, riffSize.value_or(static_cast<std::uint32_t>(4 + body.size())));
  image.insert(image.end(), {'W', 'A', 'V', 'E'});
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// The recorder's own layout: a 16-byte "fmt " chunk, then the "data" chunk.
inline Bytes WaveFile(const Bytes& samples, const Pcm& format = {}) {
  return RiffImage({{"fmt ", FormatPayload(format)}, {"data", samples}});
}

inline std::string FixturePath(const std::string& name) {
  return std::string(LINGYIN_FIXTURES_DIR) + "/" + name;
}

inline Bytes ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scheduled {
  std::uint64_t sample;
  std::uint32_t message;
  bool operator==(const Scheduled&) const = default;
};

// The schedule that mido computed for a fixture ("<name>.schedule").
inline std::vector<Scheduled> ReadSchedule(const std::string& name) {
  std::ifstream in(FixturePath("midi/" + name + ".schedule"));
  std::vector<Scheduled> out;
  std::uint64_t sample;
  std::string message;
  while (in >> sample >> message) out.push_back({sample, static_cast<std::uint32_t>(std::stoul(message, nullptr, 16))});
  return out;
}

inline std::string Describe(const Scheduled& s) {
  std::ostringstream o;
  o << "message " << std::hex << s.message << std::dec << " at sample " << s.sample;
  return o.str();
}

// The first difference of two schedules, as a sentence; empty when they are equal.
inline std::string FirstDifference(const std::vector<Scheduled>& expected,
                                   const std::vector<Scheduled>& actual) {
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i)
    if (!(expected[i] == actual[i]))
      return "event " + std::to_string(i) + ": expected " + Describe(expected[i]) + ", got " +
             Describe(actual[i]);
  if (expected.size() != actual.size())
    return "expected " + std::to_string(expected.size()) + " events, got " +
           std::to_string(actual.size());
  return {};
}

}  // namespace player::testing
