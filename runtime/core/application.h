// The application object's request entry: the music commands reach the music player through
// it, so that the form runtime needs to know nothing of the player.
#pragma once

#include <cstdint>
#include <memory>

namespace runtime {

inline constexpr int kRequestPlayMusic = 2015;  // data: PlayRequest*, result 1 or 0
inline constexpr int kRequestStopMusic = 2016;  // data: null

struct PlayRequest {
  const void* data;     // not owned; null with `file`
  std::int32_t length;  // > 0, or 0 with `file`
  std::int32_t loop;    // 0 or 1
  // When set, keeps the bytes alive for as long as it is held, so that a player may hold it
  // instead of a copy of them.
  std::shared_ptr<const void> owner = nullptr;
  // When set, the music is this file (a UTF-8 name) instead of the bytes, and the player reads it
  // as it plays: a take of hours is never held in memory whole.
  const char* file = nullptr;
};

class RequestTarget {
 public:
  virtual ~RequestTarget() = default;
  virtual std::intptr_t OnRequest(int code, void* data) = 0;
};

// Set by the program before its first event; cleared before the target goes away.
void SetApplicationRequestTarget(RequestTarget* target);
// 0 when no target is set.
std::intptr_t ApplicationRequest(int code, void* data);

}  // namespace runtime
