// The tests of this executable mix forms with shell services (downloads, the desktop
// opener). A shell service makes a bare core application when none exists, after which
// no form could be shown; so the widgets application is made before the first test, as
// the program makes it first thing at start.
#include <gtest/gtest.h>

#include "platform/ui/application.h"

namespace {

class WidgetsApplicationFirst : public ::testing::Environment {
 public:
  void SetUp() override { ui::TApplication::Instance(); }
};

[[maybe_unused]] const ::testing::Environment* const kWidgetsApplicationFirst =
    ::testing::AddGlobalTestEnvironment(new WidgetsApplicationFirst);

}  // namespace
