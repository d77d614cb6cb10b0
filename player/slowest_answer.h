// The shortest that the player's time-outs about a device last in real time.
#pragma once

#include <chrono>

namespace player {

// However fast the device clock runs, a wait for a device's answer gives up no sooner than
// this: the answer comes through a notice thread, and the waiting thread may be held up by its
// file or by the machine, which a fast device clock does not speed up.
inline constexpr std::chrono::milliseconds kSlowestAnswer{100};

}  // namespace player
