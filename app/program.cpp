#include "app/program.h"

#include "app/controller.h"
#include "app/recorder_window.h"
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
  RecordingFileName = ChooseRecordingFileName(
      runtime::FolderCanBeWritten(runtime::Utf8FromPath(std::filesystem::current_path())),
      runtime_.MusicFolder());
  runtime_.SetExitRoutine(&OnProgramExit);
  runtime_.LoadWindow(RecorderWindowDescription());
}

int Main(int argc, char** argv) {
  Program program(argc, argv, StandardSetup());
  program.Start();
  program.Run();
  return 0;
}

}  // namespace app
