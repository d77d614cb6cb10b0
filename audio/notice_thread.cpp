#include "audio/notice_thread.h"

#include <pthread.h>

namespace audio {
namespace {
thread_local bool in_notice = false;
}

bool InNotice() { return in_notice; }

NoticeThread::NoticeThread(const char* name, NoticeInvoker invoke, void* handle,
                           DWORD_PTR callback, DWORD_PTR instance)
    : invoke_(invoke), handle_(handle), callback_(callback), instance_(instance) {
  if (callback_ == 0) return;
  thread_ = std::thread([this, name] {
    pthread_setname_np(pthread_self(), name);
    Run();
  });
}

NoticeThread::~NoticeThread() { Finish(); }

void NoticeThread::Push_l(UINT msg, DWORD_PTR param1) { queue_.push_back({msg, param1}); }

void NoticeThread::Post(UINT msg, DWORD_PTR param1) {
  if (callback_ == 0) return;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    Push_l(msg, param1);
    wake = Want_l();
  }
  // Woken with the lock still held, the thread would only sleep again on it. The poster is
  // inside a call on the device, which outlives it, and Finish wakes the thread itself.
  if (wake) wake_.notify_one();
}

void NoticeThread::Send() {
  if (callback_ == 0) return;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (finishing_ || queue_.empty()) return;
    wake = Want_l();
  }
  if (wake) wake_.notify_one();  // as in Post
}

// Whether the thread must be woken: one delivering now finds what is queued before it stops.
bool NoticeThread::Want_l() {
  const bool wake = !wanted_ && !delivering_;
  wanted_ = true;
  return wake;
}

void NoticeThread::Hold(UINT msg, DWORD_PTR param1) {
  if (callback_ == 0) return;
  std::lock_guard lock(mutex_);
  if (!finishing_) Push_l(msg, param1);
}

void NoticeThread::DeliverHere() {
  if (callback_ == 0) return;
  std::unique_lock lock(mutex_);
  if (delivering_ || queue_.empty()) return;
  Drain_l(lock);
}

void NoticeThread::Drain_l(std::unique_lock<std::mutex>& lock) {
  delivering_ = true;
  while (!queue_.empty()) {
    Notice n = queue_.front();
    queue_.pop_front();
    lock.unlock();
    in_notice = true;
    invoke_(callback_, handle_, n.msg, instance_, n.param1);
    in_notice = false;
    lock.lock();
  }
  delivering_ = false;
  wanted_ = false;  // whatever a Post asked for has been delivered
  if (finishing_) wake_.notify_all();  // the thread waits for this delivery to end
}

void NoticeThread::Finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    wake_.notify_one();
  }
  thread_.join();
}

void NoticeThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !delivering_ && (finishing_ || wanted_); });
    if (queue_.empty()) {
      if (finishing_) return;  // everything delivered
      wanted_ = false;
      continue;
    }
    Drain_l(lock);
  }
}

}  // namespace audio
