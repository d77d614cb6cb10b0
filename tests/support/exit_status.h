// What a parent sees of a process that ended with code -1: its low byte on POSIX, the whole
// 32-bit code on Windows.
#pragma once

namespace lingyin_test {

#ifdef _WIN32
inline constexpr int kExitStatusOfMinusOne = -1;
#else
inline constexpr int kExitStatusOfMinusOne = 255;
#endif

}  // namespace lingyin_test
