// The link: its colours through hover and visit, the hand cursor, the mouse held while hovering,
// opening through the desktop's URL handling, and the text/html handler it falls back on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>

#include "runtime/hyper_linker.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using runtime::HyperLinker;

namespace {

// QApplication keeps a reference to argc and goes on using argv, so both have to outlive it;
// globals do.
int g_argc = 1;
char g_arg0[] = "test_runtime";
char* g_argv[] = {g_arg0, nullptr};

// Qt calls the slot by its name, which needs the meta-object code; for a class defined in a source
// file that code is included at the end.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

const runtime::LinkColours kColours{QColor(0, 0, 0), QColor(51, 153, 255), QColor(128, 0, 0),
                                    QColor(255, 168, 255)};

class HyperLinkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must exist before the first widget is made, and it is destroyed only after TearDown has
    // deleted the parent.
    app_ = std::make_unique<QApplication>(g_argc, g_argv);
    QDesktopServices::setUrlHandler("https", &catcher_, "open");
    parent_ = std::make_unique<QWidget>();
    parent_->resize(242, 67);
    link_ = new HyperLinker(parent_.get(), "https://lingyin.example.org/", kColours);
    link_->setGeometry(16, 41, 208, 26);
    link_->SetCaption(QString::fromUtf8("=翎音多媒体工作室="));
    parent_->show();
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("https");
    parent_.reset();
  }
  // Takes a point in the link's own coordinates and sends the event straight to the link.
  // sendEvent returns once it has been handled, so a test can check the effect at once.
  void Move(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, link_->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(link_, &e);
  }
  void Press(QPoint p) {
    QMouseEvent e(QEvent::MouseButtonPress, p, link_->mapToGlobal(p), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link_, &e);
  }

  std::unique_ptr<QApplication> app_;
  UrlCatcher catcher_;
  std::unique_ptr<QWidget> parent_;
  HyperLinker* link_ = nullptr;  // owned by parent_
};

TEST_F(HyperLinkerTest, ColoursFollowHoverAndVisitAndTheMouseIsHeldWhileOver) {
  EXPECT_EQ(link_->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link_->TextColour(), kColours.normal) << "never opened, pointer away";
  Move({100, 13});
  EXPECT_EQ(link_->TextColour(), kColours.hover);
  EXPECT_EQ(QWidget::mouseGrabber(), link_) << "the link holds the mouse while hovered";
  // The link is 208 wide, so x = 300 lies outside it. It can learn of such a move only while it
  // holds the mouse, and has to let go then.
  Move({300, 13});
  EXPECT_EQ(link_->TextColour(), kColours.normal);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  Move({100, 13});
  Press({100, 13});
  ASSERT_EQ(catcher_.opened.size(), 1);
  EXPECT_EQ(catcher_.opened[0], QUrl("https://lingyin.example.org/"));
  EXPECT_TRUE(link_->IsVisited());
  Move({300, 13});
  EXPECT_EQ(link_->TextColour(), kColours.visited);
  // Samples a pixel next to the corner, to see that the background is filled in.
  const QImage image = link_->grab().toImage();
  EXPECT_EQ(image.pixelColor(1, 1), kColours.background);
}

struct ExecCase {
  const char* exec;
  std::vector<std::string> args;
};

TEST(ExpandDesktopExec, FillsFieldCodesAndHonoursQuotes) {
  const std::string a = "https://x.example/";
  // The address replaces %u, %U or %f, and is appended when the line has no such code, as for the
  // plain browser. %i and %c vanish, and %% becomes a single percent sign. Quotes keep a path with
  // spaces in one argument, and an escaped quote inside them becomes a plain one.
  const ExecCase cases[] = {
      {"firefox %u", {"firefox", a}},
      {"chromium --new-window %U", {"chromium", "--new-window", a}},
      {"browser", {"browser", a}},
      {"\"/opt/my browser/run\" --url=%u %i %c", {"/opt/my browser/run", "--url=" + a}},
      {"sh -c \"echo \\\"hi\\\"\" %f", {"sh", "-c", "echo \"hi\"", a}},
      {"tool 100%% %u", {"tool", "100%", a}},
  };
  for (const auto& c : cases) {
    auto args = runtime::ExpandDesktopExec(c.exec, a);
    ASSERT_TRUE(args.has_value()) << c.exec;
    EXPECT_EQ(*args, c.args) << c.exec;
  }
  // An open quote or an empty line gives no command at all, rather than a partial one.
  EXPECT_FALSE(runtime::ExpandDesktopExec("\"unterminated %u", a).has_value());
  EXPECT_FALSE(runtime::ExpandDesktopExec("", a).has_value());
}

// A private XDG set-up whose text/html handler is a desktop entry of ours; xdg-mime only names
// handlers whose program exists.
class HtmlHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "data/applications");
    std::ofstream(dir_ / "config/mimeapps.list")
        << "[Default Applications]\ntext/html=lingyin-test-browser.desktop\n";
    // The second group has an Exec line too; the expected command shows that only the one of the
    // main group counts.
    std::ofstream(dir_ / "data/applications/lingyin-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test\n"
           "Exec=/bin/true --private %u\n[Desktop Action x]\nExec=wrong %u\n";
    Set("XDG_CONFIG_HOME", dir_ / "config");
    Set("XDG_DATA_HOME", dir_ / "data");
    // This directory is never created, so the machine's own entries and defaults cannot answer in
    // place of the test's.
    Set("XDG_DATA_DIRS", dir_ / "none");
    Set("XDG_CONFIG_DIRS", dir_ / "none");
  }
  void TearDown() override {
    // A variable that was not set before is removed again, as setting it to an empty text would
    // not be the same.
    for (auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  void Set(const std::string& name, const fs::path& value) {
    const char* old = getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  lingyin_test::TempDir temp_{"lingyin_xdg"};
  // Refers into temp_, which therefore has to be declared before it.
  const fs::path& dir_ = temp_.Path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HtmlHandlerTest, TheDesktopsHandlerIsRunWithTheAddress) {
  int argc = 1;
  QCoreApplication app(argc, g_argv);
  auto command = runtime::HtmlHandlerCommand("https://lingyin.example.org/");
  ASSERT_TRUE(command.has_value());
  // The address is an argument of its own after the entry's fixed option, as in its Exec line.
  EXPECT_EQ(*command, (std::vector<std::string>{"/bin/true", "--private",
                                                "https://lingyin.example.org/"}));
}

}  // namespace

#include "hyper_linker_test.moc"
