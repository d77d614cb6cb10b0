// The HyperLinker kind on Win32, drawn by us: a one-line caption that opens a web address when
// pressed. While the pointer is over it the link holds the mouse (SetCapture), shows the hand
// cursor and its hover colour; once the address has been opened it shows its visited colour.
//
// Like every Win32 file of the runtime it includes <windows.h> only after our own headers, whose
// names (RGB, WS_VISIBLE, MB_OK, ...) the system header makes into macros of the same values.
#pragma once

#include <string>
#include <string_view>

#include "runtime/core/cwnd.h"

struct HWND__;
struct HFONT__;

namespace runtime {

using Hwnd = HWND__*;  // the system's HWND and HFONT, without its header
using Hfont = HFONT__*;

struct LinkStyle {
  std::string address;
  Rgb normal;
  Rgb hover;
  Rgb visited;
  Rgb background;
  Hfont font;  // owned by the link from here on; null: the default GUI font
};

// A link window that is a child of `parent` with the control id given; its caption is the
// window text. Null when the window cannot be made.
Hwnd CreateLinkWindow(Hwnd parent, int id, const std::wstring& caption, LinkStyle style);
bool IsLinkWindow(Hwnd window);
Rgb LinkTextColour(Hwnd link);
bool LinkIsHovered(Hwnd link);
bool LinkIsVisited(Hwnd link);

// Opens the address with the shell's "open" action; if the shell refuses, runs the command the
// system associates with opening ".htm" documents, directly and never through a shell.
bool OpenAddress(const std::string& address);

// The command line that an association's command makes for one address: "%1" or "%L" replaced
// by the address, quoted unless the command quotes it already; the quoted address appended when
// the command has neither. A double quote inside the address is percent-encoded.
std::wstring AssociatedCommandLine(std::wstring_view command, std::wstring_view address);

}  // namespace runtime
