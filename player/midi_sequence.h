// A Standard MIDI File read in place: the tracks merged in time order into stream events, one
// buffer at a time, with the tempo written where the device needs it and each buffer cut after
// about 60 ms of music so that the device's two buffers take turns often.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/device_types.h"
#include "formats/smf.h"

namespace player {

inline constexpr std::uint32_t kMidiBufferBytes = 1024;
inline constexpr std::uint32_t kStreamEventBytes = sizeof(audio::MIDIEVENT);  // 12, no long events
inline constexpr std::uint32_t kMidiBufferEvents = kMidiBufferBytes / kStreamEventBytes;  // 85
inline constexpr std::uint32_t kSpanMicroseconds = 60000;
// What the MIDI stream device plays at until it is given a tempo, microseconds a quarter note.
inline constexpr std::uint32_t kDeviceDefaultTempo = 500000;

// Tracks and their events as the file holds them.
using formats::MidiEvent;
using formats::MidiTrack;
using formats::ReadTrackEvent;

struct MidiBuffer {
  audio::MIDIHDR header{};  // lpData is block; dwBytesRecorded is set to used before queueing
  std::unique_ptr<char[]> block;
  std::uint32_t capacity = 0;
  std::uint32_t used = 0;
  std::uint32_t startTick = 0;  // the current tick when its first event was written
  bool split = false;

  // A fresh block of kMidiBufferBytes; raises std::bad_alloc.
  void Allocate();
  void Refresh();  // nothing used, start tick 0, split clear
};

class MidiSequence {
 public:
  enum class Fill { Filled, EndOfData, Error };

  static constexpr std::uint32_t kAllEnded = 1;
  static constexpr std::uint32_t kReadError = 2;
  static constexpr std::uint32_t kHeld = 4;

  MidiSequence() = default;
  virtual ~MidiSequence() = default;

  // Reads the header and finds the track chunks; the bytes must stay in place while the
  // sequence is used. False leaves the sequence empty.
  bool Parse(std::span<const std::uint8_t> file);
  void Clear();

  void Rewind();
  void ClearReaderFlags();
  void RequestTempo() { insertTempo_ = true; }

  // Merges events into the buffer until it is full or its span has passed. With loop, the end
  // of the tracks rewinds them and the music goes on.
  Fill FillBuffer(MidiBuffer& buffer, bool loop);

  std::uint16_t Format() const { return format_; }
  std::uint16_t Division() const { return division_; }
  const std::vector<MidiTrack>& Tracks() const { return tracks_; }
  std::uint32_t Tempo() const { return tempo_; }
  std::uint32_t SpanTicks() const { return spanTicks_; }

 private:
  enum class Write { Written, NoFit };

  MidiTrack* NextTrack();
  Write WriteEvent(MidiBuffer& buffer, MidiEvent& event);
  void SetTempo(std::uint32_t tempo);

  std::uint16_t format_ = 0;
  std::uint16_t division_ = 0;
  std::vector<MidiTrack> tracks_;
  std::uint32_t currentTick_ = 0;  // tick of the last event written
  std::uint32_t spanTicks_ = 0;    // ticks in 60 ms, at the device's default tempo until a tempo is known
  std::uint32_t tempo_ = 0;        // microseconds per quarter note; 0 until a tempo event
  bool insertTempo_ = false;
  std::uint32_t readerFlags_ = 0;
  MidiEvent held_;
};

}  // namespace player
