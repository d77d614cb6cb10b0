// An archive over an open file: objects serialise themselves to it, or load from it.
#pragma once

namespace runtime {

class CFile;

class CArchive {
 public:
  enum Mode { store = 0, load = 1 };

  CArchive(CFile* file, Mode mode) : file_(file), mode_(mode) {}
  virtual ~CArchive() = default;

  bool IsLoading() const { return mode_ == load; }
  bool IsStoring() const { return mode_ == store; }
  CFile* GetFile() const { return file_; }

 private:
  CFile* file_;  // not owned
  Mode mode_;
};

}  // namespace runtime
