// The peer for start-up time: the least a Qt Widgets program does to put a window of the same
// size on screen. With the argument "cjk" it also draws Chinese text, which costs the font
// fallback that the recorder's window pays too.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool cjk = argc > 1 && std::strcmp(argv[1], "cjk") == 0;
  QWidget window;
  window.setWindowTitle(cjk ? QString::fromUtf8("翎音录音工具") : QString("minimal"));
  window.setFixedSize(242, 67);
  if (cjk) new QLabel(QString::fromUtf8("=翎音多媒体工作室="), &window);  // owned by the window
  window.show();
  return app.exec();
}
