// Hidden temporaries beside a take's file (".录音.mp3.<pid>-<n>-<random>.part"): a save's new
// file before it takes the name, a journal before it is given its own. The pid says whose it is
// and the random part keeps a reused pid off a name a killed process left.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace recorder {

// ".录音.mp3." for "…/录音.mp3": how every hidden name beside the file begins, its journals'
// and its temporaries'.
std::string HiddenPrefix(const std::filesystem::path& file);

// Calls `make` (create or link a file at a name; false with the errno) at fresh temporary names
// beside `fileName` until one is not taken. Returns that name, or empty with `err` set where
// `make` failed for another reason or every name tried was taken (EEXIST).
std::string MakeTemporaryBeside(const std::string& fileName,
                                const std::function<bool(const std::string&, int&)>& make,
                                int& err);

// Removes the temporaries beside `fileName` whose process is no longer running and which no one
// holds: what a kill between a save's rename and its clean-up left for ever.
void RemoveStaleTemporaries(const std::string& fileName);

}  // namespace recorder
