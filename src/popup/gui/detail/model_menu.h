#pragma once
// The card's model menu: a backdrop over the card and a panel listing the
// model sections, with the run's model checked. A row reruns the explanation
// with its model; the footer's "设置" link opens the settings.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "popup/gui/detail/palette.h"
#include "popup/gui/menu_section.h"

class QScrollArea;

namespace qv::popup::gui {

class ModelMenu : public QWidget {
 public:
  struct Actions {
    std::function<void()> dismiss;                      // a click on the backdrop
    std::function<void(const std::string& id)> choose;  // a model row
    std::function<void()> open_settings;                // the footer's link
    std::function<void(int y)> scrolled;                // the list's scroll position
  };

  ModelMenu(QWidget* parent, Actions actions);

  // The panel's height for `sections`, at most its maximum.
  static double height(const std::vector<MenuSection>& sections);

  // Lays the menu over `card` (the card's rectangle) and raises it. The rows
  // are built once per opening, with `current` checked and the list scrolled
  // to `scroll_y`.
  void show_over(const QRect& card, const std::vector<MenuSection>& sections, const std::string& current,
                 int scroll_y);
  // Drops the rows: the next opening builds them again.
  void forget_rows() { built_ = false; }
  void set_palette(const Palette& palette);

  QWidget* panel() const { return panel_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* list(const std::vector<MenuSection>& sections, const std::string& current);
  QWidget* row(const MenuItem& item, const std::string& current, QWidget* list);
  QWidget* footer(QWidget* list);

  Actions actions_;
  const Palette* palette_ = nullptr;
  QWidget* panel_;
  QScrollArea* scroll_;
  bool built_ = false;
};

}  // namespace qv::popup::gui
