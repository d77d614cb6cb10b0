/*
 * Draws a clickable one-line caption as a child window and opens its address when pressed. Each
 * window keeps a heap-allocated LinkState in its user data: CreateLinkWindow hands it over at
 * creation, LinkProc passes it to the handlers, and WM_NCDESTROY frees it. The handlers change
 * only the hovered and visited flags and invalidate the window; painting then picks the colour
 * from them. A press goes through OpenAddress, which tries the shell first and otherwise builds
 * and starts the command associated with HTML documents.
 */
#include "runtime/win32_link.h"

#include <memory>

#include "runtime/win32_text.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace runtime {

namespace {

constexpr wchar_t kLinkClass[] = L"LingyinLink";
const wchar_t* const kHandCursor = MAKEINTRESOURCEW(32649);  // IDC_HAND, whatever UNICODE says

struct LinkState {
  LinkStyle style;
  bool hovered = false;
  bool visited = false;
  ~LinkState() {
    if (style.font) DeleteObject(style.font);
  }
};

// The class check comes first because another class may keep something else in its user data,
// which must not be read as a LinkState. Null also comes back once WM_NCDESTROY has cleared the
// pointer.
LinkState* StateOf(HWND link) {
  if (!IsLinkWindow(link)) return nullptr;
  return reinterpret_cast<LinkState*>(GetWindowLongPtrW(link, GWLP_USERDATA));
}

COLORREF Colour(Rgb c) { return static_cast<COLORREF>(c); }  // both 0x00BBGGRR

// Hover wins over visited, so a visited link still lights up under the pointer.
Rgb TextColourOf(const LinkState& s) {
  if (s.hovered) return s.style.hover;
  return s.visited ? s.style.visited : s.style.normal;
}

void Paint(HWND link, LinkState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(link, &ps);
  RECT r;
  GetClientRect(link, &r);
  HBRUSH background = CreateSolidBrush(Colour(s.style.background));
  FillRect(dc, &r, background);
  DeleteObject(background);
  HFONT font = s.style.font ? s.style.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ previous = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Colour(TextColourOf(s)));
  const int n = GetWindowTextLengthW(link);
  // The extra element holds the NUL that GetWindowTextW writes; with an empty caption the buffer
  // is still one character long.
  std::wstring caption(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(link, caption.data(), n + 1);
  // DT_NOPREFIX draws an ampersand in the caption as it is, instead of underlining the next
  // character.
  DrawTextW(dc, caption.c_str(), n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The font must be out of the device context before anyone deletes it, as WM_SETFONT may do
  // later.
  SelectObject(dc, previous);
  EndPaint(link, &ps);
}

// The capture is what tells us the pointer has left when it moves off quickly.
void SetHovered(HWND link, LinkState& s, bool hovered) {
  if (hovered == s.hovered) return;
  // Set before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, and that
  // handler then finds hovered already false and does nothing.
  s.hovered = hovered;
  if (hovered) SetCapture(link);
  else if (GetCapture() == link) ReleaseCapture();
  InvalidateRect(link, nullptr, FALSE);
}

void OnMouseMove(HWND link, LinkState& s, LPARAM lParam) {
  RECT r;
  GetClientRect(link, &r);
  // With the mouse captured, coordinates can be negative. The cast to short keeps the sign: a low
  // word of 0xFFFB is -5, left of the link, not 65531.
  const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  const bool inside = PtInRect(&r, p) != FALSE;
  // While the link holds the mouse no WM_SETCURSOR comes; the hand is set here.
  if (inside) SetCursor(LoadCursorW(nullptr, kHandCursor));
  SetHovered(link, s, inside);
}

void OnLeftButtonDown(HWND link, LinkState& s) {
  // Let the mouse go before another program takes the focus.
  SetHovered(link, s, false);
  if (OpenAddress(s.style.address)) {
    s.visited = true;
    InvalidateRect(link, nullptr, FALSE);
  }
}

LRESULT CALLBACK LinkProc(HWND link, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(link, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that arrive before WM_NCCREATE or after WM_NCDESTROY; those get default
  // handling.
  auto* s = reinterpret_cast<LinkState*>(GetWindowLongPtrW(link, GWLP_USERDATA));
  if (s == nullptr) return DefWindowProcW(link, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: Paint(link, *s); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills it
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(link, message, wParam, lParam);
      InvalidateRect(link, nullptr, FALSE);
      return result;
    }
    case WM_SETFONT:
      // A font for another DPI: the link owns it from here on.
      if (s->style.font) DeleteObject(s->style.font);
      s->style.font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(link, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->style.font);
    case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, kHandCursor)); return TRUE;
    case WM_MOUSEMOVE: OnMouseMove(link, *s, lParam); return 0;
    case WM_LBUTTONDOWN: OnLeftButtonDown(link, *s); return 0;
    case WM_CAPTURECHANGED:
      // Covers another window taking the mouse, after which no move message would end the hover.
      if (reinterpret_cast<HWND>(lParam) != link && s->hovered) {
        s->hovered = false;
        InvalidateRect(link, nullptr, FALSE);
      }
      return 0;
    case WM_NCDESTROY:
      // Cleared before the delete, so that a later message cannot reach the freed state.
      SetWindowLongPtrW(link, GWLP_USERDATA, 0);
      delete s;
      return 0;
    default: return DefWindowProcW(link, message, wParam, lParam);
  }
}

bool RegisterLinkClass() {
  // Registration runs once, on the first call; its result, failure included, holds for the life of
  // the process.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &LinkProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, kHandCursor);
    wc.lpszClassName = kLinkClass;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

std::wstring AssociatedHtmlCommand() {
  DWORD size = 0;
  // With no buffer, S_FALSE is the success code and size receives the length needed, including the
  // NUL.
  if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, L".htm", L"open", nullptr, &size) != S_FALSE ||
      size == 0)
    return {};
  std::wstring command(size, L'\0');
  if (FAILED(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, L".htm", L"open", command.data(),
                               &size)))
    return {};
  command.resize(size > 0 ? size - 1 : 0);  // size counts the terminating NUL
  const DWORD expanded = ExpandEnvironmentStringsW(command.c_str(), nullptr, 0);
  if (expanded == 0) return command;
  std::wstring result(expanded, L'\0');
  ExpandEnvironmentStringsW(command.c_str(), result.data(), expanded);
  result.resize(expanded - 1);
  return result;
}

// Takes the command line by value because CreateProcessW may write into the buffer. Closing both
// handles does not end the new process.
bool StartDirectly(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

HWND CreateLinkWindow(HWND parent, int id, const std::wstring& caption, LinkStyle style) {
  if (!RegisterLinkClass()) return nullptr;
  auto state = std::make_unique<LinkState>();
  state->style = std::move(style);
  // The window starts hidden and with zero size, so the caller has to place and show it.
  HWND link = CreateWindowExW(0, kLinkClass, caption.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0,
                              0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), state.get());
  if (link != nullptr) state.release();  // the window deletes it at WM_NCDESTROY
  return link;
}

bool IsLinkWindow(HWND window) {
  // A class name longer than 31 characters is cut to fit, and so still cannot equal the shorter
  // kLinkClass.
  wchar_t name[32];
  return window != nullptr && GetClassNameW(window, name, 32) > 0 &&
         std::wstring_view(name) == kLinkClass;
}

Rgb LinkTextColour(HWND link) {
  const LinkState* s = StateOf(link);
  // 0 is also black, so the result alone does not tell a missing link from a black one.
  return s ? TextColourOf(*s) : 0;
}
bool LinkIsHovered(HWND link) {
  const LinkState* s = StateOf(link);
  return s && s->hovered;
}
bool LinkIsVisited(HWND link) {
  const LinkState* s = StateOf(link);
  return s && s->visited;
}

std::wstring AssociatedCommandLine(std::wstring_view command, std::wstring_view address) {
  std::wstring safe;
  for (wchar_t c : address) {
    if (c == L'"') safe += L"%22";
    else safe += c;
  }
  std::wstring line;
  bool placed = false;
  // Tracks whether the scan is inside quotes. For the address a b, the commands app "%1", app %1
  // and plain app all give app "a b".
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const wchar_t c = command[i];
    if (c == L'"') quoted = !quoted;
    if (c == L'%' && i + 1 < command.size() &&
        (command[i + 1] == L'1' || command[i + 1] == L'L' || command[i + 1] == L'l')) {
      // The address is added whole and not scanned again, so a %1 inside it stays as it is.
      line += quoted ? safe : L"\"" + safe + L"\"";
      placed = true;
      ++i;
      continue;
    }
    line += c;
  }
  if (!placed) line += L" \"" + safe + L"\"";
  return line;
}

bool OpenAddress(const std::string& address) {
  const std::wstring wide = Wide(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; anything lower is an error code.
  if (result > 32) return true;
  const std::wstring command = AssociatedHtmlCommand();
  if (command.empty()) return false;
  return StartDirectly(AssociatedCommandLine(command, wide));
}

}  // namespace runtime
