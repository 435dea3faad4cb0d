// The new-year steps of the calculation module: CalcB1 turns one department's closing
// figures in the work account tables into the next year's opening balances, budgets and
// previous-year figures; CalcB2 removes the closed year's lines from the new folder's
// journal and renumbers the rest.
//
// CalcB2 builds the renumbered journal in W$$$ beside denpyou1:
//   W$$$: SNo Sub_No hizuke Lcode Rcode LHcode RHcode Lkingaku Rkingaku tekiyou1 tekiyou2
//         LflgS RflgS FlgT FlgU FlgV FlgW  (denpyou1's columns in its order)
//         primary (SNo, Sub_No), index "hizuke" (hizuke, SNo, Sub_No)
// and swaps it in only when it holds every line denpyou1 still has; until then denpyou1
// is untouched, and a failed run leaves W$$$ for the next run to delete. (The run works
// in the new year's folder, which becomes the current one only after it.)
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearWrites.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/params.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using namespace calc1;

const char* const kDeleteClosedYear = "Delete From Denpyou1 where hizuke<=:PM1";
const char* const kRenumbered = "W$$$";

// The columns the carry-over empties.
const std::initializer_list<const char*> kBalanceSheetCleared = {"前残高", "借方", "貸方", "残高",
                                                                 "残高合計", "差異", "前年実績"};
const std::initializer_list<const char*> kSubBalanceCleared = {"前残高", "借方", "貸方", "残高",
                                                               "残高合計", "差異", "比"};
const std::initializer_list<const char*> kBudgetCleared = {
    "注記２", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５", "次年度予算", "予算増減額",
    "予算増減額２", "前残高", "借方", "貸方", "残高", "残高合計", "差異"};
const std::initializer_list<const char*> kSubBudgetCleared = {"予算", "期首繰越", "前残高", "借方", "貸方",
                                                              "残高", "残高合計", "差異", "比"};
const std::initializer_list<const char*> kFundBudgetCleared = {
    "注記２", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５", "次年度予算", "予算増減額",
    "予算増減額２", "前残高", "借方", "貸方", "残高", "残高合計", "差異", "比"};

// A value taken over as it stands: an empty one stays empty.
void Take(TKOLVEXTable& T, const char* To, const char* From) {
  CopyFieldValue(*T.FieldByName(From), *T.FieldByName(To));
}

// The budget step of an income and expenditure row: last year's budget, the new year's
// budget from the next-year column, and the note prepared for the new year.
void CarryBudget(TKOLVEXTable& T) {
  T.FieldByName("前年度予算")->SetAsCurrency(MoneyOf(T, "予算"));
  Take(T, "当初予算", "次年度予算");
  Take(T, "予算", "次年度予算");
}

void CreateRenumbered(TKOLVEXTable& T) {
  DefineJournalColumns(T);
  auto& i = T.IndexDefs();
  i.Clear();
  i.Add("", "SNo;Sub_No", {db::ixPrimary, db::ixUnique});
  i.Add("hizuke", "hizuke;SNo;Sub_No", {});
  T.CreateTable(0, 1, 0, false, "", "", 4096, 512);
}

// Appends Line to W$$$ under SNo/Sub_No, every column from hizuke on copied by position.
void AppendLine(const TKOLVEXTable& Line, TKOLVEXTable& Target, int SNo, int SubNo) {
  Target.Append();
  Target.Fields()[0]->SetAsInteger(SNo);
  Target.Fields()[1]->SetAsInteger(SubNo);
  for (int n = 2; n < Line.FieldCount() && n < Target.FieldCount(); ++n)
    CopyFieldValue(*Line.Fields()[n], *Target.Fields()[n]);
  Target.Post();
}

// One numbering walk over the journal's lines in date order: a new voucher wherever the
// voucher number or the date changes.
void Renumber(TKOLVEXTable& Journal, TKOLVEXTable& Target, int Base) {
  int n = 0, k = 0, previousSNo = 0;
  rtl::TDateTime previousDate = 0;
  for (Journal.First(); !Journal.Eof(); Journal.Next()) {
    const int sno = Journal.FieldByName("SNo")->AsInteger();
    const rtl::TDateTime date = Journal.FieldByName("hizuke")->AsDateTime();
    if (sno != previousSNo || date != previousDate) {
      ++n;
      k = 1;
    } else {
      ++k;
    }
    AppendLine(Journal, Target, Base + n, k);
    previousSNo = sno;
    previousDate = date;
  }
}

}  // namespace

void TCalc1::CalcB1() {
  TKOLVEXTable& k = *WkamokuTB;
  TKOLVEXTable& h = *WhojoTB;
  TKOLVEXTable& k2 = *Wkamoku2TB;
  for (TKOLVEXTable* t : {&k, &h, &k2}) Unfilter(*t);
  try {
    k.Open();
    h.Open();
    for (k.First(); !k.Eof(); k.Next()) {
      const std::string code = k.FieldByName("code")->AsString();
      if (k.FieldByName("FlgB")->AsString() == "1") {
        k.Edit();
        Take(k, "期首繰越", "残高合計");
        Clear(k, kBalanceSheetCleared);
        k.Post();
        h.SetRange({db::Variant(code)}, {db::Variant(code)});
        for (h.First(); !h.Eof(); h.Next()) {
          h.Edit();
          Take(h, "期首繰越", "残高合計");
          Clear(h, kSubBalanceCleared);
          h.Post();
        }
        h.CancelRange();
      } else if (IntOf(k, "FlgB") >= 2) {
        k.Edit();
        CarryBudget(k);
        Take(k, "前年実績", "残高合計");
        Take(k, "注記", "注記２");
        Clear(k, kBudgetCleared);
        k.Post();
        h.SetRange({db::Variant(code)}, {db::Variant(code)});
        for (h.First(); !h.Eof(); h.Next()) {
          h.Edit();
          Clear(h, kSubBudgetCleared);
          h.Post();
        }
        h.CancelRange();
      }
    }
    // In these editions the opening-balance difference rows (FlgG 100) take the opening
    // of the carried-forward row (FlgG 140) that follows them; the 110 rows start empty.
    if (IsEdition({"Pelnax1", "Ezpenz1"})) {
      rtl::Currency carried{0};
      for (k.Last(); !k.Bof(); k.Prior()) {
        const int g = IntOf(k, "FlgG");
        if (g == 140) {
          carried = MoneyOf(k, "期首繰越");
        } else if (g == 110) {
          k.Edit();
          k.FieldByName("期首繰越")->Clear();
          k.Post();
        } else if (g == 100) {
          k.Edit();
          k.FieldByName("期首繰越")->SetAsCurrency(carried);
          k.Post();
        }
      }
    }
    k2.Open();
    for (k2.First(); !k2.Eof(); k2.Next()) {
      if (IntOf(k2, "FlgB") < 2) continue;
      k2.Edit();
      CarryBudget(k2);
      Take(k2, "注記", "注記２");
      Clear(k2, kFundBudgetCleared);
      k2.Post();
    }
  } catch (...) {
    CancelEdits({&k, &h, &k2});
    for (TKOLVEXTable* t : {&k, &h, &k2}) t->Close();
    throw;
  }
  for (TKOLVEXTable* t : {&k, &h, &k2}) t->Close();
}

void TCalc1::CalcB2(rtl::TDateTime Edate) {
  // The old journal goes as a whole once W$$$ holds every line it keeps, and W$$$ is of
  // no use until then: neither the deletions nor W$$$'s rows need reach the disk one by
  // one. Its rename into the journal's place puts its files on the disk first.
  TScratchRun scratch;
  {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText(kDeleteClosedYear);
    q.ParamByName("PM1")->SetAsDate(Edate);
    ExecChangingSQL(q);
    q.Close();
  }
  std::unique_ptr<TKOLVEXTable> target = NewTable("AAA", kRenumbered);
  std::unique_ptr<TKOLVEXTable> journal = NewTable("AAA", "denpyou1");
  journal->SetIndexName("hizuke");
  CreateRenumbered(*target);
  int lines = 0;
  try {
    target->Open();
    journal->Open();
    lines = journal->RecordCount();
    if (SNoPerBumon == 0) {
      Renumber(*journal, *target, 0);
    } else {
      for (int d = 0; d <= BumonCount; ++d) {
        Filter(*journal, "FlgT=" + std::to_string(d));
        Renumber(*journal, *target, d == 0 ? 990000 : d * 10000);
      }
      // Lines of no department the walk covers (an empty FlgT, or a department beyond
      // the count) keep their numbers rather than being lost with the old journal.
      Filter(*journal, "(FlgT IS NULL) or (FlgT<0) or (FlgT>" + std::to_string(BumonCount) + ")");
      for (journal->First(); !journal->Eof(); journal->Next())
        AppendLine(*journal, *target, journal->FieldByName("SNo")->AsInteger(),
                   journal->FieldByName("Sub_No")->AsInteger());
      Unfilter(*journal);
    }
    const int copied = target->RecordCount();
    if (copied != lines)
      throw rtl::Exception("伝票の番号を振り直せませんでした（" + std::to_string(lines) + "行のうち" +
                           std::to_string(copied) + "行）。");
  } catch (...) {
    CancelEdits({target.get()});
    target->Close();
    journal->Close();
    throw;
  }
  target->Close();
  journal->Close();
  journal->DeleteTable();
  target->RenameTable("denpyou1");
}

}  // namespace app
