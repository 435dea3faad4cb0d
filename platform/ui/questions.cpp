// Questions before a change of data: the answer that keeps the data is the default.
#include "platform/ui/questions.h"

#include <stdexcept>

namespace ui {

TModalResult AskBeforeChange(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  if (!buttons.Contains(mbYes) || !(buttons.Contains(mbNo) || buttons.Contains(mbCancel)))
    throw std::logic_error("a question before a change needs Yes and No or Cancel");
  return MessageDlg(msg, type, buttons, buttons.Contains(mbNo) ? mbNo : mbCancel);
}

bool ConfirmChange(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  return AskBeforeChange(msg, type, buttons) == mrYes;
}

}  // namespace ui
