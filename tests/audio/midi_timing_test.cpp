// The MIDI stream device places every message at ticks x tempo / division x rate, exactly,
// across tempo changes, time divisions and buffer boundaries (virtual driver, scaled clock).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "audio/device_calls.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "notice_log.h"

namespace audio_test {
namespace {

using namespace audio;

// One stream event before packing: `delta` counts ticks since the event before it, and Bytes()
// adds the stream ID to make the three-word form the device reads.
struct Ev {
  DWORD delta;
  DWORD event;  // MEVT type << 24 | parameter
};

// The short message sits low byte first: status 0x90 (note-on, channel 0), the note, then velocity
// 0x7F. Note 60 gives 0x7F3C90. A note above 127 would spill out of its seven data bits.
Ev Note(DWORD delta, DWORD note) { return {delta, MEVT_SHORTMSG << 24 | 0x7F0090 | note << 8}; }
// The tempo shares its word with the event type, so it must fit in 24 bits; 1000000 is 0xF4240.
Ev Tempo(DWORD delta, DWORD usPerQuarter) { return {delta, MEVT_TEMPO << 24 | usPerQuarter}; }
Ev Nop(DWORD delta) { return {delta, MEVT_NOP << 24}; }

struct TimingCase {
  const char* name;
  DWORD division;
  // Microseconds per quarter note.
  DWORD tempo;  // set through midiStreamProperty before playing; 0: the device's default
  std::vector<std::vector<Ev>> buffers;
  // Counted at 44100 frames a second and rounded down: in the 480-tick case the last note is due
  // at 33075 + 22.97 and is expected at 33097.
  std::vector<std::uint64_t> noteFrames;  // expected positions of the note-ons, in order
};

// Lets gtest print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const TimingCase& c) { return os << c.name; }

std::vector<TimingCase> Cases() {
  // Eleven ticks make exactly one quarter, 22050 frames. A device that cut each tick to 2004
  // frames would put the last note at 22044.
  std::vector<Ev> elevenTicks;
  for (DWORD i = 0; i < 11; ++i) elevenTicks.push_back(Note(1, 40 + i));
  std::vector<std::uint64_t> elevenFrames;
  // 1 tick at 11 per quarter = 500000 * 44100 / 11e6 = 2004.545... frames, never rounded
  // before the end.
  for (std::uint64_t i = 1; i <= 11; ++i) elevenFrames.push_back(i * 22050 / 11);
  return {
      {"default tempo 500000 at 96 ticks per quarter", 96, 0,
       {{Note(0, 60), Note(96, 61), Note(96, 62)}}, {0, 22050, 44100}},
      {"a tempo event changes the length of the ticks after it", 480, 0,
       {{Note(0, 60), Tempo(480, 250000), Note(480, 61), Note(1, 62)}}, {0, 33075, 33097}},
      {"a tempo set before playing governs from the start", 480, 1000000,
       {{Note(480, 60), Tempo(0, 500000), Note(480, 61)}}, {44100, 66150}},
      {"fractions of a frame do not accumulate", 11, 0, {elevenTicks}, elevenFrames},
      {"buffer boundaries shift nothing", 96, 0,
       {{Note(0, 60), Note(48, 61)}, {Nop(24), Note(24, 62)}, {Tempo(96, 1000000), Note(96, 63)}},
       {0, 11025, 22050, 88200}},
      {"SMPTE 25 frames of 40 ticks: a millisecond a tick, tempo ignored", 0xE728, 0,
       {{Note(1000, 60), Tempo(0, 100000), Note(500, 61)}}, {44100, 66150}},
      {"SMPTE 29.97 drop frame", 0xE364, 0, {{Note(2997, 60)}}, {44099}},
  };
}

class MidiTiming : public ::testing::TestWithParam<TimingCase> {
 protected:
  void SetUp() override {
    virt::Install();
    virt::Reset();
    virt::SetClockScale(50.0);
  }
  void TearDown() override { virt::Reset(); }
};

// Packs the events back to back with stream ID 0. memcpy is used because a char buffer promises no
// alignment for MIDIEVENT.
std::vector<char> Bytes(const std::vector<Ev>& events) {
  std::vector<char> bytes(events.size() * sizeof(MIDIEVENT));
  for (std::size_t i = 0; i < events.size(); ++i) {
    MIDIEVENT e{events[i].delta, 0, events[i].event};
    std::memcpy(&bytes[i * sizeof e], &e, sizeof e);
  }
  return bytes;
}

std::string Describe(const std::vector<std::uint64_t>& frames) {
  std::ostringstream s;
  for (auto f : frames) s << f << " ";
  return s.str();
}

TEST_P(MidiTiming, NoteOnsFallOnTheirExactFrames) {
  const TimingCase& c = GetParam();
  NoticeLog log;
  HMIDISTRM h = nullptr;
  UINT id = MIDI_MAPPER;
  ASSERT_EQ(midiStreamOpen(&h, &id, 1, log.Callback<HMIDIOUT>(), log.Instance(),
                           CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  // The 8 is the record's own size in bytes, which comes first in both property records.
  MIDIPROPTIMEDIV div{8, c.division};
  ASSERT_EQ(midiStreamProperty(h, reinterpret_cast<BYTE*>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV),
            MMSYSERR_NOERROR);
  if (c.tempo != 0) {
    MIDIPROPTEMPO tempo{8, c.tempo};
    ASSERT_EQ(midiStreamProperty(h, reinterpret_cast<BYTE*>(&tempo), MIDIPROP_SET | MIDIPROP_TEMPO),
              MMSYSERR_NOERROR);
  }
  // The headers point into these inner vectors. Growing `data` moves the vectors but not their
  // heap storage, so the earlier lpData pointers stay valid.
  std::vector<std::vector<char>> data;
  // Sized up front, because the device is given the address of each header and they must not move
  // while queued.
  std::vector<MIDIHDR> headers(c.buffers.size());
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    data.push_back(Bytes(c.buffers[i]));
    headers[i] = MIDIHDR{};
    headers[i].lpData = data[i].data();
    headers[i].dwBufferLength = headers[i].dwBytesRecorded = static_cast<DWORD>(data[i].size());
    ASSERT_EQ(midiOutPrepareHeader(h, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(h, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }
  // A stream opens stopped, so every buffer is queued before time starts to run and no gap between
  // submissions can shift a note.
  ASSERT_EQ(midiStreamRestart(h), MMSYSERR_NOERROR);
  // One MOM_DONE is due per buffer. A timeout is only an EXPECT, so the stream is still closed
  // while `log` is alive.
  EXPECT_TRUE(log.WaitFor(MOM_DONE, headers.size(), 20000ms)) << log.Describe();
  EXPECT_EQ(midiStreamClose(h), MMSYSERR_NOERROR);

  std::vector<std::uint64_t> got;
  for (const virt::MidiLogEntry& e : virt::MidiLog()) {
    // The mask drops the channel, leaving note-ons only.
    if ((e.message & 0xF0) == 0x90) got.push_back(e.samplePosition);
  }
  EXPECT_EQ(got, c.noteFrames) << c.name << ": note-ons at " << Describe(got) << "instead of "
                               << Describe(c.noteFrames);
}

INSTANTIATE_TEST_SUITE_P(Table, MidiTiming, ::testing::ValuesIn(Cases()));

// A MIDI stream of the mapper, opened without a callback on a fresh virtual driver.
class QuietMidiStream : public ::testing::Test {
 protected:
  void SetUp() override {
    virt::Install();
    virt::Reset();
    UINT id = MIDI_MAPPER;
    ASSERT_EQ(midiStreamOpen(&h, &id, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  }
  // There is no TearDown, so each test closes the stream itself.
  HMIDISTRM h = nullptr;
};

TEST_F(QuietMidiStream, StopSilencesEveryChannel) {
  ASSERT_EQ(midiStreamStop(h), MMSYSERR_NOERROR);
  // Without a callback there is no notice to wait for, so the messages are simply given time to
  // reach the driver.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(midiStreamClose(h), MMSYSERR_NOERROR);
  std::vector<bool> silenced(16, false);
  for (const virt::MidiLogEntry& e : virt::MidiLog()) {
    // Matches controller 123 on any channel; the mask ignores the channel and the controller's
    // value.
    if ((e.message & 0xFFF0) == (0xB0 | 123 << 8)) silenced[e.message & 0x0F] = true;
  }
  EXPECT_EQ(silenced, std::vector<bool>(16, true)) << "every channel gets all-notes-off";
}

TEST_F(QuietMidiStream, PropertiesReadBackAndRefuseNonsense) {
  // Starts at 0, so the 500000 below can only have come from the device.
  MIDIPROPTEMPO tempo{8, 0};
  EXPECT_EQ(midiStreamProperty(h, reinterpret_cast<BYTE*>(&tempo), MIDIPROP_GET | MIDIPROP_TEMPO),
            MMSYSERR_NOERROR);
  EXPECT_EQ(tempo.dwTempo, 500000u) << "a stream opens at 500000 us per quarter";
  struct Bad {
    DWORD cb, value, property;
    MMRESULT expect;
  };
  // In turn: a zero division, a SMPTE rate of 32 that does not exist, a size too small for the
  // record, neither get nor set asked for, and an unknown property.
  for (const Bad& b : {Bad{8, 0, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
                       Bad{8, 0xE000 | 10, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
                       Bad{4, 96, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
                       Bad{8, 96, MIDIPROP_TIMEDIV, MMSYSERR_INVALFLAG},
                       Bad{8, 96, MIDIPROP_SET | 7, MMSYSERR_INVALFLAG}}) {
    // Both property records are a size and a value, so two words can stand for either. The array
    // keeps its 8 bytes even where `cb` claims 4.
    DWORD rec[2] = {b.cb, b.value};
    EXPECT_EQ(midiStreamProperty(h, reinterpret_cast<BYTE*>(rec), b.property), b.expect)
        << "property 0x" << std::hex << b.property << " value 0x" << b.value;
  }
  EXPECT_EQ(midiStreamClose(h), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace audio_test

namespace audio_test {
namespace {

// Buffers that are not whole streams of events: each comes back, and only the whole events
// before the damage are played.
struct BrokenCase {
  const char* name;
  std::vector<std::uint32_t> words;  // the buffer, as 32-bit words
  DWORD bytes;                       // bytes recorded
  std::vector<std::uint64_t> noteFrames;
};

// No division or tempo is set, so the expected frames also rest on the defaults: 96 ticks at
// 500000 us are 22050 frames. A long event's payload is padded to whole words, so 5 bytes take up
// 8 and the next event starts after them.
TEST(MidiStream, BrokenBuffersPlayTheirWholeEventsAndComeBack) {
  virt::Install();
  const DWORD on = MEVT_SHORTMSG << 24 | 0x7F3C90;
  const BrokenCase cases[] = {
      {"a truncated last event", {0, 0, on, 96, 0, on, 96, 0}, 32, {0, 22050}},
      {"a byte count past a whole event", {0, 0, on, 96}, 13, {0}},
      {"a long event whose payload runs past the end", {0, 0, on, 0, 0, MEVT_F_LONG | 64, 1}, 28, {0}},
      {"a long event skipped by its padded length", {0, 0, MEVT_F_LONG | 5, 0x11111111, 0x22, 96, 0, on}, 32, {22050}},
      {"unknown event types are only time", {0, 0, 0x2A000000u, 96, 0, on}, 24, {22050}},
      {"an empty buffer", {}, 0, {}},
  };
  for (const BrokenCase& c : cases) {
    // The whole log is compared below, so each case has to start without the notes of the one
    // before.
    virt::Reset();
    virt::SetClockScale(50.0);
    NoticeLog log;
    HMIDISTRM h = nullptr;
    UINT id = MIDI_MAPPER;
    ASSERT_EQ(midiStreamOpen(&h, &id, 1, log.Callback<HMIDIOUT>(), log.Instance(),
                             CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    std::vector<std::uint32_t> words = c.words;
    // It also gives the empty case a real buffer to point at. This must come before data() is
    // taken, since resizing may move the words.
    words.resize(words.size() + 4);  // room behind, so that only dwBytesRecorded limits
    MIDIHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(words.data());
    hdr.dwBufferLength = static_cast<DWORD>(words.size() * 4);
    hdr.dwBytesRecorded = c.bytes;
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamRestart(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(log.WaitFor(MOM_DONE, 1, 5000ms)) << c.name << " never came back";
    ASSERT_EQ(midiStreamClose(h), MMSYSERR_NOERROR);
    std::vector<std::uint64_t> got;
    for (const virt::MidiLogEntry& e : virt::MidiLog()) {
      if ((e.message & 0xF0) == 0x90) got.push_back(e.samplePosition);
    }
    EXPECT_EQ(got, c.noteFrames) << c.name << ": note-ons at " << Describe(got);
  }
  // This is a plain TEST without a fixture, so it resets the shared driver itself.
  virt::Reset();
}

}  // namespace
}  // namespace audio_test
