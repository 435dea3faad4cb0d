// The internal-transaction elimination: elimination lines of department 999 added to the
// work journal of a summary department, so that the postings that follow sum the
// transactions between its input departments away.
//
// WTBL8 (WWW), re-created on every run with the work journal's columns, primary index
// SNo;Sub_No;FlgT, holds the selected internal lines. An elimination line has the key
// (SNo, Sub_No, 999) of the voucher line it eliminates (the shares of one voucher line
// add into one), its other columns copied from the line, its amounts negated or empty on
// the side that is not eliminated.
// Account classes from the data folder's kamoku (none for a missing code):
//   inter-division  2000: name with "区分間" and FlgB 1; 1000: with "区分間" and FlgB 2
//   non-fund        name with "非資金"
//   fund            FlgG "1"
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {
namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using rtl::Currency;
using calc1::kMembersSQL;
using calc1::DefineJournalColumns;
using calc1::NewTable;

// The lines each mode marks as internal; mode 1's marking turns them into these.
const char* const kSelectByMode[] = {"FlgW =1", "FlgW>=1", "FlgW=-1"};
const char* const kMarkedInMode1 = "FlgW>7000";
constexpr int kEliminations = 999;
constexpr int kSameGroupBase = 8000;
constexpr int kOtherGroup = 9999;


void CreateWTBL8(TKOLVEXTable& T) {
  DefineJournalColumns(T);
  auto& i = T.IndexDefs();
  i.Clear();
  i.Add("", "SNo;Sub_No;FlgT", {db::ixPrimary, db::ixUnique});
  T.CreateTable();
}

// Copies every column of Source that Target has, by name.
void CopyRow(const db::TDataSet& Source, db::TDataSet& Target) {
  for (db::TField* to : Target.Fields().List()) {
    const db::TField* from = Source.FindField(to->FieldName());
    if (from != nullptr) CopyFieldValue(*from, *to);
  }
}

struct AccountClass {
  int InterDivision = 0;  // 2000, 1000 or 0
  bool Named = false;     // "区分間" in the name
  bool NonFund = false;   // "非資金" in the name
  bool Fund = false;      // FlgG "1"
};

AccountClass ClassOf(TKOLVEXTable& Master, const std::string& Code) {
  AccountClass c;
  if (Code.empty() || !Master.FindKey({db::Variant(Code)})) return c;
  const std::string name = Master.FieldByName("科目名")->AsString();
  const int b = Master.FieldByName("FlgB")->AsInteger();
  c.Named = name.find("区分間") != std::string::npos;
  c.NonFund = name.find("非資金") != std::string::npos;
  c.Fund = Master.FieldByName("FlgG")->AsString() == "1";
  if (c.Named && b == 1) c.InterDivision = 2000;
  else if (c.Named && b == 2) c.InterDivision = 1000;
  return c;
}

// The summary department of level Level + 1 above department Code, as text ("" when the
// department or its column is missing).
std::string GroupOf(TKOLVEXTable& Bumon, int Code, int Level) {
  if (!Bumon.FindKey({db::Variant(int32_t(Code))})) return "";
  const db::TField* f = Bumon.FindField(std::string("F").append(std::to_string(Level + 5)));
  return f == nullptr ? "" : f->AsString();
}

void Refilter(TKOLVEXTable& T, const std::string& Filter) {
  T.Close();
  T.SetFilter(Filter);
  T.SetFiltered(true);
  T.Open();
}

// Mode 1: a line marked with a member department d becomes 8000 − its own department
// when both lie under the same summary department one level below the current one,
// 9999 otherwise.
void MarkByGroup(TKOLVEXTable& Journal, TKOLVEXTable& Bumon, TKOLVEXQuery& Members, int Level) {
  Members.Close();
  Members.SetSQLText(kMembersSQL);
  Members.Open();
  std::vector<int> departments;
  for (; !Members.Eof(); Members.Next()) departments.push_back(Members.FieldByName("code")->AsInteger());
  Members.Close();
  using Key = std::tuple<int, int, int>;
  for (int d : departments) {
    // The keys first: a marked line leaves the filter it was found by.
    Refilter(Journal, "FlgW=" + std::to_string(d));
    std::vector<Key> keys;
    for (Journal.First(); !Journal.Eof(); Journal.Next())
      keys.emplace_back(Journal.FieldByName("SNo")->AsInteger(), Journal.FieldByName("Sub_No")->AsInteger(),
                        Journal.FieldByName("FlgT")->AsInteger());
    Journal.Close();
    Journal.SetFiltered(false);
    Journal.Open();
    const std::string counterpart = GroupOf(Bumon, d, Level);
    for (const auto& [sno, sub, flgT] : keys) {
      const std::string own = GroupOf(Bumon, flgT, Level);
      if (!Journal.FindKey({db::Variant(int32_t(sno)), db::Variant(int32_t(sub)), db::Variant(int32_t(flgT))}))
        continue;
      Journal.Edit();
      const bool sameGroup = !own.empty() && own == counterpart;
      Journal.FieldByName("FlgW")->SetAsInteger(sameGroup ? kSameGroupBase - flgT : kOtherGroup);
      Journal.Post();
    }
  }
}

// Steps 2 and 3 of an elimination line: which sides keep their negated amount.
void DropSides(db::TDataSet& Line, const AccountClass& Debit, const AccountClass& Credit) {
  if (Debit.Fund && Debit.InterDivision != 2000) Line.FieldByName("Lkingaku")->Clear();
  if (Credit.Fund && Credit.InterDivision != 2000) Line.FieldByName("Rkingaku")->Clear();
  if (Debit.Named && Credit.Named) return;
  if (Debit.InterDivision != 0 && !Credit.NonFund) Line.FieldByName("Rkingaku")->Clear();
  if (Credit.InterDivision != 0 && !Debit.NonFund) Line.FieldByName("Lkingaku")->Clear();
}

}  // namespace

void TCalc5::naitoriDenpyou() {
  auto wtbl8 = NewTable("WWW", "WTBL8");
  auto journal = NewTable("WWW", "denpyou1");
  auto master = NewTable("AAA", "kamoku");
  auto bumon = NewTable("AAA", "BUMON");
  auto closeAll = [&] {
    for (TKOLVEXTable* t : {wtbl8.get(), journal.get(), master.get(), bumon.get()}) {
      if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
      t->Close();
    }
  };
  try {
    CreateWTBL8(*wtbl8);
    wtbl8->Open();
    const int mode = NaitoriMode >= 0 && NaitoriMode <= 2 ? NaitoriMode : 0;
    bumon->Open();
    const int level = bumon->FindKey({db::Variant(int32_t(SelectedBumonID))})
                          ? bumon->FieldByName("F4")->AsInteger()
                          : 0;
    journal->Open();
    if (mode == 1) {
      MarkByGroup(*journal, *bumon, *BumonQry, level);
      Refilter(*journal, kMarkedInMode1);
    } else {
      Refilter(*journal, kSelectByMode[mode]);
    }
    for (journal->First(); !journal->Eof(); journal->Next()) {
      wtbl8->Append();
      CopyRow(*journal, *wtbl8);
      wtbl8->Post();
    }
    journal->Close();
    journal->SetFiltered(false);
    journal->SetFilter("");
    journal->Open();

    master->Open();
    for (wtbl8->First(); !wtbl8->Eof(); wtbl8->Next()) {
      const Currency L = wtbl8->FieldByName("Lkingaku")->AsCurrency();
      const Currency R = wtbl8->FieldByName("Rkingaku")->AsCurrency();
      const db::Variant sno = wtbl8->FieldByName("SNo")->AsVariant();
      const db::Variant sub = wtbl8->FieldByName("Sub_No")->AsVariant();
      Currency newL{-L.Value}, newR{-R.Value};
      if (journal->FindKey({sno, sub, db::Variant(int32_t(kEliminations))})) {
        // Another share of the same voucher line was eliminated before: add to it.
        newL.Value += journal->FieldByName("Lkingaku")->AsCurrency().Value;
        newR.Value += journal->FieldByName("Rkingaku")->AsCurrency().Value;
        journal->Edit();
      } else {
        journal->Append();
      }
      CopyRow(*wtbl8, *journal);
      journal->FieldByName("Lkingaku")->SetAsCurrency(newL);
      journal->FieldByName("Rkingaku")->SetAsCurrency(newR);
      const AccountClass debit = ClassOf(*master, wtbl8->FieldByName("Lcode")->AsString());
      const AccountClass credit = ClassOf(*master, wtbl8->FieldByName("Rcode")->AsString());
      DropSides(*journal, debit, credit);
      journal->FieldByName("FlgT")->SetAsInteger(kEliminations);
      journal->Post();
    }
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

}  // namespace app
