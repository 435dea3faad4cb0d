// The code change of an account code or of fund-statement serial numbers.
#include "app/core/U_kamoku_codeCNV.h"

#include <stdexcept>

#include "app/core/KamokuCodeMove.h"
#include "app/core/Mylib.h"
#include "app/core/LibMail.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

// Moves an account code and up to two serial numbers from old to new values, typed as before/after
// pairs in a modal dialog. The click handler asks for confirmation, then runs the complete pairs
// in one transaction on FDatabaseName, so a failing pair undoes the others. Once that is
// committed, and if the chart is that of "AAA", a second transaction carries the account code into
// "WWW". Another database has to be set through SetStringSetting before the click.
std::string CodeChangeManualAddress() { return SiteAddress("manual/kamoku_codeCNV.pdf"); }

Tkamoku_codeCNV::Tkamoku_codeCNV(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_codeCNV");
  SetCaption("科目のコード変更");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 300);

  auto label = [this](const std::string& Caption, int X, int Y, int W) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(X, Y, W, 20);
    return l;
  };
  auto edit = [this](const char* Name, int X, int Y) {
    auto* e = new ui::TEdit(this);
    e->SetName(Name);
    e->SetParent(this);
    e->SetMaxLength(5);
    e->SetBounds(X, Y, 90, 24);
    return e;
  };
  Label1 = label("変更前", 190, 12, 90);
  Label2 = label("変更後", 330, 12, 90);
  const char* rows[] = {"勘定科目のコード", "収入の資金科目の連番", "支出の資金科目の連番"};
  // Both arrays follow the row loop: row r takes elements 2r and 2r+1. For r = 1, y is 76, and
  // Edit3 lands at x 190 and Edit4 at x 330.
  ui::TEdit** edits[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
  const char* names[] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6"};
  for (int r = 0; r < 3; ++r) {
    const int y = 40 + r * 36;
    label(rows[r], 12, y + 2, 170);
    *edits[2 * r] = edit(names[2 * r], 190, y);
    label("⇒", 296, y + 2, 24);
    *edits[2 * r + 1] = edit(names[2 * r + 1], 330, y);
  }
  Label4 = label("項目移動はTabキー", 12, 150, 200);
  Label5 = label("ここをダブルクリックして、必ず説明書を読んでください。", 12, 176, 480);
  // The font is changed in a local copy, so the red shows only once SetFont hands it back.
  ui::TFont red = Label5->Font();
  red.Color = ui::clRed;
  Label5->SetFont(red);

  Button1 = new ui::TButton(this);
  Button1->SetParent(this);
  Button1->SetCaption("実　行");
  Button1->SetBounds(300, 220, 96, 32);
  Button2 = new ui::TButton(this);
  Button2->SetParent(this);
  Button2->SetCaption("閉じる");
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);
  Button2->SetBounds(404, 220, 96, 32);

  // Tab order runs across each pair before going down, then to the buttons, which is also the path
  // Enter takes.
  int order = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Edit1, Edit2, Edit3, Edit4, Edit5, Edit6,
                                                               Button1, Button2})
    c->SetTabOrder(order++);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Label5->OnDblClick = [this](db::TComponent*) { Label5DblClick(); };
  OnShow = [this](db::TComponent*) { SetActiveControl(Edit1); };
  // Enter moves on from box to box as Tab does, and on 実行 runs it.
  EnterMovesOnEscCloses(*this);
}

// An unknown name throws, so a caller's misspelt setting shows up at once instead of leaving the
// chart of "AAA" to be changed.
void Tkamoku_codeCNV::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "DatabaseName") FDatabaseName = Value;
  else throw std::logic_error("Tkamoku_codeCNV has no setting " + Name);
}

void Tkamoku_codeCNV::Button1Click() {
  if (!ui::ConfirmChange("この処理を実行しますか")) return;
  const std::string oldCode = Edit1->Text(), newCode = Edit2->Text();
  // The code moves only when both boxes are filled; the same flag decides below whether the work
  // folder is touched.
  const bool codes = !oldCode.empty() && !newCode.empty();
  try {
    RunInTransaction(FDatabaseName, [&] {
      if (codes) MoveAccountCodeInData(FDatabaseName, oldCode, newCode);
      // The serials are parsed inside the transaction, so an exception from the second pair also
      // takes back the account code and the first pair.
      for (auto [from, to] : {std::pair{Edit3, Edit4}, std::pair{Edit5, Edit6}})
        if (!from->Text().empty() && !to->Text().empty())
          MoveSerialNumber(FDatabaseName, rtl::StrToInt(from->Text()), rtl::StrToInt(to->Text()));
    });
  } catch (const std::exception&) {
    ui::MessageDlg(kCodeMoveFailed, ui::mtError, ui::mbOKOnly);
    return;
  }
  // The work folder follows only a committed change of the year's chart, so that its
  // descriptions and templates never carry a code no account has. A template chart has
  // nothing in the work folder.
  if (codes && FDatabaseName == "AAA") {
    try {
      // The chart is already committed here and stays changed if this fails, hence the separate
      // message and the return before the success message.
      RunInTransaction("WWW", [&] { MoveAccountCodeInWork(oldCode, newCode); });
    } catch (const std::exception&) {
      ui::MessageDlg(kWorkCodesFailed, ui::mtError, ui::mbOKOnly);
      return;
    }
  }
  ui::MessageDlg(kChartToolDone, ui::mtInformation, ui::mbOKOnly);
}

void Tkamoku_codeCNV::Label5DblClick() {
  DM->LibMail1->SetHomePageAddress(CodeChangeManualAddress());
  DM->LibMail1->GoHomePage();
}


}  // namespace app
