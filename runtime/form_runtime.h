// The form runtime: the application object that builds windows from form descriptions,
// dispatches their events to the program's handlers on the user-interface thread, gives handlers
// read and write access to component settings by name, hosts component libraries, and offers the
// general services. It is the same on every platform; the windows, the message loop and the
// message box are its host's. Exactly one exists per process.
//
// Thread safety: everything here runs on the user-interface thread, except Instance().
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/core/arg_record.h"
#include "runtime/core/byte_set.h"
#include "runtime/core/hosting.h"
#include "runtime/form_description.h"
#include "runtime/host.h"
#include "runtime/message_box_service.h"
#include "runtime/os_call_table.h"
#include "runtime/setting.h"

namespace runtime {

class Component;
class Form;

using Routine = std::function<void()>;

struct ProgramSetup {
  std::vector<const ComponentLibrary*> libraries{};
  OsCallTable osCalls{};
  std::string applicationIcon{};  // a file or resource path; windows without an icon show it
};

class FormRuntime {
 public:
  // Makes the directory of the program's own file the current one, sets up the component
  // libraries and installs the host for CWnd.
  FormRuntime(std::unique_ptr<Host> host, ProgramSetup setup);
  // On the host of the platform the program is built for.
  FormRuntime(int& argc, char** argv, ProgramSetup setup)
      : FormRuntime(MakePlatformHost(argc, argv), std::move(setup)) {}
  FormRuntime(const FormRuntime&) = delete;
  FormRuntime& operator=(const FormRuntime&) = delete;
  // The normal end: the end-of-program routine, the exit routine, then the windows go.
  ~FormRuntime();

  static FormRuntime* Instance();

  // Each returns the routine installed before.
  Routine SetExitRoutine(Routine routine);
  Routine SetEndOfProgramRoutine(Routine routine);
  // Null restores the host's own message box.
  void SetMessageBoxService(MessageBoxService* service);

  // Creates the window and its components, raises creation-finished, then shows the window.
  // A description that cannot be built ends the program with the fatal report
  // "载入启动窗口失败".
  void LoadWindow(const FormDescription& description);
  // Runs until the last window has been closed; returns the quit code.
  int Run();

  [[noreturn]] void EndProgram(int code);
  // The report box, then the process ends with exit code -1; no exit routine runs.
  [[noreturn]] void FatalError(std::optional<int> code, std::string_view message);

  // Settings. A (component, setting) pair that does not exist is a fatal runtime error.
  std::string ReadText(std::string_view component, Setting setting);  // absent reads as ""
  void WriteText(std::string_view component, Setting setting, std::string_view text);
  std::int32_t ReadInteger(std::string_view component, Setting setting);
  void WriteInteger(std::string_view component, Setting setting, std::int32_t value);
  bool ReadBool(std::string_view component, Setting setting);
  void WriteBool(std::string_view component, Setting setting, bool value);

  // A command of a hosted component in the command form; the result record's low word, as a
  // boolean or, for a command that answers with a count, as that count.
  bool Command(std::string_view component, std::string_view command,
               std::initializer_list<ArgRecord> args);
  std::uint32_t CommandValue(std::string_view component, std::string_view command,
                             std::initializer_list<ArgRecord> args);

  int MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);
  WindowHandle GetWindowHandle(std::string_view window);
  // The user's music folder, or the home folder; empty when neither is known.
  std::filesystem::path MusicFolder() const { return host_->MusicFolder(); }

  // The address of a named operating-system call, bound at first use.
  template <class F>
  F* OsCall(const char* name) {
    return reinterpret_cast<F*>(BindOsCall(name));
  }

  // Runs a handler; a runtime exception leaving it is shown in a message box and the program
  // goes on.
  void Dispatch(Handler handler);
  // Runs `handler` as an event every `periodMilliseconds` while the window lasts. Arming the same
  // handler on the same window again does nothing.
  void StartTimer(std::string_view window, int periodMilliseconds, Handler handler);

  // For the forms, the named calls and a platform's own tests.
  Host& GetHost() { return *host_; }

  // Called by a form's window when it has been closed.
  void OnFormClosed(Form* form);
  // The hosted unit kind of that English name in the component libraries, or null.
  const UnitKind* FindKind(std::string_view englishName) const;

 private:
  struct HostedInstance;

  AnyCall BindOsCall(const char* name);
  // A component of a loaded form; an unknown name is a fatal runtime error.
  Component& FindComponent(std::string_view name);
  void RequireSetting(bool handled, std::string_view component);
  void SetUpLibraries();
  void RunExitRoutinesOnce();
  void DestroyForms();
  static std::intptr_t Notify(int request, std::uintptr_t p1, std::uintptr_t p2);

  std::unique_ptr<Host> host_;  // goes last, after the forms
  ProgramSetup setup_;
  MessageBoxService* boxes_ = nullptr;  // null: the host's own box
  Routine exitRoutine_ = nullptr;
  Routine endOfProgramRoutine_ = nullptr;
  bool exitRoutinesRan_ = false;
  std::unordered_map<std::string, AnyCall> boundCalls_;
  std::vector<std::pair<WindowHandle, Handler>> timers_;  // armed by StartTimer
  std::vector<std::unique_ptr<Form>> forms_;
  std::uint32_t nextWindowId_ = 1;
};

// The services as handlers call them, on the one FormRuntime.
std::string ReadText(std::string_view component, Setting setting);
void WriteText(std::string_view component, Setting setting, std::string_view text);
std::int32_t ReadInteger(std::string_view component, Setting setting);
void WriteInteger(std::string_view component, Setting setting, std::int32_t value);
void WriteBool(std::string_view component, Setting setting, bool value);
bool Command(std::string_view component, std::string_view command,
             std::initializer_list<ArgRecord> args = {});
std::uint32_t CommandValue(std::string_view component, std::string_view command,
                           std::initializer_list<ArgRecord> args = {});
int MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);
// True when a file (or directory) of that name can be opened for reading; "" gives false.
bool FileExists(const std::string& fileName);
// The whole file, opened for reading while others may read but not write it; absent when the
// file cannot be opened or read, is empty, or is too large for a byte set (4 GiB).
std::optional<ByteSet> ReadWholeFile(const std::string& fileName);
std::filesystem::path MusicFolder();
WindowHandle GetWindowHandle(std::string_view window);
void StartTimer(std::string_view window, int periodMilliseconds, Handler handler);
[[noreturn]] void EndProgram(int code);

}  // namespace runtime
