// The table of named operating-system calls. A program asks for a call by name the first time it
// makes it; the address found is remembered. A name that the table lacks ends the program with
// the fatal runtime error report naming it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/cwnd.h"

namespace runtime {

inline constexpr int GWL_EXSTYLE = -20;
inline constexpr std::int32_t WS_EX_LAYERED = 0x80000;
inline constexpr std::uint32_t LWA_COLORKEY = 1;
inline constexpr std::uint32_t LWA_ALPHA = 2;

using SetWindowLongAFunction = std::int32_t(WindowHandle window, int index, std::int32_t value);
using SetLayeredWindowAttributesFunction = std::int32_t(WindowHandle window, Rgb key,
                                                        std::uint8_t alpha, std::uint32_t flags);

using AnyCall = void (*)();

struct OsCallEntry {
  std::string name;
  AnyCall address;
};

using OsCallTable = std::vector<OsCallEntry>;

// SetWindowLongA and SetLayeredWindowAttributes acting on the windows of the runtime's host: the
// extended style is a plain write; WS_EX_LAYERED with LWA_ALPHA sets the window opacity to
// alpha / 255. A colour key is ignored.
OsCallTable User32Calls();

template <class F>
OsCallEntry MakeOsCall(std::string name, F* function) {
  return {std::move(name), reinterpret_cast<AnyCall>(function)};
}

}  // namespace runtime
