// A whole file read into memory.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace formats {

// The file's bytes, opened for reading under a shared lock: others may read it meanwhile but
// not hold it for writing, so a file that is being recorded is not read. Nothing when the file
// cannot be opened, locked or read, or holds more than `maxBytes`; a file that shrinks while
// it is read gives what was there. Raises std::bad_alloc when memory is short.
// `headroom` zero bytes go before the file's, so that a caller can put a header of its own in
// front without copying the file again.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(
    const std::string& path, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(),
    std::size_t headroom = 0);

}  // namespace formats
