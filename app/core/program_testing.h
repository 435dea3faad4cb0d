// The whole program run by a test: the start routine in a program folder and, once the
// start-up is over and the message loop runs, a step of the test on the main window,
// which then closes. Shared by the start-up tests and the end-to-end test.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <exception>
#include <functional>
#include <string>

#include "app/core/ProgramStart.h"
#include "app/core/U_main.h"
#include "platform/ui/application.h"
#include "platform/ui/db_grid.h"

namespace app::testing {

// True when that point was reached (the start-up did not end the program itself). An
// exception out of WhileOpen fails the test; the window closes all the same.
inline bool RunProgramWhileOpen(const std::string& Folder, const std::function<void(Tmain&)>& WhileOpen) {
  bool reached = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Events a long run of the start-up serves (a conversion's gauge) are not the loop.
    if (ui::Application->InLongWork()) {
      timer.start(0);
      return;
    }
    reached = true;
    auto* main = dynamic_cast<Tmain*>(ui::Application->MainForm());
    if (main == nullptr) {
      ADD_FAILURE() << "no main window";
      return;
    }
    try {
      if (WhileOpen) WhileOpen(*main);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    main->Close();
  });
  timer.start(0);
  RunProgram(Folder);
  return reached;
}

}  // namespace app::testing
