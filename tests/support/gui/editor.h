#pragma once
// A text editor of another toolkit in its own process, shown with its text
// selected and the keyboard focus: what the user leaves on screen before the
// translate hotkey. GTK 3 (through python3-gi) and Tk (wish).

#include <QProcess>
#include <QString>

namespace qv::test {

class Editor {
 public:
  enum class Kit { Gtk, Tk };

  Editor(Kit kit, const QString& text);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Shown and focused.
  bool ready() const { return ready_; }

 private:
  QProcess process_;
  bool ready_ = false;
};

}  // namespace qv::test
