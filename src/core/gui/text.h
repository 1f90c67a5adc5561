#pragma once
// The engine's strings are UTF-8; this is their way into Qt.

#include <QString>

#include <string_view>

namespace qv::ui {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace qv::ui
