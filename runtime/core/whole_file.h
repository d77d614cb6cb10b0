// A whole file read into memory, under the same share lock as a CFile opened to be shared for
// reading (made in cfile.cpp and cfile_win32.cpp beside CFile's own opens).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

// The file's bytes, opened for reading under a shared lock: others may read it meanwhile but
// not hold it for writing, so a file that is being recorded is not read. Nothing when the file
// cannot be opened, locked or read, or holds more than `maxBytes`; a file that shrinks while
// it is read gives what was there. Raises std::bad_alloc when memory is short.
// `headroom` zero bytes go before the file's, so that a caller can put a header of its own in
// front without copying the file again.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(
    const std::string& path, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(),
    std::size_t headroom = 0);

}  // namespace runtime
