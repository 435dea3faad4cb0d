// Our texts are UTF-8 in std::string; Qt's processes and requests take QString.
#pragma once

#include <QString>
#include <string>

namespace shell {

inline QString Q(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace shell
