// Our texts are UTF-8 in std::string; Qt's widgets take QString.
#pragma once

#include <QString>
#include <string>

namespace ui {

inline QString Q(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace ui
