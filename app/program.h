// Start-up and shut-down: the program's life around RecorderWindow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/music_player.h"
#include "runtime/form_runtime.h"

namespace app {

// Bound to RecorderWindow's creation-finished event: the optimised format, then opacity 220.
void OnWindowCreated();
// Makes the window layered with the given opacity through the named calls SetWindowLongA and
// SetLayeredWindowAttributes; neither result is examined.
void ApplyWindowOpacity(runtime::WindowHandle window, std::uint8_t opacity);
// The exit routine: releases RecordedFileName.
void OnProgramExit();

// The recovery box's text for the takes saved at `paths`: the first few names and how many more.
std::string RecoveredTakesMessage(const std::vector<std::string>& paths);

// The component libraries and operating-system calls the program runs with.
runtime::ProgramSetup StandardSetup();

// Keeps the music player as the application object's request target for as long as it lives.
class RequestTargetRegistration {
 public:
  explicit RequestTargetRegistration(runtime::RequestTarget& target) {
    runtime::SetApplicationRequestTarget(&target);
  }
  ~RequestTargetRegistration() { runtime::SetApplicationRequestTarget(nullptr); }
  RequestTargetRegistration(const RequestTargetRegistration&) = delete;
  RequestTargetRegistration& operator=(const RequestTargetRegistration&) = delete;
};

// The form runtime with the program's music player, created before the first click can arrive
// and stopped, waiting for its streams, by the end-of-program routine.
class Program {
 public:
  Program(int& argc, char** argv, runtime::ProgramSetup setup);

  runtime::FormRuntime& Runtime() { return runtime_; }
  // Installs the exit routine and loads RecorderWindow.
  void Start();
  // The message loop, until the window has been closed.
  int Run() { return runtime_.Run(); }

 private:
  player::MusicPlayer player_;
  RequestTargetRegistration registration_{player_};
  runtime::FormRuntime runtime_;  // goes first, while the player is still there
};

// The program entry: start-up, message loop, shut-down.
int Main(int argc, char** argv);

}  // namespace app
