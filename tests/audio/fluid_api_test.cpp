// FluidSynth opened at run time: a library that is missing or lacks one of our calls makes the
// MIDI open fail like a missing SoundFont does, never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "audio/synth/fluid_api.h"
#include "audio/device_calls.h"
#include "tests/support/real_driver.h"

namespace audio_test {
namespace {

using namespace audio;
using audio::synth::FluidApi;

TEST(FluidApi, LoadsEveryCallOfFluidSynth) {
  ASSERT_NE(FluidApi::Get(), nullptr);
  std::unique_ptr<FluidApi> api = FluidApi::Load(audio::synth::kFluidSynthLibrary);
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->new_fluid_settings, nullptr);
  EXPECT_NE(api->fluid_synth_get_active_voice_count, nullptr);
}

TEST(FluidApi, RefusesAMissingLibraryOrOneWithoutOurCalls) {
  for (const char* library : {"libfluidsynth-absent.so.3", "libasound.so.2", LINGYIN_FAKE_FLUID}) {
    EXPECT_EQ(FluidApi::Load(library), nullptr) << library;
  }
}

// Run in a child whose library path finds the fake FluidSynth first.
int OpenMidi() {
  lingyin_test::OfferRealDriver();
  HMIDISTRM h = nullptr;
  UINT id = MIDI_MAPPER;
  return static_cast<int>(midiStreamOpen(&h, &id, 1, 0, 0, CALLBACK_NULL));
}

TEST(FluidApi, MidiOpenFailsCleanlyWhenTheLibraryLacksACall) {
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    setenv("LD_LIBRARY_PATH", LINGYIN_FAKE_FLUID_DIR, 1);
    execl("/proc/self/exe", "fluid_api_child", "--child-open-midi", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(MIDIERR_NODEVICE));
}

}  // namespace
}  // namespace audio_test

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--child-open-midi") return audio_test::OpenMidi();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
