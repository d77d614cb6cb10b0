#include "runtime/core/exceptions.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "runtime/core/utf8_path.h"

namespace runtime {

namespace {

// The box names the whole path: a bare "录音.mp3" does not say which folder refused it.
std::string FullPath(const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(PathFromUtf8(fileName), ec);
  return ec || fileName.empty() ? fileName : Utf8FromPath(full.lexically_normal());
}

}  // namespace

CFileException::CFileException(Cause cause, std::string fileName, int osError)
    : m_cause(cause), m_strFileName(std::move(fileName)), m_lOsError(osError) {
  message_ = std::string(CauseText(cause)) + ": " + FullPath(m_strFileName);
  if (osError != 0) message_ += std::string(" (") + std::strerror(osError) + ")";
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
