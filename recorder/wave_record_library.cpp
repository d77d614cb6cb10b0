#include "recorder/wave_record_library.h"

#include <atomic>
#include <string>

#include "recorder/library_notify.h"
#include "recorder/wave_record_wnd.h"

namespace recorder {

using runtime::ArgRecord;

namespace {

// The runtime's notification function: written by the set-up entry, read by every command.
std::atomic<runtime::NotifyFunction> g_notify{nullptr};

int Setup(int code, runtime::NotifyFunction notify) {
  if (code != runtime::kSetupCode) return -1;
  g_notify.store(notify);
  return 0;
}

runtime::CWnd* Create(std::uint32_t style, runtime::WindowHandle parent, int left, int top,
                      int width, int height, std::uint32_t windowId, std::uint32_t unitId) {
  return CWaveRecordWnd::CreateInstance(style, parent, left, top, width, height, windowId, unitId);
}

void* Query(int item) {
  return item == runtime::kInterfaceCreate ? reinterpret_cast<void*>(&Create) : nullptr;
}

// Record 0 names the instance: window id in the low word, unit id in the high word.
CWaveRecordWnd* Instance(const ArgRecord* args) { return FindInstance(args[0].Low(), args[0].High()); }

// The caller zeroed the record; only its low word carries the result.
void SetResult(ArgRecord* result, bool ok) {
  result->value = (result->value & 0xFFFFFFFF00000000u) | (ok ? 1u : 0u);
}

void SetFormatCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->SetFormat(args[1].Integer(), args[2].Integer(), args[3].Integer()));
}

void StartRecordingCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->StartRecording());
}

void PauseRecordingCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->PauseRecording());
}

void ResumeRecordingCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->ResumeRecording());
}

void StopRecordingCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->StopRecording());
}

// A file error leaves this command without a result, for the runtime's dispatch to show.
void SaveRecordingCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  const char* text = args[1].Text();  // an absent text is the empty text
  SetResult(result, w && w->SaveRecording(text ? text : "", args[2].Boolean()));
}

void CheckDeviceCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  SetResult(result, w && w->CheckDevice());
}

// Answers with a count instead of a boolean: the milliseconds lost, in the low word.
void LostMillisecondsCommand(ArgRecord* result, int, ArgRecord* args) {
  CWaveRecordWnd* w = Instance(args);
  result->value = (result->value & 0xFFFFFFFF00000000u) | (w ? w->LostMilliseconds() : 0u);
}

const runtime::CommandInfo kCommands[] = {
    {"SetFormat", &SetFormatCommand},         {"StartRecording", &StartRecordingCommand},
    {"PauseRecording", &PauseRecordingCommand}, {"ResumeRecording", &ResumeRecordingCommand},
    {"StopRecording", &StopRecordingCommand},   {"SaveRecording", &SaveRecordingCommand},
    {"CheckDevice", &CheckDeviceCommand},     {"LostMilliseconds", &LostMillisecondsCommand},
};

const runtime::UnitKind kKinds[] = {
    {"录音", "WaveRecord", &Query, kCommands, std::size(kCommands)},
};

const runtime::ComponentLibrary kLibrary = {&Setup, kKinds, std::size(kKinds)};

}  // namespace

const runtime::ComponentLibrary& WaveRecordLibrary() { return kLibrary; }

CWaveRecordWnd* FindInstance(std::uint32_t windowId, std::uint32_t unitId) {
  runtime::NotifyFunction notify = g_notify.load();
  if (!notify) return nullptr;
  auto* wnd = reinterpret_cast<runtime::CWnd*>(
      notify(runtime::kRequestFindInstance, windowId, unitId));
  return dynamic_cast<CWaveRecordWnd*>(wnd);
}

void NotifyInstanceGone(std::uint32_t windowId, std::uint32_t unitId) {
  if (runtime::NotifyFunction notify = g_notify.load())
    notify(runtime::kRequestInstanceGone, windowId, unitId);
}

}  // namespace recorder
