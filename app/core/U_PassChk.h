// The login: the user password (headM.PM5, four digits), the view-only password (PM4,
// five digits) and the maker's master code, typed once per run into the dialog TPW.
#pragma once

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

// The code that always logs in with full rights.
inline constexpr const char* kMasterCode = "7095";

class TPassChk : public ui::TForm {
 public:
  explicit TPassChk(db::TComponent* Owner);
  ~TPassChk() override;

  // headM of the program folder.
  kolvex::comp::TKOLVEXTable* Table1;

  // Reads the passwords and the corporation name; at the first call of a run asks for
  // the password. False when the entry matches no password (the program then ends);
  // later calls answer true.
  bool StartInt();

  std::string ClassName() const override { return "TPassChk"; }

 private:
  bool FAsked = false;
};

// The form, created at program start (never shown).
extern TPassChk* PassChk;

}  // namespace app
