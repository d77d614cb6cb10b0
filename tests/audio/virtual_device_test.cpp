// The virtual driver as a device: what its input delivers, what its output captured, the
// faults it injects, and the format records the front accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "audio/device_calls.h"
#include "audio/driver_registry.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "notice_log.h"
#include "tests/support/device_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_builder.h"

namespace audio_test {
namespace {

using namespace audio;

// One frame is 2 channels of 2 bytes, 4 bytes in all, so a byte count divided by 4 gives frames
// and 44100 x 4 gives the 176400 bytes per second. It also lets the input ramp put one 32-bit
// frame number into each frame.
constexpr WAVEFORMATEX kCd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// Each test starts from a freshly reset driver and has to give back every handle it opened. The
// locals of a test body are destroyed before TearDown runs, so a Capture has closed its device by
// the time the handles are counted.
class VirtualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    virt::Install();
    virt::Reset();
  }
  void TearDown() override {
    // Counted before the Reset below, so that the number is what the test left behind and not what
    // the Reset made of it.
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a device was left open";
    virt::Reset();
  }
};

// An input device with `count` buffers of `bytes`, filled ones collected in order.
class Capture {
 public:
  // Both vectors get their full size here and are not resized later: the driver keeps pointers to
  // the headers and their data while buffers are queued, and a reallocation would leave those
  // pointers dangling.
  Capture(std::size_t count, DWORD bytes, const WAVEFORMATEX& format = kCd)
      : data_(count, std::vector<char>(bytes)), headers_(count) {
    // Opened in the body, not in the initializer list, because h_ and log_ must be constructed
    // first: the call writes the handle into h_, and notices go to log_ from then on.
    opened_ = waveInOpen(&h_, WAVE_MAPPER, &format, log_.Callback<HWAVEIN>(), log_.Instance(),
                         CALLBACK_FUNCTION);
    // After a failed open the loop does not run, and the tests find the error through Opened().
    // The device is not started here, so a test can set up a fault or note the time between
    // queueing and starting.
    for (std::size_t i = 0; i < count && opened_ == MMSYSERR_NOERROR; ++i) {
      headers_[i] = WAVEHDR{};
      headers_[i].lpData = data_[i].data();
      headers_[i].dwBufferLength = bytes;
      // A header has to be prepared before it may be queued, and its data pointer and length must
      // be set before that.
      waveInPrepareHeader(h_, &headers_[i], sizeof(WAVEHDR));
      waveInAddBuffer(h_, &headers_[i], sizeof(WAVEHDR));
    }
  }
  ~Capture() {
    // Runs before the members are destroyed, so the log, the headers and the data are still there
    // for any notice or buffer that the close brings. A handle that was not opened is not closed.
    if (opened_ == MMSYSERR_NOERROR) waveInClose(h_);
  }
  MMRESULT Opened() const { return opened_; }
  HWAVEIN Handle() const { return h_; }
  NoticeLog& Log() { return log_; }
  // The ramp frame numbers of every buffer that came back, in the order they came.
  std::vector<std::uint32_t> Frames() {
    // The notices carry header addresses, and the headers live in this object, so the data can be
    // read after a stop or a reset, for as long as the Capture lives.
    std::vector<std::uint32_t> frames;
    for (DWORD_PTR p : log_.Headers(WIM_DATA)) {
      auto* h = reinterpret_cast<WAVEHDR*>(p);
      // Goes by dwBytesRecorded, not by the buffer's length: a partly filled buffer gives just its
      // recorded frames, and one that came back empty gives none. A rest shorter than 4 bytes
      // would be left out.
      for (DWORD i = 0; i + 4 <= h->dwBytesRecorded; i += 4) {
        std::uint32_t v;
        // Copied rather than read through a cast pointer, since a char buffer gives no right to
        // read it as another type.
        std::memcpy(&v, h->lpData + i, 4);
        frames.push_back(v);
      }
    }
    return frames;
  }

 private:
  NoticeLog log_;
  std::vector<std::vector<char>> data_;
  std::vector<WAVEHDR> headers_;
  HWAVEIN h_ = nullptr;
  // Has no initial value because the constructor sets it before anything reads it. The destructor
  // relies on it to know whether there is a device to close.
  MMRESULT opened_;
};

// Text for failure messages: a run of 1500 frames from frame 0 reads "1 runs: [0, +1500)". The
// second number is a length, not an end.
std::string Describe(const std::vector<virt::FrameRun>& runs) {
  std::ostringstream s;
  s << runs.size() << " runs:";
  for (const auto& r : runs) s << " [" << r.first << ", +" << r.count << ")";
  return s.str();
}

// Every frame from `first` on, one after another, as long as the runs say.
bool FramesFollowRuns(const std::vector<std::uint32_t>& frames,
                      const std::vector<virt::FrameRun>& runs) {
  // i walks through the frames across all runs, while k restarts in each. Runs [0, +3) and [10,
  // +2) ask for exactly 0, 1, 2, 10, 11, so the jump from 2 to 10 passes because the runs declare
  // it.
  std::size_t i = 0;
  for (const auto& r : runs) {
    for (std::uint64_t k = 0; k < r.count; ++k, ++i) {
      // The size is tested first, so too few frames end in false and not in a read past the end.
      // The expected number is cut to 32 bits because that is all a frame holds.
      if (i >= frames.size() || frames[i] != static_cast<std::uint32_t>(r.first + k)) return false;
    }
  }
  // Frames left over after the last run are a failure too: the input delivered something that its
  // runs do not account for.
  return i == frames.size();
}

TEST_F(VirtualDevice, RampFramesArriveOnceAndInOrder) {
  virt::SetClockScale(20.0);
  // 4096 bytes are 1024 frames, about 23 ms of sound. No buffer is queued a second time, so the
  // recording cannot go beyond 4 x 1024 = 4096 frames, and the frame count below can be exact.
  Capture cap(4, 4096);
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 4)) << cap.Log().Describe();
  // The input is reset before frames and runs are read, so that the two are compared with the
  // device at rest.
  ASSERT_EQ(waveInReset(cap.Handle()), MMSYSERR_NOERROR);
  std::vector<std::uint32_t> frames = cap.Frames();
  auto runs = virt::InputRuns();
  // One run means that no frame was skipped between the buffers. ASSERT rather than EXPECT,
  // because runs[0] is read next.
  ASSERT_EQ(runs.size(), 1u) << Describe(runs);
  EXPECT_EQ(runs[0].count, frames.size()) << Describe(runs);
  EXPECT_TRUE(FramesFollowRuns(frames, runs)) << Describe(runs);
  EXPECT_EQ(frames.size(), 4u * 1024) << "four full buffers of 1024 frames";
}

// File names are UTF-8 on every platform; Windows reads a narrow name in its ANSI code page.
TEST_F(VirtualDevice, AWavFileUnderAChineseNameIsTheInput) {
  lingyin_test::TempDir dir("virtual_device_test");
  const std::string path = dir.File("录音 输入.wav");
  const lingyin_test::Bytes samples = lingyin_test::Pattern(4096);
  lingyin_test::WriteFile(path, lingyin_test::WaveFile(samples));
  // Set before the open, since it is the open's result that tells whether the file could be read
  // under this name.
  virt::SetInputSource({.kind = virt::SourceKind::WavFile, .path = path});
  virt::SetClockScale(20.0);
  // One buffer exactly as long as the file's samples, so a single notice brings the whole file and
  // can be compared in one piece.
  Capture cap(1, 4096);
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR) << "the file at " << path << " was not read";
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 1)) << cap.Log().Describe();
  ASSERT_EQ(waveInReset(cap.Handle()), MMSYSERR_NOERROR);
  const auto* h = reinterpret_cast<WAVEHDR*>(cap.Log().Headers(WIM_DATA).at(0));
  ASSERT_EQ(h->dwBytesRecorded, samples.size());
  // The buffer is made of char, which may be signed: a byte 0x80 would be compared as 128 with
  // -128. The cast back to an unsigned byte makes them equal.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), h->lpData,
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
      << "the buffer holds the file's samples";
}

// Runs that the input delivered, once there are `count` of them.
std::vector<virt::FrameRun> RunsOnce(std::size_t count) {
  // Gives up after 5000 rounds of at least 1 ms, so about 5 s or more, and then returns the runs
  // there are. Callers therefore check the size themselves.
  for (int i = 0; i < 5000 && virt::InputRuns().size() < count; ++i)
    std::this_thread::sleep_for(1ms);
  return virt::InputRuns();
}

// The device counts time while stopped at its own pace, one period at a time: of a pause, all
// but the period before the start must be missing; half of it leaves room for a late thread.
TEST_F(VirtualDevice, PausedTimeIsNeverDelivered) {
  // With a second in each buffer, none should fill up during the short test. The stop then hands
  // back the first one partly filled, and the reset hands back the other two, which makes the 1
  // and then 3 notices waited for below.
  Capture cap(3, 441 * 4 * 100);  // a second each
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  ASSERT_EQ(RunsOnce(1).size(), 1u) << "no frame came";
  ASSERT_EQ(waveInStop(cap.Handle()), MMSYSERR_NOERROR);
  // Read after the stop has returned, and the pause's end is read before the next start is called.
  // The measured pause is thus no longer than the real one, and a slow thread cannot make the test
  // ask for too large a gap.
  const auto stopped = lingyin_test::DeviceNow();
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 1));
  lingyin_test::PassDeviceTime(100ms);
  const auto paused = lingyin_test::DeviceNow() - stopped;
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  // The frames after the pause must open a second run. Waiting for it before the reset makes sure
  // there is a gap to measure.
  ASSERT_EQ(RunsOnce(2).size(), 2u) << "no frame came after the pause";
  ASSERT_EQ(waveInReset(cap.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 3));
  auto runs = virt::InputRuns();
  ASSERT_EQ(runs.size(), 2u) << Describe(runs);
  // Device time turned into frames: a pause of 100 ms is 4410 frames, of which at least 2205 must
  // be missing between the runs.
  const std::uint64_t pausedFrames =
      static_cast<std::uint64_t>(std::chrono::duration<double>(paused).count() * 44100);
  // The first run ends at first + count, so the difference is the number of frames left out. Runs
  // [0, +441) and [4851, +441) would give 4410.
  EXPECT_GE(runs[1].first - (runs[0].first + runs[0].count), pausedFrames / 2)
      << "half of a pause of " << pausedFrames << " frames is missing: " << Describe(runs);
  EXPECT_TRUE(FramesFollowRuns(cap.Frames(), runs)) << Describe(runs);
}

// Takes a span of device time, not real time, and rounds down to whole frames: 10 ms give 441. The
// result is unsigned, so the span must not be negative.
std::uint64_t FramesIn(std::chrono::nanoseconds t) {
  return static_cast<std::uint64_t>(std::chrono::duration<double>(t).count() * 44100);
}

// A stop ends the recording where it was called, not at the device's last read before it. The
// device is read every 200 ms of real time here: a stop 100 ms after a read finds half a period
// that only the stop's own read delivers.
TEST_F(VirtualDevice, AStopDeliversWhatTheDeviceHeldUpToIt) {
  virt::SetClockScale(0.05);  // 10 ms of device time take 200 ms
  // At this scale a second of sound takes 20 s of real time, so the buffer does not fill first and
  // its notice comes from the stop.
  Capture cap(1, 441 * 4 * 100);  // a second
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR);
  const auto beforeStart = lingyin_test::DeviceNow();  // frame 0 comes at the start or after
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  const auto afterStart = lingyin_test::DeviceNow();
  ASSERT_EQ(RunsOnce(1).size(), 1u) << "no frame came";
  // The run grows by what each read delivers. Waiting for the count to change puts this thread
  // just behind a read, so the sleep that follows starts at a known place in the period.
  const std::uint64_t firstRead = virt::InputRuns()[0].count;
  for (int i = 0; i < 5000 && virt::InputRuns()[0].count == firstRead; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_NE(virt::InputRuns()[0].count, firstRead) << "no second read";
  // 100 ms of real time are 5 ms of device time, about 220 frames. They lie in the device, not yet
  // read, when the stop is called.
  std::this_thread::sleep_for(100ms);
  // The clock is read on both sides of the start and of the stop. The shortest span, afterStart to
  // stopCalled, gives the lower limit for the recording's end, and the longest, beforeStart to
  // stopped, the upper one, so delays in this thread cannot break either.
  const auto stopCalled = lingyin_test::DeviceNow();
  ASSERT_EQ(waveInStop(cap.Handle()), MMSYSERR_NOERROR);
  const auto stopped = lingyin_test::DeviceNow();
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 1)) << cap.Log().Describe();
  const std::vector<std::uint32_t> frames = cap.Frames();
  ASSERT_FALSE(frames.empty());
  // Frame numbers start at 0, so the last one plus 1 is the length. It is widened to 64 bits
  // before the addition, so the addition cannot wrap.
  const std::uint64_t end = std::uint64_t{frames.back()} + 1;
  // 100 frames are 45 ms of real time at this scale: room for a late thread, and less than half
  // of what a stop that drops what the device holds loses.
  EXPECT_GE(end + 100, FramesIn(stopCalled - afterStart))
      << "the recording ends at frame " << end << ", the stop was called at frame "
      << FramesIn(stopCalled - afterStart) << " or later: " << Describe(virt::InputRuns());
  EXPECT_LE(end, FramesIn(stopped - beforeStart)) << "nothing after the stop is delivered";
  EXPECT_TRUE(FramesFollowRuns(frames, virt::InputRuns())) << Describe(virt::InputRuns());
  ASSERT_EQ(waveInReset(cap.Handle()), MMSYSERR_NOERROR);
}

TEST_F(VirtualDevice, AStalledConsumerIsReportedWithTheLengthLost) {
  // Eight buffers of a second each leave the input plenty of room, so the gap found below comes
  // from the injected stall and not from a lack of buffers.
  Capture cap(8, 441 * 4 * 100);
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  // The stall must come after the first frames, however late a loaded machine starts the device.
  for (int i = 0; i < 500 && virt::InputRuns().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(virt::InputRuns().empty()) << "no frame in 5 s";
  std::this_thread::sleep_for(100ms);
  virt::StallInput(300);
  // Longer than the 300 ms stall, so that the input moves again before the reset. Without frames
  // after the stall there would be no second run, and no gap to measure.
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(waveInReset(cap.Handle()), MMSYSERR_NOERROR);
  std::string err = ::testing::internal::GetCapturedStderr();
  auto runs = virt::InputRuns();
  ASSERT_EQ(runs.size(), 2u) << Describe(runs);
  // 300 ms at 441 frames for each 10 ms are 30 x 441 = 13230 frames. The loss is compared exactly,
  // not within a tolerance.
  EXPECT_EQ(runs[1].first - (runs[0].first + runs[0].count), 441u * 30) << Describe(runs);
  EXPECT_NE(err.find("input lost (gap), at least 300.000 ms long"), std::string::npos)
      << "standard error was: " << err;
  // Counting line ends catches both a report repeated for the same stall and any other message
  // written while standard error was captured.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
}

TEST_F(VirtualDevice, AVanishingDeviceReturnsWhatItHeldAndRefusesLaterCalls) {
  virt::SetClockScale(20.0);
  Capture cap(3, 4000);  // 1000 frames each
  ASSERT_EQ(cap.Opened(), MMSYSERR_NOERROR);
  // 1500 frames over buffers of 1000 fill the first, half fill the second and leave the third
  // empty. All three must still come back, which is why three notices are awaited and Frames()
  // then finds 1000 + 500 + 0.
  virt::VanishInputAfter(1500);
  ASSERT_EQ(waveInStart(cap.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(cap.Log().WaitFor(WIM_DATA, 3)) << cap.Log().Describe();
  std::vector<std::uint32_t> frames = cap.Frames();
  EXPECT_EQ(frames.size(), 1500u) << "every frame delivered before it vanished is kept";
  EXPECT_TRUE(FramesFollowRuns(frames, virt::InputRuns()));
  WAVEHDR extra{};
  char byte[4];
  // The header gets a real buffer and length, so that the refusal of the prepare call below is due
  // to the device being gone and not to a bad argument.
  extra.lpData = byte;
  extra.dwBufferLength = 4;
  struct After {
    const char* call;
    MMRESULT got;
  };
  // The braces make the four calls from left to right before the loop body first runs, so each is
  // made whatever the others returned.
  for (const After& a : {After{"start", waveInStart(cap.Handle())},
                         After{"stop", waveInStop(cap.Handle())},
                         After{"reset", waveInReset(cap.Handle())},
                         After{"prepare", waveInPrepareHeader(cap.Handle(), &extra, sizeof extra)}}) {
    EXPECT_EQ(a.got, MMSYSERR_NODRIVER) << a.call << " after the device vanished: " << Result(a.got);
  }
  // The one call here that must still work after the device is gone: a program has to be able to
  // release the buffers that came back.
  auto* first = reinterpret_cast<WAVEHDR*>(cap.Log().Headers(WIM_DATA)[0]);
  EXPECT_EQ(waveInUnprepareHeader(cap.Handle(), first, sizeof(WAVEHDR)), MMSYSERR_NOERROR)
      << "a returned buffer can still be unprepared, so its data is kept";
}

// Ties the call that gets the fault to a function making that call. The functions hold references
// to the test's local handles and headers, so the cases must not outlive the test body.
struct FaultCase {
  audio::DeviceCall call;
  const char* name;
  std::function<MMRESULT()> run;
};

TEST_F(VirtualDevice, EveryCallCanBeMadeToFail) {
  HWAVEIN in = nullptr;
  HWAVEOUT out = nullptr;
  HMIDISTRM midi = nullptr;
  UINT id = MIDI_MAPPER;
  // These three handles stay open for the whole table, and the calls that need a device work on
  // them. The open calls use the scratch handles instead, so they cannot overwrite a handle that
  // later cases need.
  ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kCd, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kCd, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(midiStreamOpen(&midi, &id, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  char bytes[64] = {};
  WAVEHDR wh{bytes, sizeof bytes, 0, 0, 0, 0, nullptr, 0};
  MIDIHDR mh{};
  mh.lpData = bytes;
  mh.dwBufferLength = sizeof bytes;
  // The record begins with its own size, two DWORDs or 8 bytes, followed by the time division of
  // 96 ticks to a quarter note.
  MIDIPROPTIMEDIV div{8, 96};
  HWAVEIN scratchIn = nullptr;
  HWAVEOUT scratchOut = nullptr;
  HMIDISTRM scratchMidi = nullptr;
  using C = audio::DeviceCall;
  const std::vector<FaultCase> cases = {
      {C::WaveInQuery, "query", [&] { return waveInOpen(nullptr, WAVE_MAPPER, &kCd, 0, 0, WAVE_FORMAT_QUERY); }},
      {C::WaveInOpen, "waveInOpen", [&] { return waveInOpen(&scratchIn, WAVE_MAPPER, &kCd, 0, 0, 0); }},
      {C::WaveInPrepareHeader, "waveInPrepareHeader", [&] { return waveInPrepareHeader(in, &wh, sizeof wh); }},
      {C::WaveInUnprepareHeader, "waveInUnprepareHeader", [&] { return waveInUnprepareHeader(in, &wh, sizeof wh); }},
      {C::WaveInAddBuffer, "waveInAddBuffer", [&] { return waveInAddBuffer(in, &wh, sizeof wh); }},
      {C::WaveInStart, "waveInStart", [&] { return waveInStart(in); }},
      {C::WaveInStop, "waveInStop", [&] { return waveInStop(in); }},
      {C::WaveInReset, "waveInReset", [&] { return waveInReset(in); }},
      {C::WaveOutOpen, "waveOutOpen", [&] { return waveOutOpen(&scratchOut, WAVE_MAPPER, &kCd, 0, 0, 0); }},
      {C::WaveOutPrepareHeader, "waveOutPrepareHeader", [&] { return waveOutPrepareHeader(out, &wh, sizeof wh); }},
      {C::WaveOutUnprepareHeader, "waveOutUnprepareHeader", [&] { return waveOutUnprepareHeader(out, &wh, sizeof wh); }},
      {C::WaveOutWrite, "waveOutWrite", [&] { return waveOutWrite(out, &wh, sizeof wh); }},
      {C::WaveOutPause, "waveOutPause", [&] { return waveOutPause(out); }},
      {C::WaveOutRestart, "waveOutRestart", [&] { return waveOutRestart(out); }},
      {C::WaveOutReset, "waveOutReset", [&] { return waveOutReset(out); }},
      {C::MidiStreamOpen, "midiStreamOpen", [&] { return midiStreamOpen(&scratchMidi, &id, 1, 0, 0, 0); }},
      {C::MidiStreamProperty, "midiStreamProperty", [&] { return midiStreamProperty(midi, reinterpret_cast<BYTE*>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV); }},
      {C::MidiStreamOut, "midiStreamOut", [&] { return midiStreamOut(midi, &mh, sizeof mh); }},
      {C::MidiStreamRestart, "midiStreamRestart", [&] { return midiStreamRestart(midi); }},
      {C::MidiStreamPause, "midiStreamPause", [&] { return midiStreamPause(midi); }},
      {C::MidiStreamStop, "midiStreamStop", [&] { return midiStreamStop(midi); }},
      {C::MidiOutPrepareHeader, "midiOutPrepareHeader", [&] { return midiOutPrepareHeader(midi, &mh, sizeof mh); }},
      {C::MidiOutUnprepareHeader, "midiOutUnprepareHeader", [&] { return midiOutUnprepareHeader(midi, &mh, sizeof mh); }},
      {C::MidiOutReset, "midiOutReset", [&] { return midiOutReset(midi); }},
  };
  for (const FaultCase& c : cases) {
    // Passes once, fails twice, then passes again.
    virt::FailCall(c.call, MMSYSERR_NOMEM, 1, 2);
    std::vector<MMRESULT> got;
    for (int i = 0; i < 4; ++i) {
      got.push_back(c.run());
      // A round that opened something closes it at once and sets the handle back to null. The next
      // round, which may be one that fails, then cannot close the same handle again.
      if (scratchIn) waveInClose(std::exchange(scratchIn, nullptr));
      if (scratchOut) waveOutClose(std::exchange(scratchOut, nullptr));
      if (scratchMidi) midiStreamClose(std::exchange(scratchMidi, nullptr));
    }
    // Compared with the injected code and not with success: a call may turn down these headers for
    // a reason of its own, and that still counts as the fault not being applied. With 1 call let
    // through and 2 failed, the second and third must give MMSYSERR_NOMEM.
    EXPECT_NE(got[0], MMSYSERR_NOMEM) << c.name << " should pass the first time";
    EXPECT_EQ(got[1], MMSYSERR_NOMEM) << c.name << " should fail the second time";
    EXPECT_EQ(got[2], MMSYSERR_NOMEM) << c.name << " should fail the third time";
    EXPECT_NE(got[3], MMSYSERR_NOMEM) << c.name << " should pass again the fourth time";
    // Cleared after each case, so that a fault not used up cannot reach the following cases or the
    // closes at the end.
    virt::ClearFaults();
  }
  // This function returns a count and has no way to return an error code, so its failure must show
  // as 0 devices.
  virt::FailCall(audio::DeviceCall::WaveOutGetNumDevs, MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetNumDevs(), 0u) << "a failing device count reports no output device";
  virt::ClearFaults();
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  // No call let through and one failed: the first close gives the error and the second must
  // succeed on the same handle. A close that dropped the handle while reporting failure would be
  // caught there.
  virt::FailCall(audio::DeviceCall::WaveInClose, MMSYSERR_ERROR, 0, 1);
  EXPECT_EQ(waveInClose(in), MMSYSERR_ERROR) << "a failed close keeps the handle";
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(midiStreamClose(midi), MMSYSERR_NOERROR);
}

TEST_F(VirtualDevice, OutputIsCapturedWithItsSamplePositions) {
  HWAVEOUT out = nullptr;
  NoticeLog log;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kCd, log.Callback<HWAVEOUT>(), log.Instance(),
                        CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  // Two blocks of 17640 bytes, 4410 frames or 100 ms each. The values repeat every 256 bytes,
  // which does not divide 17640, so the first block starts with 0 and the second with 88, and
  // swapped or repeated blocks would not match.
  std::vector<char> bytes(17640 * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WAVEHDR a{bytes.data(), 17640, 0, 0, 0, 0, nullptr, 0};
  WAVEHDR b{bytes.data() + 17640, 17640, 0, 0, 0, 0, nullptr, 0};
  // Written while paused, so that however late this thread is between the two writes, the
  // device has both when it starts.
  ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  for (WAVEHDR* h : {&a, &b}) {
    ASSERT_EQ(waveOutPrepareHeader(out, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
  // Both buffers must be back before the close, so that the log of the stream holds all the sound
  // and the headers are no longer in use.
  ASSERT_TRUE(log.WaitFor(WOM_DONE, 2)) << log.Describe();
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  auto streams = virt::OutputLogs();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(streams[0].format.nSamplesPerSec, 44100u);
  ASSERT_EQ(streams[0].blocks.size(), 1u) << "two blocks written back to back play as one run";
  EXPECT_EQ(streams[0].blocks[0].bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A block that the device has had the time to play twice over, kept through a reset: the
// header says so at once, and the one notice comes with the close.
TEST_F(VirtualDevice, WithheldBuffersStayThroughResetAndComeBackAtClose) {
  virt::SetClockScale(20.0);
  virt::WithholdOutputBuffers(true);
  HWAVEOUT out = nullptr;
  NoticeLog log;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kCd, log.Callback<HWAVEOUT>(), log.Instance(),
                        CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  // 1764 bytes are 441 frames, 10 ms of sound.
  std::vector<char> bytes(1764);
  WAVEHDR h{bytes.data(), 1764, 0, 0, 0, 0, nullptr, 0};
  ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
  lingyin_test::PassDeviceTime(60ms);  // 10 ms of sound, played 20 ms ahead
  ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  // A reset that hands a buffer back marks it done before it returns.
  EXPECT_EQ(h.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_INQUEUE)
      << "the device keeps what it was given; flags " << h.dwFlags;
  // The close must succeed although the device still holds the buffer. The header and its data
  // therefore have to stay alive until this call has returned.
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(log.Count(WOM_DONE), 1u) << "nothing stays with a closed device";
  EXPECT_TRUE(h.dwFlags & WHDR_DONE) << "flags " << h.dwFlags;
}

TEST_F(VirtualDevice, AnUnknownDriverNameLeavesTheCurrentDriverInPlace) {
  Driver* before = &CurrentDriver();
  EXPECT_FALSE(UseDriver("no-such-driver"));
  // Compares the driver objects themselves, not names, so a second driver put in place under the
  // same name would be noticed.
  EXPECT_EQ(&CurrentDriver(), before);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

// One format and the result expected for it. The last three fields matter for extensible records,
// where the tag only says that the real one is in subTag; 22 is the size of the full extension
// after the basic 18 bytes.
struct FormatCase {
  const char* name;
  WORD tag, channels;
  DWORD rate;
  WORD align, bits;
  MMRESULT expect;
  bool extensible = false;
  WORD subTag = WAVE_FORMAT_PCM;
  WORD cbSize = 22;
};

// The 40-byte record of a WAVE_FORMAT_EXTENSIBLE "fmt " chunk.
std::vector<std::uint8_t> Record(const FormatCase& c) {
  std::vector<std::uint8_t> r(40, 0);
  // The byte rate is derived, so a case need not state it: 44100 x 4 = 176400. At the 4 GHz rate
  // the product no longer fits in 32 bits and wraps, so that record carries a byte rate far too
  // small for its sample rate.
  WAVEFORMATEX f{c.tag, c.channels, c.rate, c.rate * c.align, c.align, c.bits,
                 c.extensible ? c.cbSize : WORD{0}};
  std::memcpy(r.data(), &f, sizeof f);
  if (c.extensible) {
    const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // The extension starts at byte 18 with the valid bits, here all the bits of the sample. Values
    // up to 64 fit in the low byte. The channel mask at 20 to 23 stays zero.
    r[18] = static_cast<std::uint8_t>(c.bits);
    // The sub-format's first two bytes hold the tag, low byte first, and the 14 bytes of the tail
    // fill the record from 26 to 39. The cases with an extension thus differ in the tag and not in
    // the rest of the sub-format.
    r[24] = static_cast<std::uint8_t>(c.subTag);
    std::memcpy(&r[26], tail, sizeof tail);
  }
  return r;
}

TEST_F(VirtualDevice, FormatRecordsAreAcceptedOrRefusedAtTheOpen) {
  constexpr WORD X = WAVE_FORMAT_EXTENSIBLE;
  const FormatCase cases[] = {
      {"8-bit mono", WAVE_FORMAT_PCM, 1, 8000, 1, 8, MMSYSERR_NOERROR},
      {"16-bit stereo", WAVE_FORMAT_PCM, 2, 44100, 4, 16, MMSYSERR_NOERROR},
      {"24-bit stereo", WAVE_FORMAT_PCM, 2, 48000, 6, 24, MMSYSERR_NOERROR},
      {"32-bit mono", WAVE_FORMAT_PCM, 1, 96000, 4, 32, MMSYSERR_NOERROR},
      {"float 32", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 8, 32, MMSYSERR_NOERROR},
      {"float 64", WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 8, 64, MMSYSERR_NOERROR},
      {"extensible PCM", X, 2, 44100, 4, 16, MMSYSERR_NOERROR, true},
      {"extensible float", X, 2, 44100, 8, 32, MMSYSERR_NOERROR, true, WAVE_FORMAT_IEEE_FLOAT},
      {"no channels", WAVE_FORMAT_PCM, 0, 44100, 0, 16, WAVERR_BADFORMAT},
      {"block align not channels x bytes", WAVE_FORMAT_PCM, 2, 44100, 2, 16, WAVERR_BADFORMAT},
      {"rate 0", WAVE_FORMAT_PCM, 2, 0, 4, 16, WAVERR_BADFORMAT},
      {"384 kHz, a sound server's most", WAVE_FORMAT_PCM, 2, 384000, 4, 16, MMSYSERR_NOERROR},
      {"4 GHz, beyond any device", WAVE_FORMAT_IEEE_FLOAT, 1, 0xEE00BB80u, 4, 32, WAVERR_BADFORMAT},
      {"12-bit samples", WAVE_FORMAT_PCM, 1, 44100, 2, 12, WAVERR_BADFORMAT},
      {"ADPCM", 2, 1, 44100, 256, 4, WAVERR_BADFORMAT},
      {"float 16", WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 2, 16, WAVERR_BADFORMAT},
      {"extensible with a short extension", X, 2, 44100, 4, 16, WAVERR_BADFORMAT, true,
       WAVE_FORMAT_PCM, 10},
      {"extensible of an unknown sub-format", X, 2, 44100, 4, 16, WAVERR_BADFORMAT, true, 2},
  };
  // Each record goes through a real output open and an input query, and both must give the same
  // answer. The record is 40 bytes long even where cbSize says less, so the short extension has to
  // be refused by its declared size.
  for (const FormatCase& c : cases) {
    std::vector<std::uint8_t> record = Record(c);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(record.data());
    HWAVEOUT out = nullptr;
    MMRESULT r = waveOutOpen(&out, WAVE_MAPPER, format, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(r, c.expect) << c.name << ": " << Result(r);
    // A refused format gives no handle to close. An accepted one is closed at once, so the count
    // after the loop speaks for the queries too.
    if (r == MMSYSERR_NOERROR) waveOutClose(out);
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, format, 0, 0, WAVE_FORMAT_QUERY), c.expect)
        << c.name << " (input query)";
  }
  EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a query opens nothing";
}

}  // namespace
}  // namespace audio_test

namespace audio_test {
namespace {

// A close on one thread while another keeps calling: every call either works or finds the
// handle gone; nothing crashes or hangs.
TEST(VirtualRace, CloseWhileAnotherThreadCalls) {
  // This test does not use the fixture above, so it installs and resets the driver itself and
  // counts the open devices at its end.
  virt::Install();
  virt::Reset();
  for (int round = 0; round < 20; ++round) {
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kCd, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The data, the header and the flag are declared before the thread and outlive it, because the
    // thread is joined before the round ends. The header is prepared but not queued, so no buffer
    // stands in the way of the close.
    std::vector<char> data(1764);
    WAVEHDR hdr{data.data(), 1764, 0, 0, 0, 0, nullptr, 0};
    std::atomic<bool> bad{false};
    std::thread caller([&] {
      for (int i = 0; i < 200; ++i) {
        // The list makes all four calls in this order before the first result is looked at, so the
        // close can fall between any two of them or inside one.
        for (MMRESULT r : {waveInStart(h), waveInStop(h), waveInReset(h),
                           waveInPrepareHeader(h, &hdr, sizeof hdr)}) {
          if (r != MMSYSERR_NOERROR && r != MMSYSERR_INVALHANDLE) bad = true;
        }
      }
    });
    // The wait grows from 0 to 1900 microseconds over the 20 rounds, so the close meets the caller
    // at different points, from its very start onward.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
    // EXPECT and not ASSERT: leaving the function here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    caller.join();
    EXPECT_FALSE(bad) << "a call returned something other than success or a gone handle";
  }
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

}  // namespace
}  // namespace audio_test
