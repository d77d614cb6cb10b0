// A component library with one unit kind, "FakeUnit", that records what the runtime does with
// it: set-up, creation, instance lookups, commands and the end notification.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/hosting.h"

namespace fake {

struct Creation {
  std::uint32_t style;
  runtime::WindowHandle parent;
  int left, top, width, height;
  std::uint32_t windowId, unitId;
};

struct Log {
  std::vector<int> setupCodes;
  std::vector<Creation> creations;
  std::vector<std::vector<runtime::ArgRecord>> commands;  // args of each command, record 0 first
  int instancesAlive = 0;
  int goneNotices = 0;
  bool failCreation = false;
};

Log& TheLog();
const runtime::ComponentLibrary& Library();

inline constexpr runtime::Rgb kFakeFill = runtime::RGB(212, 208, 200);

}  // namespace fake
