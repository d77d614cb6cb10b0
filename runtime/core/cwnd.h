// A child window that asks the hosting runtime to create it, so that components and their
// tests need no toolkit. Without a host, Create succeeds with a window that has no surface.
#pragma once

#include <cstdint>

#include "runtime/core/cobject.h"

namespace runtime {

using WindowHandle = std::uintptr_t;  // 0: none
using Rgb = std::uint32_t;            // 0x00BBGGRR, as RGB() makes it
constexpr Rgb RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<Rgb>(r) | static_cast<Rgb>(g) << 8 | static_cast<Rgb>(b) << 16;
}

inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr std::uint32_t WS_BORDER = 0x00800000u;

// What a window paints on.
class PaintSurface {
 public:
  virtual ~PaintSurface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void FillSolidRect(int x, int y, int w, int h, Rgb colour) = 0;
};

class CWnd;

// Implemented by the form runtime: makes and destroys the toolkit windows behind CWnd.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual WindowHandle CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style, int x,
                                   int y, int w, int h) = 0;
  virtual void Destroy(WindowHandle window) = 0;
};

// Installed once by the form runtime at start-up; null in engine tests.
void SetWindowHost(WindowHost* host);
WindowHost* GetWindowHost();

class CWnd : public CObject {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  bool Create(std::uint32_t style, WindowHandle parent, int x, int y, int w, int h);
  // Destroys the window; after its last message PostNcDestroy runs (which may delete this).
  void DestroyWindow();
  WindowHandle GetSafeHwnd() const { return handle_; }

  // Called by the host for each paint of the window.
  virtual void OnPaint(PaintSurface& surface);

 protected:
  // The final clean-up after the window's last message.
  virtual void PostNcDestroy() {}

 private:
  WindowHandle handle_ = 0;
  bool created_ = false;
};

}  // namespace runtime
