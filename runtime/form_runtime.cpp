/*
 * Builds windows from descriptions and carries requests made by name to the component, hosted unit
 * or host that can answer them. The constructor publishes the one instance and sets up the
 * libraries, LoadWindow adds forms to forms_, and Run loops until the last form has closed.
 * Lookups search forms_ in loading order, and a missing component, setting or command ends in
 * FatalError, which does not return. The free forwarding functions near the end go through
 * Instance(), so a FormRuntime must exist for as long as they are called.
 */
#include "runtime/form_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "runtime/core/whole_file.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"
#include "runtime/form.h"

namespace runtime {

namespace {

// Null before the constructor has stored itself and again after the destructor. It is atomic
// because Instance() may be called from other threads; that covers the pointer alone, not the
// object's members.
std::atomic<FormRuntime*> g_runtime{nullptr};

// The recording file is named without a directory, so it lands next to the program.
void EnterDirectoryOf(const std::filesystem::path& programFile) {
  if (programFile.empty()) return;
  // With an error code the call does not throw on failure; the current directory then stays as it
  // was.
  std::error_code ec;
  std::filesystem::current_path(programFile.parent_path(), ec);
}

// _Exit skips static destructors and atexit handlers and need not flush streams, hence the fflush
// of all open output streams first.
[[noreturn]] void EndProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string Quoted(std::string_view name) { return "“" + std::string(name) + "”"; }

}  // namespace

FormRuntime::FormRuntime(std::unique_ptr<Host> host, ProgramSetup setup)
    : host_(std::move(host)), setup_(std::move(setup)) {
  if (!setup_.applicationIcon.empty()) host_->SetApplicationIcon(setup_.applicationIcon);
  // Must come before SetUpLibraries: Notify finds the runtime through Instance() and would answer
  // 0 to a library that calls back during its setup.
  g_runtime.store(this);
  EnterDirectoryOf(host_->ProgramFile());
  SetWindowHost(host_.get());
  SetUpLibraries();
}

FormRuntime::~FormRuntime() {
  // The exit routines run while the forms still exist, so they can read and write settings. The
  // forms go next, while the host beneath their windows is still there.
  RunExitRoutinesOnce();
  DestroyForms();
  SetWindowHost(nullptr);
  host_.reset();
  g_runtime.store(nullptr);
}

FormRuntime* FormRuntime::Instance() { return g_runtime.load(); }

// After the swap the parameter holds the routine installed before, which is what the caller gets
// back.
Routine FormRuntime::SetExitRoutine(Routine routine) {
  std::swap(exitRoutine_, routine);
  return routine;
}

Routine FormRuntime::SetEndOfProgramRoutine(Routine routine) {
  std::swap(endOfProgramRoutine_, routine);
  return routine;
}

// The service is not owned; it must live until it is replaced or no more boxes can be shown.
void FormRuntime::SetMessageBoxService(MessageBoxService* service) { boxes_ = service; }

void FormRuntime::SetUpLibraries() {
  for (const ComponentLibrary* library : setup_.libraries)
    if (library->setup(kSetupCode, &FormRuntime::Notify) != 0)
      FatalError(std::nullopt, "支持库初始化失败");
}

// The first match in library order wins. The result points into the library's own table, so
// nothing is to be freed.
const UnitKind* FormRuntime::FindKind(std::string_view englishName) const {
  for (const ComponentLibrary* library : setup_.libraries)
    for (std::size_t i = 0; i < library->kindCount; ++i)
      if (englishName == library->kinds[i].englishName) return &library->kinds[i];
  return nullptr;
}

void FormRuntime::LoadWindow(const FormDescription& description) {
  std::unique_ptr<Form> form = Form::Build(description, *this, nextWindowId_++);
  if (!form) FatalError(std::nullopt, "载入启动窗口失败");
  Form* raw = form.get();
  // The form joins forms_ before Open, so a handler that runs during Open can already reach its
  // components by name. The move leaves `form` null, which is why `raw` was taken first.
  forms_.push_back(std::move(form));
  raw->Open();
}

int FormRuntime::Run() {
  // Without a form nothing would post the Quit that ends the loop.
  if (forms_.empty()) return 0;
  return host_->Run();
}

void FormRuntime::OnFormClosed(Form* form) {
  // The window is still inside its close event; it goes once that has returned.
  host_->Post([this, form] {
    auto it = std::find_if(forms_.begin(), forms_.end(),
                           [form](const auto& f) { return f.get() == form; });
    // The form may be gone by the time the task runs, for instance when two closes were posted for
    // it. The captured pointer is therefore only compared, never followed.
    if (it == forms_.end()) return;
    forms_.erase(it);
    if (forms_.empty()) host_->Quit(0);
  });
}

void FormRuntime::RunExitRoutinesOnce() {
  if (exitRoutinesRan_) return;
  // Set before the routines run, so a routine that itself calls EndProgram does not start them a
  // second time.
  exitRoutinesRan_ = true;
  if (exitRoutine_) exitRoutine_();
  if (endOfProgramRoutine_) endOfProgramRoutine_();
}

// Newest form first. std::vector::clear would leave the order of destruction unspecified.
void FormRuntime::DestroyForms() {
  while (!forms_.empty()) forms_.pop_back();
}

// Can be called from inside a handler, since control never comes back to it. The process ends here
// without the FormRuntime destructor.
void FormRuntime::EndProgram(int code) {
  RunExitRoutinesOnce();
  DestroyForms();
  EndProcess(code);
}

void FormRuntime::FatalError(std::optional<int> code, std::string_view message) {
  MessageBox(FatalReportText(code, message), "错误", MB_ICONHAND);
  // A POSIX parent process sees -1 as exit status 255.
  EndProcess(-1);
}

Component& FormRuntime::FindComponent(std::string_view name) {
  for (const auto& form : forms_)
    if (Component* c = form->Find(name)) return *c;
  FatalError(std::nullopt, "找不到组件" + Quoted(name));
}

// The accessors below share one pattern: find the component, let it try the setting, and pass its
// result here. False means that this component does not have the setting, so the default in the
// caller's local variable is never returned in its place.
void FormRuntime::RequireSetting(bool handled, std::string_view component) {
  if (!handled) FatalError(std::nullopt, "组件" + Quoted(component) + "没有这项属性");
}

std::string FormRuntime::ReadText(std::string_view component, Setting setting) {
  std::string text;
  RequireSetting(FindComponent(component).ReadText(setting, text), component);
  return text;
}

void FormRuntime::WriteText(std::string_view component, Setting setting, std::string_view text) {
  RequireSetting(FindComponent(component).WriteText(setting, text), component);
}

std::int32_t FormRuntime::ReadInteger(std::string_view component, Setting setting) {
  std::int32_t value = 0;
  RequireSetting(FindComponent(component).ReadInteger(setting, value), component);
  return value;
}

void FormRuntime::WriteInteger(std::string_view component, Setting setting, std::int32_t value) {
  RequireSetting(FindComponent(component).WriteInteger(setting, value), component);
}

bool FormRuntime::ReadBool(std::string_view component, Setting setting) {
  bool value = false;
  RequireSetting(FindComponent(component).ReadBool(setting, value), component);
  return value;
}

void FormRuntime::WriteBool(std::string_view component, Setting setting, bool value) {
  RequireSetting(FindComponent(component).WriteBool(setting, value), component);
}

bool FormRuntime::Command(std::string_view component, std::string_view command,
                          std::initializer_list<ArgRecord> args) {
  // Any nonzero low word counts as true, so an answer of 3 gives true just as 1 does.
  return CommandValue(component, command, args) != 0;
}

std::uint32_t FormRuntime::CommandValue(std::string_view component, std::string_view command,
                                        std::initializer_list<ArgRecord> args) {
  HostedUnit* unit = nullptr;
  for (const auto& form : forms_)
    if ((unit = form->FindUnit(component)) != nullptr) break;
  if (unit == nullptr) FatalError(std::nullopt, "找不到组件" + Quoted(component));
  const CommandInfo* info = nullptr;
  // The loop does not stop at a match: if two commands share a name, the later one is called.
  for (std::size_t i = 0; i < unit->kind->commandCount; ++i)
    if (command == unit->kind->commands[i].name) info = &unit->kind->commands[i];
  if (info == nullptr) FatalError(std::nullopt, "组件" + Quoted(component) + "没有命令" + Quoted(command));
  std::vector<ArgRecord> records;
  records.reserve(args.size() + 1);
  // Record 0 names the unit by window id and unit id, the pair that Notify resolves to an
  // instance; the caller's arguments follow. With two arguments the command receives a count of 3.
  records.push_back(ArgRecord::Instance(unit->windowId, unit->unitId));
  records.insert(records.end(), args.begin(), args.end());
  ArgRecord result{};
  info->function(&result, static_cast<int>(records.size()), records.data());
  return result.Low();
}

int FormRuntime::MessageBox(std::string_view text, std::string_view caption,
                            std::uint32_t flags) {
  // A box is task-modal unless the caller asked for system-modal: MB_ICONHAND alone, 0x10, goes
  // out as 0x2010.
  if (!(flags & MB_SYSTEMMODAL)) flags |= MB_TASKMODAL;
  const MessageBoxRequest request{std::string(text), std::string(caption), flags};
  return boxes_ ? boxes_->Show(request) : host_->ShowMessageBox(request);
}

// Unlike a missing component, an unknown window is not fatal: it gives 0, which StartTimer tests
// for.
WindowHandle FormRuntime::GetWindowHandle(std::string_view window) {
  for (const auto& form : forms_)
    if (form->Name() == window) return form->Handle();
  return 0;
}

AnyCall FormRuntime::BindOsCall(const char* name) {
  auto bound = boundCalls_.find(name);
  if (bound != boundCalls_.end()) return bound->second;
  for (const OsCallEntry& entry : setup_.osCalls) {
    if (entry.name != name) continue;
    // A fixed address takes precedence over the entry's lookup function. If neither gives an
    // address, the search goes on, so a later entry of the same name can serve as a fallback. Only
    // a found address is cached.
    const AnyCall address = entry.address ? entry.address : entry.find ? entry.find(name) : nullptr;
    if (address != nullptr) return boundCalls_[name] = address;
  }
  FatalError(std::nullopt, "无法找到指定DLL库文件中的输出命令" + Quoted(name));
}

// Only CException is handled here; an exception of another type passes on to the caller.
void FormRuntime::Dispatch(Handler handler) {
  try {
    handler();
  } catch (const CException& e) {
    // A failed save leaves its handler here; the captured audio is still there to save again.
    MessageBox(e.what(), "错误", MB_ICONHAND);
  }
}

void FormRuntime::StartTimer(std::string_view window, int periodMilliseconds, Handler handler) {
  const WindowHandle handle = GetWindowHandle(window);
  if (handle == 0) return;
  const std::pair<WindowHandle, Handler> timer{handle, handler};
  // The period is not part of the comparison: arming a handler at 100 ms and then again at 50 ms
  // leaves it running at 100 ms.
  if (std::find(timers_.begin(), timers_.end(), timer) != timers_.end()) return;
  timers_.push_back(timer);
  host_->StartTimer(handle, periodMilliseconds, [this, handler] { Dispatch(handler); });
}

// Static, so that it can be handed to the libraries as a plain function pointer. p1 is a window id
// and p2 a unit id; an unknown window, unit or request answers 0.
std::intptr_t FormRuntime::Notify(int request, std::uintptr_t p1, std::uintptr_t p2) {
  FormRuntime* self = Instance();
  if (self == nullptr) return 0;
  for (const auto& form : self->forms_) {
    if (!form || form->WindowId() != p1) continue;
    HostedUnit* unit = form->FindUnit(static_cast<std::uint32_t>(p2));
    if (unit == nullptr) return 0;
    if (request == kRequestFindInstance) return reinterpret_cast<std::intptr_t>(unit->instance);
    // Forgetting the pointer makes a later find request answer 0 instead of the address of a
    // destroyed instance.
    if (request == kRequestInstanceGone) unit->instance = nullptr;
    return 0;
  }
  return 0;
}

std::string ReadText(std::string_view component, Setting setting) {
  return FormRuntime::Instance()->ReadText(component, setting);
}
void WriteText(std::string_view component, Setting setting, std::string_view text) {
  FormRuntime::Instance()->WriteText(component, setting, text);
}
std::int32_t ReadInteger(std::string_view component, Setting setting) {
  return FormRuntime::Instance()->ReadInteger(component, setting);
}
void WriteInteger(std::string_view component, Setting setting, std::int32_t value) {
  FormRuntime::Instance()->WriteInteger(component, setting, value);
}
void WriteBool(std::string_view component, Setting setting, bool value) {
  FormRuntime::Instance()->WriteBool(component, setting, value);
}
bool Command(std::string_view component, std::string_view command,
             std::initializer_list<ArgRecord> args) {
  return FormRuntime::Instance()->Command(component, command, args);
}
std::uint32_t CommandValue(std::string_view component, std::string_view command,
                           std::initializer_list<ArgRecord> args) {
  return FormRuntime::Instance()->CommandValue(component, command, args);
}
int MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  return FormRuntime::Instance()->MessageBox(text, caption, flags);
}

bool FileExists(const std::string& fileName) { return !fileName.empty() && FileCanBeRead(fileName); }

std::filesystem::path MusicFolder() { return FormRuntime::Instance()->MusicFolder(); }

std::optional<ByteSet> ReadWholeFile(const std::string& fileName) {
  // Read straight into the byte set's block, which playback then shares: a recording is tens of
  // megabytes and is never copied on its way to the device. A count must fit in the byte set's
  // 32 bits.
  auto block = runtime::ReadFileBytes(fileName, ByteSet::kMaxCount, 8);
  // The size includes the 8 bytes asked for in addition to the content, so an empty file counts as
  // absent, while a file of one byte gives 9 and is kept.
  if (!block || block->size() <= 8) return std::nullopt;
  return ByteSet::Adopt(std::move(*block));
}

WindowHandle GetWindowHandle(std::string_view window) {
  return FormRuntime::Instance()->GetWindowHandle(window);
}

void StartTimer(std::string_view window, int periodMilliseconds, Handler handler) {
  FormRuntime::Instance()->StartTimer(window, periodMilliseconds, handler);
}
void EndProgram(int code) { FormRuntime::Instance()->EndProgram(code); }

}  // namespace runtime
