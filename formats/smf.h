// Standard MIDI File pieces: the header chunk, the track chunks, variable-length quantities and
// the events of a track, read in place. Chunk sizes and header fields are big-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/byte_reader.h"

namespace formats {

inline constexpr unsigned kMaxVarLenBytes = 4;  // 28 bits of value

struct SmfHeader {
  std::uint16_t format = 0;
  std::uint16_t trackCount = 0;
  std::uint16_t division = 0;
};

struct MidiTrack {
  static constexpr std::uint32_t kEnded = 1;

  std::uint32_t flags = 0;
  std::uint32_t length = 0;  // bytes of payload
  const std::uint8_t* start = nullptr;
  std::uint32_t position = 0;  // read offset within the payload
  std::uint32_t tick = 0;      // absolute tick of the track's next event
  std::uint8_t runningStatus = 0;  // 0: none

  bool Ended() const { return flags & kEnded; }
};

struct MidiEvent {
  std::uint32_t tick = 0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;  // the type byte of a meta event
  std::uint8_t data2 = 0;
  std::vector<std::uint8_t> data;  // system-exclusive or meta payload
};

// The 14-byte header chunk: "MThd", its length 6, format, track count, division.
bool ReadSmfHeader(ByteReader& reader, SmfHeader& header);

// A quantity of 7 bits a byte, most significant first, the top bit set on all but the last.
// Malformed when a fifth byte would be needed; the reader then stays where it was.
Read ReadVarLen(ByteReader& reader, std::uint32_t& value);

// The `count` track chunks that follow the header, each whole in the data and with its first
// delta read (an empty track is ended at once). False when one is missing or broken.
bool ReadTracks(ByteReader& reader, std::uint16_t count, std::vector<MidiTrack>& tracks);

// Back to the track's start, its first delta read. False, leaving the track ended, when that
// delta is malformed or cut off.
bool RewindTrack(MidiTrack& track);

// Reads one event of the track and the delta time behind it. False on a malformed or
// truncated event (and when the track has nothing left).
bool ReadTrackEvent(MidiTrack& track, MidiEvent& event);

}  // namespace formats
