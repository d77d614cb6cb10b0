// How the form runtime hosts a component library: the library's set-up entry receives the
// runtime's notification function; each unit kind answers an interface query whose item 1 is
// its creation operation; commands run in the command form on argument records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/arg_record.h"
#include "runtime/core/cwnd.h"

namespace runtime {

// Requests a component makes of the runtime through the notification function.
inline constexpr int kRequestFindInstance = 2007;  // p1 window id, p2 unit id -> instance
inline constexpr int kRequestInstanceGone = 2000;  // p1 window id, p2 unit id
inline constexpr int kSetupCode = 1;
inline constexpr int kInterfaceCreate = 1;

using NotifyFunction = std::intptr_t (*)(int request, std::uintptr_t p1, std::uintptr_t p2);
// Returns 0 and stores the function for code 1; -1 and stores nothing for any other code.
using SetupEntry = int (*)(int code, NotifyFunction notify);
// Result record zeroed by the caller; the command sets its low word.
using CommandFunction = void (*)(ArgRecord* result, int argCount, ArgRecord* args);
using CreateFunction = CWnd* (*)(std::uint32_t style, WindowHandle parent, int left, int top,
                                 int width, int height, std::uint32_t windowId,
                                 std::uint32_t unitId);
// Item 1 yields the CreateFunction; any other item yields null.
using InterfaceQuery = void* (*)(int item);

struct CommandInfo {
  const char* name;
  CommandFunction function;
};

struct UnitKind {
  const char* chineseName;
  const char* englishName;
  InterfaceQuery query;
  const CommandInfo* commands;
  std::size_t commandCount;
};

struct ComponentLibrary {
  SetupEntry setup;
  const UnitKind* kinds;
  std::size_t kindCount;
};

}  // namespace runtime
