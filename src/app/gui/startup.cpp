#include "app/gui/startup.h"

#include <QApplication>

namespace qv::app::gui {

int run(int argc, char** argv, bool) {
  QApplication app(argc, argv);
  return app.exec();
}

}  // namespace qv::app::gui
