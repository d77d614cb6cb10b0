// The multimedia component library that holds the WaveRecord unit kind ("录音"), as the form
// runtime hosts it.
#pragma once

#include "runtime/core/hosting.h"

namespace recorder {

// The library's set-up entry, its one kind with the interface query, and the six commands by
// name: SetFormat, StartRecording, PauseRecording, ResumeRecording, StopRecording, SaveRecording.
const runtime::ComponentLibrary& WaveRecordLibrary();

}  // namespace recorder
