// The login routine.
#include "app/core/U_PassChk.h"

#include <stdexcept>
#include <string>

#include "app/core/U_DM.h"
#include "app/core/U_PW.h"
#include "engine/components/table.h"
#include "platform/rtl/format.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"

namespace app {

// Reads the stored passwords from headM and decides whether the run may go on and with which
// rights. StartInt rereads the table at each call, so Houjinmei follows changes, but it shows the
// dialog PW only once per instance. PW must exist before that first showing. Besides the return
// value, the outcome is left in ReadOnlySession and EnteredPassword.
TPassChk* PassChk = nullptr;

namespace {
const char* const kWrongPassword = "ユーザーパスワードが違いますので、終了します。";
}

TPassChk::TPassChk(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("PassChk");
  SetCaption("PassChk");
  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetTableName("headM");
}

TPassChk::~TPassChk() {
  if (PassChk == this) PassChk = nullptr;
}

bool TPassChk::StartInt() {
  Table1->Close();
  Table1->SetDatabaseName(ProgramDir + "/");
  Table1->Open();
  int user = 0, viewOnly = 0;
  // A field that cannot be read must not leave headM open: close it, then pass the exception on.
  try {
    user = Table1->FieldByName("PM5")->AsInteger();
    viewOnly = Table1->FieldByName("PM4")->AsInteger();
    Houjinmei = Table1->FieldByName("法人名")->AsString();
  } catch (...) {
    Table1->Close();
    throw;
  }
  Table1->Close();

  if (FAsked) return true;
  FAsked = true;
  ReadOnlySession = 0;
  if (PW == nullptr) throw std::logic_error("the login dialog does not exist");
  // Closing the dialog instead of pressing OK ends the program like a wrong entry, but
  // without the message: the user chose not to log in.
  if (PW->ShowModal() != ui::mrOk) return false;
  EnteredPassword = PW->Edit1->Text();

  if (user == 0) user = kDefaultUserPassword;
  // The entry is compared as text, so leading zeros count: a stored 123 becomes "0123" and the
  // entry "123" does not match. A view-only 0 becomes "00000".
  const std::string userText = rtl::Format("%.4d", {user});
  const std::string viewOnlyText = rtl::Format("%.5d", {viewOnly});
  if (EnteredPassword == userText || EnteredPassword == kMasterCode) return true;
  if (EnteredPassword == viewOnlyText) {
    ReadOnlySession = 1;
    return true;
  }
  ui::ShowMessage(kWrongPassword);
  return false;
}

}  // namespace app
