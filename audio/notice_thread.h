// The thread on which one device's notices reach its caller's callback, in the order posted.
// The capture loop, having just filled buffers, may instead hold their notices and deliver them
// itself once it has let go of its locks (DeliverHere): the caller then hears of a round of
// buffers with one wake-up of the loop's thread, not one of it and another of this one.
//
// Thread safety: Post and Hold may be called from any thread, also with a device lock held (the
// notice lock is taken last). Callback safety: the callback runs with no lock of the layer held,
// on one thread at a time, and InNotice() is true on that thread while it runs.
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
  // Queues a notice without waking the thread: the caller delivers it with DeliverHere, or a
  // later Post or Finish has the thread deliver it, in its turn.
  void Hold(UINT msg, DWORD_PTR param1 = 0);
  // Has the thread deliver what Hold queued, as a Post would, without a notice more.
  void Send();
  // Delivers what is queued on the calling thread (a device-layer thread holding no lock of the
  // layer), unless it is being delivered already, on the notice thread or another: then that
  // one delivers it.
  void DeliverHere();
  // Delivers everything posted so far, then ends the thread. Not from inside a notice.
  void Finish();

 private:
  struct Notice {
    UINT msg;
    DWORD_PTR param1;
  };
  void Run();
  void Push_l(UINT msg, DWORD_PTR param1);
  bool Want_l();
  // Runs the queue until it is empty; `lock` is held on entry and on return.
  void Drain_l(std::unique_lock<std::mutex>& lock);

  NoticeInvoker invoke_;
  void* handle_;
  DWORD_PTR callback_;
  DWORD_PTR instance_;
  std::mutex mutex_;  // guards the four below
  std::condition_variable wake_;
  std::deque<Notice> queue_;
  bool wanted_ = false;      // a Post asks the thread to deliver
  bool delivering_ = false;  // some thread is running the queue
  bool finishing_ = false;
  std::thread thread_;
};

// True on a notice thread while a callback runs.
bool InNotice();

}  // namespace audio
