// The fund calculation module: the fund income-and-expenditure statement of a period in
// the work kamoku2, posted from the work journal of the current department.
//
// A line posts when one of its accounts is a cash account (FlgG 1 in the work kamoku):
// each non-cash side goes to its statement row, found by (FlgC, code) with the row of its
// own side first (a debit to an expenditure row, FlgC 0; a credit to an income row,
// FlgC 1) and the other side's row second; an account of FlgH 21-80 goes to the first row
// of that FlgH. From Sdate on the amount adds to 借方 or 貸方 as the line has it; before,
// it raises 前残高 on the row's own side and lowers it otherwise.
//
// Level sums: a subtotal row of FlgA 1-3 takes the sum of the posting rows after it (up
// to a row of its level or above, or any of FlgA 4-8), a row of FlgA 4-8 the sum of the
// posting rows before it (since a row of its level or above); in 前残高, 借方 and 貸方,
// a zero sum left empty. Over the whole table the credit side's 前残高 counts negatively.
#include "app/aggregate/U_Calc2.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {

TCalc2* Calc2 = nullptr;

namespace {

using namespace calc1;
using rtl::Currency;
using rtl::TDateTime;

const char* const kPeriodColumns[] = {"前残高", "借方", "貸方", "残高", "残高合計", "差異", "比"};
const char* const kLevelColumns[] = {"前残高", "借方", "貸方"};
const char* const kOpeningFundRow = "#1020";
constexpr int kCash = 1;
constexpr int kFirstGroupH = 21, kLastGroupH = 80;
constexpr double kRatioHigh = 1000, kRatioLow = -999;
// The section copies: the totals of FlgG 60, 30 and 40 repeated in 61, 31 and 41.
struct Section {
  const char* Filter;
  int From, To;
};
const Section kSections[] = {{"FlgB=6", 60, 61}, {"FlgB=3", 30, 31}, {"FlgB=4", 40, 41}};

bool Skipped() { return EditionCode == "Morvix1" || EditionCode == "Pelnax1"; }

TKOLVEXTable* NewOwnedTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(TableName);
  return t;
}

int FlagOf(const db::TDataSet& T, const char* Name) {
  const db::TField* f = T.FieldByName(Name);
  return f->IsNull() ? -1 : f->AsInteger();
}

struct Account {
  bool Found = false;
  int FlgC = -1, FlgG = -1, FlgH = -1;
};

// Where a side of a line goes: the kamoku2 row (by SNo) and whether it raises the row.
struct Target {
  int SNo = 0;
  bool Raises = true;
};

using Triple = std::array<Currency, 3>;

void SetOrClear(db::TField& F, Currency V) {
  if (V.Value == 0) F.Clear();
  else F.SetAsCurrency(V);
}

}  // namespace

TCalc2::TCalc2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Calc2");
  SetCaption("資金収支計算");
  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(24, 40, 300, 20);
  Label1->SetCaption("資金収支関係の計算");
  denpyouTB = NewOwnedTable(this, "denpyouTB", "denpyou1");
  kamokuTB = NewOwnedTable(this, "kamokuTB", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  kamoku2TB = NewOwnedTable(this, "kamoku2TB", "kamoku2");
  kamoku2TB->SetIndexFieldNames("FlgC;code");
}

TCalc2::~TCalc2() {
  if (Calc2 == this) Calc2 = nullptr;
}

void TCalc2::CalcA(TDateTime Kdate, TDateTime Sdate, TDateTime Edate) {
  if (Skipped()) return;
  auto rows = NewTable("WWW", "kamoku2");
  rows->SetIndexFieldNames("SNo");
  const auto closeAll = [&] {
    CancelEdits({denpyouTB, kamokuTB, kamoku2TB, rows.get()});
    for (TKOLVEXTable* t : {denpyouTB, kamokuTB, kamoku2TB, rows.get()}) t->Close();
    denpyouTB->SetFiltered(false);
  };
  try {
    // 1. The period columns start empty.
    rows->Open();
    for (rows->First(); !rows->Eof(); rows->Next()) {
      rows->Edit();
      for (const char* c : kPeriodColumns) rows->FieldByName(c)->Clear();
      rows->Post();
    }

    // 2. The lines.
    Filter(*denpyouTB, "FlgT=" + BumonCode);
    kamokuTB->Open();
    kamoku2TB->Open();
    const auto account = [&](const std::string& Code) {
      Account a;
      if (Code.empty() || !kamokuTB->FindKey({db::Variant(Code)})) return a;
      a.Found = true;
      a.FlgC = FlagOf(*kamokuTB, "FlgC");
      a.FlgG = FlagOf(*kamokuTB, "FlgG");
      a.FlgH = FlagOf(*kamokuTB, "FlgH");
      return a;
    };
    const auto target = [&](const std::string& Code, const Account& A, bool Debit) -> std::optional<Target> {
      if (A.FlgH >= kFirstGroupH && A.FlgH <= kLastGroupH) {
        for (rows->First(); !rows->Eof(); rows->Next())
          if (FlagOf(*rows, "FlgH") == A.FlgH)
            return Target{IntOf(*rows, "SNo"), (FlagOf(*rows, "FlgC") == 0) == Debit};
        return std::nullopt;
      }
      const int own = Debit ? 0 : 1;
      for (int side : {own, 1 - own})
        if (kamoku2TB->FindKey({db::Variant(int32_t(side)), db::Variant(Code)}))
          return Target{IntOf(*kamoku2TB, "SNo"), side == own};
      return std::nullopt;
    };
    for (denpyouTB->First(); !denpyouTB->Eof(); denpyouTB->Next()) {
      const TDateTime day = denpyouTB->FieldByName("hizuke")->AsDateTime();
      if (day < Kdate || day > Edate) continue;
      const bool adjustment = IntOf(*denpyouTB, "FlgU") == 1;
      if (MikessaiOption == 1 && IntOf(*denpyouTB, "FlgV") == 1) continue;
      if (SeiriOption == 1 && adjustment) continue;
      const bool inPeriod = day >= Sdate && (SeiriOption != 2 || adjustment);
      const std::string lcode = denpyouTB->FieldByName("Lcode")->AsString();
      const std::string rcode = denpyouTB->FieldByName("Rcode")->AsString();
      const Account debit = account(lcode), credit = account(rcode);
      if (debit.FlgG != kCash && credit.FlgG != kCash) continue;
      struct Posting {
        Target To;
        bool Debit;
        Currency Amount;
      };
      std::vector<Posting> postings;
      bool missing = false;
      for (auto [code, acct, isDebit, amountField] :
           {std::tuple{lcode, debit, true, "Lkingaku"}, std::tuple{rcode, credit, false, "Rkingaku"}}) {
        if (code.empty() || acct.FlgG == kCash) continue;
        const std::optional<Target> t = target(code, acct, isDebit);
        if (!t) missing = true;
        else postings.push_back({*t, isDebit, MoneyOf(*denpyouTB, amountField)});
      }
      if (missing) {
        ui::ShowMessage(kBadFundLineHead + denpyouTB->FieldByName("SNo")->AsString() + kBadFundLineSub +
                        denpyouTB->FieldByName("Sub_No")->AsString() + kBadFundLineTail);
        continue;
      }
      for (const Posting& p : postings) {
        if (!rows->FindKey({db::Variant(int32_t(p.To.SNo))})) continue;
        rows->Edit();
        if (inPeriod) AddTo(*rows, p.Debit ? "借方" : "貸方", p.Amount);
        else AddTo(*rows, "前残高", p.To.Raises ? p.Amount : Negated(p.Amount));
        rows->Post();
      }
    }
    kamoku2TB->Close();
    rows->Close();
    Unfilter(*denpyouTB);

    // 3. The level sums of the sections, the cash openings, the whole statement.
    for (const Section& s : kSections) {
      LevelRollUp(s.Filter, RollUpMode::Group);
      rows->Open();
      std::optional<Triple> total;
      for (rows->First(); !rows->Eof() && !total; rows->Next())
        if (FlagOf(*rows, "FlgG") == s.From)
          total = Triple{MoneyOf(*rows, "前残高"), MoneyOf(*rows, "借方"), MoneyOf(*rows, "貸方")};
      if (total)
        for (rows->First(); !rows->Eof(); rows->Next())
          if (FlagOf(*rows, "FlgG") == s.To) {
            rows->Edit();
            for (int i = 0; i < 3; ++i) SetOrClear(*rows->FieldByName(kLevelColumns[i]), (*total)[i]);
            rows->Post();
          }
      rows->Close();
    }
    kamoku2TB->Open();
    if (kamoku2TB->FindKey({db::Variant(int32_t(1)), db::Variant(std::string(kOpeningFundRow))})) {
      Currency opening;
      for (kamokuTB->First(); !kamokuTB->Eof(); kamokuTB->Next()) {
        if (FlagOf(*kamokuTB, "FlgG") != kCash || FlagOf(*kamokuTB, "FlgA") != 0) continue;
        const Currency v = MoneyOf(*kamokuTB, "期首繰越");
        const int side = FlagOf(*kamokuTB, "FlgC");
        if (side == 0) opening = Plus(opening, v);
        else if (side == 1) opening = Minus(opening, v);
      }
      kamoku2TB->Edit();
      AddTo(*kamoku2TB, "前残高", opening);
      kamoku2TB->Post();
    }
    kamoku2TB->Close();
    kamokuTB->Close();
    LevelRollUp("FlgB=2", RollUpMode::WholeTable);

    // 4. Balances, differences and ratios.
    rows->Open();
    for (rows->First(); !rows->Eof(); rows->Next()) {
      rows->Edit();
      const Currency debits = MoneyOf(*rows, "借方"), credits = MoneyOf(*rows, "貸方");
      const Currency balance = FlagOf(*rows, "FlgC") == 1 ? Minus(credits, debits) : Minus(debits, credits);
      const Currency total = Plus(MoneyOf(*rows, "前残高"), balance);
      rows->FieldByName("残高")->SetAsCurrency(balance);
      rows->FieldByName("残高合計")->SetAsCurrency(total);
      const Currency budget = MoneyOf(*rows, "予算");
      rows->FieldByName("差異")->SetAsCurrency(Minus(budget, total));
      db::TField* ratio = rows->FieldByName("比");
      ratio->Clear();
      if (IntOf(*rows, "FlgB") == 2 && FlagOf(*rows, "FlgA") != 5 && budget.Value != 0) {
        const double r = total.ToDouble() / budget.ToDouble() * 100;
        if (r <= kRatioHigh && r >= kRatioLow) ratio->SetAsFloat(r);
      }
      rows->Post();
    }
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

void TCalc2::LevelRollUp(const std::string& Where, RollUpMode Mode) {
  auto rows = NewTable("WWW", "kamoku2");
  rows->SetIndexFieldNames("SNo");
  Filter(*rows, Where);
  const auto amounts = [&](const db::TDataSet& T) {
    Triple v{MoneyOf(T, "前残高"), MoneyOf(T, "借方"), MoneyOf(T, "貸方")};
    if (Mode == RollUpMode::WholeTable && FlagOf(T, "FlgC") == 1) v[0] = Negated(v[0]);
    return v;
  };
  const auto receive = [&](const Triple& S) {
    rows->Edit();
    for (int i = 0; i < 3; ++i) SetOrClear(*rows->FieldByName(kLevelColumns[i]), S[i]);
    rows->Post();
  };
  std::array<Triple, 9> acc{};
  const auto add = [&](int From, int To, const Triple& V) {
    for (int l = From; l <= To; ++l)
      for (int i = 0; i < 3; ++i) acc[l][i] = Plus(acc[l][i], V[i]);
  };
  const auto reset = [&](int From, int To) {
    for (int l = From; l <= To; ++l) acc[l] = Triple{};
  };
  try {
    // Headings' subtotals (FlgA 1-3) from the rows after them.
    reset(1, 8);
    for (rows->Last(); !rows->Bof(); rows->Prior()) {
      const int a = FlagOf(*rows, "FlgA");
      if (a == 0) add(1, 3, amounts(*rows));
      else if (a >= 1 && a <= 3) {
        receive(acc[a]);
        reset(1, a);
      } else if (a >= 4 && a <= 8) {
        reset(1, 3);
      }
    }
    // Totals (FlgA 4-8) from the rows before them.
    reset(1, 8);
    for (rows->First(); !rows->Eof(); rows->Next()) {
      const int a = FlagOf(*rows, "FlgA");
      if (a == 0) add(4, 8, amounts(*rows));
      else if (a >= 4 && a <= 8) {
        receive(acc[a]);
        reset(4, a);
      }
    }
  } catch (...) {
    CancelEdits({rows.get()});
    Unfilter(*rows);
    throw;
  }
  Unfilter(*rows);
}

void TCalc2::CalcC() {
  if (Skipped()) return;
  auto rows = NewTable("WWW", "kamoku2");
  rows->Open();
  try {
    const int first = rows->FieldByName("当初予算")->Index(), last = rows->FieldByName("差異")->Index();
    for (rows->First(); !rows->Eof(); rows->Next()) {
      rows->Edit();
      const db::TField* a = rows->FieldByName("FlgA");
      const bool heading = a->IsNull() || a->AsInteger() == 9;
      for (int i = first; i <= last; ++i) {
        db::TField* f = rows->Fields()[i];
        if (heading) f->Clear();
        else if (f->IsNull()) f->SetAsCurrency(Currency{});
      }
      rows->Post();
    }
  } catch (...) {
    CancelEdits({rows.get()});
    rows->Close();
    throw;
  }
  rows->Close();
}

}  // namespace app
