/*
 * Offers two layered-window calls by name, each with a finder that looks its address up in
 * user32.dll at run time, loading the library if it is not yet in the process.
 */
#include "runtime/os_call_table.h"

#include <windows.h>

namespace runtime {

namespace {

AnyCall FindInUser32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32.dll");
  return user32 ? reinterpret_cast<AnyCall>(GetProcAddress(user32, name)) : nullptr;
}

}  // namespace

OsCallTable User32Calls() {
  return {{"SetWindowLongA", nullptr, &FindInUser32},
          {"SetLayeredWindowAttributes", nullptr, &FindInUser32}};
}

OsCallFinder User32Finder() { return &FindInUser32; }

}  // namespace runtime
