#include "support/gui/editor.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/paths.h"
#include "support/wait.h"

namespace qv::test {

Editor::Editor(Kit kit, const QString& text) {
  // The system's python, which has the GTK bindings, whatever else PATH offers.
  if (kit == Kit::Gtk) {
    // No accessibility bus: its daemons would outlive the editor.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QString::fromStdString(source_path("tests/support/editors/gtk_editor.py")), text});
  } else {
    process_.start(QStringLiteral("wish8.6"),
                   {QString::fromStdString(source_path("tests/support/editors/tk_editor.tcl")), text});
  }
  // The editor prints its window id once it is shown.
  QByteArray out;
  while (!out.contains('\n') && process_.waitForReadyRead(15000)) out += process_.readAllStandardOutput();
  const QByteArray id = out.trimmed();
  if (id.isEmpty()) return;
  // Tk takes the focus itself (it ignores a focus set from outside); GTK is
  // given it, as a window manager would, once its window can take it.
  const std::string focus = "xdotool windowfocus --sync " + id.toStdString() + " >/dev/null 2>&1";
  ready_ =
      kit == Kit::Tk || wait_until([&] { return std::system(focus.c_str()) == 0; }, std::chrono::seconds(10));
}

Editor::~Editor() {
  process_.kill();
  process_.waitForFinished(5000);
}

}  // namespace qv::test
