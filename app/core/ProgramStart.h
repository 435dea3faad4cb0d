// The program's start: the application title, the windows and data modules that live for
// the whole run, made in their fixed order, and the message loop. The forms of the later
// libraries among them are made through the form registry; one not registered yet is
// left out. The program's main and the tests of the start-up call the same routine.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace app {

// The names of the windows made at start after the main form and the data module, in
// their order.
extern const char* const kStartForms[19];

// Runs the program with ProgramFolder (the current directory at start, without a
// trailing "/") as its program folder until the main form closes, then frees what the
// start made.
void RunProgram(const std::string& ProgramFolder);

// The window of that name made at start (a period dialog, say); null when none was made.
ui::TForm* StartForm(const std::string& Name);
// Puts a window under a name of the start's windows (null removes it): for tests that
// run a menu command without the whole start.
void SetStartForm(const std::string& Name, ui::TForm* Form);

}  // namespace app
