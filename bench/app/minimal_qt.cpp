// The yardstick for the start-up benchmark: a Qt Widgets program that does
// nothing but start its event loop and say so.
#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QTimer::singleShot(0, [] {
    std::puts("started");
    std::fflush(stdout);
  });
  return app.exec();
}
