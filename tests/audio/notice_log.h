// Records the notices a device sends, with the thread each came on, and lets a test wait for
// them. A test can also have a call made from inside the next notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_types.h"

namespace audio_test {

using namespace std::chrono_literals;

struct Notice {
  audio::UINT msg;
  audio::DWORD_PTR param1;
  std::thread::id thread;
  int during;  // what the caller had marked as its call in progress when the notice came
};

class NoticeLog {
 public:
  // The callback to pass to an open call, with the log as instance.
  template <class Handle>
  static void Proc(Handle h, audio::UINT msg, audio::DWORD_PTR instance, audio::DWORD_PTR p1,
                   audio::DWORD_PTR) {
    reinterpret_cast<NoticeLog*>(instance)->Add(static_cast<void*>(h), msg, p1);
  }
  template <class Handle>
  audio::DWORD_PTR Callback() {
    return reinterpret_cast<audio::DWORD_PTR>(&NoticeLog::Proc<Handle>);
  }
  audio::DWORD_PTR Instance() { return reinterpret_cast<audio::DWORD_PTR>(this); }

  // Runs `call` inside the next notice of kind `msg`; its result goes to InsideResult().
  void CallInside(audio::UINT msg, std::function<audio::MMRESULT()> call) {
    std::lock_guard lock(mutex_);
    insideMsg_ = msg;
    inside_ = std::move(call);
  }

  // Marks the call the caller makes next, so that a notice sent from inside it says so.
  void MarkCall(int call) {
    std::lock_guard lock(mutex_);
    call_ = call;
  }

  // Waits (up to `timeout`) until `count` notices of kind `msg` have come.
  bool WaitFor(audio::UINT msg, std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return Count_l(msg) >= count && !insideRunning_; });
  }
  std::size_t Count(audio::UINT msg) {
    std::lock_guard lock(mutex_);
    return Count_l(msg);
  }
  std::vector<Notice> All() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<audio::DWORD_PTR> Headers(audio::UINT msg) {
    std::lock_guard lock(mutex_);
    std::vector<audio::DWORD_PTR> out;
    for (const Notice& n : notices_)
      if (n.msg == msg) out.push_back(n.param1);
    return out;
  }
  audio::MMRESULT InsideResult() {
    std::lock_guard lock(mutex_);
    return insideResult_;
  }
  bool InsideRan() {
    std::lock_guard lock(mutex_);
    return insideRan_;
  }

  std::string Describe() {
    std::lock_guard lock(mutex_);
    std::ostringstream s;
    s << notices_.size() << " notices:";
    for (const Notice& n : notices_) s << " 0x" << std::hex << n.msg << std::dec;
    return s.str();
  }

 private:
  // A notice is logged as it comes, before the call made inside it: notices that call sends
  // from inside itself come after it, in the order they were sent.
  void Add(void*, audio::UINT msg, audio::DWORD_PTR p1) {
    std::function<audio::MMRESULT()> inside;
    {
      std::lock_guard lock(mutex_);
      notices_.push_back({msg, p1, std::this_thread::get_id(), call_});
      if (inside_ && msg == insideMsg_) {
        inside = std::move(inside_);
        inside_ = nullptr;
        insideRunning_ = true;
      }
      changed_.notify_all();
    }
    if (!inside) return;
    audio::MMRESULT r = inside();
    std::lock_guard lock(mutex_);
    insideResult_ = r;
    insideRan_ = true;
    insideRunning_ = false;
    changed_.notify_all();
  }
  std::size_t Count_l(audio::UINT msg) const {
    std::size_t n = 0;
    for (const Notice& x : notices_) n += x.msg == msg;
    return n;
  }

  std::mutex mutex_;  // guards every field
  std::condition_variable changed_;
  std::vector<Notice> notices_;
  audio::UINT insideMsg_ = 0;
  std::function<audio::MMRESULT()> inside_;
  audio::MMRESULT insideResult_ = 0;
  bool insideRan_ = false;
  bool insideRunning_ = false;  // a waiter counts no notices until the call inside has ended
  int call_ = -1;
};

inline std::string Result(audio::MMRESULT r) {
  return std::to_string(r) + " (" + audio::ErrorText(r) + ")";
}

}  // namespace audio_test
