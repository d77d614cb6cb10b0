// Shared pieces of the player tests: the MIDI fixtures and their schedules, with the test kit's
// WAV images.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/device_types.h"
#include "tests/support/wave_builder.h"

namespace player::testing {

using lingyin_test::Bytes;
using lingyin_test::Chunk;
using lingyin_test::FormatPayload;
using lingyin_test::Pattern;
using lingyin_test::Pcm;
using lingyin_test::PutLe16;
using lingyin_test::PutLe32;
using lingyin_test::RiffImage;
using lingyin_test::WaveFile;

inline std::string FixturePath(const std::string& name) {
  return std::string(LINGYIN_FIXTURES_DIR) + "/" + name;
}

inline Bytes ReadFixture(const std::string& name) { return lingyin_test::ReadFile(FixturePath(name)); }

struct Scheduled {
  std::uint64_t sample;
  std::uint32_t message;
  bool operator==(const Scheduled&) const = default;
};

// The schedule that mido computed for a fixture ("<name>.schedule").
inline std::vector<Scheduled> ReadSchedule(const std::string& name) {
  std::ifstream in(lingyin_test::PathFromUtf8(FixturePath("midi/" + name + ".schedule")));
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

// A Standard MIDI File made piece by piece: its header, its tracks and their events.
inline Bytes Header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, static_cast<std::uint8_t>(format >> 8),
          static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(tracks >> 8),
          static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(division >> 8),
          static_cast<std::uint8_t>(division)};
}

inline Bytes Track(const Bytes& payload, std::uint32_t declared) {
  Bytes b{'M', 'T', 'r', 'k', static_cast<std::uint8_t>(declared >> 24),
          static_cast<std::uint8_t>(declared >> 16), static_cast<std::uint8_t>(declared >> 8),
          static_cast<std::uint8_t>(declared)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes Track(const Bytes& payload) { return Track(payload, static_cast<std::uint32_t>(payload.size())); }

inline Bytes File(Bytes header, const std::vector<Bytes>& tracks) {
  for (const Bytes& t : tracks) header.insert(header.end(), t.begin(), t.end());
  return header;
}

// A track's payload: the given events, then end of track.
inline Bytes Events(Bytes events) {
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return events;
}

}  // namespace player::testing
