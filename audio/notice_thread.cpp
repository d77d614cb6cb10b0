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

void NoticeThread::Post(UINT msg, DWORD_PTR param1) {
  if (callback_ == 0) return;
  std::lock_guard lock(mutex_);
  if (finishing_) return;
  // The thread waits only on an empty queue; otherwise it finds this notice before it waits.
  if (queue_.empty()) wake_.notify_one();
  queue_.push_back({msg, param1});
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
    wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // finishing, and everything delivered
    Notice n = queue_.front();
    queue_.pop_front();
    lock.unlock();
    in_notice = true;
    invoke_(callback_, handle_, n.msg, instance_, n.param1);
    in_notice = false;
    lock.lock();
  }
}

}  // namespace audio
