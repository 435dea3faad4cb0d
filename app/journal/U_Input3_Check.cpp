// The voucher form's journal check page "仕訳点検": every line of the year journal is
// checked against the department's work chart of accounts, and each code that does not
// fit becomes a row of WTBL10 (one line may give several). On the way a tax class on the
// side of an account that carries no tax class is cleared in denpyou1.
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/U_Input3.h"
#include "engine/components/field_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kAllClear =
    "点検の結果、不正な伝票はありませんでした。ただし、仕訳の間違いなどは点検の対象外です。";
const char* const kUnknownCode = "不正な科目コード1";
const char* const kWrongCode = "不正な科目コード2";
const char* const kNoSubAccount = "補助科目がない";
const char* const kBadSubAccount = "補助科目が不正です";
const char* const kJournalByDate = "Select * From denpyou1 Order By hizuke, SNo, Sub_No";

// One journal line as the check reads it.
struct TCheckedLine {
  int SNo = 0, Sub_No = 0;
  rtl::TDateTime hizuke = 0;
  bool HasDate = false;
  int FlgT = 0;
  std::string Code[2], SubCode[2];  // debit, credit
  bool HasTaxClass[2] = {false, false};
};

// One result row of WTBL10.
struct TFinding {
  int Side = 0;  // 0 debit, 1 credit
  std::string Code, SubCode, Memo;
};

void OpenIfClosed(db::TDataSet& D) {
  if (!D.Active()) D.Open();
}

std::string FieldText(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }

// The check result table, as each check makes it anew.
void MakeResultTable(TKOLVEXTable& T) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  T.FieldDefs().Clear();
  T.IndexDefs().Clear();
  auto& f = T.FieldDefs();
  const int code = WidenedTextSize(14);
  f.Add("SNo", db::ftAutoInc, 0, false, "", "", "", "");
  f.Add("BumonCD", db::ftInteger, 0, false, "", "", "", "部門");
  f.Add("denpyoNo", db::ftInteger, 0, false, "", "", "", "伝票Ｎｏ");
  f.Add("denpyoSuB", db::ftInteger, 0, false, "", "", "", "枝番");
  f.Add("LkamokuCD", db::ftString, code, false, "", "", "", "借方科目コード");
  f.Add("RkamokuCD", db::ftString, code, false, "", "", "", "貸方科目コード");
  f.Add("LHkamokuCD", db::ftString, code, false, "", "", "", "借方補助科目");
  f.Add("RHkamokuCD", db::ftString, code, false, "", "", "", "貸方補助科目");
  f.Add("hizuke", db::ftDate, 0, false, "", "", "", "日付");
  f.Add("Lkingaku", db::ftCurrency);
  f.Add("Rkingaku", db::ftCurrency);
  f.Add("Memo", db::ftString, WidenedTextSize(20), false, "", "", "", "メモ");
  T.IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  T.CreateTable(0, 1, 0, false, "", "", 4096, 512);
}

}  // namespace

void TInput3::ShowCheckPage() {
  DBNavigator1->SetDataSource(DataSource6);
  if (BitBtn10->CanFocus()) BitBtn10->SetFocus();
}

void TInput3::BitBtn10Click() {
  DBGrid6->SetDataSource(nullptr);
  MakeResultTable(*WTBL10);

  std::vector<TCheckedLine> lines;
  {
    TKOLVEXQuery journal;
    journal.SetSessionName("BBB");
    journal.SetDatabaseName("AAA");
    journal.SetSQLText(kJournalByDate);
    journal.Open();
    for (; !journal.Eof(); journal.Next()) {
      TCheckedLine l;
      l.SNo = journal.FieldByName("SNo")->AsInteger();
      l.Sub_No = journal.FieldByName("Sub_No")->AsInteger();
      l.HasDate = !journal.FieldByName("hizuke")->IsNull();
      if (l.HasDate) l.hizuke = journal.FieldByName("hizuke")->AsDateTime();
      l.FlgT = journal.FieldByName("FlgT")->AsInteger();
      l.Code[0] = FieldText(*journal.FieldByName("Lcode"));
      l.Code[1] = FieldText(*journal.FieldByName("Rcode"));
      l.SubCode[0] = FieldText(*journal.FieldByName("LHcode"));
      l.SubCode[1] = FieldText(*journal.FieldByName("RHcode"));
      l.HasTaxClass[0] = !journal.FieldByName("LflgS")->IsNull();
      l.HasTaxClass[1] = !journal.FieldByName("RflgS")->IsNull();
      lines.push_back(l);
    }
    journal.Close();
  }

  TKOLVEXTable& accounts = *DM->WkamokuTB;
  TKOLVEXTable& subAccounts = *DM->WhojokamokuTB;
  OpenIfClosed(accounts);
  OpenIfClosed(subAccounts);
  TKOLVEXTable repair;
  repair.SetSessionName("BBB");
  repair.SetDatabaseName("AAA");
  repair.SetTableName("denpyou1");
  WTBL10->Open();
  const char* const taxClassField[2] = {"LflgS", "RflgS"};
  int found = 0;
  for (const TCheckedLine& l : lines) {
    std::vector<TFinding> findings;
    for (int side = 0; side < 2; ++side) {
      const std::string& code = l.Code[side];
      const bool known = !code.empty() && accounts.FindKey({db::Variant(code)});
      // a. A tax class on an account without one is cleared.
      if (known && FieldText(*accounts.FieldByName("FlgF")).empty() && l.HasTaxClass[side]) {
        OpenIfClosed(repair);
        if (repair.FindKey({db::Variant(int32_t(l.SNo)), db::Variant(int32_t(l.Sub_No))})) {
          repair.Edit();
          repair.FieldByName(taxClassField[side])->Clear();
          repair.Post();
        }
      }
      // b. A code the chart does not hold. ("(?\?)": two marks, not the trigraph of "]".)
      if (!code.empty() && !known) findings.push_back({side, code + "(?\?)", "", kUnknownCode});
      if (!known) continue;
      // c. A heading, or an account the journal may not carry.
      const int flgB = accounts.FieldByName("FlgB")->AsInteger();
      const int flgH = accounts.FieldByName("FlgH")->AsInteger();
      if (FieldText(*accounts.FieldByName("FlgA")) != "0" || (flgB == 2 && flgH > 20 && flgH < 50))
        findings.push_back({side, code + "(?\?)", "", kWrongCode});
      // d. An account kept by sub-accounts without a valid one.
      if (accounts.FieldByName("FlgD")->AsInteger() == 1) {
        const std::string& sub = l.SubCode[side];
        if (sub.empty()) findings.push_back({side, code, "???", kNoSubAccount});
        else if (!subAccounts.FindKey({db::Variant(code), db::Variant(sub)}))
          findings.push_back({side, code, "???", kBadSubAccount});
      }
    }
    for (const TFinding& f : findings) {
      WTBL10->Append();
      WTBL10->FieldByName("BumonCD")->SetAsInteger(l.FlgT);
      WTBL10->FieldByName("denpyoNo")->SetAsInteger(l.SNo);
      WTBL10->FieldByName("denpyoSuB")->SetAsInteger(l.Sub_No);
      if (l.HasDate) WTBL10->FieldByName("hizuke")->SetAsDateTime(l.hizuke);
      WTBL10->FieldByName(f.Side == 0 ? "LkamokuCD" : "RkamokuCD")->SetAsString(f.Code);
      if (!f.SubCode.empty()) WTBL10->FieldByName(f.Side == 0 ? "LHkamokuCD" : "RHkamokuCD")->SetAsString(f.SubCode);
      WTBL10->FieldByName("Memo")->SetAsString(f.Memo);
      WTBL10->Post();
      ++found;
    }
  }
  repair.Close();
  WTBL10->First();
  DBGrid6->SetDataSource(DataSource6);
  if (found == 0) {
    ui::ShowMessage(kAllClear);
    DenpyoNoToOpen.clear();
    ComboBox1->SetItemIndex(FormBumonID);
  }
}

void TInput3::DBGrid6CellClick() {
  db::TDataSet& t = *WTBL10;
  if (!t.Active() || t.IsEmpty()) return;
  OpenOnEntryPage(t.FieldByName("denpyoNo")->AsString(), t.FieldByName("BumonCD")->AsInteger());
}

}  // namespace app
