// The renumbering of a range of account codes.
#include "app/core/U_kamoku_Renumber.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/KamokuCodeMove.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The codes of the chart that are the decimal text of a number from A to B, in the order
// of their numbers; and the number of accounts.
std::pair<std::vector<std::string>, int> CodesInRange(const std::string& Database, int A, int B) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText("select code from kamoku");
  q.Open();
  std::vector<std::pair<int, std::string>> found;
  int count = 0;
  // Every row of the chart counts, whether or not its code is picked, so the second result is the
  // size of the whole chart and not of the range.
  for (; !q.Eof(); q.Next(), ++count) {
    const std::string code = q.Fields().List()[0]->AsString();
    int32_t x = 0;
    // Only the plain decimal spelling of a number passes: "100" is taken, while "0100" also reads
    // as 100 but differs from its text and is left out, as is a code with letters. Both ends of
    // the range are included, and a range with A above B picks nothing.
    if (rtl::TryStrToInt(code, x) && std::to_string(x) == code && x >= A && x <= B)
      found.emplace_back(x, code);
  }
  q.Close();
  // Pairs sort by number first, so "900" comes before "1000"; sorted as text they would swap, and
  // the new codes would be dealt out in the wrong order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> codes;
  for (auto& f : found) codes.push_back(f.second);
  return {codes, count};
}

// Pads to five digits: 1 gives "00001" and 12 gives "00012". Up to 9999 the leading zero keeps the
// result different from any code CodesInRange picks and from the unpadded new codes.
std::string TemporaryCode(int I) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.5d", I);
  return buffer;
}

}  // namespace

Tkamoku_Renumber::Tkamoku_Renumber(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_Renumber");
  SetCaption("総勘定科目ｺｰﾄﾞﾘﾅﾝﾊﾞﾘﾝｸﾞ");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 460, 280);

  const char* captions[] = {"開始番号", "終了番号", "新しい開始番号", "Step"};
  const char* names[] = {"Edit1", "Edit2", "Edit3", "Edit4"};
  // Pointers to the members let the loop store each box it builds; the three arrays must keep the
  // same order.
  ui::TEdit** edits[] = {&Edit1, &Edit2, &Edit3, &Edit4};
  for (int i = 0; i < 4; ++i) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(captions[i]);
    l->SetBounds(16, 18 + i * 34, 140, 20);
    auto* e = new ui::TEdit(this);
    e->SetName(names[i]);
    e->SetParent(this);
    e->SetMaxLength(5);
    e->SetBounds(170, 16 + i * 34, 90, 24);
    e->SetTabOrder(i);
    *edits[i] = e;
  }
  Edit4->SetText("10");
  Label5 = new ui::TLabel(this);
  Label5->SetParent(this);
  Label5->SetCaption("この処理を実行すると、科目ｺｰﾄﾞは１０番刻みでﾘﾅﾝﾊﾞﾘﾝｸﾞされます。");
  Label5->SetBounds(16, 160, 430, 20);

  Button1 = new ui::TButton(this);
  Button1->SetParent(this);
  Button1->SetCaption("実　　行");
  Button1->SetBounds(240, 200, 96, 32);
  Button1->SetTabOrder(4);
  Button2 = new ui::TButton(this);
  Button2->SetParent(this);
  Button2->SetCaption("閉じる");
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);
  Button2->SetBounds(344, 200, 96, 32);
  Button2->SetTabOrder(5);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  OnShow = [this](db::TComponent*) { SetActiveControl(Edit1); };
  // Enter moves on from box to box as Tab does, and on 実行 runs it.
  EnterMovesOnEscCloses(*this);
}

// DatabaseName is the sole setting and has to be given before the run, since both the reading of
// the chart and the moves use it. Any other name throws.
void Tkamoku_Renumber::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "DatabaseName") FDatabaseName = Value;
  else throw std::logic_error("Tkamoku_Renumber has no setting " + Name);
}

void Tkamoku_Renumber::Button1Click() {
  if (!ui::ConfirmChange("実行してもよいですか。", ui::mtWarning, ui::mbYesNoCancel)) return;
  // Text that is not a number, or an empty box, reads as 0.
  const int a = rtl::StrToIntDef(Edit1->Text(), 0), b = rtl::StrToIntDef(Edit2->Text(), 0);
  const int c = rtl::StrToIntDef(Edit3->Text(), 0), e = rtl::StrToIntDef(Edit4->Text(), 0);
  const auto [codes, f] = CodesInRange(FDatabaseName, a, b);
  // An empty new start is refused here even for an empty chart, since 0 is not above 0.
  if (!(c > f)) {
    ui::MessageDlg("開始番号は最低でも" + std::to_string(f) + "以上が必要です。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // With start 9000, step 10 and 120 accounts the sum is 10200, five digits against the four
  // typed, so the run is refused; start 1000 gives 2200 and passes.
  if (Edit3->Text().size() != std::to_string(c + e * f).size()) {
    ui::MessageDlg("桁数が不足しています。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // Every account first takes a temporary code, so that no new code meets an old one
  // still waiting to move.
  std::vector<std::pair<std::string, std::string>> moves;
  for (size_t i = 0; i < codes.size(); ++i) moves.emplace_back(codes[i], TemporaryCode(int(i) + 1));
  // These moves must follow all of the first ones. With 100 and 110 going to 110 and 120, the list
  // is 100 to 00001, 110 to 00002, 00001 to 110, 00002 to 120.
  for (size_t j = 0; j < codes.size(); ++j)
    moves.emplace_back(TemporaryCode(int(j) + 1), std::to_string(c + e * int(j)));
  try {
    RunInTransaction(FDatabaseName, [&] {
      for (const auto& [from, to] : moves) MoveAccountCodeInData(FDatabaseName, from, to);
    });
  } catch (const std::exception&) {
    ui::MessageDlg(kCodeMoveFailed, ui::mtError, ui::mbOKOnly);
    return;
  }
  // The work tables follow only when the chart renumbered is that of "AAA"; for another database
  // the run ends with the data.
  if (FDatabaseName == "AAA") {
    try {
      // This is a second transaction, begun after the data's has finished, so a failure here does
      // not take back the codes already moved there and gets its own message.
      RunInTransaction("WWW", [&] {
        for (const auto& [from, to] : moves) MoveAccountCodeInWork(from, to);
      });
    } catch (const std::exception&) {
      ui::MessageDlg(kWorkCodesFailed, ui::mtError, ui::mbOKOnly);
      return;
    }
  }
  ui::MessageDlg(kChartToolDone, ui::mtInformation, ui::mbOKOnly);
}


}  // namespace app
