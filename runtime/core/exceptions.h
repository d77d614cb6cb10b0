// The file and memory errors that saving a recording may raise. They are thrown by value and
// caught by reference; the form runtime's event dispatch shows them to the user.
#pragma once

#include <exception>
#include <string>

namespace runtime {

class CException : public std::exception {};

class CMemoryException : public CException {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

class CFileException : public CException {
 public:
  enum Cause {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileException(Cause cause, std::string fileName, int osError = 0);
  // With a sentence of its own after the cause and the name.
  CFileException(Cause cause, std::string fileName, int osError, const std::string& detail);

  Cause m_cause;
  std::string m_strFileName;
  int m_lOsError;  // errno, or 0

  // The cause in the program's own words, e.g. "磁盘已满".
  static const char* CauseText(Cause cause);
  // Cause for an errno value from open, write or close.
  static Cause CauseFromErrno(int err);
  // "<cause text>: <full path>", and in parentheses the system's own text for the error where
  // it has one in the user's language (FormatMessageW on Windows, strerror under the user's
  // locale elsewhere).
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace runtime
