// An hour of CD-format audio through the WaveRecord commands on the virtual driver, its clock
// scaled so that the hour passes in seconds: the saved file holds every frame of the hour, once
// and in order, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "recorder/take_journal.h"
#include "recorder/wave_record_wnd.h"
#include "tests/endurance/endurance_support.h"
#include "tests/support/process_status.h"

namespace endurance {
namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer spends minutes on each copy of an hour's 635 MB; the races it looks for
// show in ten minutes as well as in an hour.
constexpr std::uint64_t kSeconds = 600;
#else
constexpr std::uint64_t kSeconds = 3600;
#endif
constexpr std::uint64_t kSpanFrames = kSeconds * 44100;
constexpr std::uint32_t kFrameBytes = 4;  // stereo, 16 bits
// Device time runs this much faster than real time: the hour takes about 24 s. The device holds
// frames for an engine that is late, so a busy or sanitized build only takes longer.
constexpr double kClockScale = 150.0;

std::uint64_t FramesDelivered(const std::vector<virt::FrameRun>& runs) {
  std::uint64_t n = 0;
  for (const virt::FrameRun& r : runs) n += r.count;
  return n;
}

struct Mismatch {
  std::uint64_t frame;     // position in the file's data
  std::uint32_t expected;  // the ramp value there: the source index delivered
  std::uint32_t found;
};

std::string Sentence(const Mismatch& m) {
  std::ostringstream s;
  s << "frame " << m.frame << " of the file holds ramp value " << m.found
    << " where the device delivered " << m.expected;
  return s.str();
}

// Walks the file's data against the delivered runs a megabyte at a time, so the hour is not
// held once more in the test. The ramp frame n is the little-endian uint32 n.
std::optional<Mismatch> FirstMismatch(std::ifstream& data,
                                      const std::vector<virt::FrameRun>& runs) {
  std::vector<std::uint32_t> chunk(1 << 18);
  std::size_t have = 0, at = 0;
  std::uint64_t frame = 0;
  for (const virt::FrameRun& run : runs) {
    for (std::uint64_t n = run.first; n < run.first + run.count; ++n, ++frame, ++at) {
      if (at == have) {
        data.read(reinterpret_cast<char*>(chunk.data()), chunk.size() * kFrameBytes);
        have = static_cast<std::size_t>(data.gcount()) / kFrameBytes;
        at = 0;
        if (have == 0) return Mismatch{frame, static_cast<std::uint32_t>(n), 0};
      }
      if (chunk[at] != static_cast<std::uint32_t>(n))
        return Mismatch{frame, static_cast<std::uint32_t>(n), chunk[at]};
    }
  }
  return std::nullopt;
}

using lingyin_test::StatusMegabytes;

class HourTest : public VirtualDriverTest {
 protected:
  TempDir dir_{"endurance_hour"};
};

TEST_F(HourTest, AnHourAtCdQualityIsSavedFrameForFrame) {
  virt::SetClockScale(kClockScale);
  virt::SetInputBacklog(0);
  recorder::SetJournalBeside(dir_.File("录音.mp3"));
  recorder::CWaveRecordWnd unit(1, 1);
  ASSERT_TRUE(unit.SetFormat(2, 44100, 16));
  const double idle = StatusMegabytes("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  ASSERT_TRUE(unit.StartRecording());
  const auto guard = std::chrono::seconds(static_cast<int>(kSeconds / kClockScale) * 4 + 30);
  // Seldom: each look copies the list of runs, and the worker should have the machine.
  ASSERT_TRUE(Eventually([] { return FramesDelivered(virt::InputRuns()) >= kSpanFrames; }, guard,
                         std::chrono::milliseconds(100)))
      << "the device did not get through the hour: " << Describe(virt::InputRuns());
  ASSERT_TRUE(unit.StopRecording());
  const std::string path = dir_.File("录音.mp3");
  ASSERT_TRUE(unit.SaveRecording(path, true));
  ASSERT_TRUE(unit.StopRecording());
  const double grown = StatusMegabytes("VmHWM") - idle;
  recorder::SetJournalBeside("");
  RecordProperty("peak_MB_above_idle", std::to_string(grown));
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // The take is on the disk as it comes; the sanitizers' own bookkeeping grows with the work.
  EXPECT_LT(grown, 64.0) << "the process grew by " << grown << " MB over the recording and save of "
                         << kSeconds << " s";
#endif

  const std::vector<virt::FrameRun> runs = virt::InputRuns();
  const std::uint64_t delivered = FramesDelivered(runs);
  RecordProperty("delivered_frames", std::to_string(delivered));
  // The device holds its frames until the engine queues a buffer, so the scaled clock cannot
  // outrun the engine: from the start of input to the stop, every frame is one run.
  ASSERT_EQ(runs.size(), 1u) << "frames were lost between the device and the engine: "
                             << Describe(runs);
  ASSERT_GE(delivered, kSpanFrames) << Describe(runs);

  EXPECT_EQ(std::filesystem::file_size(path), 44 + delivered * kFrameBytes) << Describe(runs);
  EXPECT_EQ(unit.SavedRecording().FrameCount(), delivered);
  std::ifstream file(path, std::ios::binary);
  Bytes header(44);
  file.read(reinterpret_cast<char*>(header.data()), 44);
  EXPECT_EQ(Le32At(header, 4), 36 + delivered * kFrameBytes) << "RIFF size";
  EXPECT_EQ(Le32At(header, 40), delivered * kFrameBytes) << "data size";
  const std::optional<Mismatch> mismatch = FirstMismatch(file, runs);
  EXPECT_FALSE(mismatch) << (mismatch ? Sentence(*mismatch) : "") << "; " << Describe(runs);
  EXPECT_EQ(file.peek(), std::char_traits<char>::eof()) << "bytes after the last delivered frame";
}

}  // namespace
}  // namespace endurance
