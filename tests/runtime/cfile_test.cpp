#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile  // windows.h names its own ReplaceFileW so; ours is runtime::ReplaceFile
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/byte_set.h"
#include "runtime/core/cfile.h"
#include "runtime/core/cobject.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using runtime::CFile;
using runtime::CFileException;

namespace {

class CFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.File(name); }
  // The same name as std::filesystem takes it.
  fs::path OnDisk(const char* name) const { return runtime::PathFromUtf8(Path(name)); }
  lingyin_test::TempDir dir_{"cfile_test"};
};

constexpr unsigned kCreateWrite = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;

TEST_F(CFileTest, CreateTruncatesALongerFile) {
  std::ofstream(OnDisk("f")) << std::string(1000, 'x');
  CFile f(Path("f"), kCreateWrite);
  f.Write("abc", 3);
  f.Close();
  EXPECT_EQ(fs::file_size(OnDisk("f")), 3u);
}

TEST_F(CFileTest, ExclusiveWriterRefusesASecondOpenAndLeavesTheFileIntact) {
  CFile first(Path("f"), kCreateWrite);
  first.Write("hello", 5);
  try {
    CFile second(Path("f"), kCreateWrite);
    FAIL() << "second exclusive open succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(e.m_strFileName, Path("f"));
  }
  first.Close();
  EXPECT_EQ(fs::file_size(OnDisk("f")), 5u);
}

TEST_F(CFileTest, FailuresCarryCauseAndName) {
  struct Case {
    std::string name;
    CFileException::Cause cause;
  };
  const Case cases[] = {
      {"", CFileException::fileNotFound},
      {Path("missing-dir/f"), CFileException::fileNotFound},
  };
  for (const Case& c : cases) {
    try {
      CFile f(c.name, kCreateWrite);
      ADD_FAILURE() << "opened '" << c.name << "'";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_cause, c.cause) << c.name;
      EXPECT_EQ(e.m_strFileName, c.name);
      // The message names the file as the platform writes paths (backslashes on Windows).
      const std::string shown = runtime::Utf8FromPath(runtime::PathFromUtf8(c.name).make_preferred());
      EXPECT_NE(std::string(e.what()).find(shown), std::string::npos) << e.what();
    }
  }
}

#ifndef _WIN32  // Windows has no full device to write to
TEST_F(CFileTest, FullDiskRaisesDiskFull) {
  CFile f("/dev/full", CFile::modeWrite | CFile::modeAnyKind);
  try {
    f.Write("x", 1);
    FAIL() << "write to /dev/full succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_strFileName, "/dev/full");
  }
}
#endif

TEST_F(CFileTest, PositionIsWhereTheNextReadStarts) {
  std::ofstream(OnDisk("f")) << "hello";
  CFile f(Path("f"), CFile::modeRead);
  char b[8];
  EXPECT_EQ(f.GetPosition(), 0u);
  EXPECT_EQ(f.Read(b, 2), 2u);
  EXPECT_EQ(f.GetPosition(), 2u);
  EXPECT_EQ(f.Read(b, sizeof b), 3u);
  EXPECT_EQ(f.GetPosition(), f.GetLength());
}

TEST_F(CFileTest, ReadableMeansOpenableForReading) {
  EXPECT_FALSE(runtime::FileCanBeRead(Path("nothing")));
  EXPECT_FALSE(runtime::FileCanBeRead(""));
  std::ofstream(OnDisk("f")) << "x";
  EXPECT_TRUE(runtime::FileCanBeRead(Path("f")));
  {  // a file being written is there to be read once its writer lets go
    CFile writer(Path("f"), kCreateWrite);
    EXPECT_TRUE(runtime::FileCanBeRead(Path("f")));
  }
#ifndef _WIN32  // Windows keeps rights in ACLs, which the permission bits do not set
  if (::geteuid() != 0) {  // root reads through any mode
    fs::permissions(OnDisk("f"), fs::perms::none);
    EXPECT_FALSE(runtime::FileCanBeRead(Path("f")));
  }
#endif
}

// The program's own file name is UTF-8 in every call, and the platform's own names on disk.
TEST_F(CFileTest, AChineseNameIsWrittenReplacedAndReadUnderItsOwnName) {
  const std::string name = Path("录音.mp3");
  const std::string part = Path(".录音.mp3.part");
  CFile(name, kCreateWrite).Write("old", 3);
  {
    CFile f(part, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive);
    f.Write("new!", 4);
    f.Close();
  }
  runtime::ReplaceFile(part, name);
  const fs::path onDisk = dir_.Path() / fs::path(u8"录音.mp3");
  ASSERT_TRUE(fs::exists(onDisk));
  EXPECT_EQ(fs::file_size(onDisk), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
  CFile f(name, CFile::modeRead);
  char b[8] = {};
  EXPECT_EQ(f.Read(b, sizeof b), 4u);
  EXPECT_EQ(std::string(b), "new!");
}

// A take saved while another program reads the previous one: the reader keeps what it opened.
// On Linux the name then holds the new file. Windows (and Wine) refuse to rename over a file
// that is open, as a failed save: both files stay whole, and the save succeeds once the reader
// has let go.
TEST_F(CFileTest, ANewFileReplacesOneThatIsOpenForReadingOrLeavesBothWhole) {
  CFile(Path("f"), kCreateWrite).Write("old", 3);
  CFile reader(Path("f"), CFile::modeRead | CFile::shareDenyWrite);
  CFile(Path("part"), CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive).Write("new!", 4);
  bool replaced = true;
  try {
    runtime::ReplaceFile(Path("part"), Path("f"));
  } catch (const CFileException& e) {
    replaced = false;
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
  }
#ifndef _WIN32
  EXPECT_TRUE(replaced);
#endif
  char b[8] = {};
  EXPECT_EQ(reader.Read(b, sizeof b), 3u);
  EXPECT_EQ(std::string(b), "old");
  reader.Close();
  if (!replaced) {
    EXPECT_EQ(fs::file_size(OnDisk("f")), 3u);
    EXPECT_EQ(fs::file_size(OnDisk("part")), 4u);
    runtime::ReplaceFile(Path("part"), Path("f"));
  }
  EXPECT_EQ(fs::file_size(OnDisk("f")), 4u);
  EXPECT_FALSE(fs::exists(OnDisk("part")));
}

// Transfers at an offset, and cutting the file, leave the position where it was.
TEST_F(CFileTest, WritesAndReadsAtAnOffsetLeaveThePosition) {
  CFile f(Path("f"), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive);
  f.Write("0123456789", 10);
  f.Seek(3);
  f.WriteAt(8, "ABCD", 4);
  char b[16] = {};
  EXPECT_EQ(f.ReadAt(6, b, sizeof b), 6u);
  EXPECT_EQ(std::string(b), "67ABCD");
  EXPECT_EQ(f.ReadAt(40, b, sizeof b), 0u) << "past the end";
  f.SetLength(5);
  EXPECT_EQ(f.GetLength(), 5u);
  EXPECT_EQ(f.GetPosition(), 3u);
  EXPECT_EQ(f.Read(b, sizeof b), 2u);
}

// A file held with a share lock is still a file of names: a further name never replaces one,
// both lead to the same file, either can be renamed and removed while it is open; the lock
// keeps out only other locks, and Unlock lets them in with the file still open.
TEST_F(CFileTest, AHeldFileIsLinkedRenamedAndRemovedAndItsLockGivenUp) {
  CFile held(Path("录音.take"), CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive);
  held.Write("take", 4);
  CFile(Path("taken"), kCreateWrite).Write("other", 5);
  int err = 0;
  EXPECT_FALSE(runtime::LinkFile(Path("录音.take"), Path("taken"), &err));
  EXPECT_EQ(err, EEXIST);
  ASSERT_TRUE(runtime::LinkFile(Path("录音.take"), Path("part"), &err)) << err;
  EXPECT_TRUE(runtime::SameFile(Path("录音.take"), Path("part")));
  EXPECT_FALSE(runtime::SameFile(Path("录音.take"), Path("taken")));
  runtime::ReplaceFile(Path("part"), Path("录音.mp3"));
  EXPECT_TRUE(runtime::SameFile(Path("录音.take"), Path("录音.mp3")));
  CFile reader;
  EXPECT_FALSE(reader.Open(Path("录音.mp3"), CFile::modeRead | CFile::shareDenyWrite, &err));
  EXPECT_EQ(CFileException::CauseFromErrno(err), CFileException::sharingViolation);
  char b[8] = {};
  EXPECT_EQ(CFile(Path("录音.mp3"), CFile::modeRead).Read(b, sizeof b), 4u) << "a plain reader";
  EXPECT_TRUE(runtime::RemoveFile(Path("录音.take")));
  EXPECT_FALSE(runtime::RemoveFile(Path("missing")));
  held.Unlock();
  ASSERT_TRUE(reader.Open(Path("录音.mp3"), CFile::modeRead | CFile::shareDenyWrite, &err)) << err;
  EXPECT_EQ(reader.Read(b, sizeof b), 4u);
  EXPECT_EQ(std::string(b), "take");
  reader.Close();
  held.Close();
  std::vector<std::string> names = runtime::FolderEntries(Path(""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"taken", "录音.mp3"}));
}

#ifdef _WIN32
// Windows hides a file by an attribute of the file, which every name of it shows; Wine also
// reports any name that begins with a dot as hidden, so the file's own attribute is read
// through a plain name of it made behind the runtime's back.
TEST_F(CFileTest, HiddenNamesAreHiddenFilesAndAFileNamedPlainlyIsNot) {
  enum class Naming { Link, Rename };
  struct Case {
    const char* what;
    const char* made;   // created by CFile
    Naming naming;
    const char* named;  // then given this name
  } cases[] = {
      {"a journal recovered under a name of its own", ".录音.mp3.1.take", Naming::Link,
       "录音 2026-12-18 21-40-53.mp3"},
      {"a journal linked at a save's temporary", ".录音.mp3.2.take", Naming::Link,
       ".录音.mp3.2.part"},
      {"a save's temporary renamed over 录音.mp3", ".录音.mp3.3.part", Naming::Rename, "录音.mp3"},
      {"a plain file linked at a plain name", "plain.wav", Naming::Link, "plain 2.wav"},
  };
  const auto hidden = [this](const std::string& name) {
    const DWORD attributes =
        ::GetFileAttributesW(runtime::PathFromUtf8(Path(name.c_str())).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string look = "look " + std::to_string(n++);
    CFile(Path(c.made), CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive)
        .Write("take", 4);
    ASSERT_TRUE(::CreateHardLinkW(runtime::PathFromUtf8(Path(look.c_str())).c_str(),
                                  runtime::PathFromUtf8(Path(c.made)).c_str(), nullptr))
        << c.what;
    EXPECT_EQ(hidden(look), c.made[0] == '.') << c.what << ": created as " << c.made;
    if (c.naming == Naming::Link)
      ASSERT_TRUE(runtime::LinkFile(Path(c.made), Path(c.named))) << c.what;
    else
      runtime::ReplaceFile(Path(c.made), Path(c.named));
    EXPECT_EQ(hidden(c.named), c.named[0] == '.') << c.what << ": named " << c.named;
    EXPECT_EQ(hidden(look), c.named[0] == '.') << c.what << ": the file itself, named " << c.named;
  }
}
#endif

TEST(LocalTimeStampTest, SortsAndFitsAFileName) {
  const std::string stamp = runtime::LocalTimeStamp();
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? '-' : '0';
    if (want == '0')
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    else
      EXPECT_EQ(stamp[i], want) << stamp;
  }
}

TEST(ByteSetTest, BlockIsOneWordCountThenBytes) {
  const std::uint8_t bytes[] = {9, 8, 7};
  runtime::ByteSet set(bytes);
  const auto* block = static_cast<const std::uint8_t*>(set.Block());
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[4], 3);
  EXPECT_EQ(block[8], 9);
  auto view = runtime::ByteSet::View(set.Block());
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(runtime::ByteSet().Count(), 0u);
}

TEST_F(CFileTest, FoldersThatCanBeWrittenIn) {
#ifndef _WIN32
  fs::create_directory(OnDisk("locked"));
  fs::permissions(OnDisk("locked"), fs::perms::owner_read | fs::perms::owner_exec);
#endif
  struct {
    const char* what;
    std::string folder;
    bool writable;
  } cases[] = {
      {"a folder of ours", Path(""), true},
      {"a missing folder", Path("missing"), false},
      {"no name", "", false},
#ifndef _WIN32
      // Root may write anywhere the file system allows.
      {"a folder without write permission", Path("locked"), ::geteuid() == 0},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::FolderCanBeWritten(c.folder), c.writable) << c.what;
#ifndef _WIN32
  fs::permissions(OnDisk("locked"), fs::perms::owner_all);
#endif
}

}  // namespace

#ifndef _WIN32  // FIFOs and links made without privileges are POSIX's
// What another program may leave at a name the program opens: nothing is opened through a link
// or as anything but a regular file, and nothing waits (a FIFO with no writer would block the
// open, and a FIFO at a name the program saves at hung its window).
TEST_F(CFileTest, OpensRefuseLinksAndAnythingButARegularFileWithoutWaiting) {
  std::ofstream(Path("outside")) << "keep me";
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  struct Case {
    const char* name;
    unsigned flags;
  };
  const Case cases[] = {
      {"link", CFile::modeReadWrite | CFile::shareExclusive},
      {"link", kCreateWrite},
      {"fifo", CFile::modeRead},
      {"fifo", CFile::modeReadWrite | CFile::shareExclusive},
      {"fifo", kCreateWrite},
      {"folder", CFile::modeRead},
  };
  EXPECT_TRUE(runtime::FileCanBeRead(Path("folder"))) << "a folder opens for reading";
  for (const Case& c : cases) {
    CFile f;
    int err = 0;
    EXPECT_FALSE(f.Open(Path(c.name), c.flags, &err)) << c.name << " opened with flags " << c.flags;
    EXPECT_EQ(CFileException::CauseFromErrno(err), CFileException::badPath)
        << c.name << ": errno " << err;
    if (std::string(c.name) != "folder") {
      EXPECT_FALSE(runtime::FileCanBeRead(Path(c.name))) << c.name << " counts as a file";
    }
  }
  std::string kept;
  std::getline(std::ifstream(Path("outside")), kept);
  EXPECT_EQ(kept, "keep me") << "a create through the link truncated its target";
}

// A save links the file it holds, not whatever its name has come to lead to; a file that has
// lost every name cannot be linked, and the caller copies from it instead.
TEST_F(CFileTest, LinkAsLinksTheOpenFileNotWhatItsNameLeadsTo) {
  CFile held(Path("held"), CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive);
  held.Write("ours", 4);
  fs::create_hard_link(Path("held"), Path("second"));
  std::ofstream(Path("other")) << "other";
  fs::rename(Path("other"), Path("held"));  // another file now has the held file's name
  EXPECT_FALSE(held.IsAt(Path("held")));
  ASSERT_TRUE(held.LinkAs(Path("linked")));
  EXPECT_TRUE(held.IsAt(Path("linked")));
  std::string got;
  std::getline(std::ifstream(Path("linked")), got);
  EXPECT_EQ(got, "ours");
  int err = 0;
  EXPECT_FALSE(held.LinkAs(Path("linked"), &err)) << "a link replaced a name";
  EXPECT_EQ(err, EEXIST);
  EXPECT_FALSE(held.RemoveName(Path("held"))) << "removed the file put in its place";
  EXPECT_TRUE(fs::exists(Path("held")));
  EXPECT_TRUE(held.RemoveName(Path("linked")));
  EXPECT_TRUE(held.RemoveName(Path("second")));
  EXPECT_FALSE(fs::exists(Path("linked")));
  EXPECT_FALSE(held.LinkAs(Path("again"), &err)) << "linked a file that has no name left";
  EXPECT_FALSE(fs::exists(Path("again")));
}
#endif

// A new journal is made under a temporary name and then renamed: the held file is at its new
// name, and a name that exists is never replaced.
TEST_F(CFileTest, AHeldFileRenamedToANewNameIsAtItAndNoNameIsReplaced) {
  CFile held(Path("temporary"), CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive);
  held.Write("ours", 4);
  ASSERT_TRUE(held.IsAt(Path("temporary")));
  std::ofstream(Path("taken")) << "taken";
  int err = 0;
  EXPECT_FALSE(held.RenameTo(Path("taken"), &err));
  EXPECT_EQ(err, EEXIST);
  ASSERT_TRUE(held.RenameTo(Path("journal"), &err)) << "errno " << err;
  EXPECT_EQ(held.GetFilePath(), Path("journal"));
  EXPECT_TRUE(held.IsAt(Path("journal")));
  EXPECT_FALSE(held.IsAt(Path("taken")));
  EXPECT_FALSE(fs::exists(Path("temporary")));
  ASSERT_TRUE(held.LinkAs(Path("linked"), &err)) << "errno " << err;
  EXPECT_TRUE(held.IsAt(Path("linked")));
}
