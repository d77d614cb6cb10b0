/*
 * Runs the forms on plain Win32 windows. Forms, controls, links and hosted children are HWNDs
 * whose values serve as handles, with one map holding their role, colours, fonts, callbacks and
 * unscaled geometry. A form's window procedure finds the host in the window's user data and passes
 * messages to OnFormMessage, which serves clicks, timers, colours, focus and scale changes from
 * that map. Posted tasks wait in a queue and run from a message-only window, so whatever message
 * loop is pumping on the thread runs them. Entries outlive their windows until the next sweep,
 * which also frees their GDI objects.
 */
#include "runtime/win32_host.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/win32_link.h"
#include "runtime/win32_text.h"

// After our own headers: the system's macros take the names of our constants (same values).
#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace runtime {

namespace {

constexpr wchar_t kFormClass[] = L"LingyinForm";
constexpr wchar_t kHostedClass[] = L"LingyinHosted";
constexpr wchar_t kTasksClass[] = L"LingyinTasks";
// WM_APP begins the range left to applications, so this number does not collide with a system
// message.
constexpr UINT kRunPostedTask = WM_APP + 1;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }
HFONT GuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }
// The conversions check nothing, so the calls that take a handle look it up in the map before they
// use it.
WindowHandle HandleOf(HWND window) { return reinterpret_cast<WindowHandle>(window); }
HWND HwndOf(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// The host of a form's window, kept with the window from its first message on.
Win32Host* HostOf(HWND window) {
  return reinterpret_cast<Win32Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // CreateWindowExW's last argument arrives here. A message sent before WM_NCCREATE, such as
    // WM_GETMINMAXINFO, still finds null and goes to the default procedure.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (Win32Host* host = HostOf(window))
    return host->OnFormMessage(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// What a CWnd's window paints on: the paint's device context, MFC's FillSolidRect included.
class GdiSurface : public PaintSurface {
 public:
  GdiSurface(HDC dc, RECT client) : dc_(dc), client_(client) {}
  int Width() const override { return client_.right - client_.left; }
  int Height() const override { return client_.bottom - client_.top; }
  void FillSolidRect(int x, int y, int w, int h, Rgb colour) override {
    SetBkColor(dc_, static_cast<COLORREF>(colour));
    // Right and bottom are exclusive: x 10 with w 5 covers the columns 10 to 14.
    const RECT r{x, y, x + w, y + h};
    // An opaque text call with no characters fills the rectangle with the background colour, so no
    // brush has to be made. That colour stays set on the device context afterwards.
    ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  }

 private:
  HDC dc_;
  RECT client_;
};

LRESULT CALLBACK HostedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Here the user data is the CWnd itself, not the host, because CreateChild passes the owner as
  // the creation argument.
  auto* owner = reinterpret_cast<CWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  RECT client;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint marks the area as painted. It is called even without an owner, as WM_PAINT
      // would otherwise keep coming.
      HDC dc = BeginPaint(window, &ps);
      GetClientRect(window, &client);
      GdiSurface surface(dc, client);
      if (owner) owner->OnPaint(surface);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      GetClientRect(window, &client);
      // The sender supplies the device context and keeps it, so there is no BeginPaint and nothing
      // to release.
      GdiSurface surface(reinterpret_cast<HDC>(wParam), client);
      if (owner) owner->OnPaint(surface);
      return 0;
    }
    case WM_ERASEBKGND: return 1;  // the owner paints all of it
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK TasksProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kRunPostedTask) {
    if (Win32Host* host = HostOf(window)) host->RunNextPostedTask();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses() {
  // The initialiser runs once per process, however many hosts are made; a second registration of
  // the same names would fail.
  static const bool registered = [] {
    // One structure serves for three classes, with only the procedure and the name changed. The
    // background brush stays null, so each procedure is responsible for its own erasing.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpfnWndProc = &FormProc;
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &HostedProc;
    wc.lpszClassName = kHostedClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &TasksProc;
    wc.lpszClassName = kTasksClass;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
}

DWORD FormStyle(const WindowDescription& d) {
  // WS_CLIPCHILDREN keeps the erasing of the form's background off the areas of its controls,
  // which would otherwise flicker.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (d.minimiseButton) style |= WS_MINIMIZEBOX;
  if (d.maximiseButton) style |= WS_MAXIMIZEBOX;
  if (!d.fixedBorder) style |= WS_THICKFRAME;
  return style;
}

// A length of the description, given for 96 DPI, at `dpi`.
int Scaled(int length, unsigned dpi) {
  // MulDiv rounds to the nearest whole number where a division would cut: 15 at 120 DPI is 18.75
  // and becomes 19. Negative font heights keep their sign: -12 at 144 DPI becomes -18.
  return MulDiv(length, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The system's default GUI font at `dpi`; null where the stock font, made for the system's DPI,
// is that already.
HFONT GuiFontFor(unsigned dpi) {
  const UINT system = GetDpiForSystem();
  if (dpi == system) return nullptr;
  LOGFONTW font{};
  if (GetObjectW(GuiFont(), sizeof font, &font) == 0) return nullptr;
  // The stock font's height belongs to the system's DPI, so it is scaled from that and not from
  // 96: -15 at a system DPI of 120 becomes -12 at 96. The caller owns the new font.
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system));
  return CreateFontIndirectW(&font);
}

HFONT MakeFont(const FontDescription& font, unsigned dpi) {
  // Null tells the caller that the description names no font. Otherwise the result is a new font
  // that has to be passed on or deleted.
  if (font.family.empty()) return nullptr;
  return CreateFontW(Scaled(font.height, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, Wide(font.family).c_str());
}

const wchar_t* ControlClass(Kind kind) {
  switch (kind) {
    case Kind::Label: return L"STATIC";
    case Kind::Button: return L"BUTTON";
    case Kind::ComboBox: return WC_COMBOBOXW;
    // A null class makes CreateControl return 0 without creating a window. Links do not come here,
    // as they are made by CreateLinkWindow.
    default: return nullptr;
  }
}

DWORD ControlStyle(const ComponentDescription& d) {
  // WS_CLIPSIBLINGS stops a control from painting over a sibling that lies above it, which the
  // stacking order depends on where controls overlap.
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  if (d.visible) style |= WS_VISIBLE;
  if (d.disabled) style |= WS_DISABLED;
  if (d.tabStop) style |= WS_TABSTOP;
  switch (d.kind) {
    // SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter;
    // SS_CENTERIMAGE centres the line vertically.
    case Kind::Label: return style | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX;
    case Kind::Button: return style | (d.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    case Kind::ComboBox: return style | CBS_DROPDOWNLIST | WS_VSCROLL;
    default: return style;
  }
}

void FillComboBox(HWND combo, const ComponentDescription& d) {
  // The box has copied the text by the time SendMessageW returns, so the temporary wide string
  // lives long enough.
  for (const std::string& item : d.items)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  // Index 0 stands for the rows of the list; the closed field would be -1 and keeps its height. A
  // row of 16 with an extra of 4 becomes 20.
  const LRESULT height = SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
  if (height != CB_ERR) SendMessageW(combo, CB_SETITEMHEIGHT, 0, height + d.itemHeightExtra);
}

// The first control in creation order that Tab can reach: the one Qt gives the focus to when its
// window is first activated, as the dialog manager does.
HWND FirstTabStop(HWND form) {
  // GetWindow walks from the top of the stacking order down. That equals creation order only
  // because LayBeneathSiblings puts each new child at the bottom.
  for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    // WS_VISIBLE is the control's own bit, so the search also works while the form itself is still
    // hidden.
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return c;
  }
  return nullptr;
}

// The stacking order of the description: each new child beneath the ones made before it.
void LayBeneathSiblings(HWND child) {
  SetWindowPos(child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  // The buffer has to be freed whether or not the call succeeded, and freeing null does nothing.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

Win32Host::Win32Host() {
  // The shell's "open" of the link may use COM, on this thread.
  comInitialised_ =
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The classes must exist before the first window is made, which is the tasks window just below.
  RegisterClasses();
  // HWND_MESSAGE gives a window that is never shown and gets only messages addressed to it.
  // Passing this lets TasksProc find the host.
  tasks_ = CreateWindowExW(0, kTasksClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(),
                           this);
}

Win32Host::~Win32Host() {
  // Only forms are destroyed here, as their children go with them. DestroyWindow does not send
  // WM_CLOSE, so no closed callback runs, and the entries are erased only after the loop.
  for (const auto& [window, entry] : windows_)
    if (entry.role == Role::Form && IsWindow(window)) DestroyWindow(window);
  ForgetDestroyedWindows();
  if (tasks_) DestroyWindow(tasks_);
  // Only a successful initialisation may be balanced. That includes the case where COM was already
  // initialised in the same mode on this thread.
  if (comInitialised_) CoUninitialize();
}

Hwnd Win32Host::Window(WindowHandle window) const {
  const auto it = windows_.find(HwndOf(window));
  // Both tests are needed: a number from elsewhere is not in the map, and an entry can remain for
  // a while after its window is gone.
  return it != windows_.end() && IsWindow(it->first) ? it->first : nullptr;
}

std::size_t Win32Host::ArmedTimers(WindowHandle form) const {
  const Entry* entry = Find(form, Role::Form);
  return entry ? entry->timers.size() : 0;
}

const Win32Host::Entry* Win32Host::Find(WindowHandle window, Role role) const {
  const auto it = windows_.find(HwndOf(window));
  // The role test keeps a call meant for one sort of window from acting on another, such as a
  // timer asked for on a button.
  return it != windows_.end() && it->second.role == role && IsWindow(it->first) ? &it->second
                                                                                : nullptr;
}

Win32Host::Entry* Win32Host::Find(Hwnd window) {
  const auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowHandle Win32Host::Register(Hwnd window, Entry entry) {
  windows_[window] = std::move(entry);
  return HandleOf(window);
}

WindowHandle Win32Host::CreateFormWindow(const WindowDescription& d, Callback closed) {
  // The client area the stored outer size was made for, scaled to the primary screen's DPI,
  // where the window is centred; the system's frame goes around it.
  const DWORD style = FormStyle(d);
  const DWORD exStyle = d.alwaysOnTop ? WS_EX_TOPMOST : 0;
  const Rect client{0, 0, d.width - 2 * kFrameWidth, d.height - kTitleBarHeight - 2 * kFrameWidth};
  const UINT dpi = GetDpiForSystem();
  // Scaling comes before the frame is added: a client width of 400 becomes 600 at 144 DPI, and the
  // frame for that DPI goes around it.
  RECT frame{0, 0, Scaled(client.width, dpi), Scaled(client.height, dpi)};
  AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi);
  // The adjusted rectangle has grown outwards from 0, 0, so its left and top are negative and the
  // size is the difference of the edges.
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND window = CreateWindowExW(exStyle, kFormClass, Wide(d.caption).c_str(), style, left, top,
                                width, height, nullptr, nullptr, Instance(), this);
  if (window == nullptr) return 0;
  // Only forms created after SetApplicationIcon get the icon; it is not sent to those already
  // open.
  if (icon_) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  Entry entry;
  entry.role = Role::Form;
  // The brush belongs to the entry and is deleted when ForgetDestroyedWindows drops it.
  entry.brush = CreateSolidBrush(static_cast<COLORREF>(d.background));
  entry.closed = std::move(closed);
  entry.keepTitleBarActive = d.keepTitleBarActive;
  entry.freeMove = d.freeMove;
  // The unscaled size is kept so that each change of DPI starts from it; rounding errors do not
  // add up.
  entry.designed = client;
  const WindowHandle handle = Register(window, std::move(entry));
  // Its screen may have another DPI than the primary one.
  ApplyDpi(window, windows_[window], GetDpiForWindow(window), nullptr);
  return handle;
}

// Lays the whole form out again from the unscaled figures: the shared font, the outer size, then
// each child. Of `suggested` only the corner is used, as the size is worked out here; null leaves
// the form where it is.
void Win32Host::ApplyDpi(Hwnd form, Entry& entry, unsigned dpi, const Rect* suggested) {
  // GetDpiForWindow returns 0 on failure, and a DPI of 0 would shrink all lengths to nothing.
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  entry.dpi = dpi;
  HFONT previous = entry.guiFont;
  entry.guiFont = GuiFontFor(dpi);
  HFONT gui = entry.guiFont ? entry.guiFont : GuiFont();
  SendMessageW(form, WM_SETFONT, reinterpret_cast<WPARAM>(gui), FALSE);
  RECT frame{0, 0, Scaled(entry.designed.width, dpi), Scaled(entry.designed.height, dpi)};
  // The styles are read from the live window because SetTopmost or SetExStyle may have changed
  // them since it was created.
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)), dpi);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (suggested == nullptr) flags |= SWP_NOMOVE;
  SetWindowPos(form, nullptr, suggested ? suggested->left : 0, suggested ? suggested->top : 0,
               frame.right - frame.left, frame.bottom - frame.top, flags);
  for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const auto it = windows_.find(c);
    // A child without an entry has no unscaled geometry to work from and is left as it is.
    if (it == windows_.end()) continue;
    const Entry& control = it->second;
    const Rect& r = control.designed;
    // At 144 DPI a control at left 10 with width 75 goes to left 15 with width 113.
    MoveWindow(c, Scaled(r.left, dpi), Scaled(r.top, dpi), Scaled(r.width, dpi),
               Scaled(r.height, dpi), TRUE);
    // A link whose description names no font family gets none from MakeFont and keeps what it has.
    // Hosted children are sent no font at all.
    if (control.role == Role::Link) {
      // The link owns its font; the others share the form's.
      if (HFONT font = MakeFont(control.font, dpi))
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    } else if (control.role != Role::Hosted) {
      SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(gui), TRUE);
    }
  }
  // The old font goes last. WM_SETFONT does not copy a font, so until the loop has finished some
  // controls are still drawing with the old one.
  if (previous) DeleteObject(previous);
}

WindowHandle Win32Host::CreateControl(WindowHandle form, const ComponentDescription& d) {
  if (Find(form, Role::Form) == nullptr) return 0;
  HWND parent = HwndOf(form);
  // The check above has shown that the entry exists, so the index operator does not insert an
  // empty one.
  const Entry& owner = windows_[parent];
  const unsigned dpi = owner.dpi;
  HFONT gui = owner.guiFont ? owner.guiFont : GuiFont();
  // The form answers DM_GETDEFID with the id of its default button. A creation that fails merely
  // leaves a gap in the numbers.
  const int id = nextId_++;
  Entry entry;
  entry.id = id;
  entry.textColour = d.textColour;
  entry.font = d.font;
  HWND control = nullptr;
  if (d.kind == Kind::HyperLinker) {
    LinkStyle style{d.address, d.textColour.value_or(RGB(0, 0, 0)), d.hoverColour,
                    d.visitedColour, d.backColour.value_or(RGB(255, 255, 255)),
                    MakeFont(d.font, dpi)};
    // The style is handed over together with the font just made, which the link owns from then on.
    control = CreateLinkWindow(parent, id, Wide(d.text), std::move(style));
    if (control == nullptr) return 0;
    entry.designed = {d.left, d.top, d.width, d.height};
    MoveWindow(control, Scaled(d.left, dpi), Scaled(d.top, dpi), Scaled(d.width, dpi),
               Scaled(d.height, dpi), FALSE);
    EnableWindow(control, !d.disabled);
    // SW_SHOWNA shows the link without activating it.
    if (d.visible) ShowWindow(control, SW_SHOWNA);
    entry.role = Role::Link;
  } else {
    const wchar_t* className = ControlClass(d.kind);
    if (className == nullptr) return 0;
    // A drop-down list's height is its field's and its list's together.
    const int height = d.kind == Kind::ComboBox
                           ? d.height * (static_cast<int>(d.items.size()) + 2)
                           : d.height;
    // A combo box 20 high with 5 items is stored as 20 * (5 + 2) = 140, so a later change of DPI
    // leaves room for its list too.
    entry.designed = {d.left, d.top, d.width, height};
    // For a child window the menu argument carries the control's id.
    control = CreateWindowExW(0, className, Wide(d.text).c_str(), ControlStyle(d),
                              Scaled(d.left, dpi), Scaled(d.top, dpi), Scaled(d.width, dpi),
                              Scaled(height, dpi), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                              nullptr);
    if (control == nullptr) return 0;
    // Without this message the control would draw in the old system font.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(gui), FALSE);
    switch (d.kind) {
      case Kind::Label: entry.role = Role::Label; break;
      case Kind::Button:
        entry.role = Role::Button;
        // If several buttons carry the flag, the one created last is the default.
        if (d.defaultButton) windows_[parent].defaultButton = id;
        break;
      // Only combo boxes get here, as ControlClass has already turned the other kinds away.
      default:
        entry.role = Role::ComboBox;
        FillComboBox(control, d);
        // OnColour fills the box with this brush; without one the box is given the form's
        // background.
        if (d.backColour) entry.brush = CreateSolidBrush(static_cast<COLORREF>(*d.backColour));
        break;
    }
  }
  LayBeneathSiblings(control);
  return Register(control, std::move(entry));
}

WindowHandle Win32Host::CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style, int x,
                                    int y, int w, int h) {
  if (Window(parent) == nullptr) return 0;
  const auto form = windows_.find(HwndOf(parent));
  const unsigned dpi = form != windows_.end() ? form->second.dpi : USER_DEFAULT_SCREEN_DPI;
  // Of the caller's style only WS_VISIBLE is used. HostedProc keeps the owner's bare pointer, so
  // the CWnd must outlive the window.
  HWND window = CreateWindowExW(0, kHostedClass, L"", WS_CHILD | WS_CLIPSIBLINGS | (style & WS_VISIBLE),
                                Scaled(x, dpi), Scaled(y, dpi), Scaled(w, dpi), Scaled(h, dpi),
                                HwndOf(parent), nullptr, Instance(), owner);
  if (window == nullptr) return 0;
  LayBeneathSiblings(window);
  Entry entry;
  entry.role = Role::Hosted;
  entry.designed = {x, y, w, h};
  return Register(window, std::move(entry));
}

void Win32Host::NameWindow(WindowHandle window, std::string_view name) {
  // The name is stored as the window text, so it would replace the caption of a form or button.
  // Text and SetText leave hosted children out, whose window text holds such a name.
  if (HWND w = Window(window)) SetWindowTextW(w, Wide(name).c_str());
}

void Win32Host::ShowFormWindow(WindowHandle form) {
  if (Find(form, Role::Form) == nullptr) return;
  HWND window = HwndOf(form);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  // Paints the form now instead of when the message loop next gets to it.
  UpdateWindow(window);
}

void Win32Host::Destroy(WindowHandle window) {
  // The system lets only the thread that created a window destroy it.
  if (HWND w = Window(window)) DestroyWindow(w);
  // The window's controls and children went with it.
  ForgetDestroyedWindows();
}

void Win32Host::ForgetDestroyedWindows() {
  std::erase_if(windows_, [](const auto& item) {
    // The brush and the font are deleted only once the window that used them is gone. The
    // callbacks in the entry go too, which is why the message handlers call copies of them.
    if (IsWindow(item.first)) return false;
    if (item.second.brush) DeleteObject(item.second.brush);
    if (item.second.guiFont) DeleteObject(item.second.guiFont);
    return true;
  });
}

std::string Win32Host::Text(WindowHandle window) const {
  HWND w = Window(window);
  if (w == nullptr || Find(window, Role::ComboBox) || Find(window, Role::Hosted)) return {};
  const int n = GetWindowTextLengthW(w);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  // The reported length may exceed the real one, so the string is cut to the number of characters
  // copied. The extra place above is for the terminating null.
  text.resize(static_cast<std::size_t>(GetWindowTextW(w, text.data(), n + 1)));
  return Utf8(text);
}

void Win32Host::SetText(WindowHandle window, std::string_view text) {
  HWND w = Window(window);
  if (w == nullptr || Find(window, Role::ComboBox) || Find(window, Role::Hosted)) return;
  SetWindowTextW(w, Wide(text).c_str());
}

bool Win32Host::IsEnabled(WindowHandle window) const {
  HWND w = Window(window);
  return w != nullptr && IsWindowEnabled(w);
}

void Win32Host::SetEnabled(WindowHandle window, bool enabled) {
  if (HWND w = Window(window)) EnableWindow(w, enabled);
}

bool Win32Host::IsVisible(WindowHandle window) const {
  HWND w = Window(window);
  // This is the window's own bit. IsWindowVisible would also ask the parents, and each control of
  // a hidden form would read as invisible.
  return w != nullptr && (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Win32Host::SetVisible(WindowHandle window, bool visible) {
  if (HWND w = Window(window)) ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
}

int Win32Host::ItemCount(WindowHandle comboBox) const {
  if (Find(comboBox, Role::ComboBox) == nullptr) return 0;
  return static_cast<int>(SendMessageW(HwndOf(comboBox), CB_GETCOUNT, 0, 0));
}

int Win32Host::Selection(WindowHandle comboBox) const {
  if (Find(comboBox, Role::ComboBox) == nullptr) return -1;
  return static_cast<int>(SendMessageW(HwndOf(comboBox), CB_GETCURSEL, 0, 0));  // CB_ERR: -1
}

void Win32Host::SetSelection(WindowHandle comboBox, int index) {
  if (Find(comboBox, Role::ComboBox) == nullptr) return;
  // An index of -1 clears the selection.
  SendMessageW(HwndOf(comboBox), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool Win32Host::IsTopmost(WindowHandle form) const {
  if (Find(form, Role::Form) == nullptr) return false;
  // The state is read from the window, not from a stored flag, so a change made through another
  // call is seen as well.
  return (GetWindowLongW(HwndOf(form), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void Win32Host::SetTopmost(WindowHandle form, bool topmost) {
  if (Find(form, Role::Form) == nullptr) return;
  // Writing WS_EX_TOPMOST into the style word would not move the window between the bands;
  // SetWindowPos does.
  SetWindowPos(HwndOf(form), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

std::int32_t Win32Host::ExStyle(WindowHandle window) const {
  HWND w = Window(window);
  return w ? static_cast<std::int32_t>(GetWindowLongW(w, GWL_EXSTYLE)) : 0;
}

void Win32Host::SetExStyle(WindowHandle window, std::int32_t style) {
  if (HWND w = Window(window)) SetWindowLongW(w, GWL_EXSTYLE, style);
}

void Win32Host::SetOpacity(WindowHandle window, double opacity) {
  HWND w = Window(window);
  if (w == nullptr) return;
  // Clamped, then rounded: 0.5 gives 127.5 and so 128, and 1.7 gives 255.
  const auto alpha = static_cast<BYTE>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
  // This works only on a window that has WS_EX_LAYERED, so SetExStyle has to set it first.
  SetLayeredWindowAttributes(w, 0, alpha, LWA_ALPHA);
}

void Win32Host::OnClicked(WindowHandle button, Callback clicked) {
  if (Find(button, Role::Button) == nullptr) return;
  // Handlers add up and run in the order they were added.
  windows_[HwndOf(button)].clicked.push_back(std::move(clicked));
}

void Win32Host::StartTimer(WindowHandle window, int periodMilliseconds, Callback tick) {
  if (Find(window, Role::Form) == nullptr) return;
  const std::uintptr_t id = nextTimer_++;
  // The system's timers tick at most every 10 ms (USER_TIMER_MINIMUM), whatever is asked.
  if (SetTimer(HwndOf(window), id, static_cast<UINT>(periodMilliseconds), nullptr) == 0) return;
  // Storing the callback after arming the timer loses no tick, as WM_TIMER arrives only through a
  // message loop. A timer that could not be armed leaves no callback behind.
  windows_[HwndOf(window)].timers[id] = std::move(tick);
}

std::intptr_t Win32Host::OnFormMessage(Hwnd form, unsigned message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  Entry* entry = Find(form);
  // CreateFormWindow registers the entry only after the window has been made, so the messages sent
  // during creation take this way.
  if (entry == nullptr) return DefWindowProcW(form, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      // lParam is the control's window. It is zero for menus and accelerators, and for Escape when
      // no control has the id IDCANCEL; such commands are dropped.
      if (lParam != 0) OnCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
      return 0;
    case DM_GETDEFID:
      // The dialog manager asks this when Enter is pressed. DC_HASDEFID in the high word marks the
      // id in the low word as valid; 0 means there is no default button.
      return entry->defaultButton ? MAKELRESULT(entry->defaultButton, DC_HASDEFID) : 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return OnColour(form, reinterpret_cast<HWND>(lParam), wParam,
                      message == WM_CTLCOLORLISTBOX);
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(form, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, entry->brush);
      // A result other than zero tells the system that the background has been erased.
      return 1;
    }
    case WM_LBUTTONDOWN:
      if (!entry->freeMove) break;
      // The background moves the window as its title bar would.
      ReleaseCapture();
      // This starts the system's own move loop, and the call returns only when the drag is over.
      SendMessageW(form, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back when the form is activated again.
      if (LOWORD(wParam) == WA_INACTIVE) {
        // The focus has not left the form yet, so it can be remembered for WM_SETFOCUS. If it lies
        // outside the form, the earlier memory is kept.
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(form, focus)) entry->focus = focus;
      }
      // When the form is activated, the default handling gives the form itself the focus, which
      // leads to WM_SETFOCUS below.
      break;
    case WM_SETFOCUS: {
      // A control takes the focus, never the bare form: else the first Tab would only reach
      // the first tab stop, where Qt's window starts. The control that just had it, or had it
      // when the form was last active, keeps it.
      auto reachable = [form](HWND c) {
        // The remembered control may have been destroyed, hidden or disabled in the meantime, so
        // each candidate is tested at the time of use.
        return c != nullptr && IsChild(form, c) && IsWindowEnabled(c) && IsWindowVisible(c);
      };
      // wParam is the window that is losing the focus, and may be null.
      HWND control = reinterpret_cast<HWND>(wParam);
      if (!reachable(control)) control = entry->focus;
      if (!reachable(control)) control = FirstTabStop(form);
      if (control != nullptr) SetFocus(control);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another scale, or the scale changed: laid out anew, sharp.
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      const Rect corner{r->left, r->top, r->right - r->left, r->bottom - r->top};
      // The high word is the new DPI, for example 144 at a scale of 150 percent.
      ApplyDpi(form, *entry, HIWORD(wParam), &corner);
      return 0;
    }
    case WM_NCACTIVATE:
      // Losing the activation, the title bar keeps its active look.
      if (entry->keepTitleBarActive) return DefWindowProcW(form, message, TRUE, lParam);
      break;
    case WM_TIMER: OnTimer(form, wParam); return 0;
    case WM_CLOSE:
      // The runtime destroys the window once it has let its form go.
      if (entry->closed) {
        // The callback may destroy the form and with it the entry that holds the original, so a
        // copy runs and the entry is not touched afterwards.
        Callback closed = entry->closed;
        closed();
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(form, message, wParam, lParam);
}

Win32Host::Entry* Win32Host::ColourEntry(Hwnd control) {
  Entry* entry = Find(control);
  if (entry != nullptr) return entry;
  // The list and the inner field of a combo box are windows that CreateControl did not register,
  // so the box they belong to is searched for.
  for (auto& [window, e] : windows_) {
    if (e.role != Role::ComboBox) continue;
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(window, &info) && (info.hwndList == control || info.hwndItem == control))
      return &e;
  }
  return nullptr;
}

std::intptr_t Win32Host::OnColour(Hwnd form, Hwnd control, std::uintptr_t wParam, bool isList) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  Entry* entry = ColourEntry(control);
  Entry* formEntry = Find(form);
  // Without both entries there is no colour to give, and the system's defaults apply.
  if (entry == nullptr || formEntry == nullptr)
    return DefWindowProcW(form, isList ? WM_CTLCOLORLISTBOX : WM_CTLCOLORSTATIC, wParam,
                          reinterpret_cast<LPARAM>(control));
  if (entry->textColour) SetTextColor(dc, static_cast<COLORREF>(*entry->textColour));
  if (entry->role == Role::ComboBox && entry->brush) {
    LOGBRUSH brush;
    // The colour is read back from the brush, so the background behind the letters matches the
    // area around them.
    GetObjectW(entry->brush, sizeof brush, &brush);
    SetBkColor(dc, brush.lbColor);
    // The system only borrows the returned brush; it still belongs to the entry.
    return reinterpret_cast<std::intptr_t>(entry->brush);
  }
  // A label shows the window's own background.
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<std::intptr_t>(formEntry->brush);
}

void Win32Host::OnCommand(Hwnd control, unsigned code) {
  if (code != BN_CLICKED) return;
  Entry* entry = Find(control);
  if (entry == nullptr || entry->role != Role::Button || !IsWindowEnabled(control)) return;
  // A handler may change the window; it runs on a copy of the list.
  const std::vector<Callback> clicked = entry->clicked;
  // All handlers in the copy run even if an early one destroys the button, so a later one cannot
  // count on the window being there.
  for (const Callback& c : clicked) c();
}

void Win32Host::OnTimer(Hwnd form, std::uintptr_t id) {
  Entry* entry = Find(form);
  if (entry == nullptr) return;
  const auto it = entry->timers.find(id);
  if (it == entry->timers.end()) return;
  // The copy keeps the callback alive should the tick destroy the form and its entry.
  const Callback tick = it->second;
  tick();
}

int Win32Host::Run() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for the quit message, whose wParam is the code passed to Quit. An
    // error gives -1, which a plain truth test would take for a message.
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return -1;
    // Tab and Enter move between the controls and press the default button.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    const Entry* form = root ? Find(root) : nullptr;
    // Only this host's forms get the dialog keys; messages for the tasks window go straight on. A
    // message accepted here has already been dispatched and must not be dispatched again.
    if (form && form->role == Role::Form && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The quit message is handed out only after the messages already posted, so tasks queued before
// this call still run.
void Win32Host::Quit(int code) { PostQuitMessage(code); }

void Win32Host::Post(Callback task) {
  posted_.push_back(std::move(task));
  // One message is posted for each task, and each message runs one task, so they run in the order
  // they were posted.
  PostMessageW(tasks_, kRunPostedTask, 0, 0);
}

void Win32Host::RunNextPostedTask() {
  if (posted_.empty()) return;
  // The task leaves the queue before it runs: it may post more, or open a message box whose own
  // loop runs the next task from within this one.
  Callback task = std::move(posted_.front());
  posted_.pop_front();
  task();
}

namespace {

// The box being shown, put into the topmost band as it is first activated: MB_TOPMOST does that
// on Windows, Wine ignores it.
HHOOK g_boxHook = nullptr;

LRESULT CALLBACK RaiseBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = {};
    GetClassNameW(box, name, 16);
    // #32770 is the system's class for dialog boxes. Other windows activated on this thread in the
    // meantime are left where they are.
    if (std::wstring_view(name) == L"#32770")
      SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // A result other than zero would prevent the activation, so the decision is left to the next
  // hook.
  return CallNextHookEx(g_boxHook, code, wParam, lParam);
}

}  // namespace

int Win32Host::ShowMessageBox(const MessageBoxRequest& request) {
  // No owner; MB_TASKMODAL keeps the program's windows from input while it is open, the topmost
  // band keeps it above a window of the program that sits there.
  HHOOK previous = g_boxHook;
  // The hook covers this thread only and lasts as long as the box. The previous one is saved
  // because a timer or task running in the box's loop may open a second box.
  g_boxHook = SetWindowsHookExW(WH_CBT, &RaiseBox, nullptr, GetCurrentThreadId());
  const int pressed = MessageBoxW(nullptr, Wide(request.text).c_str(),
                                  Wide(request.caption).c_str(), request.flags | MB_TOPMOST);
  if (g_boxHook) UnhookWindowsHookEx(g_boxHook);
  g_boxHook = previous;
  return pressed;
}

std::filesystem::path Win32Host::ProgramFile() const {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    // A name that does not fit is cut and the buffer's size is returned, so only a smaller result
    // is a whole name. Otherwise the buffer doubles: 260, 520, 1040.
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

std::filesystem::path Win32Host::MusicFolder() const {
  for (REFKNOWNFOLDERID id : {std::cref(FOLDERID_Music), std::cref(FOLDERID_Profile)}) {
    const std::filesystem::path folder = KnownFolder(id);
    std::error_code ec;
    // A folder that is unknown, or no longer a directory, is passed over and the user's profile
    // folder is tried. An empty path means that neither will do.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
  }
  return {};
}

void Win32Host::SetApplicationIcon(const std::string& path) {
  // A resource of the program: "#1" names the icon resource 1.
  HICON icon = static_cast<HICON>(
      LoadImageW(Instance(), Wide(path).c_str(), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  // If loading fails, the icon set before stays in use.
  if (icon) icon_ = icon;  // shared: the system frees it with the program
}

std::unique_ptr<Host> MakePlatformHost(int&, char**) { return std::make_unique<Win32Host>(); }

}  // namespace runtime
