#pragma once
// The sources below an explanation: a heading with their count and one row per
// cited source (number, kind, title, domain). A click on a row opens the
// source. The rows are rebuilt only when what they show changes.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "popup/gui/detail/palette.h"
#include "popup/popup.h"

namespace qv::popup::gui {

class SourceList : public QWidget {
 public:
  // The rows' hover background reaches this far past the text on both sides.
  static constexpr int kRowOutset = 6;

  SourceList(std::function<void(const std::string& id)> open, QWidget* parent);

  // Shows the sources `card` cites, in the order of its cited ids.
  void show_sources(const Popup& card, const Palette& palette);
  // Forgets what is shown: the next show_sources builds the rows again.
  void forget_rows() { shown_.clear(); }

 private:
  QWidget* row(std::size_t position, const Citation& citation, const Popup& card, const Palette& palette);

  std::function<void(const std::string& id)> open_;
  std::vector<std::string> shown_;
};

}  // namespace qv::popup::gui
