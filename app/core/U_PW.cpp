// The login dialog.
#include "app/core/U_PW.h"

#include <string>

#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Builds the modal box that asks for a password and hands the entry back through Edit1 and the
// modal result. The constructor lays out the controls, and OK closes with mrOk without checking
// the entry. The caller reads Edit1 after ShowModal and does the comparing.
TPW* PW = nullptr;

TPW::TPW(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("PW");
  SetCaption("ユーザーパスワード入力");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 420, 210);

  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetCaption("４桁のパスワード（数値）を入れてください。");
  Label1->SetBounds(24, 20, 360, 20);

  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(24, 48, 120, 26);
  // Five characters, since the view-only password is compared as five digits; the user password
  // needs four.
  Edit1->SetMaxLength(5);
  Edit1->SetPasswordChar(U'*');
  Edit1->SetImeMode(ui::imClose);
  Edit1->SetTabStop(true);
  Edit1->SetText(std::to_string(kDefaultUserPassword));

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("OK");
  Button1->SetBounds(160, 48, 90, 26);
  Button1->SetDefault(true);
  Button1->SetModalResult(ui::mrOk);
  Button1->SetTabStop(true);

  Label2 = new ui::TLabel(this);
  Label2->SetName("Label2");
  Label2->SetParent(this);
  Label2->SetCaption(
      "ユーザーパスワーの既定値はそのままOKボタンを押す。\r\n"
      "変更は、”初期設定メニュ”　⇒　”会計期首”で出来ます。");
  Label2->SetBounds(24, 96, 380, 60);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
}

TPW::~TPW() {
  // Clears the global only while it still points here, so destroying an older dialog leaves a
  // newer one reachable.
  if (PW == this) PW = nullptr;
}

void TPW::FormActivate() {
  if (Edit1->CanFocus()) Edit1->SetFocus();
}

}  // namespace app
