#include "runtime/core/exceptions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime/core/utf8_path.h"

namespace runtime {

namespace {

#ifdef _WIN32
// The Windows error a cause's errno stands for (cfile_win32.cpp maps them the other way), or 0
// where it could stand for many.
DWORD Win32FromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_INVALID_NAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    case EPERM: return ERROR_NOT_SUPPORTED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return 0;
  }
}

// Windows' own text for the error, in the user's language as the system chooses it.
std::string SystemText(int err) {
  const DWORD code = Win32FromErrno(err);
  if (code == 0) return "";
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "";
  std::wstring text(buffer, n);
  ::LocalFree(buffer);
  // One sentence inside the box's parentheses: no line break, no full stop of its own.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\u3002'))
    text.pop_back();
  return Utf8FromPath(std::filesystem::path(text));
}
#else
// Whether the messages locale the user chose (LC_ALL, LC_MESSAGES, LANG, in that order) is an
// English one, whose texts the system's untranslated ones are.
bool UserReadsEnglish() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::strncmp(value, "en", 2) == 0 &&
           (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@');
  }
  return false;
}

// The system's text for the error under the user's own locale, or "" where that locale has no
// translation of it: an English text in a box of Chinese ones tells its reader nothing.
std::string SystemText(int err) {
  locale_t user = ::newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return "";
  // The translation comes in the character set of the locale's LC_CTYPE: the program's is UTF-8.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", user);
  if (utf8 == static_cast<locale_t>(0)) {
    ::freelocale(user);
    return "";
  }
  user = utf8;
  locale_t plain = ::newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(0));
  std::string text = ::strerror_l(err, user);
  const bool translated = plain != static_cast<locale_t>(0) && text != ::strerror_l(err, plain);
  if (plain != static_cast<locale_t>(0)) ::freelocale(plain);
  ::freelocale(user);
  return translated || UserReadsEnglish() ? text : "";
}
#endif

}  // namespace

CFileException::CFileException(Cause cause, std::string fileName, int osError)
    : m_cause(cause), m_strFileName(std::move(fileName)), m_lOsError(osError) {
  message_ = std::string(CauseText(cause)) + ": " + FullUtf8Path(m_strFileName);
  if (osError == 0) return;
  const std::string system = SystemText(osError);
  if (!system.empty()) message_ += " (" + system + ")";
}

CFileException::CFileException(Cause cause, std::string fileName, int osError,
                               const std::string& detail)
    : CFileException(cause, std::move(fileName), osError) {
  message_ += "\n" + detail;
}

const char* CFileException::CauseText(Cause cause) {
  switch (cause) {
    case none: return "没有错误";
    case genericException: return "文件错误";
    case fileNotFound: return "找不到文件";
    case badPath: return "路径无效";
    case tooManyOpenFiles: return "打开的文件过多";
    case accessDenied: return "拒绝访问";
    case invalidFile: return "文件格式无效";
    case removeCurrentDir: return "无法删除当前目录";
    case directoryFull: return "目录已满";
    case badSeek: return "文件定位失败";
    case hardIO: return "读写设备出错";
    case sharingViolation: return "文件正被其他程序使用";
    case lockViolation: return "文件已被锁定";
    case diskFull: return "磁盘已满";
    case endOfFile: return "意外到达文件末尾";
  }
  return "文件错误";
}

CFileException::Cause CFileException::CauseFromErrno(int err) {
  switch (err) {
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:   // a link where a file was to be
    case ENXIO:   // a FIFO, a device or a socket where a file was to be
    case EISDIR: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return accessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return diskFull;
    case EWOULDBLOCK: return sharingViolation;
    case EIO: return hardIO;
    default: return genericException;
  }
}

}  // namespace runtime
