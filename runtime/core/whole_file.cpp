#include "runtime/core/whole_file.h"

#ifdef _WIN32
#include <windows.h>

#include "runtime/core/utf8_path.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace runtime {

#ifdef _WIN32

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE Get() const { return h_; }

 private:
  HANDLE h_;
};

HANDLE OpenShared(const std::string& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  std::wstring wide;
  try {
    wide = PathFromUtf8(path).wstring();
  } catch (const std::exception&) {
    return INVALID_HANDLE_VALUE;
  }
  // Shared for reading as a flock(LOCK_SH) is: the share modes let every other handle be (a saved
  // take is the very file its journal still holds open), and the shared lock on the byte that
  // CFile's share locks use (cfile_win32.cpp's LockByte) keeps out a writer that holds the file exclusively.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED lockByte{};
  lockByte.OffsetHigh = 0x40000000u;
  if (h != INVALID_HANDLE_VALUE && !::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockByte)) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path,
                                                        std::uint64_t maxBytes,
                                                        std::size_t headroom) {
  const Handle file(OpenShared(path));
  LARGE_INTEGER size{};
  if (file.Get() == INVALID_HANDLE_VALUE || !::GetFileSizeEx(file.Get(), &size) ||
      static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(headroom + static_cast<std::size_t>(size.QuadPart));
  std::size_t done = headroom;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    DWORD n = 0;
    if (!::ReadFile(file.Get(), bytes.data() + done,
                    static_cast<DWORD>(left > 0x40000000u ? 0x40000000u : left), &n, nullptr))
      return std::nullopt;
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  return bytes;
}

#else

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

// Fills bytes from `done` on; fewer at the end of the file, nothing on a read error. Returns
// where the bytes read end.
std::optional<std::size_t> ReadFully(int fd, std::vector<std::uint8_t>& bytes, std::size_t done) {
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

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path,
                                                        std::uint64_t maxBytes,
                                                        std::size_t headroom) {
  // Never waits at the open (a FIFO with no writer), and reads only a regular file.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  // The same advisory lock as a file opened to be shared for reading, so that a writer holding
  // the file exclusively keeps it to itself.
  if (file.Get() < 0 || ::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 ||
      ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(headroom + static_cast<std::size_t>(st.st_size));
  const std::optional<std::size_t> read = ReadFully(file.Get(), bytes, headroom);
  if (!read) return std::nullopt;
  bytes.resize(*read);
  return bytes;
}

#endif  // _WIN32

}  // namespace runtime
