// The department change of a voucher-number range.
#include "app/journal/U_denpyo_Bhenkou.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

// Item 0 of both lists. CheckChoice lets it pass without a lookup, and Button7Click takes an index
// below 1 as no choice made.
const char* const kChoose = "クリックして選択";

// Numbering per department: year header PM1 not 0. The header has one row; the voucher
// tools may hold it open in edit mode.
bool NumberedPerBumon() {
  // The header is opened and closed here only if it was closed on entry, so a dataset already open
  // keeps its state and any edit pending in it.
  TKOLVEXTable& head = *DM->MHead;
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const bool perBumon = head.FieldByName("PM1")->AsInteger() != 0;
  if (!wasOpen) head.Close();
  return perBumon;
}

}  // namespace

Tdenpyo_Bhenkou::Tdenpyo_Bhenkou(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("denpyo_Bhenkou");
  SetCaption("伝票の部門変更");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 620, 440);

  MakeLabel(this, "伝票の部門一括変更", 24, 16, 300);
  MakeLabel(this, "必ずバックアップを取ってから行ってください。", 24, 40, 560);

  Panel2 = Make<ui::TPanel>(this, "Panel2", 16, 68, 588, 88);
  MakeLabel(this, "変更前部門", 8, 10, 120, Panel2);
  ComboBox1 = Make<ui::TComboBox>(this, "ComboBox1", 130, 6, 240, 24, Panel2);
  ComboBox1->SetStyle(ui::csDropDownList);
  MakeLabel(this, "範囲指定した伝票のうち、変更前部門に該当する伝票のみを変更後部門へ移動します。", 8, 48, 570,
            Panel2);

  MakeLabel(this, "伝票の範囲", 24, 176, 120);
  Edit1 = Make<ui::TEdit>(this, "Edit1", 146, 172, 90, 24);
  MakeLabel(this, "～", 244, 176, 20);
  Edit2 = Make<ui::TEdit>(this, "Edit2", 270, 172, 90, 24);
  MakeLabel(this, "変更後部門", 24, 216, 120);
  ComboBox2 = Make<ui::TComboBox>(this, "ComboBox2", 146, 212, 240, 24);
  ComboBox2->SetStyle(ui::csDropDownList);
  Button7 = Make<ui::TButton>(this, "Button7", 24, 260, 180, 36);
  Button7->SetCaption("部門変更の実行");
  MakeLabel(this, "部門変更の実行後、この画面を閉じますと、全部門の伝票が日付順に並び変わりますので、", 24, 316, 580);
  MakeLabel(this, "伝票番号が変更されます。", 24, 340, 580);

  ComboBox1->SetTabOrder(0);
  Edit1->SetTabOrder(1);
  Edit2->SetTabOrder(2);
  ComboBox2->SetTabOrder(3);
  Button7->SetTabOrder(4);

  Adenpyou1TB = tools::NewTable(this, "Adenpyou1TB", "AAA", "denpyou1");
  Adenpyou1TB->SetIndexName("hizuke");
  BumonTB = tools::NewTable(this, "BumonTB", "AAA", "BUMON");

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  ComboBox1->OnCloseUp = [this](db::TComponent*) { ComboBox1CloseUp(); };
  ComboBox2->OnCloseUp = [this](db::TComponent*) { ComboBox2CloseUp(); };
  Edit1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit1KeyPress(Key); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
}

Tdenpyo_Bhenkou::~Tdenpyo_Bhenkou() {
  Destroying();
  tools::CloseDataSets(*this);
}

// Serves a result by name to code that knows the window only as a form with results. Gflg is the
// one name known here, and any other throws instead of returning a misleading 0.
int Tdenpyo_Bhenkou::IntResult(const std::string& Name) const {
  if (Name == "Gflg") return Gflg;
  throw std::logic_error("Tdenpyo_Bhenkou has no result " + Name);
}

// ---- events ---------------------------------------------------------------------------------

void Tdenpyo_Bhenkou::FormShow() {
  // Cleared at each showing, so a window shown again does not report the change run in an earlier
  // showing.
  Gflg = 0;
  // Item k stands for the department code k - 1: BUMON holds consecutive codes from 0.
  for (ui::TComboBox* list : {ComboBox1, ComboBox2}) {
    list->Items().Clear();
    list->Items().Add(kChoose);
  }
  BumonTB->Open();
  for (BumonTB->First(); !BumonTB->Eof(); BumonTB->Next())
    for (ui::TComboBox* list : {ComboBox1, ComboBox2})
      list->Items().Add(BumonTB->FieldByName("Bumonmei")->AsString());
  BumonTB->Close();
  ComboBox1->SetItemIndex(0);
  ComboBox2->SetItemIndex(0);
}

void Tdenpyo_Bhenkou::FormActivate() {
  // With numbering per department the range alone selects the lines, so the source list is hidden
  // and Button7Click leaves its index out of account.
  Panel2->SetVisible(!NumberedPerBumon());
  SetCaption("データパス名【" + DataDir + "】");
}

void Tdenpyo_Bhenkou::ComboBox1CloseUp() { CheckChoice(*ComboBox1); }
void Tdenpyo_Bhenkou::ComboBox2CloseUp() { CheckChoice(*ComboBox2); }

// Looks the chosen item up in BUMON by its code, so item 5 is sought as code 4. A row whose F1 is
// not 1 puts the list back to item 0, which Button7Click then refuses as incomplete. A code that
// is not found is left chosen.
void Tdenpyo_Bhenkou::CheckChoice(ui::TComboBox& List) {
  if (List.ItemIndex() < 1) return;
  BumonTB->Open();
  const bool summary = BumonTB->FindKey({db::Variant(int32_t(List.ItemIndex() - 1))}) &&
                       BumonTB->FieldByName("F1")->AsInteger() != 1;
  BumonTB->Close();
  if (!summary) return;
  ui::ShowMessage("ここは小計ですので、選択できません。");
  List.SetItemIndex(0);
}

void Tdenpyo_Bhenkou::Edit1KeyPress(char32_t& Key) {
  // Return moves on to the range end. Zeroing Key consumes the keystroke, so the edit does not
  // process it as well.
  if (Key != U'\r') return;
  Key = 0;
  Edit2->SetFocus();
}

// Confirms, checks the input and only then builds the filter. Every refusal returns before the
// journal is touched and leaves Gflg as it was.
void Tdenpyo_Bhenkou::Button7Click() {
  if (!ui::ConfirmChange("伝票の部門を変更します。", ui::mtInformation)) return;
  const bool perBumon = NumberedPerBumon();
  const std::string first = rtl::Trim(Edit1->Text()), last = rtl::Trim(Edit2->Text());
  const int source = ComboBox1->ItemIndex(), target = ComboBox2->ItemIndex();
  // A missing source counts only with one number sequence, because per department its list is
  // hidden and the user could not fill it in.
  if (first.empty() || last.empty() || target < 1 || (!perBumon && source < 1)) {
    ui::ShowMessage("設定項目が不備ですので、中断します。");
    return;
  }
  // The filter is built from the range: only numbers may stand there, or a text such as
  // "1 or FlgT>0" would select every line.
  int32_t from = 0, to = 0;
  if (!rtl::TryStrToInt(first, from) || !rtl::TryStrToInt(last, to)) {
    ui::ShowMessage("伝票の範囲が数値ではありませんので、中断します。");
    return;
  }
  // Both ends belong to the range. With 1 and 10 typed, source item 2 and target item 3, the
  // filter is "SNo>=1 and SNo<=10 and FlgT=1" and MoveLines gets Target 2.
  std::string filter = "SNo>=" + std::to_string(from) + " and SNo<=" + std::to_string(to);
  if (!perBumon) filter += " and FlgT=" + std::to_string(source - 1);
  MoveLines(filter, target - 1);
  // Reached only when MoveLines returns, so a run that throws does not set it.
  Gflg = 1;
}

// Works in two passes: the first collects the keys of the filtered lines, the second finds each
// line by key and changes it inside the transaction. Either all the changes are committed or the
// exception reaches the caller after a rollback.
void Tdenpyo_Bhenkou::MoveLines(const std::string& Filter, int Target) {
  TKOLVEXTable& t = *Adenpyou1TB;
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  // The lines matched at the start, by key: a changed line may leave the filtered view.
  std::vector<std::pair<int32_t, int32_t>> keys;
  t.SetFilter(Filter);
  t.SetFiltered(true);
  t.Open();
  for (t.First(); !t.Eof(); t.Next())
    keys.emplace_back(t.FieldByName("SNo")->AsInteger(), t.FieldByName("Sub_No")->AsInteger());
  t.Close();
  t.SetFiltered(false);
  // The empty name selects the primary index, whose fields SNo and Sub_No the two-value FindKey
  // below needs. Under hizuke the values would be matched against other fields.
  t.SetIndexName("");
  try {
    database.StartTransaction(nullptr);
    t.Open();
    for (const auto& [sno, sub] : keys) {
      // A line that is gone since the first pass is skipped and does not fail the run.
      if (!t.FindKey({db::Variant(sno), db::Variant(sub)})) continue;
      t.Edit();
      t.FieldByName("FlgT")->SetAsInteger(Target);
      t.Post();
    }
    t.Close();
    database.Commit(true);
  } catch (...) {
    try {
      // An edit left pending by a failed Post is cancelled first, so that closing the table does
      // not try to post it again.
      if (t.Active() && db::IsEditMode(t.State())) t.Cancel();
      t.Close();
      // The check is needed because StartTransaction may itself be what threw. A std::exception
      // raised during this cleanup is swallowed, so that the rethrow below passes on the original
      // error.
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
    }
    // Restored on the failure path too, so a second run in the same window starts from the same
    // index as the first.
    t.SetIndexName("hizuke");
    throw;
  }
  t.SetIndexName("hizuke");
}

}  // namespace app
