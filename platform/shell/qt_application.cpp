// A core application made on demand when the caller has none.
#include "platform/shell/qt_application.h"

#include <QCoreApplication>
#include <mutex>

namespace shell {

void EnsureApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "Morvix1";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives for the rest of the run
  });
}

}  // namespace shell
