#include "app/program.h"

#include "app/controller.h"
#include "app/drivers.h"
#include "app/recorder_window.h"
#include "recorder/take_journal.h"
#include "recorder/wave_record_library.h"
#include "runtime/core/cfile.h"
#include "runtime/core/utf8_path.h"

namespace app {

namespace {
constexpr std::uint8_t kWindowOpacity = 220;
#ifdef _WIN32
constexpr char kApplicationIcon[] = "#1";  // icon resource 1 of lingyin-recorder.rc
#else
constexpr char kApplicationIcon[] = ":/lingyin-recorder.png";
#endif
constexpr std::uint32_t kInformationFlags = 0x40;  // MB_ICONINFORMATION, one OK button
constexpr char kRecoveredMessage[] = "上次未保存的录音已恢复为：";
// Names listed in the box; the rest are counted, so that the box fits any screen.
constexpr std::size_t kListedTakes = 5;

// Takes that a killed or crashed program left unsaved, saved now beside the take's file or, where
// that folder cannot take them, in the music folder; one box says where.
void RecoverUnsavedTakes(const std::string& takeFile, const std::filesystem::path& musicFolder) {
  const std::vector<std::string> recovered =
      recorder::RecoverTakes(takeFile, runtime::Utf8FromPath(musicFolder));
  if (recovered.empty()) return;
  ShowPrompt(RecoveredTakesMessage(recovered), kInformationFlags);
}
}  // namespace

std::string RecoveredTakesMessage(const std::vector<std::string>& paths) {
  std::string message = kRecoveredMessage;
  for (std::size_t i = 0; i < paths.size() && i < kListedTakes; ++i) message += "\n" + paths[i];
  if (paths.size() > kListedTakes)
    message += "\n……以及另外 " + std::to_string(paths.size() - kListedTakes) + " 个录音";
  return message;
}

void OnWindowCreated() {
  OnOptimiseClicked();
  ApplyWindowOpacity(runtime::GetWindowHandle(kRecorderWindow), kWindowOpacity);
}

void ApplyWindowOpacity(runtime::WindowHandle window, std::uint8_t opacity) {
  runtime::FormRuntime& rt = *runtime::FormRuntime::Instance();
  // A plain write: the window's extended style becomes exactly WS_EX_LAYERED.
  rt.OsCall<runtime::SetWindowLongAFunction>("SetWindowLongA")(window, runtime::GWL_EXSTYLE,
                                                               runtime::WS_EX_LAYERED);
  rt.OsCall<runtime::SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes")(
      window, 0, opacity, runtime::LWA_ALPHA);
}

void OnProgramExit() { RecordedFileName.reset(); }

runtime::ProgramSetup StandardSetup() {
  return {{&recorder::WaveRecordLibrary()}, runtime::User32Calls(), kApplicationIcon};
}

Program::Program(int& argc, char** argv, runtime::ProgramSetup setup)
    : runtime_(argc, argv, std::move(setup)) {
  runtime_.SetEndOfProgramRoutine([this] { player_.Stop(true); });
}

void Program::Start() {
  // The runtime has entered the program's folder: a portable copy keeps its takes beside it.
  ChosenSaveFileName = ChooseSaveFileName(
      runtime::FolderCanBeWritten(runtime::Utf8FromPath(std::filesystem::current_path())),
      runtime_.MusicFolder());
  // A take goes to its journal beside the file it will be saved as.
  recorder::SetJournalBeside(
      runtime::Utf8FromPath(std::filesystem::absolute(runtime::PathFromUtf8(ChosenSaveFileName))));
  runtime_.SetExitRoutine(&OnProgramExit);
  runtime_.LoadWindow(RecorderWindowDescription());
  RecoverUnsavedTakes(ChosenSaveFileName, runtime_.MusicFolder());
}

void OfferPlatformDrivers() {
  for (const audio::DriverEntry& entry : PlatformDrivers()) audio::RegisterDriver(entry);
}

int Main(int argc, char** argv) {
  OfferPlatformDrivers();
  Program program(argc, argv, StandardSetup());
  program.Start();
  program.Run();
  return 0;
}

}  // namespace app
