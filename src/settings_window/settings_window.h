#pragma once
// The settings window: one paged window that edits every setting and saves
// each change at once. Every page reads the settings afresh at each refresh
// (every 300 ms and after each change) and updates its controls in place, so a
// user's hover, focus, open dropdown and half-typed text survive; values set
// from code never fire the change handlers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QWidget>

#include "ai/spawn.h"
#include "settings_window/host.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;

namespace qv::settings_window {

namespace detail {
class Page;
}

// The state of the token test.
struct TokenCheck {
  struct Idle {};
  struct Checking {};
  struct Ok {};
  struct Failed {
    std::string message;
  };
  std::variant<Idle, Checking, Ok, Failed> state;
};

// The last test of one model.
struct ProbeState {
  struct Running {};
  struct Failed {
    std::string message;
  };
  std::variant<Running, ai::Probe, Failed> state;
};

// A hotkey page message: for one row (an action code) or for the page (none).
struct HotkeyError {
  std::string message;
  std::optional<HotkeyAction> target;
};

struct Periods {
  std::chrono::milliseconds refresh{300};    // between two refreshes
  std::chrono::milliseconds hand_over{800};  // from the last token edit to the hand-over
};

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(Host& host, Periods periods = {}, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  Host& host() const { return host_; }

  // Brings every page up to date with the settings; runs every 300 ms and after each change.
  void refresh();
  // Applies `change` to the settings and saves them. A failed save puts the
  // settings back as they were, shows why on the current page's error line and
  // brings the controls back to the saved values; false then.
  bool commit(const std::function<void(settings::Settings&)>& change);
  // Shows the page with this title.
  void show_page(const QString& title);
  QStringList page_titles() const;

  // Hotkey capture.
  std::optional<HotkeyAction> capture() const { return capture_; }
  const std::optional<HotkeyError>& hotkey_error() const { return hotkey_error_; }
  void start_capture(HotkeyAction action);
  void restore_hotkeys();

  // Token page.
  QLineEdit* token_input() const { return token_input_; }
  const TokenCheck& token_check() const { return token_check_; }
  void check_token();

  // AI page.
  QLineEdit* search_input() const { return search_input_; }
  QPlainTextEdit* prompt_input() const { return prompt_input_; }
  const std::map<std::string, ProbeState>& probes() const { return probes_; }
  void probe(const std::string& reference);
  void reset_prompt();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_frame();
  void apply_theme();
  void on_token_edited();
  void on_prompt_changed();
  // The capture's handling of one key press (only while capturing).
  void capture_key(QKeyEvent& key);
  void end_capture();

  Host& host_;
  Periods periods_;
  bool dark_ = false;
  bool themed_ = false;
  QListWidget* sidebar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::vector<detail::Page*> pages_;
  QTimer* refresh_timer_ = nullptr;

  std::optional<HotkeyAction> capture_;
  std::optional<HotkeyError> hotkey_error_;
  QLineEdit* token_input_ = nullptr;
  TokenCheck token_check_;
  std::uint64_t token_edits_ = 0;
  QLineEdit* search_input_ = nullptr;
  QPlainTextEdit* prompt_input_ = nullptr;
  std::map<std::string, ProbeState> probes_;
};

// Closes the card, masks and toolbar, then activates the open settings window
// or opens a new one (760 × 560, centred, at least 640 × 440) with `periods`.
void open(Host& host, Periods periods = {});

}  // namespace qv::settings_window
