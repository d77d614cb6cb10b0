// Texts at the Win32 boundary: every text of the system is UTF-8 inside and goes to the wide (W)
// calls as UTF-16; file names too.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace runtime
