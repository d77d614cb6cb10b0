// The page the window's link opens. The maker's page is a build setting (LINGYIN_HOMEPAGE);
// until one is given, the link opens the help page shipped with the program, so that it always
// leads to a page that exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace app {

// Where a program in `programFolder` looks for its help page, in order: beside itself (a build
// tree, the Windows zip), then in the documentation folder of an installed program.
std::vector<std::filesystem::path> HelpPageCandidates(const std::filesystem::path& programFolder);

// The first candidate that is a file; the first candidate when none is, so that the link still
// says which page it wanted.
std::filesystem::path HelpPage(const std::filesystem::path& programFolder);

// The file:// address of an absolute path, forward slashes on every platform ("file:///C:/…" on
// Windows). Spaces and the characters that would end or split an address are percent-encoded;
// other characters, Chinese ones too, are kept as they are, which browsers and the Windows
// shell take alike.
std::string FileAddress(const std::filesystem::path& path);

// `homepage` when the build names one, else the help page's file:// address.
std::string LinkAddress(const std::string& homepage, const std::filesystem::path& programFolder);

}  // namespace app
