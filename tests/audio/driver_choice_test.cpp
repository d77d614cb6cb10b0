// Which driver the device calls run on: the offered ones tried in turn, the first with a device
// winning, and clean failures while none can run.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audio/device_calls.h"
#include "audio/driver_registry.h"
#include "tests/support/case_name.h"

namespace audio_test {
namespace {

using namespace audio;

// How often the fakes were asked for their devices; asking opens a real device.
int& Probes() {
  static int probes = 0;
  return probes;
}

class FakeDriver final : public Driver {
 public:
  explicit FakeDriver(bool hasDevice) : hasDevice_(hasDevice) {}
  UINT InputDeviceCount() override { return Probe(); }
  UINT OutputDeviceCount() override { return Probe(); }
  MMRESULT QueryInput(const PcmLayout&) override { return Answer(); }
  MMRESULT OpenInput(const PcmLayout&, std::unique_ptr<CaptureDevice>&) override {
    return MMSYSERR_NOTSUPPORTED;
  }
  MMRESULT QueryOutput(const PcmLayout&) override { return Answer(); }
  MMRESULT OpenOutput(const PcmLayout&, std::unique_ptr<PlaybackDevice>&) override {
    return MMSYSERR_NOTSUPPORTED;
  }
  MMRESULT OpenMidi(MidiSource&, std::unique_ptr<MidiOutput>&) override {
    return MMSYSERR_NOTSUPPORTED;
  }

 private:
  UINT Probe() {
    ++Probes();
    return hasDevice_ ? 1 : 0;
  }
  MMRESULT Answer() const { return hasDevice_ ? MMSYSERR_NOERROR : WAVERR_BADFORMAT; }
  const bool hasDevice_;
};

std::unique_ptr<Driver> MakeMissing() { return nullptr; }  // its library is not there
std::unique_ptr<Driver> MakeSilent() { return std::make_unique<FakeDriver>(false); }
std::unique_ptr<Driver> MakeWorking() { return std::make_unique<FakeDriver>(true); }

struct ChoiceCase {
  const char* name;
  std::vector<DriverEntry> offered;
  const char* chosen;  // null: none
  int probes;          // devices asked for, at most
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) {
  os << c.name << ": offered";
  for (const DriverEntry& e : c.offered) os << " " << e.name;
  return os;
}

const std::vector<ChoiceCase>& ChoiceCases() {
  static const std::vector<ChoiceCase> cases = {
      {"the only driver, taken without opening its device", {{"alsa", MakeWorking}}, "alsa", 0},
      {"a driver that cannot run falls back to the next", {{"pipewire", MakeMissing}, {"alsa", MakeWorking}}, "alsa", 0},
      {"a driver without a device falls back to the next", {{"pipewire", MakeSilent}, {"alsa", MakeWorking}}, "alsa", 4},
      {"the first with a device wins", {{"pipewire", MakeWorking}, {"alsa", MakeWorking}}, "pipewire", 2},
      {"without any device, the first that runs", {{"pipewire", MakeSilent}, {"alsa", MakeSilent}}, "pipewire", 4},
      {"none that runs", {{"pipewire", MakeMissing}, {"alsa", MakeMissing}}, nullptr, 0},
      {"none offered", {}, nullptr, 0},
  };
  return cases;
}

class DriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DriverChoice, TriesTheOfferedDriversInTurn) {
  const ChoiceCase& c = GetParam();
  Probes() = 0;
  std::string_view chosen = "(none)";
  std::unique_ptr<Driver> driver = FirstWorkingDriver(c.offered, &chosen);
  EXPECT_EQ(driver != nullptr, c.chosen != nullptr) << c;
  if (c.chosen) {
    EXPECT_EQ(chosen, c.chosen) << c;
  }
  EXPECT_LE(Probes(), c.probes) << c << ": devices asked for " << Probes() << " times";
}

INSTANTIATE_TEST_SUITE_P(Table, DriverChoice, ::testing::ValuesIn(ChoiceCases()),
                         lingyin_test::CaseName<ChoiceCase>);

// This process offers nothing until the test does: the calls fail cleanly, and the first call
// after a driver is offered runs on it.
TEST(NoDriverOffered, CallsFailUntilADriverIsOfferedThenRunOnIt) {
  const WAVEFORMATEX cd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &cd, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &cd, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_EQ(out, nullptr);

  RegisterDriver({"missing", MakeMissing});
  EXPECT_EQ(waveInGetNumDevs(), 0u) << "a driver that cannot run is no driver";
  RegisterDriver({"working", MakeWorking});
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &cd, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR)
      << "the query reaches the driver offered last";
}

}  // namespace
}  // namespace audio_test
