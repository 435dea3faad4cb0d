// The department breakdown's totals: after the posting only the posting rows of utiwake
// and utiwake2 hold amounts. The group-sum walks fill the subtotal, total and difference
// rows; utiwakeCalc3 fills the group-total department columns and "部門0", chk and kei;
// utiwakeZero leaves a number in every amount of a non-heading row.
//
// Every walk works on the whole amount block of a row (UtiwakeColumnCount positions from
// field 8: the department columns, "部門0", naitori, kei). A row that receives a sum gets
// every position set and is posted, so a receiving row with nothing under it shows 0.
// Key order is (kubun, code) for utiwake and (kubun, SNo) for utiwake2; every walk starts
// its accumulators and stores anew when the kubun changes, so that the budget blocks
// never take the sums of the actual block before them (or, walking backwards, after).
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/application.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;
using rtl::Currency;

const char* const kDeleteH999 = "Delete From utiwake where FlgH=999 or FlgH=990";
const char* const kDeleteH999Fund = "Delete From utiwake2 where FlgH=999 or FlgH=990";
const char* const kSelectionSQL = " Select * From bumon Where F11=1 Order By code ";
const char* const kSectionFilters[] = {"FlgB=3", "FlgB=4", "FlgB=6"};
const char* const kCashSection = "FlgB=6";

constexpr int kFirstAmount = 8;

// The amounts of one row, or an accumulator: one entry per position of the block.
using Amounts = std::vector<Currency>;

Amounts Zero() { return Amounts(UtiwakeColumnCount); }

db::TField* AmountAt(db::TDataSet& T, int p) { return T.Fields()[kFirstAmount + p]; }

Amounts Read(db::TDataSet& T) {
  Amounts a = Zero();
  for (int p = 0; p < UtiwakeColumnCount; ++p) a[p] = AmountAt(T, p)->AsCurrency();
  return a;
}

void Receive(TKOLVEXTable& T, const Amounts& S) {
  T.Edit();
  for (int p = 0; p < UtiwakeColumnCount; ++p) AmountAt(T, p)->SetAsCurrency(S[p]);
  T.Post();
}

// S += Sign × the row's amounts.
void Add(Amounts& S, const Amounts& Row, int Sign = 1) {
  for (size_t p = 0; p < S.size(); ++p) S[p] = Sign > 0 ? Plus(S[p], Row[p]) : Minus(S[p], Row[p]);
}

void Reset(std::initializer_list<Amounts*> Sums) {
  for (Amounts* s : Sums) *s = Zero();
}

bool IsEdition(const char* Code) { return EditionCode == Code; }

// One walk over the rows of Filter ("" for all) in key order, forward or backward.
// Restart runs before the first row and again whenever the kubun changes.
void Walk(TKOLVEXTable& T, const std::string& Filter, bool Backward, const std::function<void()>& Restart,
          const std::function<void(TKOLVEXTable&)>& Row) {
  T.Close();
  T.SetFilter(Filter);
  T.SetFiltered(!Filter.empty());
  T.Open();
  try {
    int kubun = -1;
    Restart();
    for (Backward ? T.Last() : T.First(); !(Backward ? T.Bof() : T.Eof()); Backward ? T.Prior() : T.Next()) {
      const int k = IntOf(T, "kubun");
      if (kubun != -1 && k != kubun) Restart();
      kubun = k;
      Row(T);
    }
  } catch (...) {
    CancelEdits({&T});
    T.Close();
    throw;
  }
  T.Close();
}

// A subtotal row of the FlgA 1 kind: the sum of the FlgE 1 posting rows after it.
void SmallestTotals(TKOLVEXTable& T) {
  Amounts e;
  Walk(T, "", true, [&] { Reset({&e}); }, [&](TKOLVEXTable& r) {
    const int a = IntOf(r, "FlgA");
    if (a == 1) {
      Receive(r, e);
      Reset({&e});
    } else if (a == 0 && IntOf(r, "FlgE") == 1) {
      Add(e, Read(r));
    }
  });
}

// FlgA 3 and FlgA 2 sums of the posting rows after them, cut at any row of FlgA 4 to 8.
void LevelTotals(TKOLVEXTable& T) {
  Amounts p3, p2;
  Walk(T, "", true, [&] { Reset({&p3, &p2}); }, [&](TKOLVEXTable& r) {
    const int a = IntOf(r, "FlgA");
    if (a >= 4 && a <= 8) {
      Reset({&p3, &p2});
    } else if (a == 3) {
      Receive(r, p3);
      Reset({&p3, &p2});
    } else if (a == 2) {
      Receive(r, p2);
      Reset({&p2});
    } else if (a == 0) {
      const Amounts v = Read(r);
      Add(p3, v);
      Add(p2, v);
    }
  });
}

// The section walks of a statement (or fund) table: FlgA 4, 6, 7, 8 rows with the sums of
// the posting rows before them; for the cash section the FlgG 31/41/61 rows repeating the
// nearest FlgG 30/40/60 row after them in the rows of CopyFilter.
void SectionTotals(TKOLVEXTable& T, const std::string& Filter, const char* CopyFilter) {
  Amounts t, s7, s6, s4;
  Walk(T, Filter, false, [&] { Reset({&t, &s7, &s6, &s4}); }, [&](TKOLVEXTable& r) {
    switch (IntOf(r, "FlgA")) {
      case 8:
        Receive(r, t);
        Reset({&s7, &s6, &s4});
        break;
      case 7:
        Receive(r, s7);
        Reset({&s6, &s4});
        break;
      case 6:
        Receive(r, s6);
        Reset({&s6, &s4});
        break;
      case 4:
        Receive(r, s4);
        Reset({&s4});
        break;
      case 0: {
        const Amounts v = Read(r);
        for (Amounts* s : {&t, &s7, &s6, &s4}) Add(*s, v);
        break;
      }
      default:
        break;
    }
  });
  if (Filter != kCashSection) return;
  Amounts v30, v40, v60;
  Walk(T, CopyFilter, true, [&] { Reset({&v30, &v40, &v60}); }, [&](TKOLVEXTable& r) {
    switch (IntOf(r, "FlgG")) {
      case 30: v30 = Read(r); break;
      case 40: v40 = Read(r); break;
      case 60: v60 = Read(r); break;
      case 31: Receive(r, v30); break;
      case 41: Receive(r, v40); break;
      case 61: Receive(r, v60); break;
      default: break;
    }
  });
}

std::unique_ptr<TKOLVEXTable> FundTable() {
  auto t = NewTable("WWW", "utiwake2");
  t->SetIndexFieldNames("kubun;SNo");
  return t;
}

void ExecWork(const char* SQL) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

// One selected department, its grouping marks read as text.
struct Member {
  int Code = 0;
  std::string S1, S2, S3, F1;
};

std::vector<Member> ReadMembers(TKOLVEXQuery& Q) {
  Q.Close();
  Q.SetSQLText(kSelectionSQL);
  Q.Open();
  std::vector<Member> members;
  try {
    for (; !Q.Eof(); Q.Next())
      members.push_back({Q.FieldByName("code")->AsInteger(), Q.FieldByName("S1")->AsString(),
                         Q.FieldByName("S2")->AsString(), Q.FieldByName("S3")->AsString(),
                         Q.FieldByName("F1")->AsString()});
  } catch (...) {
    Q.Close();
    throw;
  }
  Q.Close();
  return members;
}

// Runs Step over every row of the table (no filter), posting each.
void EveryRow(TKOLVEXTable& T, const std::function<void(TKOLVEXTable&)>& Step) {
  T.Close();
  T.SetFiltered(false);
  T.Open();
  try {
    for (T.First(); !T.Eof(); T.Next()) {
      T.Edit();
      Step(T);
      T.Post();
    }
  } catch (...) {
    CancelEdits({&T});
    T.Close();
    throw;
  }
  T.Close();
}

bool IsHeading(const db::TDataSet& T) {
  const db::TField* a = T.FieldByName("FlgA");
  return a->IsNull() || a->AsInteger() == 9;
}

}  // namespace

// ---- the group sums ---------------------------------------------------------------------------

void TCalc5::utiwakeSectionTotals(const std::string& Filter) {
  utiwakeTB->SetIndexFieldNames("kubun;code");
  SectionTotals(*utiwakeTB, Filter, "FlgB>=2");
}

void TCalc5::utiwake2SectionTotals(const std::string& Filter) {
  auto fund = FundTable();
  SectionTotals(*fund, Filter, "kubun=1");
}

void TCalc5::utiwakeRollUp() {
  TKOLVEXTable& u = *utiwakeTB;
  u.SetIndexFieldNames("kubun;code");

  // 1. The balance sheet's difference row (FlgG 110): debit-side rows less credit-side.
  Amounts n;
  Walk(u, "FlgB=1", false, [&] { Reset({&n}); }, [&](TKOLVEXTable& r) {
    if (IntOf(r, "FlgG") == 110) Receive(r, n);
    else if (IntOf(r, "FlgA") == 0) Add(n, Read(r), IntOf(r, "FlgC") == 0 ? 1 : -1);
  });

  // 2. and 3.
  SmallestTotals(u);
  LevelTotals(u);

  // 4. FlgA 4, 5 and 51 sums forward.
  Amounts q51, q5, q4;
  Walk(u, "", false, [&] { Reset({&q51, &q5, &q4}); }, [&](TKOLVEXTable& r) {
    const int a = IntOf(r, "FlgA");
    if (a >= 6 && a <= 8) {
      Reset({&q51, &q4});
    } else if (a == 51) {
      Receive(r, q51);
      Reset({&q51});
    } else if (a == 5) {
      Receive(r, q5);
      Reset({&q5, &q4});
    } else if (a == 4) {
      Receive(r, q4);
      Reset({&q4});
      if (IntOf(r, "FlgB") == 1 && IntOf(r, "FlgC") == 0) Reset({&q5});
    } else if (a == 0) {
      const Amounts v = Read(r);
      Add(q4, v);
      Add(q5, v);
      if (IntOf(r, "FlgB") == 2) Add(q51, v);
    }
  });

  // 5. The statement's FlgA 6, 7, 8 rows: credit-side rows less debit-side.
  Amounts g8, g7, g6;
  Walk(u, "FlgB=2", false, [&] { Reset({&g8, &g7, &g6}); }, [&](TKOLVEXTable& r) {
    switch (IntOf(r, "FlgA")) {
      case 8:
        Receive(r, g8);
        Reset({&g7, &g6});
        break;
      case 7:
        Receive(r, g7);
        Reset({&g6});
        break;
      case 6:
        Receive(r, g6);
        Reset({&g6});
        break;
      case 0: {
        const Amounts v = Read(r);
        const int sign = IntOf(r, "FlgC") == 1 ? 1 : -1;
        for (Amounts* g : {&g8, &g7, &g6}) Add(*g, v, sign);
        break;
      }
      default:
        break;
    }
  });

  // 6. A FlgG 130 row repeats the nearest FlgG 131 row after it.
  Amounts r131;
  Walk(u, "", true, [&] { Reset({&r131}); }, [&](TKOLVEXTable& r) {
    const int g = IntOf(r, "FlgG");
    if (g == 131) r131 = Read(r);
    else if (g == 130) Receive(r, r131);
  });

  // 7. The carry-forward rows of this edition: 152 = 151 + 111, 153 = 150 - 151.
  if (!IsEdition("Morvix1")) return;
  Amounts l150, l151, l111;
  Walk(u, "", false, [&] { Reset({&l150, &l151, &l111}); }, [&](TKOLVEXTable& r) {
    switch (IntOf(r, "FlgG")) {
      case 150: l150 = Read(r); break;
      case 151: l151 = Read(r); break;
      case 111: l111 = Read(r); break;
      case 152: {
        Amounts s = l151;
        Add(s, l111);
        Receive(r, s);
        break;
      }
      case 153: {
        Amounts s = l150;
        Add(s, l151, -1);
        Receive(r, s);
        break;
      }
      default: break;
    }
  });
}

void TCalc5::utiwake2RollUp() {
  auto fund = FundTable();
  SmallestTotals(*fund);
  LevelTotals(*fund);

  // 3. Income less expenditure into FlgA 5 to 8; FlgA 5 takes the income only, FlgA 4
  // every posting row's amount.
  Amounts g8, g7, g6, g5, g4;
  Walk(*fund, "FlgB=2", false, [&] { Reset({&g8, &g7, &g6, &g5, &g4}); }, [&](TKOLVEXTable& r) {
    switch (IntOf(r, "FlgA")) {
      case 8:
        Receive(r, g8);
        Reset({&g7, &g6, &g5, &g4});
        break;
      case 7:
        Receive(r, g7);
        Reset({&g6, &g5, &g4});
        break;
      case 6:
        Receive(r, g6);
        Reset({&g6, &g5, &g4});
        break;
      case 5:
        Receive(r, g5);
        Reset({&g5, &g4});
        break;
      case 4:
        Receive(r, g4);
        Reset({&g4});
        break;
      case 0:
      case 10: {
        const Amounts v = Read(r);
        if (IntOf(r, "FlgC") == 1) {
          for (Amounts* g : {&g8, &g7, &g6, &g5}) Add(*g, v);
        } else {
          for (Amounts* g : {&g8, &g7, &g6}) Add(*g, v, -1);
        }
        Add(g4, v);
        break;
      }
      default:
        break;
    }
  });
}

void TCalc5::utiwakeH100Totals() {
  TKOLVEXTable& u = *utiwakeTB;
  u.SetIndexFieldNames("kubun;code");
  Amounts net, cr, dr;
  Walk(u, "kubun=1 and FlgH=100", false, [&] { Reset({&net, &cr, &dr}); }, [&](TKOLVEXTable& r) {
    const int a = IntOf(r, "FlgA"), c = IntOf(r, "FlgC");
    if (a == 0) {
      const Amounts v = Read(r);
      Add(c == 1 ? cr : dr, v);
      Add(net, v, c == 1 ? 1 : -1);
    } else if (a == 6) {
      Receive(r, net);
    } else if (a == 4) {
      Receive(r, c == 1 ? cr : dr);
    }
  });
  u.SetFilter("");
  u.SetFiltered(false);
}

void TCalc5::utiwakeGroupTotals() {
  TKOLVEXTable& u = *utiwakeTB;
  u.SetIndexFieldNames("kubun;code");
  constexpr int kFirst = 901, kLast = 919;
  std::vector<Amounts> stores(kLast - kFirst + 1);
  Walk(u, "", true, [&] { std::fill(stores.begin(), stores.end(), Zero()); }, [&](TKOLVEXTable& r) {
    const int g = IntOf(r, "FlgG");
    if (g < kFirst || g > kLast) return;
    Amounts& store = stores[g - kFirst];
    const int b = IntOf(r, "FlgB");
    if (IntOf(r, "kubun") == 1 && b == 2) {
      Add(store, Read(r));
    } else if (b == 1) {
      Amounts own = Read(r);
      Add(own, store);
      Receive(r, own);
    }
  });
}

// ---- the operations of the breakdown run ------------------------------------------------------

void TCalc5::utiwakeCalc2() {
  if (!ShowFlgH999) {
    utiwakeTB->Close();
    ExecWork(kDeleteH999);
    ExecWork(kDeleteH999Fund);
  }
  for (const char* f : kSectionFilters) utiwakeSectionTotals(f);
  for (const char* f : kSectionFilters) utiwake2SectionTotals(f);
  if (IsEdition("Dusorx4") || IsEdition("Pelnax1")) utiwakeGroupTotals();
  utiwakeRollUp();
  utiwake2RollUp();
  utiwakeH100Totals();
  utiwakeTB->Close();
  utiwakeTB->SetFilter("");
  utiwakeTB->SetFiltered(false);
}

void TCalc5::utiwakeCalc3() {
  std::vector<Member> members = ReadMembers(*BumonQry);
  // This edition's group-total departments come before their members; Dusorx4's and
  // Pelnax1's after them.
  if (!(IsEdition("Dusorx4") || IsEdition("Pelnax1"))) std::reverse(members.begin(), members.end());
  const auto totals = [&](TKOLVEXTable& T) {
    Currency p, r1, r2, r3;
    bool chk = false;
    const bool heading9 = IntOf(T, "FlgA") == 9;
    for (const Member& m : members) {
      const int at = Bpoint(m.Code);
      if (at < 0) continue;
      db::TField* f = AmountAt(T, at);
      if (m.S1 == "10") f->SetAsCurrency(std::exchange(r1, Currency{}));
      if (m.S2 == "20") f->SetAsCurrency(std::exchange(r2, Currency{}));
      if (m.S3 == "30") f->SetAsCurrency(std::exchange(r3, Currency{}));
      const Currency v = f->AsCurrency();
      if (v.Value != 0 || heading9) chk = true;
      if (m.F1 == "1") p = Plus(p, v);
      if (m.S1 == "1") r1 = Plus(r1, v);
      if (m.S2 == "1") r2 = Plus(r2, v);
      if (m.S3 == "1") r3 = Plus(r3, v);
    }
    T.FieldByName("部門0")->SetAsCurrency(p);
    T.FieldByName("chk")->SetAsInteger(chk ? 1 : 0);
    T.FieldByName("kei")->SetAsCurrency(Plus(MoneyOf(T, "naitori"), p));
    ui::Application->ProcessMessages();
  };
  EveryRow(*utiwakeTB, totals);
  auto fund = FundTable();
  EveryRow(*fund, totals);
}

void TCalc5::utiwakeZero() {
  const auto zero = [](TKOLVEXTable& T) {
    for (int p = 0; p < UtiwakeColumnCount; ++p)
      if (AmountAt(T, p)->IsNull()) AmountAt(T, p)->SetAsCurrency(Currency{});
    if (IsHeading(T))
      for (int p = 0; p < UtiwakeColumnCount; ++p) AmountAt(T, p)->Clear();
  };
  EveryRow(*utiwakeTB, zero);
  if (IsEdition("Pelnax1") || IsEdition("Morvix1")) return;
  auto fund = FundTable();
  EveryRow(*fund, zero);
}

void TCalc5::utiwakeCalc3_2() {
  const auto plain = [](TKOLVEXTable& T) {
    Currency sum;
    bool chk = IntOf(T, "FlgA") == 9;
    for (int p = 0; p <= UtiwakeBumonCount - 2; ++p) {
      sum = Plus(sum, AmountAt(T, p)->AsCurrency());
      if (sum.Value != 0) chk = true;
    }
    T.FieldByName("部門0")->SetAsCurrency(sum);
    T.FieldByName("kei")->SetAsCurrency(Plus(sum, MoneyOf(T, "naitori")));
    T.FieldByName("chk")->SetAsInteger(chk ? 1 : 0);
  };
  EveryRow(*utiwakeTB, plain);
  auto fund = FundTable();
  EveryRow(*fund, plain);
}

void TCalc5::Bumonkei() {
  TKOLVEXTable& b = *BumonTB;
  b.Close();
  b.SetFiltered(false);
  b.SetIndexFieldNames("code");
  b.Open();
  try {
    for (b.First(); !b.Eof(); b.Next()) {
      b.Edit();
      b.FieldByName("F11")->Clear();
      b.Post();
    }
    if (BumonKind > 0) {
      if (b.FindKey({db::Variant(int32_t(BumonID))})) {
        b.Edit();
        b.FieldByName("F11")->SetAsInteger(1);
        b.Post();
      }
    } else {
      // The members follow their summary department up to the next department of its level.
      for (b.First(); !b.Eof(); b.Next()) {
        if (IntOf(b, "code") <= BumonID) continue;
        if (IntOf(b, "F4") == BumonF4) break;
        if (IntOf(b, "F1") == 1 && IntOf(b, "F12") == 1) {
          b.Edit();
          b.FieldByName("F11")->SetAsInteger(1);
          b.Post();
        }
      }
    }
  } catch (...) {
    CancelEdits({&b});
    b.Close();
    throw;
  }
  b.Close();
}

}  // namespace app
