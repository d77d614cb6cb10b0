#include "player/midi_sequence.h"

#include <cstring>

namespace player {

namespace {

std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint16_t ReadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

bool IsSmpte(std::uint16_t division) { return division & 0x8000; }

// Ticks in 60 ms of an SMPTE division: frames per second (29 is 29.97 drop-frame) times ticks
// per frame; the tempo plays no part.
std::uint32_t SmpteSpanTicks(std::uint16_t division) {
  const auto fps = static_cast<std::uint32_t>(-static_cast<std::int8_t>(division >> 8));
  const std::uint64_t ticksPerFrame = division & 0xFF;
  const std::uint64_t centiFps = fps == 29 ? 2997 : fps * 100;
  return static_cast<std::uint32_t>(centiFps * ticksPerFrame * kSpanMicroseconds / 100000000);
}

bool ReadByte(MidiTrack& track, std::uint8_t& value) {
  if (track.position >= track.length) return false;
  value = track.start[track.position++];
  return true;
}

bool ReadVarLen(MidiTrack& track, std::uint32_t& value) {
  value = 0;
  std::uint8_t byte;
  do {
    if (!ReadByte(track, byte)) return false;
    value = value << 7 | (byte & 0x7F);
  } while (byte & 0x80);
  return true;
}

bool ReadPayload(MidiTrack& track, MidiEvent& event) {
  std::uint32_t length;
  if (!ReadVarLen(track, length) || length > track.length - track.position) return false;
  event.data.assign(track.start + track.position, track.start + track.position + length);
  track.position += length;
  return true;
}

bool TakesOneDataByte(std::uint8_t status) { return status >= 0xC0 && status <= 0xDF; }

bool ReadChannelData(MidiTrack& track, MidiEvent& event) {
  return TakesOneDataByte(event.status) || ReadByte(track, event.data2);
}

// The 12-byte stream event (delta, stream id 0, event word).
void PutStreamEvent(MidiBuffer& buffer, std::uint32_t delta, std::uint32_t word) {
  const audio::MIDIEVENT e{delta, 0, word};
  std::memcpy(buffer.block.get() + buffer.used, &e, kStreamEventBytes);
  buffer.used += kStreamEventBytes;
}

std::uint32_t TempoWord(std::uint32_t tempo) {
  return audio::MEVT_TEMPO << 24 | (tempo & 0xFFFFFF);
}

}  // namespace

void MidiBuffer::Allocate() {
  block = std::make_unique<char[]>(kMidiBufferBytes);
  capacity = kMidiBufferBytes;
  header = {};
  header.lpData = block.get();
  header.dwBufferLength = kMidiBufferBytes;
  Refresh();
}

void MidiBuffer::Refresh() {
  used = 0;
  startTick = 0;
  split = false;
}

bool ReadTrackEvent(MidiTrack& track, MidiEvent& event) {
  if (track.Ended()) return false;
  std::uint8_t byte;
  if (!ReadByte(track, byte)) return false;
  event = MidiEvent{};
  event.tick = track.tick;
  if (byte >= 0x80 && byte <= 0xEF) {
    track.runningStatus = byte;
    event.status = byte;
    if (!ReadByte(track, event.data1) || !ReadChannelData(track, event)) return false;
  } else if (byte == 0xF0 || byte == 0xF7) {
    event.status = byte;
    if (!ReadPayload(track, event)) return false;
  } else if (byte == 0xFF) {
    event.status = byte;
    if (!ReadByte(track, event.data1) || !ReadPayload(track, event)) return false;
    if (event.data1 == 0x2F) track.flags |= MidiTrack::kEnded;
  } else if (byte >= 0xF1) {
    return false;  // system common and real-time bytes have no place in a file
  } else {
    if (track.runningStatus == 0) return false;
    event.status = track.runningStatus;
    event.data1 = byte;
    if (!ReadChannelData(track, event)) return false;
  }
  if (track.Ended()) return true;
  std::uint32_t delta;
  if (!ReadVarLen(track, delta)) return false;
  track.tick += delta;
  return true;
}

bool MidiSequence::Parse(std::span<const std::uint8_t> file) {
  Clear();
  // The header chunk is 14 bytes: "MThd", its length 6, format, track count, division.
  if (file.size() < 14 || std::memcmp(file.data(), "MThd", 4) != 0) return false;
  const std::uint8_t* p = file.data();
  if (ReadBe32(p + 4) != 6) return false;
  format_ = ReadBe16(p + 8);
  division_ = ReadBe16(p + 12);
  tracks_.resize(ReadBe16(p + 10));

  std::uint64_t pos = 14;
  for (MidiTrack& track : tracks_) {
    if (pos + 8 > file.size() || std::memcmp(p + pos, "MTrk", 4) != 0) return Clear(), false;
    track.length = ReadBe32(p + pos + 4);
    track.start = p + pos + 8;
    pos += 8 + static_cast<std::uint64_t>(track.length);
    if (pos > file.size()) return Clear(), false;
    if (track.length == 0) {
      track.flags = MidiTrack::kEnded;
    } else if (!ReadVarLen(track, track.tick)) {
      return Clear(), false;
    }
  }
  if (IsSmpte(division_)) spanTicks_ = SmpteSpanTicks(division_);
  return true;
}

void MidiSequence::Clear() { *this = MidiSequence{}; }

void MidiSequence::Rewind() {
  for (MidiTrack& track : tracks_) {
    track.position = 0;
    track.runningStatus = 0;
    track.tick = 0;
    track.flags = 0;
    // The load has read each first delta once already, so this cannot fail.
    if (track.length == 0 || !ReadVarLen(track, track.tick)) track.flags = MidiTrack::kEnded;
  }
  currentTick_ = 0;
}

void MidiSequence::ClearReaderFlags() {
  readerFlags_ = 0;
  held_ = MidiEvent{};
}

MidiSequence::Fill MidiSequence::FillBuffer(MidiBuffer& buffer, bool loop) {
  buffer.used = 0;
  if (readerFlags_ & kAllEnded) {
    if (!loop) return Fill::EndOfData;
    Rewind();
    ClearReaderFlags();
  }
  if (readerFlags_ & kReadError) return Fill::Error;
  if (readerFlags_ & kHeld) {
    readerFlags_ &= ~kHeld;
    if (!(held_.status == 0xFF && held_.data1 == 0x2F) &&
        WriteEvent(buffer, held_) == Write::NoFit) {
      readerFlags_ |= kHeld;
      return Fill::Filled;
    }
  }
  for (;;) {
    MidiTrack* track = NextTrack();
    if (track == nullptr) {
      readerFlags_ |= kAllEnded;
      return Fill::Filled;
    }
    MidiEvent event;
    if (!ReadTrackEvent(*track, event)) {
      readerFlags_ |= kReadError;
      return Fill::Error;
    }
    if (event.status == 0xFF && event.data1 == 0x2F) continue;
    if (WriteEvent(buffer, event) == Write::NoFit) {
      held_ = std::move(event);
      readerFlags_ |= kHeld;
      return Fill::Filled;
    }
  }
}

MidiTrack* MidiSequence::NextTrack() {
  MidiTrack* next = nullptr;
  for (MidiTrack& track : tracks_)
    if (!track.Ended() && (next == nullptr || track.tick < next->tick)) next = &track;
  return next;
}

MidiSequence::Write MidiSequence::WriteEvent(MidiBuffer& buffer, MidiEvent& event) {
  if (buffer.used == 0) buffer.startTick = currentTick_;
  // A buffer ends with the second event written after its span has passed.
  if (currentTick_ - buffer.startTick > spanTicks_) {
    if (buffer.split) {
      buffer.split = false;
      return Write::NoFit;
    }
    buffer.split = true;
  }
  const auto room = [&] { return buffer.capacity - buffer.used >= kStreamEventBytes; };
  if (insertTempo_) {
    insertTempo_ = false;
    if (!room()) return Write::NoFit;
    if (tempo_ != 0) PutStreamEvent(buffer, 0, TempoWord(tempo_));
  }
  if (event.status < 0xF0) {
    if (!room()) return Write::NoFit;
    PutStreamEvent(buffer, event.tick - currentTick_,
                   audio::MEVT_SHORTMSG << 24 | event.status | event.data1 << 8 |
                       static_cast<std::uint32_t>(event.data2) << 16);
    currentTick_ = event.tick;
    return Write::Written;
  }
  if (event.status == 0xFF && event.data1 == 0x51) {
    if (!room()) return Write::NoFit;
    // A tempo without its three bytes, or of 0, cannot time anything: it is ignored.
    if (event.data.size() < 3) return Write::Written;
    const std::uint32_t tempo = static_cast<std::uint32_t>(event.data[0]) << 16 |
                                static_cast<std::uint32_t>(event.data[1]) << 8 | event.data[2];
    if (tempo == 0) return Write::Written;
    PutStreamEvent(buffer, event.tick - currentTick_, TempoWord(tempo));
    currentTick_ = event.tick;
    SetTempo(tempo);
  }
  event.data.clear();
  return Write::Written;  // system-exclusive and other meta events are not sent
}

void MidiSequence::SetTempo(std::uint32_t tempo) {
  tempo_ = tempo;
  if (!IsSmpte(division_))
    spanTicks_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(division_) *
                                            kSpanMicroseconds / tempo);
}

}  // namespace player
