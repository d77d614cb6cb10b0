#include "formats/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace formats {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Up to bytes.size() bytes; fewer at the end of the file, nothing on a read error.
std::optional<std::size_t> ReadFully(int fd, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path,
                                                        std::uint64_t maxBytes) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  // The same advisory lock as a file opened to be shared for reading, so that a writer holding
  // the file exclusively keeps it to itself.
  if (file.Get() < 0 || ::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 ||
      ::fstat(file.Get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  const std::optional<std::size_t> read = ReadFully(file.Get(), bytes);
  if (!read) return std::nullopt;
  bytes.resize(*read);
  return bytes;
}

}  // namespace formats
