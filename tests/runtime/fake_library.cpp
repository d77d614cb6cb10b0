/*
 * Gives the runtime a small component library and logs what is done with it. The runtime reaches
 * the functions through the tables at the end: Setup checks the code and keeps the notify
 * function, Query hands out Create, and Echo is listed as a command. Setup has to succeed first,
 * since Echo and the end of a window call g_notify without checking it.
 */
#include "tests/runtime/fake_library.h"

namespace fake {

namespace {

runtime::NotifyFunction g_notify = nullptr;

class FakeWnd : public runtime::CWnd {
 public:
  FakeWnd(std::uint32_t windowId, std::uint32_t unitId) : windowId_(windowId), unitId_(unitId) {
    ++TheLog().instancesAlive;
  }
  ~FakeWnd() override { --TheLog().instancesAlive; }
  void OnPaint(runtime::PaintSurface& s) override {
    s.FillSolidRect(0, 0, s.Width(), s.Height(), kFakeFill);
  }

 protected:
  // The notice goes out before the delete because the ids it carries are members of this object.
  void PostNcDestroy() override {
    ++TheLog().goneNotices;
    g_notify(runtime::kRequestInstanceGone, windowId_, unitId_);
    delete this;
  }

 private:
  std::uint32_t windowId_, unitId_;
};

int Setup(int code, runtime::NotifyFunction notify) {
  TheLog().setupCodes.push_back(code);
  if (code != runtime::kSetupCode) return -1;
  g_notify = notify;
  return 0;
}

runtime::CWnd* Create(std::uint32_t style, runtime::WindowHandle parent, int left, int top,
                      int width, int height, std::uint32_t windowId, std::uint32_t unitId) {
  TheLog().creations.push_back({style, parent, left, top, width, height, windowId, unitId});
  // The attempt is already logged here, so a test that forces a failure can still see what was
  // asked for.
  if (TheLog().failCreation) return nullptr;
  auto* wnd = new FakeWnd(windowId, unitId);
  if (!wnd->Create(style | runtime::WS_CHILD, parent, left, top, width, height)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

void* Query(int item) {
  return item == runtime::kInterfaceCreate ? reinterpret_cast<void*>(&Create) : nullptr;
}

// Finds its instance like a real command, records its arguments and answers the first one.
void Echo(runtime::ArgRecord* result, int count, runtime::ArgRecord* args) {
  TheLog().commands.emplace_back(args, args + count);
  auto instance = g_notify(runtime::kRequestFindInstance, args[0].Low(), args[0].High());
  // Needs both a found instance and a non-zero argument after record 0.
  result->value = (instance != 0 && count > 1 && args[1].Integer() != 0) ? 1 : 0;
}

const runtime::CommandInfo kCommands[] = {{"Echo", &Echo}};
const runtime::UnitKind kKinds[] = {{"假组件", "FakeUnit", &Query, kCommands, 1}};
const runtime::ComponentLibrary kLibrary = {&Setup, kKinds, 1};

}  // namespace

Log& TheLog() {
  static Log log;
  return log;
}

const runtime::ComponentLibrary& Library() { return kLibrary; }

}  // namespace fake
