// The argument records of the command form. On a 64-bit build a record is a 64-bit value and a
// 32-bit type code: integers, booleans and the window id in the low word, the unit id in the
// high word, a pointer filling the value whole.
#pragma once

#include <cstdint>

namespace runtime {

inline constexpr std::uint32_t kTypeInteger = 0x80000301u;
inline constexpr std::uint32_t kTypeBoolean = 0x80000002u;
inline constexpr std::uint32_t kTypeText = 0x80000004u;
inline constexpr std::uint32_t kTypeByteSet = 0x80000005u;  // pointer to a byte set's block
inline constexpr std::uint32_t kTypeNone = 0;                // an omitted optional argument

struct ArgRecord {
  std::uint64_t value = 0;
  std::uint32_t type = kTypeNone;

  std::uint32_t Low() const { return static_cast<std::uint32_t>(value); }
  std::uint32_t High() const { return static_cast<std::uint32_t>(value >> 32); }
  std::int32_t Integer() const { return static_cast<std::int32_t>(Low()); }
  bool Boolean() const { return Low() != 0; }
  const char* Text() const { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(value)); }
  const void* Pointer() const { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value)); }

  static ArgRecord Instance(std::uint32_t windowId, std::uint32_t unitId) {
    return {static_cast<std::uint64_t>(unitId) << 32 | windowId, kTypeInteger};
  }
  static ArgRecord OfInteger(std::int32_t v) { return {static_cast<std::uint32_t>(v), kTypeInteger}; }
  static ArgRecord OfBoolean(bool v) { return {v ? 1u : 0u, kTypeBoolean}; }
  static ArgRecord OfText(const char* text) {
    return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text)), kTypeText};
  }
  static ArgRecord OfByteSet(const void* block) {
    return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)), kTypeByteSet};
  }
};

}  // namespace runtime
