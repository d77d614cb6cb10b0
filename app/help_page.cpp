/*
 * Works out the address behind the window's link. LinkAddress returns the given homepage unless it
 * is empty; otherwise HelpPage picks among the candidate folders and FileAddress turns the chosen
 * path into a URL, byte by byte over its UTF-8 form.
 */
#include "app/help_page.h"

#include <string_view>
#include <system_error>

#include "runtime/core/utf8_path.h"

namespace app {

namespace {
constexpr char kHelpPage[] = "index.html";

// Bytes an address cannot carry as they are: controls, space, and the delimiters of a URL.
bool NeedsEscape(unsigned char c) {
  // Bytes from 0x80 up match neither test, so the UTF-8 bytes of a Chinese name stay as they are.
  // The percent sign is itself escaped, or a folder name holding %20 would be read back as a
  // space.
  if (c < 0x21 || c == 0x7f) return true;
  for (char special : std::string_view("\"%#?<>[\\]^`{|}"))
    if (c == static_cast<unsigned char>(special)) return true;
  return false;
}
}  // namespace

std::vector<std::filesystem::path> HelpPageCandidates(const std::filesystem::path& programFolder) {
  const std::filesystem::path page = runtime::PathFromUtf8(kHelpPage);
  return {programFolder / page,
          (programFolder / runtime::PathFromUtf8(LINGYIN_INSTALLED_HELP_FOLDER) / page)
              .lexically_normal()};
}

std::filesystem::path HelpPage(const std::filesystem::path& programFolder) {
  const std::vector<std::filesystem::path> candidates = HelpPageCandidates(programFolder);
  for (const std::filesystem::path& page : candidates) {
    // With an error_code the check does not throw: a page that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(page, ec)) return page;
  }
  return candidates.front();
}

std::string FileAddress(const std::filesystem::path& path) {
  const std::u8string generic = path.generic_u8string();
  const std::string_view text(reinterpret_cast<const char*>(generic.data()), generic.size());
  std::string address = "file://";
  // A drive letter's path needs the root slash an absolute POSIX path already has.
  if (!text.empty() && text.front() != '/') address += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      // High four bits first: a space, 0x20, becomes %20.
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xf];
    } else {
      address += static_cast<char>(c);
    }
  }
  return address;
}

std::string LinkAddress(const std::string& homepage, const std::filesystem::path& programFolder) {
  if (!homepage.empty()) return homepage;
  return FileAddress(HelpPage(programFolder));
}

}  // namespace app
