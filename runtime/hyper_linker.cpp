/*
 * Draws a one-line link, tracks the pointer over it and opens its address on a left press.
 * Hovering grabs the mouse, and SetHovered is the one place that takes or releases the grab.
 * Opening tries the desktop's own service first; if that fails, the default text/html program is
 * looked up, its desktop entry's Exec line is split and expanded, and the result is started
 * directly.
 */
#include "runtime/hyper_linker.h"

#include <QDesktopServices>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace runtime {

HyperLinker::HyperLinker(QWidget* parent, std::string address, LinkColours colours)
    : QWidget(parent), address_(std::move(address)), colours_(colours) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  // paintEvent fills the whole rectangle, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HyperLinker::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

QColor HyperLinker::TextColour() const {
  // Hovering takes precedence over visited, so a visited link still lights up under the pointer.
  if (hovered_) return colours_.hover;
  return visited_ ? colours_.visited : colours_.normal;
}

void HyperLinker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colours_.background);
  painter.setPen(TextColour());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void HyperLinker::mouseMoveEvent(QMouseEvent* event) {
  // During the grab, moves outside the widget arrive here too; this test is what then ends the
  // hover.
  SetHovered(rect().contains(event->position().toPoint()));
}

void HyperLinker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The pointer is held while hovering; let it go before another program takes the focus.
  SetHovered(false);
  if (OpenAddress(address_)) {
    visited_ = true;
    update();
  }
}

void HyperLinker::leaveEvent(QEvent*) { SetHovered(false); }

void HyperLinker::SetHovered(bool hovered) {
  // Acting only on a change keeps each grabMouse paired with one releaseMouse.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  // Holding the mouse is what tells us the pointer has left when it moves off quickly.
  if (hovered)
    grabMouse(Qt::PointingHandCursor);
  else
    releaseMouse();
  update();
}

bool OpenAddress(const std::string& address) {
  const QUrl url(QString::fromStdString(address));
  if (QDesktopServices::openUrl(url)) return true;
  std::optional<std::vector<std::string>> command = HtmlHandlerCommand(address);
  if (!command || command->empty()) return false;
  QStringList args;
  for (std::size_t i = 1; i < command->size(); ++i) args << QString::fromStdString((*command)[i]);
  // The first element is the program and the rest its arguments. No shell is involved, so the
  // arguments need no quoting.
  return QProcess::startDetached(QString::fromStdString(command->front()), args);
}

namespace {

std::optional<std::string> DefaultHtmlDesktopId() {
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {"query", "default", "text/html"});
  // Blocks for up to five seconds. A missing xdg-mime, a timeout, a crash or a nonzero exit code
  // all count as no default program.
  if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit ||
      query.exitCode() != 0)
    return std::nullopt;
  QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
  if (id.isEmpty()) return std::nullopt;
  return id.toStdString();
}

std::optional<std::string> DesktopEntryExec(const std::string& desktopId) {
  const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                              QString::fromStdString(desktopId));
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  QTextStream in(&file);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith('[')) {
      // Entries can hold further groups with Exec lines of their own, such as actions; only the
      // main group's counts.
      inEntry = line == QLatin1String("[Desktop Entry]");
    } else if (inEntry && line.startsWith(QLatin1String("Exec="))) {
      return line.mid(5).toStdString();
    }
  }
  return std::nullopt;
}

// Splits an Exec value into its arguments, honouring double quotes and their escapes.
std::optional<std::vector<std::string>> SplitExec(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  // inArg is kept apart from the text so that an empty pair of quotes still yields an empty
  // argument. For example, app "a b" %u splits into app, a b and %u.
  bool inArg = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  // An unclosed quote makes the whole line unusable; no partial command is returned.
  if (quoted) return std::nullopt;
  if (inArg) args.push_back(std::move(current));
  return args;
}

}  // namespace

std::optional<std::vector<std::string>> ExpandDesktopExec(const std::string& exec,
                                                          const std::string& address) {
  // Splitting comes before the address is put in, so an address with spaces or quotes stays within
  // one argument.
  std::optional<std::vector<std::string>> split = SplitExec(exec);
  if (!split || split->empty()) return std::nullopt;
  std::vector<std::string> args;
  bool addressPlaced = false;
  for (const std::string& arg : *split) {
    if (arg == "%u" || arg == "%U" || arg == "%f" || arg == "%F") {
      args.push_back(address);
      addressPlaced = true;
      continue;
    }
    // These codes stand for the entry's icon, name and file location; the argument is dropped
    // whole.
    if (arg == "%i" || arg == "%c" || arg == "%k") continue;
    std::string expanded;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '%' && i + 1 < arg.size()) {
        // Within a longer argument the code is replaced in place: --open=%u with page.html becomes
        // --open=page.html. A doubled percent sign gives one, and any other code vanishes.
        char code = arg[++i];
        if (code == '%') expanded += '%';
        if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
          expanded += address;
          addressPlaced = true;
        }
      } else {
        expanded += arg[i];
      }
    }
    args.push_back(std::move(expanded));
  }
  // An entry without a field code still gets the address, as xdg-open gives it.
  if (!addressPlaced) args.push_back(address);
  return args;
}

std::optional<std::vector<std::string>> HtmlHandlerCommand(const std::string& address) {
  std::optional<std::string> id = DefaultHtmlDesktopId();
  if (!id) return std::nullopt;
  std::optional<std::string> exec = DesktopEntryExec(*id);
  if (!exec) return std::nullopt;
  return ExpandDesktopExec(*exec, address);
}

}  // namespace runtime
