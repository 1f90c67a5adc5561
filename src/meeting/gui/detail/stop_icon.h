#pragma once
// The icon of the bar's stop button: a white rounded square.

#include <QIcon>
#include <QSize>

namespace qv::meeting::detail {

QIcon stop_icon();
// The size to show it at: the square and the gap to the button's text.
QSize stop_icon_size();

}  // namespace qv::meeting::detail
