#pragma once
// The AI page's model group: the current-model card and the model list with
// its search and per-model tests.

#include <string>
#include <vector>

#include <QWidget>

#include "ai/config/models.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window::detail {

// A part of a page that follows the settings and the window's state in place.
class Part : public QWidget {
 public:
  virtual void sync() = 0;
};

Part* current_model(SettingsWindow& window);
Part* model_list(SettingsWindow& window);

// The reference the page shows as chosen: the saved one when some section
// lists it, else "follow".
std::string selected_choice(const std::vector<ai::config::ModelSection>& sections, const std::string& saved);

// The text of a test result: "可用 · 1.3 秒", with " · 回复「…」" (40 characters
// of the reply at most) when `detailed`; a failure's message; empty while running.
QString probe_text(const ProbeState& state, bool detailed);

}  // namespace qv::settings_window::detail
