// The system's own text in a file error's box: in the user's language where the system has it
// there, and otherwise left out, so that the cause text and the path are the message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/core/exceptions.h"
#include "tests/support/temp_dir.h"

namespace {

using runtime::CFileException;

#ifndef _WIN32
// Sets an environment variable for the scope, or unsets it; the old value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct LocaleCase {
  const char* locale;  // LC_ALL
  int err;
  const char* want;    // the whole message
};

// The locales a user may have, made here from the system's sources into a folder of our own.
class ErrorTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"zh_CN", "en_US"}) {
      const std::string command = std::string("localedef -i ") + name + " -f UTF-8 '" +
                                  dir_.File((std::string(name) + ".UTF-8").c_str()) +
                                  "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make " << name;
    }
  }
  lingyin_test::TempDir dir_{"error_text_test"};
};

// Once the English text of glibc stood in every box: "拒绝访问: /x/录音.mp3 (Permission denied)".
TEST_F(ErrorTextTest, TheSystemsTextIsTheUsersLanguageOrLeftOut) {
  const LocaleCase cases[] = {
      {"zh_CN.UTF-8", EACCES, "拒绝访问: /x/录音.mp3 (权限不够)"},
      {"zh_CN.UTF-8", ENOSPC, "磁盘已满: /x/录音.mp3 (设备上没有空间)"},
      {"en_US.UTF-8", ENOSPC, "磁盘已满: /x/录音.mp3 (No space left on device)"},
      {"C", EACCES, "拒绝访问: /x/录音.mp3"},  // no language: the English text is nobody's
      {"xx_YY.UTF-8", EACCES, "拒绝访问: /x/录音.mp3"},  // a locale the system does not have
  };
  ScopedEnv path("LOCPATH", dir_.Path().c_str());
  ScopedEnv language("LANGUAGE", nullptr);
  for (const LocaleCase& c : cases) {
    ScopedEnv all("LC_ALL", c.locale);
    const CFileException e(CFileException::CauseFromErrno(c.err), "/x/录音.mp3", c.err);
    EXPECT_EQ(std::string(e.what()), c.want) << "under " << c.locale;
  }
}
#else
// mingw's strerror is English whatever the user's language; FormatMessageW speaks the user's.
TEST(ErrorText, TheSystemsTextComesFromFormatMessage) {
  const CFileException e(CFileException::accessDenied, "C:\\x\\录音.mp3", EACCES);
  const std::string what = e.what();
  EXPECT_EQ(what.find(std::strerror(EACCES)), std::string::npos) << what;
  EXPECT_EQ(what.rfind("拒绝访问: C:\\x\\录音.mp3 (", 0), 0u) << what;
  EXPECT_EQ(what.back(), ')') << what;
  EXPECT_EQ(what.find('\n'), std::string::npos) << "one line: " << what;
  EXPECT_EQ(what.find(".)"), std::string::npos) << "no full stop of its own: " << what;
  const CFileException unknown(CFileException::hardIO, "C:\\x\\录音.mp3", EIO);
  EXPECT_STREQ(unknown.what(), "读写设备出错: C:\\x\\录音.mp3") << "no text for a code unknown";
}
#endif

}  // namespace
