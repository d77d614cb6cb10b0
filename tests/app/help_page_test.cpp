// The link's page while no maker's page is given: the help page found beside the program or in
// an installed program's documentation folder, and its file:// address as Qt reads it back.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/help_page.h"
#include "runtime/core/utf8_path.h"

namespace fs = std::filesystem;

namespace {

struct AddressCase {
  const char* what;
  const char* path;
  // Expected text, written by hand: Chinese characters stay as they are, while a space becomes %20
  // and # becomes %23.
  const char* address;
};

TEST(FileAddress, EscapesWhatWouldSplitAnAddressAndQtReadsThePathBack) {
  const AddressCase cases[] = {
      {"an installed page", "/usr/share/doc/lingyin-recorder/index.html",
       "file:///usr/share/doc/lingyin-recorder/index.html"},
      {"Chinese names and a space", "/home/张三/翎音 工具/index.html",
       "file:///home/张三/翎音%20工具/index.html"},
      {"characters that end or split an address", "/tmp/a#b%c?d\"e/index.html",
       "file:///tmp/a%23b%25c%3Fd%22e/index.html"},
  };
  for (const AddressCase& c : cases) {
    const std::string address = app::FileAddress(runtime::PathFromUtf8(c.path));
    EXPECT_EQ(address, c.address) << c.what;
    // Unescaped, # would start a fragment and ? a query, and toLocalFile() would return a path cut
    // short there.
    EXPECT_EQ(QUrl(QString::fromStdString(address)).toLocalFile().toStdString(), c.path)
        << c.what << ": " << address;
  }
}

// Each test gets its own tree under root_, with bin/ and share/ side by side, so the installed
// page is reached from bin() through its parent.
class HelpPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            (std::string("lingyin-help-") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(::getpid()));
    // Pages left by a killed run with the same process id would otherwise be found by the test
    // that expects none.
    fs::remove_all(root_);
    fs::create_directories(bin());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path bin() const { return root_ / "bin"; }
  fs::path installed() const { return root_ / "share/doc/lingyin-recorder/index.html"; }
  static void Write(const fs::path& page) {
    fs::create_directories(page.parent_path());
    // The temporary stream closes at the end of this statement, so the page is complete before any
    // lookup.
    std::ofstream(page) << "<html></html>";
  }
  fs::path root_;
};

TEST_F(HelpPageTest, AnInstalledProgramFindsItsPageInTheDocumentationFolder) {
  Write(installed());
  EXPECT_EQ(app::HelpPage(bin()), installed());
  // The path's own leading slash makes the third one; the plain concatenation matches only while
  // the temporary path needs no escaping.
  EXPECT_EQ(app::LinkAddress("", bin()), "file://" + installed().generic_string());
}

// Both pages exist here, so only the order of preference decides.
TEST_F(HelpPageTest, APageBesideTheProgramComesFirst) {
  Write(installed());
  Write(bin() / "index.html");
  EXPECT_EQ(app::HelpPage(bin()), bin() / "index.html");
}

// A returned path is therefore no proof that the page exists.
TEST_F(HelpPageTest, WithoutAPageTheLinkStillNamesTheOneBesideTheProgram) {
  EXPECT_EQ(app::HelpPage(bin()), bin() / "index.html");
}

// The local page is written so that the given address has something to win over.
TEST_F(HelpPageTest, AMakersPageGivenByTheBuildIsOpenedInstead) {
  Write(bin() / "index.html");
  EXPECT_EQ(app::LinkAddress("https://example.org/", bin()), "https://example.org/");
}

}  // namespace
