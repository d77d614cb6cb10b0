// The peer for start-up time: the least a Qt Widgets program does to put a window of the same
// size on screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("minimal");
  window.setFixedSize(242, 67);
  window.show();
  return app.exec();
}
