/*
 * Tests the MIDI reader without a device. Parse checks the header and track chunks and reads each
 * first delta; FillBuffer then merges the tracks into stream buffers, which the tests decode and
 * replay on a Timeline to get absolute times. ReadTrackEvent is also tested directly on hand-made
 * bytes. The sequence reads the file in place, so the bytes must outlive it. A new run needs Parse
 * to rewind, then ClearReaderFlags, and a Refresh before each fill.
 */
#include "player/midi_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_timeline.h"
#include "test_support.h"

namespace player {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::Events;
using testing::File;
using testing::Header;
using testing::Track;
using testing::FirstDifference;
using testing::ReadFixture;
using testing::ReadSchedule;
using testing::StreamEvent;
using testing::Timeline;

// Far more buffers than a fixture needs. A sequence that does not end stops here with Filled as
// its last result, which a test can check for.
constexpr int kMaxBuffers = 100000;

// Holds only buffers whose fill returned Filled; `last` is the result that ended the run, or
// Filled when the limit did.
struct FillRun {
  std::vector<std::vector<StreamEvent>> buffers;
  MidiSequence::Fill last = MidiSequence::Fill::Filled;
};

const char* Describe(MidiSequence::Fill fill) {
  switch (fill) {
    case MidiSequence::Fill::Filled: return "filled";
    case MidiSequence::Fill::EndOfData: return "end of data";
    case MidiSequence::Fill::Error: return "read error";
  }
  return "?";
}

// Fills buffers one after the other, as the device's two buffers would be, until the fill
// reports the end or an error (or `limit` buffers, when looping).
FillRun FillAll(MidiSequence& sequence, bool loop = false, int limit = kMaxBuffers) {
  FillRun run;
  MidiBuffer buffer;
  // One buffer serves the whole run, so its events are decoded and stored before the next Refresh.
  buffer.Allocate();
  sequence.ClearReaderFlags();
  for (int i = 0; i < limit; ++i) {
    buffer.Refresh();
    run.last = sequence.FillBuffer(buffer, loop);
    // The buffer of the fill that ends the run is not kept. The schedules can only match if the
    // end is reported by a fill with no events left to deliver, not along with the last ones.
    if (run.last != MidiSequence::Fill::Filled) break;
    run.buffers.push_back(Decode(buffer));
  }
  return run;
}

class MidiScheduleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MidiScheduleTest, BuffersPlayTheScheduleMidoReads) {
  const Bytes file = ReadFixture("midi/" + GetParam() + ".mid");
  MidiSequence sequence;
  ASSERT_TRUE(sequence.Parse(file)) << GetParam() << " does not parse";
  const FillRun run = FillAll(sequence);
  EXPECT_EQ(run.last, MidiSequence::Fill::EndOfData) << Describe(run.last);
  // One timeline for all buffers, since the first delta of a buffer counts on from the last event
  // of the one before.
  Timeline timeline(sequence.Division());
  for (const auto& events : run.buffers) {
    EXPECT_LE(events.size(), kMidiBufferEvents);
    timeline.Play(events);
  }
  const auto expected = ReadSchedule(GetParam());
  // Without this, an empty schedule and an empty log would agree and the test would show nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(FirstDifference(expected, timeline.log), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MidiScheduleTest,
                         ::testing::Values("format0", "format1", "empty_track", "sysex_marker",
                                           "burst", "tempo_changes", "smpte", "piece_60s"),
                         [](const auto& info) { return info.param; });

TEST(MidiSequence, ADenseBurstIsSplitIntoSeveralBuffers) {
  MidiSequence sequence;
  const Bytes file = ReadFixture("midi/burst.mid");  // read in place: it must stay
  // The burst is shorter than one 60 ms span, so it is the limit on events that splits it, not the
  // time.
  ASSERT_TRUE(sequence.Parse(file));
  const FillRun run = FillAll(sequence);
  // 200 messages within 25 ms: more than two full buffers (kMidiBufferEvents each).
  ASSERT_GE(run.buffers.size(), 3u) << Describe(run.last);
  // Leaves out the last buffer, which gets whatever remains.
  for (std::size_t i = 0; i + 1 < run.buffers.size(); ++i)
    EXPECT_FALSE(run.buffers[i].empty()) << "buffer " << i << " is empty";
}

// A fixture's sequence and the device buffer it fills, one buffer at a time.
class MidiSequenceFill : public ::testing::Test {
 protected:
  // The sequence reads the file in place, so the file stays for the test's length.
  void Load(const char* fixture) {
    file_ = ReadFixture(fixture);
    // A failed assertion returns from Load alone, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(sequence_.Parse(file_)) << fixture << " does not parse";
    sequence_.ClearReaderFlags();
    buffer_.Allocate();
  }
  // Fills without looping; what the previous buffer held is gone after the Refresh, so a test
  // decodes buffer_ before the next call.
  MidiSequence::Fill FillNext() {
    buffer_.Refresh();
    return sequence_.FillBuffer(buffer_, false);
  }

  // Declared before the sequence that reads from it, and so destroyed after it.
  Bytes file_;
  MidiSequence sequence_;
  MidiBuffer buffer_;
};

TEST_F(MidiSequenceFill, AQuietStretchEndsABufferAfterItsSpan) {
  // Notes 240 ticks (250 ms) apart: each buffer holds two events beyond its 60 ms span.
  ASSERT_NO_FATAL_FAILURE(Load("midi/sysex_marker.mid"));
  // No tempo is known in this file: the span is 60 ms at the device's default tempo of
  // 500 000 us a quarter note.
  EXPECT_EQ(FillNext(), MidiSequence::Fill::Filled);
  EXPECT_EQ(Decode(buffer_).size(), 2u);
  // 240 ticks in 250 ms at the default tempo mean 480 ticks a quarter note, so the span is 480 x
  // 60000 / 500000 = 57 ticks with the fraction dropped. The next note, 240 ticks on, lies well
  // beyond it.
  EXPECT_EQ(sequence_.SpanTicks(), sequence_.Division() * 60000u / 500000u);
}

TEST(MidiSequence, SpanFollowsTheTempoAndIgnoresATempoOfZero) {
  MidiSequence sequence;
  const Bytes file = ReadFixture("midi/tempo_changes.mid");  // read in place: it must stay
  ASSERT_TRUE(sequence.Parse(file));
  // The tempo is learnt from events as they are read, so the whole file is run through before it
  // is checked.
  FillAll(sequence);
  // The last valid tempo, 333333 us per quarter at 240 ticks: 240 x 60000 / 333333 ticks.
  EXPECT_EQ(sequence.Tempo(), 333333u);
  // 14 400 000 / 333 333 is 43.2, which integer division cuts to 43 ticks.
  EXPECT_EQ(sequence.SpanTicks(), 240u * 60000 / 333333);
}

TEST(MidiSequence, SmpteDivisionGivesTheSpanFromTicksPerSecond) {
  MidiSequence sequence;
  const Bytes file = ReadFixture("midi/smpte.mid");  // read in place: it must stay
  ASSERT_TRUE(sequence.Parse(file));
  // A division with the top bit set is in SMPTE form: 0xE7 as a signed byte is -25, for 25 frames
  // a second, and 0x28 is 40 ticks a frame. That makes 1000 ticks a second, whatever the tempo, so
  // no fill is needed before the span is right.
  EXPECT_EQ(sequence.Division(), 0xE728);
  EXPECT_EQ(sequence.SpanTicks(), 60u) << "25 frames x 40 ticks per second, for 60 ms";
}

TEST_F(MidiSequenceFill, InsertTempoPutsTheKnownTempoAtTheFrontOfTheNextBuffer) {
  ASSERT_NO_FATAL_FAILURE(Load("midi/tempo_changes.mid"));
  ASSERT_EQ(FillNext(), MidiSequence::Fill::Filled);
  // Known only after the first fill has read a tempo event; zero would mean there is none to
  // insert.
  const std::uint32_t tempo = sequence_.Tempo();
  ASSERT_NE(tempo, 0u);
  sequence_.RequestTempo();
  ASSERT_EQ(FillNext(), MidiSequence::Fill::Filled);
  const auto events = Decode(buffer_);
  ASSERT_GE(events.size(), 2u);
  // A delta of 0 keeps the inserted event from shifting those behind it.
  EXPECT_EQ(events[0].delta, 0u);
  EXPECT_EQ(audio::MEVT_EVENTTYPE(events[0].word), audio::MEVT_TEMPO);
  EXPECT_EQ(audio::MEVT_EVENTPARM(events[0].word), tempo);
}

TEST(MidiSequence, LoopRewindsAndGoesOnWithoutAGap) {
  MidiSequence sequence;
  const Bytes file = ReadFixture("midi/format1.mid");
  ASSERT_TRUE(sequence.Parse(file));
  const FillRun once = FillAll(sequence);
  Timeline single(sequence.Division());
  for (const auto& b : once.buffers) single.Play(b);

  // Parsed again because the first run has read the sequence to its end.
  ASSERT_TRUE(sequence.Parse(file));
  // A looping run has no end, so it gets a limit: room for three passes and three buffers more,
  // where the checks below need two passes.
  const FillRun looped = FillAll(sequence, true, 3 * static_cast<int>(once.buffers.size()) + 3);
  EXPECT_EQ(looped.last, MidiSequence::Fill::Filled);
  Timeline repeated(sequence.Division());
  for (const auto& b : looped.buffers) repeated.Play(b);

  const std::size_t n = single.ticks.size();
  ASSERT_GE(repeated.ticks.size(), 2 * n);
  // The second pass starts at the tick of the last event, with nothing in between. If that is tick
  // 960, an event at tick 0 of the file returns at 960 and one at 240 at 1200.
  const std::uint64_t last = single.ticks.back();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(repeated.log[n + i].message, single.log[i].message) << "repetition event " << i;
    EXPECT_EQ(repeated.ticks[n + i], last + single.ticks[i])
        << "the repetition follows the last event at once, event " << i;
  }
}

// `parses` speaks of Parse alone; a file that parses may still fail when its events are read.
struct ParseCase {
  std::string name;
  Bytes file;
  bool parses;
};

TEST(MidiSequence, ParseRefusesBrokenHeadersAndChunks) {
  const Bytes ok = Track(Events({0x90, 0x3C, 0x64}));
  // The second argument of Track is the length the chunk states, apart from its real payload. With
  // 0xFFFFFFFF, adding it to the payload's offset of 22 in 32 bits would wrap to 21 and seem to
  // fit. In "first delta cut off", both bytes have the continuation bit set and nothing follows.
  const ParseCase cases[] = {
      {"a valid file", File(Header(0, 1, 96), {ok}), true},
      {"no tracks", Header(1, 0, 96), true},
      {"an empty track", File(Header(1, 2, 96), {Track({}), ok}), true},
      {"not MThd", File(Bytes{'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, {ok}), false},
      {"5 bytes", Bytes{'M', 'T', 'h', 'd', 0}, false},
      {"13 bytes", [] { Bytes h = Header(0, 0, 96); h.pop_back(); return h; }(), false},
      {"header length 7", [] { Bytes h = Header(0, 0, 96); h[7] = 7; return h; }(), false},
      {"track chunk not MTrk",
       File(Header(0, 1, 96), {[&] { Bytes t = ok; t[3] = 'x'; return t; }()}), false},
      {"track longer than the file", File(Header(0, 1, 96), {Track({0x00, 0x90}, 400)}), false},
      {"track length near 4 GiB", File(Header(0, 1, 96), {Track({0x00}, 0xFFFFFFFFu)}), false},
      {"fewer tracks than counted", File(Header(1, 3, 96), {ok, ok}), false},
      {"first delta cut off", File(Header(0, 1, 96), {Track({0x81, 0x80})}), false},
      {"chunk header cut off",
       [&] {
         Bytes f = File(Header(0, 2, 96), {ok});
         f.insert(f.end(), {'M', 'T'});
         return f;
       }(),
       false},
  };
  for (const ParseCase& c : cases) {
    MidiSequence sequence;
    EXPECT_EQ(sequence.Parse(c.file), c.parses) << c.name;
    if (c.parses) continue;
    // A refused file must not leave behind the tracks accepted before the fault was found, as in
    // the case with two good tracks of three.
    EXPECT_TRUE(sequence.Tracks().empty()) << c.name << " left tracks behind";
  }
}

// A variable-length quantity had no cap and read on through as many continuation bytes as
// came; past four bytes it is a malformed file, even where its value would fit.
TEST(MidiSequence, AVariableLengthQuantityOfFiveBytesFailsTheLoadOrTheRead) {
  // Puts the value 1 between the two parts, written in five bytes: four continuation bytes that
  // add only zero bits, then 0x01.
  const auto withFiveByteOne = [](Bytes before, const Bytes& after) {
    before.insert(before.end(), {0x80, 0x80, 0x80, 0x80, 0x01});
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const Bytes end{0xFF, 0x2F, 0x00};
  MidiSequence sequence;
  // Parse reads the first delta of a track, so here the load itself is refused. The later
  // quantities are met only when a buffer is filled.
  EXPECT_FALSE(sequence.Parse(File(Header(0, 1, 96), {Track(withFiveByteOne({}, end))})))
      << "a first delta of five bytes";

  const ParseCase later[] = {
      {"a delta", File(Header(0, 1, 96), {Track(withFiveByteOne({0x00, 0x90, 60, 100}, end))}),
       true},
      {"a meta event's length",
       File(Header(0, 1, 96), {Track(withFiveByteOne({0x00, 0xFF, 0x06}, Events({'a'})))}), true},
  };
  for (const ParseCase& c : later) {
    // The same sequence is used throughout, so Parse must also clear away the error of the file
    // before.
    ASSERT_TRUE(sequence.Parse(c.file)) << c.name;
    const FillRun run = FillAll(sequence);
    EXPECT_EQ(run.last, MidiSequence::Fill::Error) << c.name << ": " << Describe(run.last);
  }
}

// The defaults serve the refused cases, whose fields are not compared.
struct ReadCase {
  std::string name;
  Bytes payload;  // starting at the event, behind its delta
  bool reads;
  std::uint8_t status = 0, data1 = 0, data2 = 0;
  std::uint32_t nextTick = 0;  // the track's tick after the read
  bool ended = false;
};

TEST(MidiSequence, ReadsEachKindOfEvent) {
  // A read takes the event and the delta behind it, which moves the track's tick: 0x81 0x00 is 1 x
  // 128 + 0 = 128. That is why a complete note with a cut-off delta is refused, while the end of
  // track, which has no delta to follow, is not.
  const ReadCase cases[] = {
      {"note on", {0x90, 60, 100, 0x10}, true, 0x90, 60, 100, 16},
      {"program change takes one byte", {0xC3, 5, 0x81, 0x00}, true, 0xC3, 5, 0, 128},
      {"channel pressure takes one byte", {0xD1, 9, 0x00}, true, 0xD1, 9, 0, 0},
      {"sysex", {0xF0, 0x03, 1, 2, 0xF7, 0x05}, true, 0xF0, 0, 0, 5},
      {"sysex longer than the track", {0xF0, 0x09, 1, 2}, false},
      {"meta marker", {0xFF, 0x06, 0x02, 'a', 'b', 0x00}, true, 0xFF, 0x06, 0, 0},
      {"end of track reads no delta", {0xFF, 0x2F, 0x00}, true, 0xFF, 0x2F, 0, 0, true},
      {"system common byte", {0xF2, 0, 0, 0}, false},
      {"real-time byte", {0xF8, 0}, false},
      {"data byte without running status", {0x3C, 0x40, 0}, false},
      {"note cut off", {0x90, 60}, false},
      {"delta cut off", {0x90, 60, 100, 0x80}, false},
      {"nothing left", {}, false},
  };
  for (const ReadCase& c : cases) {
    // Set up by hand without Parse, so the track stands at its first event with tick 0 and no
    // running status.
    MidiTrack track;
    track.start = c.payload.data();
    track.length = static_cast<std::uint32_t>(c.payload.size());
    MidiEvent event;
    ASSERT_EQ(ReadTrackEvent(track, event), c.reads) << c.name;
    if (!c.reads) continue;
    EXPECT_EQ(event.status, c.status) << c.name;
    EXPECT_EQ(event.data1, c.data1) << c.name;
    EXPECT_EQ(event.data2, c.data2) << c.name;
    EXPECT_EQ(track.tick, c.nextTick) << c.name;
    EXPECT_EQ(track.Ended(), c.ended) << c.name;
  }
}

TEST(MidiSequence, RunningStatusCarriesTheLastChannelStatus) {
  // Four events: a full note-on, a note-on without status, a full program change, and a program
  // change without status. With a delta of 0 behind each, they take 4 + 3 + 3 + 2 = 12 bytes.
  const Bytes payload{0x90, 60, 100, 0x00, 62, 100, 0x00, 0xC0, 7, 0x00, 9, 0x00};
  MidiTrack track;
  track.start = payload.data();
  track.length = static_cast<std::uint32_t>(payload.size());
  MidiEvent e;
  ASSERT_TRUE(ReadTrackEvent(track, e));
  ASSERT_TRUE(ReadTrackEvent(track, e));
  EXPECT_EQ(e.status, 0x90);
  EXPECT_EQ(e.data1, 62);
  EXPECT_EQ(e.data2, 100);
  ASSERT_TRUE(ReadTrackEvent(track, e));
  // The length of the message must come from the remembered status: one data byte here, or the
  // read would take the delta for a second one.
  ASSERT_TRUE(ReadTrackEvent(track, e));
  EXPECT_EQ(e.status, 0xC0) << "running status under a one-byte message";
  EXPECT_EQ(e.data1, 9);
  // The last delta is used up too, and nothing beyond it.
  EXPECT_EQ(track.position, payload.size());
}

TEST(MidiSequence, AMalformedEventMidFileEndsWithAReadError) {
  // The note is sound, and the undefined status 0xF4 follows 16 ticks later. Parse reads only the
  // first delta and so accepts the file.
  const Bytes file = File(Header(0, 1, 96), {Track({0x00, 0x90, 60, 100, 0x10, 0xF4, 0x00})});
  MidiSequence sequence;
  ASSERT_TRUE(sequence.Parse(file));
  const FillRun run = FillAll(sequence);
  EXPECT_EQ(run.last, MidiSequence::Fill::Error) << Describe(run.last);
  // The next fill still reports the error rather than reading on.
  MidiBuffer buffer;
  buffer.Allocate();
  // Goes without ClearReaderFlags, so the error from the run above must still stand.
  EXPECT_EQ(sequence.FillBuffer(buffer, false), MidiSequence::Fill::Error);
}

TEST(MidiSequence, EveryTruncationOfAFixtureIsRefusedOrEndsCleanly) {
  for (const char* name : {"format1", "burst", "sysex_marker", "empty_track"}) {
    const Bytes file = ReadFixture(std::string("midi/") + name + ".mid");
    for (std::size_t size = 0; size < file.size(); ++size) {
      // A copy of exactly `size` bytes, so a read past its end would not find the rest of the
      // fixture there.
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      MidiSequence sequence;
      // Being refused is a good result. A cut that parses must come to an end or an error before
      // the buffer limit.
      if (!sequence.Parse(cut)) continue;
      const FillRun run = FillAll(sequence);
      EXPECT_NE(run.last, MidiSequence::Fill::Filled)
          << name << " cut to " << size << " bytes never ends";
    }
  }
}

TEST(MidiSequence, ATrackCutShortEndsWithAReadErrorNotAnOverRead) {
  // format0 is one track: cut its payload anywhere and make the chunk length say so.
  const Bytes file = ReadFixture("midi/format0.mid");
  // 22 is the 14-byte file header and the 8-byte header of the only track chunk.
  const std::size_t payload = file.size() - 22;
  // Stops one byte short of the whole payload, so the end of track is incomplete in every cut and
  // the result has to be an error, not the end of data.
  for (std::size_t keep = 1; keep < payload; ++keep) {
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(22 + keep));
    cut[18] = 0;
    cut[19] = 0;
    // The chunk length is big-endian in bytes 18 to 21, with the upper two set to zero above: 300
    // bytes are 0x012C, stored as 0x01 and 0x2C. This holds for payloads below 65 536 bytes.
    cut[20] = static_cast<std::uint8_t>(keep >> 8);
    cut[21] = static_cast<std::uint8_t>(keep);
    MidiSequence sequence;
    if (!sequence.Parse(cut)) continue;
    const FillRun run = FillAll(sequence);
    EXPECT_EQ(run.last, MidiSequence::Fill::Error)
        << "payload cut to " << keep << " bytes: " << Describe(run.last);
  }
}

}  // namespace
}  // namespace player
