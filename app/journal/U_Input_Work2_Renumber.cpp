// The voucher tools' renumbering of the journal by date, and the rebuild of the learning
// boxes from the journal.
//
// The renumbering never edits denpyou1 in place: the new journal is written to WTBL7,
// made with denpyou1's own column and index definitions, and only when WTBL7 holds every
// line is it swapped in: denpyou1 renamed to a backup name, WTBL7 renamed to denpyou1,
// the backup deleted. A failure before the swap leaves denpyou1 untouched; a failure in
// the swap renames the backup back. WTBL7 is written without a flush per row: the rename
// that puts it in place syncs its files first. The numbering mode of the year header changes only
// once the new journal is in place.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/U_DM.h"
#include "app/core/YearHold.h"
#include "app/core/YearWrites.h"
#include "app/journal/U_Input_Work2.h"
#include "app/journal/U_tekiyou.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

const char* const kJournal = kJournalTable;
const char* const kNewJournal = kRebuiltJournal;
// Per department the numbers run d × 10000 + n; department 99 would run into the range
// of the automatic apportionment (990000 + n).
constexpr int kHighestDepartment = 98;
// The learning box of debit accounts keeps this many accounts plus the last new one.
constexpr size_t kDebitBoxRows = 40;

// A closed table of the data module's session, for the swap's renames and deletes.
struct LooseTable {
  explicit LooseTable(const char* Name) {
    t.SetSessionName("BBB");
    t.SetDatabaseName("AAA");
    t.SetTableName(Name);
  }
  TKOLVEXTable t;
};

void DeleteIfExists(const char* Name) {
  LooseTable table(Name);
  if (table.t.Exists()) table.t.DeleteTable();
}

// The data module's components on the journal; they must be closed for the swap.
std::vector<TKOLVEXTable*> JournalComponents() {
  return {DM->denpyou1TB, DM->den1TB, DM->convdenpyou1TB};
}

std::string VoucherList(const std::set<int>& Numbers) {
  std::string list;
  for (int n : Numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return list;
}

}  // namespace

// ---- renumbering by date ----------------------------------------------------------------

void TInput_Work2::Button1Click() {
  if (FAskRenumber && !ui::ConfirmChange("伝票番号を日付順に付け直します。", ui::mtInformation)) return;
  const int mode = RadioGroup3->ItemIndex() == 1 ? 1 : 0;
  if (Renumber(mode)) Close();
}

bool TInput_Work2::Renumber(int Mode) {
  std::vector<TKOLVEXTable*> reopen;
  for (TKOLVEXTable* t : JournalComponents()) {
    if (!t->Active()) continue;
    t->Close();
    reopen.push_back(t);
  }
  Table1->Close();
  Query1->Close();
  Table3->Close();
  bool done = false;
  // The journal is replaced by its renumbered copy: a voucher another program saved
  // meanwhile would stay in the old one, and go with it. Nobody else may have the year open.
  TYearHold year(CurrentYearFolder());
  if (!year.TakeAlone()) {
    ui::MessageDlg("伝票番号の付替えを中止しました。伝票は元のままです。\r" + year.Refusal(), ui::mtWarning,
                   ui::mbOKOnly);
  } else try {
    // A swap an earlier run left half done is finished or undone first.
    SettleSwap(DM->KOLVEXDatabase1->GetDirectory(), kJournal, kNewJournal, kJournalAside);
    bool filled = false;
    {
      // The new journal is built aside, of no use until it is whole: its rows need not
      // reach the disk one by one. Its rename into denpyou1's place puts its files on the
      // disk first.
      TScratchRun scratch;
      filled = FillRenumbered(Mode);
    }
    if (filled) {
      SwapInRenumbered();
      done = true;
    }
  } catch (const std::exception& e) {
    try {
      if (Table1->Active()) Table1->Close();
      if (Table3->Active()) {
        if (db::IsEditMode(Table3->State())) Table3->Cancel();
        Table3->Close();
      }
      DeleteIfExists(kNewJournal);
    } catch (const std::exception&) {
    }
    ui::MessageDlg(std::string("伝票番号の付替えを中止しました。伝票は元のままです。\r") + ErrorText(e), ui::mtError,
                   ui::mbOKOnly);
  }
  for (TKOLVEXTable* t : reopen) {
    try {
      t->Open();
    } catch (const std::exception&) {
    }
  }
  if (!done) return false;
  TKOLVEXTable& head = *DM->MHead;
  if (head.Active() && !head.IsEmpty()) {
    if (!db::IsEditMode(head.State())) head.Edit();
    head.FieldByName("PM1")->SetAsInteger(Mode);
  }
  SNoPerBumon = Mode;
  return true;
}

bool TInput_Work2::FillRenumbered(int Mode) {
  TKOLVEXTable& source = *Table1;
  TKOLVEXTable& target = *Table3;
  DeleteIfExists(kNewJournal);
  source.FieldDefs().Update();
  source.IndexDefs().Update();
  target.SetFieldDefs(source.FieldDefs());
  target.SetIndexDefs(source.IndexDefs());

  source.Open();
  if (Mode == 1) {
    // Every line must belong to a department whose range it can be numbered in.
    std::set<int> refused;
    for (source.First(); !source.Eof(); source.Next()) {
      db::TField& department = *source.FieldByName("FlgT");
      if (department.IsNull() || department.AsInteger() < 0 || department.AsInteger() > kHighestDepartment)
        refused.insert(source.FieldByName("SNo")->AsInteger());
    }
    if (!refused.empty()) {
      source.Close();
      ui::MessageDlg("部門が空欄か範囲外の伝票がありますので、伝票番号の付替えを中止します。\r伝票番号：" +
                         VoucherList(refused),
                     ui::mtError, ui::mbOKOnly);
      return false;
    }
  }

  target.CreateTable(0, 1);
  target.Open();
  struct Counter {
    int n = 0, line = 0, previousSNo = 0;
    double previousDate = 0;
  };
  // One counter for one sequence, one per department otherwise (key = FlgT).
  std::map<int, Counter> counters;
  int lines = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    const int department = Mode == 1 ? source.FieldByName("FlgT")->AsInteger() : 0;
    Counter& c = counters[department];
    const int sno = source.FieldByName("SNo")->AsInteger();
    const double date = source.FieldByName("hizuke")->AsDateTime();
    if (c.n == 0 || sno != c.previousSNo || date != c.previousDate) {
      ++c.n;
      c.line = 1;
    } else {
      ++c.line;
    }
    c.previousSNo = sno;
    c.previousDate = date;
    int number = c.n;
    if (Mode == 1) number = department == 0 ? 990000 + c.n : department * 10000 + c.n;
    target.Append();
    target.Fields()[0]->SetAsInteger(number);
    target.Fields()[1]->SetAsInteger(c.line);
    for (int k = 2; k < source.FieldCount() && k < target.FieldCount(); ++k)
      CopyFieldValue(*source.Fields()[k], *target.Fields()[k]);
    CheckFailurePoint("WTBL7");
    target.Post();
    ++lines;
  }
  const int stored = source.RecordCount();
  source.Close();
  const int written = target.RecordCount();
  target.Close();
  if (written != lines || written != stored)
    throw rtl::EDatabaseError("WTBL7 に " + std::to_string(written) + " 行、denpyou1 に " + std::to_string(stored) +
                         " 行あります。");
  return true;
}

void TInput_Work2::SwapInRenumbered() { SwapInRebuilt("AAA", kJournal, kNewJournal, kJournalAside); }

// ---- rebuilding the learning boxes --------------------------------------------------------------

void TInput_Work2::Button2Click() {
  if (!ui::ConfirmChange("学習箱の再構築を実行します。", ui::mtInformation)) return;

  // The boxes as the journal fills them, in the order of first use.
  std::vector<std::string> debits;
  std::map<std::string, std::vector<std::string>> credits;
  struct Description {
    std::string text;
    int department;
    bool null;
  };
  std::map<std::pair<std::string, std::string>, std::vector<Description>> descriptions;
  std::vector<std::pair<std::string, std::string>> pairOrder;

  Query1->Close();
  Query1->Open();
  for (; !Query1->Eof(); Query1->Next()) {
    const std::string d = Query1->FieldByName("Lcode")->AsString();
    const std::string c = Query1->FieldByName("Rcode")->AsString();
    const std::string t = KeptDescription(Query1->FieldByName("tekiyou1")->AsString());
    db::TField& b = *Query1->FieldByName("FlgT");
    if (std::find(debits.begin(), debits.end(), d) == debits.end()) {
      // A full box gives up its last place to each further new account.
      if (debits.size() > kDebitBoxRows) debits.pop_back();
      debits.push_back(d);
    }
    std::vector<std::string>& group = credits[d];
    if (std::find(group.begin(), group.end(), c) == group.end()) group.push_back(c);
    auto [entry, added] = descriptions.try_emplace({d, c});
    if (added) pairOrder.push_back({d, c});
    std::vector<Description>& texts = entry->second;
    if (std::none_of(texts.begin(), texts.end(), [&](const Description& x) { return x.text == t; }))
      texts.push_back({t, b.IsNull() ? 0 : b.AsInteger(), b.IsNull()});
  }
  Query1->Close();

  // The work folder's boxes are replaced in one transaction.
  TKOLVEXDatabase& work = *DM->KOLVEXDatabase2;
  work.StartTransaction(nullptr);
  try {
    for (TKOLVEXTable* t : {Table5, Table6, Table7}) {
      t->Open();
      for (t->First(); !t->IsEmpty();) t->Delete();
    }
    for (size_t k = 0; k < debits.size(); ++k) {
      Table5->Append();
      Table5->FieldByName("renNo")->SetAsInteger(static_cast<int>(k + 1));
      Table5->FieldByName("code1")->SetAsString(FitText(debits[k], *Table5->FieldByName("code1")));
      Table5->Post();
    }
    for (const auto& [d, group] : credits) {
      for (size_t k = 0; k < group.size(); ++k) {
        Table6->Append();
        Table6->FieldByName("code1")->SetAsString(FitText(d, *Table6->FieldByName("code1")));
        Table6->FieldByName("code2")->SetAsString(FitText(group[k], *Table6->FieldByName("code2")));
        Table6->FieldByName("renNo")->SetAsInteger(static_cast<int>(k + 1));
        Table6->Post();
      }
    }
    for (const auto& pair : pairOrder) {
      const std::vector<Description>& texts = descriptions[pair];
      for (size_t k = 0; k < texts.size(); ++k) {
        Table7->Append();
        Table7->FieldByName("code1")->SetAsString(FitText(pair.first, *Table7->FieldByName("code1")));
        Table7->FieldByName("code2")->SetAsString(FitText(pair.second, *Table7->FieldByName("code2")));
        Table7->FieldByName("RenNo")->SetAsInteger(static_cast<int>(k + 1));
        Table7->FieldByName("摘要名")->SetAsString(FitText(texts[k].text, *Table7->FieldByName("摘要名")));
        if (!texts[k].null) Table7->FieldByName("BMNFlg")->SetAsInteger(texts[k].department);
        Table7->Post();
      }
    }
    for (TKOLVEXTable* t : {Table5, Table6, Table7}) t->Close();
    work.Commit(true);
  } catch (const std::exception& e) {
    for (TKOLVEXTable* t : {Table5, Table6, Table7}) {
      try {
        if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
        t->Close();
      } catch (const std::exception&) {
      }
    }
    if (work.InTransaction()) work.Rollback();
    ui::MessageDlg(std::string("学習箱の再構築を中止しました。学習箱は元のままです。\r") + ErrorText(e), ui::mtError,
                   ui::mbOKOnly);
    return;
  }
  Close();
}

}  // namespace app
