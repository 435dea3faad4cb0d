// The voucher form's save, delete and copy. A save checks the voucher (VoucherRules),
// then replaces the stored lines of its number with the lines on screen in one
// transaction over the year database; a new voucher takes its number inside that
// transaction, so that two savers never share one.
#include "app/journal/U_Input3.h"

#include <exception>
#include <algorithm>

#include "app/core/ErrorText.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "app/journal/VoucherRules.h"
#include "platform/ui/db_controls.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

const char* const kWriteFailed = "書込み時のエラーB　　ミルテアにご連絡ください。";
const char* const kListFailed = "書込み時のエラーD　　ミルテアにご連絡ください。";

// The point a test makes fail to see a save broken off between two inserts.
const char* const kInsertPoint = "denpyou1 insert";

// 0 for a field that holds no number: the date check then names what was typed.
int DateField(const ui::TEdit& Edit) { return rtl::StrToIntDef(rtl::Trim(Edit.Text()), 0); }

std::optional<int> OptionalInt(const db::TField& F) {
  if (F.IsNull()) return std::nullopt;
  return F.AsInteger();
}

}  // namespace

// ---- save ------------------------------------------------------------------------------------

void TInput3::BitBtn6CliCk() {
  BitBtn6->SetEnabled(false);
  try {
    // Leaving the field being edited runs its exit actions before the lines are read.
    if (Edit6->CanFocus()) Edit6->SetFocus();
    DataPut();
  } catch (const rtl::EAbort&) {
    BitBtn6->SetEnabled(true);
    throw;
  } catch (const std::exception& E) {
    ui::ShowMessage("[エラー] " + ErrorText(E));
  } catch (...) {
    BitBtn6->SetEnabled(true);
    throw;
  }
  BitBtn6->SetEnabled(true);
}

void TInput3::DataPut() {
  VoucherYear = DateField(*Edit4);
  VoucherMonth = DateField(*Edit5);
  VoucherDay = DateField(*Edit6);
  rtl::TDateTime date = 0;
  if (!rtl::TryEncodeDate(VoucherYear, VoucherMonth, VoucherDay, date)) {
    ui::ShowMessage("日付【" + rtl::Trim(Edit4->Text()) + "/" + rtl::Trim(Edit5->Text()) + "/" +
                    rtl::Trim(Edit6->Text()) + "】は暦にない日付ですので、訂正してください。");
    return;
  }

  std::vector<TJournalRow> rows = ScreenRows(date);
  const TVoucherFacts facts;
  const TVoucherRefusal refusal = CheckVoucherRows(rows, facts, FiscalStart);
  if (refusal.Check != 1) StoreCheckedLines(rows);
  if (refusal.Check == 0 || refusal.Check == 6) ShowVoucherTotals();
  if (refusal) {
    if (refusal.ErrorBox) ui::MessageDlg(refusal.Message, ui::mtError, ui::mbOKOnly);
    else ui::ShowMessage(refusal.Message);
    ShowRefusedLine(rows, refusal.Check);
    return;
  }

  // A save that fails leaves the voucher on screen as the user edited it, under the
  // number it showed.
  const int shownNo = CurrentVoucherNo;
  if (!WriteVoucher(rows)) {
    CurrentVoucherNo = shownNo;
    return;
  }
  try {
    WalkListTo(CurrentVoucherNo);
  } catch (const std::exception&) {
    ui::ShowMessage(kListFailed);
  }
  DataGet();
  Label2->Show();
}

void TInput3::ShowRefusedLine(const std::vector<TJournalRow>& Rows, int Check) {
  // Once the box is closed, the line at fault is made current for the user to mend.
  size_t at = 0;
  for (size_t i = 0; i < Rows.size(); ++i) {
    const TJournalRow& r = Rows[i];
    const bool coded = !r.Lcode.empty() || !r.Rcode.empty();
    bool faulty = false;
    switch (Check) {
      case 3:
        faulty = r.Lcode.empty() == r.Lkingaku.has_value() || r.Rcode.empty() == r.Rkingaku.has_value() ||
                 (coded && !r.FlgT);
        break;
      case 4: faulty = r.FlgT == 0 && !r.Lcode.empty() && !r.Rcode.empty(); break;
      case 5: faulty = r.FlgT == 0 && r.Lkingaku != r.Rkingaku; break;
      case 6: faulty = (r.Lkingaku || r.Rkingaku) && r.Lkingaku != r.Rkingaku; break;
      case 10:
        faulty = !AmountLimitRefusal("", r.Lkingaku).empty() || !AmountLimitRefusal("", r.Rkingaku).empty();
        break;
      default: break;
    }
    if (faulty) {
      at = i;
      break;
    }
  }
  db::TDataSet& w = *DenpyoWTB;
  w.First();
  w.MoveBy(static_cast<int>(at));
  if (Check != 1 && L1->CanFocus()) L1->SetFocus();
}

std::vector<TJournalRow> TInput3::ScreenRows(rtl::TDateTime Date) {
  std::vector<TJournalRow> rows;
  db::TDataSet& w = *DenpyoWTB;
  w.CheckBrowseMode();
  w.DisableControls();
  // The walk ends on the line the user was on: left on the last line, the grid would
  // scroll there behind the box that tells a refusal.
  const int at = w.RecNo();
  try {
    int k = 0;
    for (w.First(); !w.Eof(); w.Next()) {
      TJournalRow r;
      r.SNo = CurrentVoucherNo;
      r.Sub_No = ++k;
      r.hizuke = Date;
      r.Lcode = w.FieldByName("Lcode")->AsString();
      r.Rcode = w.FieldByName("Rcode")->AsString();
      r.LHcode = w.FieldByName("LHcode")->AsString();
      r.RHcode = w.FieldByName("RHcode")->AsString();
      for (auto [side, name] : {std::pair{&r.Lkingaku, "LKingaku"}, std::pair{&r.Rkingaku, "RKingaku"}}) {
        const db::TField& f = *w.FieldByName(name);
        if (!f.IsNull()) *side = f.AsCurrency();
      }
      r.tekiyou1 = w.FieldByName("tekiyou1")->AsString();
      r.tekiyou2 = w.FieldByName("tekiyou2")->AsString();
      r.LflgS = OptionalInt(*w.FieldByName("LflgS"));
      r.RflgS = OptionalInt(*w.FieldByName("RflgS"));
      // Numbering per department keeps every line in the form's department.
      r.FlgT = SNoPerBumon == 1 ? std::optional<int>(FormBumonID) : OptionalInt(*w.FieldByName("flgT"));
      if (CheckBox1->Checked()) r.FlgU = 1;
      if (CheckBox2->Checked()) r.FlgV = 1;
      r.FlgW = w.FieldByName("flgW")->AsInteger();
      rows.push_back(std::move(r));
    }
    if (at > 0) w.SetRecNo(at);
  } catch (...) {
    w.EnableControls();
    throw;
  }
  w.EnableControls();
  return rows;
}

void TInput3::StoreCheckedLines(const std::vector<TJournalRow>& Rows) {
  db::TDataSet& w = *DenpyoWTB;
  w.DisableControls();
  const int at = w.RecNo();
  try {
    size_t k = 0;
    for (w.First(); !w.Eof() && k < Rows.size(); w.Next(), ++k) {
      const TJournalRow& r = Rows[k];
      const bool clearDebit = r.LHcode.empty() && !w.FieldByName("LHcode")->AsString().empty();
      const bool clearCredit = r.RHcode.empty() && !w.FieldByName("RHcode")->AsString().empty();
      if (clearDebit || clearCredit) {
        w.Edit();
        if (clearDebit) w.FieldByName("LHcode")->Clear(), w.FieldByName("LHkamoku")->Clear();
        if (clearCredit) w.FieldByName("RHcode")->Clear(), w.FieldByName("RHkamoku")->Clear();
        w.Post();
      }
      if (static_cast<int>(k) + 1 >= static_cast<int>(VoucherLineArray.size())) continue;
      TDenpyou3& e = VoucherLineArray[k + 1];
      auto text = [&w](const char* Name) {
        const db::TField& f = *w.FieldByName(Name);
        return f.IsNull() ? std::string() : f.AsString();
      };
      e.SNo = CurrentVoucherNo;
      e.SuB_No = r.Sub_No;
      e.hizuke = r.hizuke;
      e.LCode = r.Lcode;
      e.RCode = r.Rcode;
      e.LHCode = r.LHcode;
      e.RHCode = r.RHcode;
      e.Lkamoku = text("Lkamoku");
      e.Rkamoku = text("Rkamoku");
      e.LHkamoku = text("LHkamoku");
      e.RHkamoku = text("RHkamoku");
      e.Lkingaku = r.Lkingaku ? rtl::CurrToStr(*r.Lkingaku) : "";
      e.Rkingaku = r.Rkingaku ? rtl::CurrToStr(*r.Rkingaku) : "";
      e.LflgF = text("LflgF");
      e.RflgF = text("RflgF");
      e.LflgS = r.LflgS ? std::to_string(*r.LflgS) : "";
      e.RflgS = r.RflgS ? std::to_string(*r.RflgS) : "";
      e.tekiyou1 = r.tekiyou1;
      e.tekiyou2 = r.tekiyou2;
      e.Bumonmei = text("Bumonmei");
      e.naitoriBumonmei = text("naitoriBumonmei");
      e.flgT = r.FlgT ? std::to_string(*r.FlgT) : "";
      e.flgU = r.FlgU.value_or(0);
      e.flgV = r.FlgV.value_or(0);
      e.flgW = r.FlgW;
    }
    if (at > 0) w.SetRecNo(at);
  } catch (...) {
    if (db::IsEditMode(w.State())) w.Cancel();
    w.EnableControls();
    throw;
  }
  w.EnableControls();
}

bool TInput3::WriteVoucher(std::vector<TJournalRow>& Rows) {
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  try {
    database.StartTransaction(nullptr);
    if (VoucherEntryFlag == 1) {
      // The number is taken under the transaction's lock: another process may have
      // saved the number the screen showed.
      const TVoucherNumber number = NextVoucherNo(SNoPerBumon, FormBumonID);
      if (number.Refused()) {
        database.Rollback();
        ui::ShowMessage(number.Refusal);
        return false;
      }
      CurrentVoucherNo = number.No;
    } else {
      DelQry->Close();
      DelQry->ParamByName("PM1")->SetAsInteger(CurrentVoucherNo);
      ExecChangingSQL(*DelQry);
      DelQry->Close();
    }
    TBLIns->Open();
    for (TJournalRow& r : Rows) {
      if (r.IsEmpty()) continue;
      r.SNo = CurrentVoucherNo;
      CheckFailurePoint(kInsertPoint);
      TBLIns->Append();
      WriteJournalRow(*TBLIns, r);
      TBLIns->Post();
    }
    TBLIns->Close();
    database.Commit(true);
    return true;
  } catch (...) {
    // Its cause (a full disk, a read-only folder, ...) in Japanese, the engine's text as
    // the detail line; told from the datasets as they stood when the save was refused.
    std::string cause;
    try {
      throw;
    } catch (const std::exception& e) {
      cause = "\r" + ErrorText(e);
    } catch (...) {
    }
    try {
      if (db::IsEditMode(TBLIns->State())) TBLIns->Cancel();
      TBLIns->Close();
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
      // The failure that stopped the save is the one the user is told of.
    }
    ui::ShowMessage(kWriteFailed + cause);
    return false;
  }
}

// ---- delete and copy -------------------------------------------------------------------------

void TInput3::BitBtn7CliCk() {
  if (!ui::ConfirmChange("画面の仕訳を削除します。\r削除してもよろしいですか。"))
    return;
  const int position = QrySNo->Active() ? QrySNo->RecNo() : 0;
  DelQry->Close();
  DelQry->ParamByName("PM1")->SetAsInteger(CurrentVoucherNo);
  ExecChangingSQL(*DelQry);
  DelQry->Close();
  try {
    // Re-read by key around the deleted voucher: the voucher after it moves into its
    // place (the last one when it was the last).
    if (!QrySNo->Active()) QrySNo->Open();
    QrySNo->RefreshAround(CurrentVoucherNo);
    if (!QrySNo->IsEmpty() && position > 1) QrySNo->SetRecNo(std::min(position, QrySNo->RecordCount()));
    else QrySNo->First();
    DataGet();
  } catch (const std::exception&) {
    DataGet();
  }
}

void TInput3::BitBtn_cpyClick() {
  if (ui::MessageDlg("この伝票を新規データとして複写します。", ui::mtInformation, ui::mbYesNo) != ui::mrYes)
    return;
  if (!QrySNo->Active()) QrySNo->Open();
  QrySNo->Last();
  const TVoucherNumber number = NextVoucherNo(SNoPerBumon, FormBumonID);
  if (number.Refused()) {
    ui::ShowMessage(number.Refusal);
    return;
  }
  CurrentVoucherNo = number.No;
  EditEx1->SetText(std::to_string(CurrentVoucherNo));
  DenpyoWTB->CheckBrowseMode();
  DenpyoWTB->Close();
  DM->WQuery->Close();
  DM->WQuery->SetSQLText("Update WKdenpyo Set SNo = " + std::to_string(CurrentVoucherNo));
  ExecChangingSQL(*DM->WQuery);
  DM->WQuery->Close();
  DenpyoWTB->Open();
  VoucherEntryFlag = 1;
  Label12->SetCaption("新規登録モード");
  Label12->SetColor(ui::clYellow);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Button1, Button6, BitBtn_cpy, BitBtn5})
    c->Hide();
  ShowVoucherTotals();
}

}  // namespace app
