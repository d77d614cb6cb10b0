// The HyperLinker kind: a one-line caption that opens a web address when pressed. While the
// pointer is over it the link holds the mouse and shows its hover colour; once the address has
// been opened it shows its visited colour.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

struct LinkColours {
  QColor normal;
  QColor hover;
  QColor visited;
  QColor background;
};

class HyperLinker : public QWidget {
  Q_OBJECT
 public:
  HyperLinker(QWidget* parent, std::string address, LinkColours colours);

  void SetCaption(const QString& caption);
  QString Caption() const { return caption_; }
  QColor TextColour() const;
  bool IsHovered() const { return hovered_; }
  bool IsVisited() const { return visited_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHovered(bool hovered);

  std::string address_;
  LinkColours colours_;
  QString caption_;
  bool hovered_ = false;
  bool visited_ = false;
};

// Opens the address with the desktop's URL handling; if that refuses, runs the desktop's
// text/html handler with the address, directly and never through a shell.
bool OpenAddress(const std::string& address);

// The command line of the text/html handler (from `xdg-mime query default text/html` and its
// desktop entry) for opening the address; absent when there is none.
std::optional<std::vector<std::string>> HtmlHandlerCommand(const std::string& address);

// The arguments of a desktop entry's Exec value with its field codes filled in for one address.
std::optional<std::vector<std::string>> ExpandDesktopExec(const std::string& exec,
                                                          const std::string& address);

}  // namespace runtime
