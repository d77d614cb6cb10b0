// The thread on which one device's notices reach its caller's callback, in the order posted.
//
// Thread safety: Post may be called from any thread, also with a device lock held (the notice
// lock is taken last). Callback safety: the callback runs with no lock of the layer held, and
// InNotice() is true on this thread while it runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/device_types.h"

namespace audio {

// Calls the caller's callback, cast back to its own type for the handle's kind.
using NoticeInvoker = void (*)(DWORD_PTR callback, void* handle, UINT msg, DWORD_PTR instance,
                               DWORD_PTR param1);

template <class Handle>
void InvokeNotice(DWORD_PTR callback, void* handle, UINT msg, DWORD_PTR instance,
                  DWORD_PTR param1) {
  using Proc = void (*)(Handle, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
  reinterpret_cast<Proc>(callback)(static_cast<Handle>(handle), msg, instance, param1, 0);
}

class NoticeThread {
 public:
  // A null callback posts nothing and starts no thread.
  NoticeThread(const char* name, NoticeInvoker invoke, void* handle, DWORD_PTR callback,
               DWORD_PTR instance);
  ~NoticeThread();
  NoticeThread(const NoticeThread&) = delete;
  NoticeThread& operator=(const NoticeThread&) = delete;

  void Post(UINT msg, DWORD_PTR param1 = 0);
  // Delivers everything posted so far, then ends the thread. Not from inside a notice.
  void Finish();

 private:
  struct Notice {
    UINT msg;
    DWORD_PTR param1;
  };
  void Run();

  NoticeInvoker invoke_;
  void* handle_;
  DWORD_PTR callback_;
  DWORD_PTR instance_;
  std::mutex mutex_;  // guards queue_ and finishing_
  std::condition_variable wake_;
  std::deque<Notice> queue_;
  bool finishing_ = false;
  std::thread thread_;
};

// True on a notice thread while a callback runs.
bool InNotice();

}  // namespace audio
