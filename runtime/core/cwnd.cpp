/*
 * Ties a window object to the toolkit window its host makes, through one process-wide atomic host
 * pointer that Create, DestroyWindow and the destructor each read afresh.
 */
#include "runtime/core/cwnd.h"

#include <atomic>

namespace runtime {

namespace {
std::atomic<WindowHost*> g_host{nullptr};
}

void SetWindowHost(WindowHost* host) { g_host.store(host); }
WindowHost* GetWindowHost() { return g_host.load(); }

CWnd::~CWnd() {
  // A window destroyed with its object rather than through DestroyWindow.
  if (created_ && handle_ != 0)
    if (WindowHost* host = GetWindowHost()) host->Destroy(handle_);
}

bool CWnd::Create(std::uint32_t style, WindowHandle parent, int x, int y, int w, int h) {
  if (WindowHost* host = GetWindowHost()) {
    handle_ = host->CreateChild(this, parent, style, x, y, w, h);
    if (handle_ == 0) return false;
  }
  created_ = true;
  return true;
}

void CWnd::DestroyWindow() {
  if (!created_) return;
  // Cleared before the host is called, so a nested call returns at once. PostNcDestroy stays last
  // because no member may be touched after it.
  created_ = false;
  WindowHandle h = handle_;
  handle_ = 0;
  if (h != 0)
    if (WindowHost* host = GetWindowHost()) host->Destroy(h);
  PostNcDestroy();
}

void CWnd::OnPaint(PaintSurface&) {}

}  // namespace runtime
