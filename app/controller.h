// The recorder controller: the three click handlers. The captions of 录音按钮 and 优化配置按钮 are
// the recording state; every click reads them back and writes the next ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

// Program-wide values: the chosen recording format and the name of the last recording.
extern std::int32_t ChosenChannels;
extern std::int32_t ChosenSampleRate;
extern std::int32_t ChosenBitsPerSample;
extern std::optional<std::string> RecordedFileName;  // absent until a recording has started
// Where a take is saved: "录音.mp3" next to the program, or in the user's music folder when
// the program's folder cannot be written (an installed program). Chosen once at start-up.
extern std::string ChosenSaveFileName;

// "录音.mp3" when the program's folder can be written or no music folder is known, else the
// same name in the music folder.
std::string ChooseSaveFileName(bool programFolderWritable,
                               const std::filesystem::path& musicFolder);

// A message box captioned "提示:"; the window leaves the topmost band while it is open, so the
// box is not hidden behind it.
void ShowPrompt(const std::string& message, std::uint32_t flags);

void OnRecordClicked();
// Named after its button, 优化配置按钮, which does two things: while a take is recorded or
// paused it stops and saves it (the caption reads 停止); otherwise it selects the optimised
// format in the hidden selectors. Also run by OnWindowCreated, before the window is first shown.
void OnOptimiseClicked();
void OnPlaybackClicked();

}  // namespace app
