// The one way to ask before a change that deletes, replaces or renumbers data. Return
// presses the answer that keeps the data (No, or Cancel where the box has no No), so a
// hurried Return loses nothing: only a deliberate Yes goes on.
#pragma once

#include <string>

#include "platform/ui/dialogs.h"

namespace ui {

// Shows Msg with Buttons, Return pressing No (else Cancel); returns the button pressed.
// Buttons must hold Yes and No or Cancel (std::logic_error otherwise).
TModalResult AskBeforeChange(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons = mbYesNo);
// True only when the user pressed Yes.
bool ConfirmChange(const std::string& msg, TMsgDlgType type = mtWarning, TMsgDlgButtons buttons = mbYesNo);

}  // namespace ui
