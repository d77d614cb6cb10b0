// RecorderWindow, the program's only window: its description as the form runtime loads it, and
// the names by which the handlers address its components.
#pragma once

#include "runtime/form_description.h"

namespace app {

inline constexpr char kRecorderWindow[] = "RecorderWindow";
inline constexpr char kLink[] = "超级链接框1";
inline constexpr char kPlaybackButton[] = "回放按钮";
inline constexpr char kOptimiseButton[] = "优化配置按钮";
inline constexpr char kRecordButton[] = "录音按钮";
inline constexpr char kSaveDialog[] = "对话框";
inline constexpr char kSampleSizeSelector[] = "采样大小组合框";
inline constexpr char kSampleRateSelector[] = "采样率组合框";
inline constexpr char kChannelSelector[] = "线路数组合框";
inline constexpr char kRecorder[] = "录音";

// The window, its fifteen components in creation order and the four event bindings.
runtime::FormDescription RecorderWindowDescription();

}  // namespace app
