#include "player/midi_sequence.h"

#include <cstring>

#include "formats/smpte.h"

namespace player {

namespace {

// Ticks in 60 ms of an SMPTE division: frames per second times ticks per frame; the tempo
// plays no part.
std::uint32_t SmpteSpanTicks(const formats::SmpteDivision& smpte) {
  return static_cast<std::uint32_t>(std::uint64_t{smpte.RateNumerator()} * smpte.ticksPerFrame *
                                    kSpanMicroseconds /
                                    (std::uint64_t{smpte.RateDenominator()} * 1000000));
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

bool MidiSequence::Parse(std::span<const std::uint8_t> file) {
  Clear();
  formats::ByteReader reader(file);
  formats::SmfHeader header;
  if (!formats::ReadSmfHeader(reader, header)) return false;
  format_ = header.format;
  division_ = header.division;
  if (!formats::ReadTracks(reader, header.trackCount, tracks_)) return Clear(), false;
  // Until a tempo event, the device plays at its default tempo, and buffers span 60 ms of it.
  // A span of 0 made every buffer end after two events: dense music in a file without a tempo
  // event ran the device dry again and again and played at less than half its speed.
  if (const auto smpte = formats::DecodeSmpte(division_))
    spanTicks_ = SmpteSpanTicks(*smpte);
  else
    spanTicks_ = static_cast<std::uint32_t>(std::uint64_t{division_} * kSpanMicroseconds /
                                            kDeviceDefaultTempo);
  return true;
}

void MidiSequence::Clear() { *this = MidiSequence{}; }

void MidiSequence::Rewind() {
  // The load has read each first delta once already, so this cannot fail.
  for (MidiTrack& track : tracks_) formats::RewindTrack(track);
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
  if (!formats::IsSmpte(division_))
    spanTicks_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(division_) *
                                            kSpanMicroseconds / tempo);
}

}  // namespace player
