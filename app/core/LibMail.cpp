// Both addresses go to the desktop's opener, which hands them to the default program.
#include "app/core/LibMail.h"

#include "platform/shell/shell_programs.h"

namespace app {

TLibMail::TLibMail(db::TComponent* AOwner) : db::TComponent(AOwner) {}

void TLibMail::SendMail() { FResult = shell::OpenDocument("mailto:" + FMailAddress); }

void TLibMail::GoHomePage() { FResult = shell::OpenDocument(FHomePageAddress); }

}  // namespace app
