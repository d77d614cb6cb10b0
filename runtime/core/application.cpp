/*
 * Forwards requests to one registered target, loading the atomic pointer once so check and call
 * use the same target.
 */
#include "runtime/core/application.h"

#include <atomic>

namespace runtime {

namespace {
std::atomic<RequestTarget*> g_target{nullptr};
}

void SetApplicationRequestTarget(RequestTarget* target) { g_target.store(target); }

std::intptr_t ApplicationRequest(int code, void* data) {
  RequestTarget* target = g_target.load();
  return target ? target->OnRequest(code, data) : 0;
}

}  // namespace runtime
