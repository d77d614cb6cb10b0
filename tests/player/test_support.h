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

#include "audio/mmsystem.h"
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
