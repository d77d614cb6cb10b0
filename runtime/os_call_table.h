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

// On Windows these are user32's own: a window handle is the HWND, and LONG, COLORREF, BYTE and
// DWORD are the integers here.
#ifdef _WIN32
#define LINGYIN_WINAPI __stdcall
#else
#define LINGYIN_WINAPI
#endif
using SetWindowLongAFunction = std::int32_t LINGYIN_WINAPI(WindowHandle window, int index,
                                                           std::int32_t value);
using SetLayeredWindowAttributesFunction = std::int32_t LINGYIN_WINAPI(WindowHandle window, Rgb key,
                                                                       std::uint8_t alpha,
                                                                       std::uint32_t flags);

using AnyCall = void (*)();
// Looks a call up by name where the platform keeps it; null when it is not there.
using OsCallFinder = AnyCall (*)(const char* name);

// A call known by its address, or one that `find` looks up the first time it is made.
struct OsCallEntry {
  std::string name;
  AnyCall address = nullptr;
  OsCallFinder find = nullptr;
};

using OsCallTable = std::vector<OsCallEntry>;

// SetWindowLongA and SetLayeredWindowAttributes. On Windows, user32.dll's, found with
// GetProcAddress at first use. Elsewhere, stand-ins acting on the windows of the runtime's host:
// the extended style is a plain write; WS_EX_LAYERED with LWA_ALPHA sets the window opacity to
// alpha / 255; a colour key is ignored.
OsCallTable User32Calls();

template <class F>
OsCallEntry MakeOsCall(std::string name, F* function) {
  return {std::move(name), reinterpret_cast<AnyCall>(function)};
}

#ifdef _WIN32
// Finds a call of user32.dll by its name with GetProcAddress.
OsCallFinder User32Finder();
#endif

}  // namespace runtime
