/*
 * Parses a MIDI file in place: the header, then the track chunks, then events one at a time.
 * ReadTracks leaves each non-empty track with the absolute tick of its first event known, and
 * ReadTrackEvent keeps that up by reading the delta behind the event it returns, so a caller can
 * compare the ticks of several tracks before taking an event. Tracks point into the file's bytes,
 * which must outlive them, while event payloads are copied.
 */
#include "formats/smf.h"

namespace formats {

namespace {

constexpr std::uint64_t kTrackHeaderBytes = 8;  // "MTrk" and the payload length

// Resumes at the stored position; the reader is a temporary, so callers must write its offset back
// to the track.
ByteReader PayloadReader(const MidiTrack& track) {
  return ByteReader({track.start, track.length}, track.position);
}

bool ReadPayload(ByteReader& reader, MidiEvent& event) {
  std::uint32_t length;
  std::span<const std::uint8_t> bytes;
  // ReadBytes checks the length against the payload, so a huge declared length fails before
  // anything is allocated.
  if (ReadVarLen(reader, length) != Read::Ok || !reader.ReadBytes(length, bytes)) return false;
  event.data.assign(bytes.begin(), bytes.end());
  return true;
}

bool TakesOneDataByte(std::uint8_t status) { return status >= 0xC0 && status <= 0xDF; }

bool ReadChannelData(ByteReader& reader, MidiEvent& event) {
  return TakesOneDataByte(event.status) || reader.ReadU8(event.data2);
}

// The event itself, without the delta behind it.
bool ReadEvent(ByteReader& reader, std::uint8_t& runningStatus, MidiEvent& event) {
  std::uint8_t byte;
  if (!reader.ReadU8(byte)) return false;
  if (byte >= 0x80 && byte <= 0xEF) {
    // Kept for later events without a status byte; the system-exclusive and meta branches below
    // leave it as it is.
    runningStatus = byte;
    event.status = byte;
    return reader.ReadU8(event.data1) && ReadChannelData(reader, event);
  }
  if (byte == 0xF0 || byte == 0xF7) {
    event.status = byte;
    return ReadPayload(reader, event);
  }
  if (byte == 0xFF) {
    event.status = byte;
    return reader.ReadU8(event.data1) && ReadPayload(reader, event);
  }
  if (byte >= 0xF1) return false;  // system common and real-time bytes have no place in a file
  if (runningStatus == 0) return false;
  event.status = runningStatus;
  // The byte already read is the first data byte: after 90 3C 40, the bytes 3E 40 are another 0x90
  // event.
  event.data1 = byte;
  return ReadChannelData(reader, event);
}

bool ReadTrackChunk(ByteReader& reader, MidiTrack& track) {
  std::uint32_t length;
  std::span<const std::uint8_t> payload;
  if (!reader.ExpectTag("MTrk") || !reader.ReadBe32(length) || !reader.ReadBytes(length, payload))
    return false;
  track = MidiTrack{};
  track.start = payload.data();
  track.length = length;
  return RewindTrack(track);
}

}  // namespace

bool ReadSmfHeader(ByteReader& reader, SmfHeader& header) {
  ByteReader r = reader;
  std::uint32_t length;
  if (!r.ExpectTag("MThd") || !r.ReadBe32(length) || length != 6 || !r.ReadBe16(header.format) ||
      !r.ReadBe16(header.trackCount) || !r.ReadBe16(header.division))
    return false;
  reader = r;
  return true;
}

Read ReadVarLen(ByteReader& reader, std::uint32_t& value) {
  if (reader.AtEnd()) return Read::End;
  ByteReader r = reader;
  std::uint32_t v = 0;
  for (unsigned n = 0; n < kMaxVarLenBytes; ++n) {
    std::uint8_t byte;
    if (!r.ReadU8(byte)) return Read::Truncated;
    // The bytes 81 48 give 1 << 7 | 0x48, which is 200.
    v = v << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) {
      value = v;
      reader = r;
      return Read::Ok;
    }
  }
  return Read::Malformed;
}

bool ReadTracks(ByteReader& reader, std::uint16_t count, std::vector<MidiTrack>& tracks) {
  // A count the data cannot hold fails before anything is allocated for it.
  if (count * kTrackHeaderBytes > reader.Remaining()) return false;
  ByteReader r = reader;
  // Filled aside, so that a broken chunk leaves both `tracks` and `reader` untouched.
  std::vector<MidiTrack> read(count);
  for (MidiTrack& track : read)
    if (!ReadTrackChunk(r, track)) return false;
  tracks = std::move(read);
  reader = r;
  return true;
}

bool RewindTrack(MidiTrack& track) {
  track.position = 0;
  track.runningStatus = 0;
  track.tick = 0;
  track.flags = 0;
  if (track.length == 0) {
    track.flags = MidiTrack::kEnded;
    return true;
  }
  ByteReader reader = PayloadReader(track);
  if (ReadVarLen(reader, track.tick) != Read::Ok) {
    track.flags = MidiTrack::kEnded;
    return false;
  }
  track.position = static_cast<std::uint32_t>(reader.Offset());
  return true;
}

bool ReadTrackEvent(MidiTrack& track, MidiEvent& event) {
  if (track.Ended()) return false;
  ByteReader reader = PayloadReader(track);
  event = MidiEvent{};
  event.tick = track.tick;
  const bool read = ReadEvent(reader, track.runningStatus, event);
  track.position = static_cast<std::uint32_t>(reader.Offset());
  if (!read) return false;
  // End of track: no delta is expected behind it, so return before looking for one.
  if (event.status == 0xFF && event.data1 == 0x2F) {
    track.flags |= MidiTrack::kEnded;
    return true;
  }
  std::uint32_t delta;
  if (ReadVarLen(reader, delta) != Read::Ok) return false;
  track.position = static_cast<std::uint32_t>(reader.Offset());
  // The returned event keeps the old tick; 96 with a delta of 48 puts the next one at 144.
  track.tick += delta;
  return true;
}

}  // namespace formats
