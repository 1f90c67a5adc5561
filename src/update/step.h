#pragma once
// The step rule: which one next step the update button offers for a snapshot.
// The update window, the About page and run_step share it.

#include <optional>
#include <string>

#include "update/update.h"

namespace qv::update {

enum class Step { Check = 0, Download = 1, OpenLink = 2, Apply = 3, Cancel = 4 };

struct StepButton {
  Step step = Step::Check;
  std::string label;
  // Download, open link and apply are emphasised; check and cancel are outlined.
  bool primary() const { return step == Step::Download || step == Step::OpenLink || step == Step::Apply; }
};

// None while Checking (a busy button is shown instead) and while
// Installing.
std::optional<StepButton> step_for(const Snapshot& s);

}  // namespace qv::update
