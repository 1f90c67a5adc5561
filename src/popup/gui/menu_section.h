#pragma once
// What the card's model menu lists: sections of models, each with a title.

#include <string>
#include <vector>

#include <QString>

namespace qv::popup::gui {

struct MenuItem {
  std::string id;  // the model reference
  QString label;
  bool tools = false;
};

// One section of the model menu: a title and its models.
struct MenuSection {
  QString title;
  std::vector<MenuItem> items;
};

}  // namespace qv::popup::gui
