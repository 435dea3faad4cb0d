// The login dialog "ユーザーパスワード入力": one password box preset to the default user
// password and an OK button. The login routine (TPassChk) shows it and reads the entry.
#pragma once

#include "platform/ui/form.h"

namespace ui {
class TLabel;
class TEdit;
class TButton;
}  // namespace ui

namespace app {

// The user password a new program folder has (headM.PM5 0 stands for it).
inline constexpr int kDefaultUserPassword = 5807;

class TPW : public ui::TForm {
 public:
  explicit TPW(db::TComponent* Owner);
  ~TPW() override;

  // ---- what to type
  ui::TLabel* Label1;
  ui::TLabel* Label2;
  // ---- the entry and OK
  ui::TEdit* Edit1;
  ui::TButton* Button1;

  void FormActivate();

  std::string ClassName() const override { return "TPW"; }
};

// The dialog, created at program start.
extern TPW* PW;

}  // namespace app
