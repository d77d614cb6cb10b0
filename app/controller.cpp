#include "app/controller.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <span>

#include "app/recorder_window.h"
#include "player/music_commands.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"
#include "runtime/form_runtime.h"

namespace app {

std::int32_t ChosenChannels = 0;
std::int32_t ChosenSampleRate = 0;
std::int32_t ChosenBitsPerSample = 0;
std::optional<std::string> RecordedFileName;

namespace {

using runtime::ArgRecord;
using runtime::Setting;

constexpr char kIdleRecordCaption[] = "录音";
constexpr char kRecordingCaption[] = "暂停";
constexpr char kPausedCaption[] = "继续";
constexpr char kIdleOptimiseCaption[] = "优化配置";
constexpr char kStopCaption[] = "停止";
constexpr char kRecordingTitle[] = "翎音【正在录音】";
constexpr char kPausedTitle[] = "翎音【暂停录音】";
constexpr char kStoppedTitle[] = "翎音【停止录音】";
constexpr char kPlayingTitle[] = "翎音【正在播放】";
constexpr char kSaveFileName[] = "录音.mp3";
constexpr char kPromptCaption[] = "提示:";
constexpr char kStartFailedMessage[] = "启动失败,请重新运行。";
constexpr char kDeviceLostMessage[] = "录音设备已断开,恢复后继续录音。";
// How often a running take's device is looked at: a device gone for 3 s is told within 3.5 s.
constexpr int kDeviceWatchMilliseconds = 500;
// The title after a stop whose take lacks this much or more says how much.
constexpr std::uint32_t kLossToShowMilliseconds = 100;
// Followed by the full path, as the file error's box is.
constexpr char kSaveFailedMessage[] = "保存失败";
constexpr std::uint32_t kPromptFlags = 16;  // MB_ICONHAND, one OK button

// The value each selector's item index stands for; an index without one leaves the value.
void MapSelection(const char* selector, std::span<const std::int32_t> values,
                  std::int32_t& value) {
  const std::int32_t index = runtime::ReadInteger(selector, Setting::Selection);
  if (index >= 0 && static_cast<std::size_t>(index) < values.size()) value = values[index];
}

constexpr std::array<std::int32_t, 2> kChannels = {1, 2};
constexpr std::array<std::int32_t, 4> kSampleRates = {8000, 11025, 22050, 44100};
constexpr std::array<std::int32_t, 2> kBitsPerSample = {8, 16};

// The selectors and the playback button, in the order they are switched.
void SetFormatControlsDisabled(bool disabled) {
  for (const char* name : {kChannelSelector, kSampleRateSelector, kSampleSizeSelector,
                           kPlaybackButton})
    runtime::WriteBool(name, Setting::Disabled, disabled);
}

void SetTitle(const char* title) { runtime::WriteText(kRecorderWindow, Setting::Caption, title); }

// A take whose device went away goes on when it comes back; the user is told once if it stays
// away, and the captions stay, since stop still saves what there is.
void WatchDevice() {
  if (runtime::ReadText(kOptimiseButton, Setting::Caption) != kStopCaption) return;
  if (runtime::Command(kRecorder, "CheckDevice")) ShowPrompt(kDeviceLostMessage, kPromptFlags);
}

// A saved take with a gap says so once, in the title of the stop, where the user looks anyway
// and no box interrupts: "翎音【停止录音,缺失4.1秒】".
void ShowLoss() {
  const std::uint32_t lost = runtime::CommandValue(kRecorder, "LostMilliseconds");
  if (lost < kLossToShowMilliseconds) return;
  char title[96];
  std::snprintf(title, sizeof title, "翎音【停止录音,缺失%u.%u秒】", (lost + 50) / 1000,
                (lost + 50) % 1000 / 100);
  SetTitle(title);
}

void StartRecording() {
  SetTitle(kRecordingTitle);
  runtime::WriteText(kSaveDialog, Setting::FileName, ChosenSaveFileName);
  MapSelection(kChannelSelector, kChannels, ChosenChannels);
  MapSelection(kSampleRateSelector, kSampleRates, ChosenSampleRate);
  MapSelection(kSampleSizeSelector, kBitsPerSample, ChosenBitsPerSample);
  runtime::Command(kRecorder, "SetFormat",
                   {ArgRecord::OfInteger(ChosenChannels), ArgRecord::OfInteger(ChosenSampleRate),
                    ArgRecord::OfInteger(ChosenBitsPerSample)});
  if (!runtime::Command(kRecorder, "StartRecording")) {
    ShowPrompt(kStartFailedMessage, kPromptFlags);
    runtime::EndProgram(0);
  }
  runtime::StartTimer(kRecorderWindow, kDeviceWatchMilliseconds, &WatchDevice);
  SetFormatControlsDisabled(true);
  runtime::WriteText(kRecordButton, Setting::Caption, kRecordingCaption);
  runtime::WriteText(kOptimiseButton, Setting::Caption, kStopCaption);
  std::string name = runtime::ReadText(kSaveDialog, Setting::FileName);
  RecordedFileName = name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
}

// A take whose save failed goes on paused, and the window says so: "继续" records into it and
// "停止" tries the save again.
void ShowTakePaused() {
  SetTitle(kPausedTitle);
  runtime::WriteText(kRecordButton, Setting::Caption, kPausedCaption);
}

// A save that fails raises its file error out of this handler, and one that the component
// refuses (a device that would not close, a file that cannot be read back) is shown the same
// way; the steps after the save do not run.
void SaveRecording() {
  const std::string name = runtime::ReadText(kSaveDialog, Setting::FileName);
  bool saved;
  try {
    saved = runtime::Command(kRecorder, "SaveRecording",
                             {ArgRecord::OfText(name.c_str()), ArgRecord::OfBoolean(true)});
  } catch (const runtime::CException&) {
    ShowTakePaused();
    throw;  // the runtime's box names the cause and the file
  }
  if (!saved) {
    ShowTakePaused();
    ShowPrompt(std::string(kSaveFailedMessage) + ": " + runtime::FullUtf8Path(name), kPromptFlags);
    return;
  }
  ShowLoss();
  runtime::Command(kRecorder, "StopRecording");
  runtime::WriteText(kSaveDialog, Setting::FileName, "");
  runtime::WriteText(kRecordButton, Setting::Caption, kIdleRecordCaption);
  runtime::WriteText(kOptimiseButton, Setting::Caption, kIdleOptimiseCaption);
  SetFormatControlsDisabled(false);
}

}  // namespace

std::string ChosenSaveFileName = kSaveFileName;

void ShowPrompt(const std::string& message, std::uint32_t flags) {
  runtime::WriteBool(kRecorderWindow, Setting::AlwaysOnTop, false);
  runtime::MessageBox(message, kPromptCaption, flags);
  runtime::WriteBool(kRecorderWindow, Setting::AlwaysOnTop, true);
}

std::string ChooseSaveFileName(bool programFolderWritable,
                               const std::filesystem::path& musicFolder) {
  if (programFolderWritable || musicFolder.empty()) return kSaveFileName;
  return runtime::Utf8FromPath(musicFolder / runtime::PathFromUtf8(kSaveFileName));
}

void OnRecordClicked() {
  player::StopMusic();
  const std::string caption = runtime::ReadText(kRecordButton, Setting::Caption);
  if (caption == kIdleRecordCaption) {
    StartRecording();
  } else if (caption == kPausedCaption) {
    // A device that refuses to start or stop leaves the take as it was, and so do the captions.
    if (!runtime::Command(kRecorder, "ResumeRecording")) return;
    SetTitle(kRecordingTitle);
    runtime::WriteText(kRecordButton, Setting::Caption, kRecordingCaption);
  } else if (caption == kRecordingCaption) {
    if (!runtime::Command(kRecorder, "PauseRecording")) return;
    SetTitle(kPausedTitle);
    runtime::WriteText(kRecordButton, Setting::Caption, kPausedCaption);
  }
}

void OnOptimiseClicked() {
  player::StopMusic();
  if (runtime::ReadText(kOptimiseButton, Setting::Caption) == kStopCaption) {
    runtime::Command(kRecorder, "StopRecording");
    SetTitle(kStoppedTitle);
  }
  if (runtime::ReadText(kOptimiseButton, Setting::Caption) == kIdleOptimiseCaption) {
    runtime::WriteInteger(kChannelSelector, Setting::Selection, 1);
    runtime::WriteInteger(kSampleRateSelector, Setting::Selection, 3);
    runtime::WriteInteger(kSampleSizeSelector, Setting::Selection, 1);
  } else {
    SaveRecording();
  }
}

void OnPlaybackClicked() {
  player::StopMusic();
  const std::string name = RecordedFileName.value_or("");
  if (!runtime::FileExists(name)) return;
  const ArgRecord loop = ArgRecord::OfBoolean(false);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(runtime::PathFromUtf8(name), error);
  if (!error && size > player::kLongestMusicInMemory) {
    player::PlayMusic(ArgRecord::OfText(name.c_str()), &loop);
  } else {
    const runtime::ByteSet bytes = runtime::ReadWholeFile(name).value_or(runtime::ByteSet());
    player::PlayMusic(bytes, &loop);
  }
  SetTitle(kPlayingTitle);
}

}  // namespace app
