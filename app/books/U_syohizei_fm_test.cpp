// The general-method result: the computation against exact rationals of its own, the
// form's boxes through the tax dialog against hand-worked figures, the method switch,
// the prints and the spreadsheet export.
#include "app/books/U_syohizei_fm.h"

#include <QTest>
#include <filesystem>
#include <random>

#include "app/books/U_syohizei.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using rtl::EncodeDate;
using i128 = __int128;

// ---- the computation against rationals ----------------------------------------------------

i128 Abs(i128 V) { return V < 0 ? -V : V; }
// Euclid's algorithm on absolute values. Gcd(0, D) comes to D, so a zero numerator reduces to 0/1
// and zeros with different denominators compare equal.
i128 Gcd(i128 A, i128 B) {
  A = Abs(A), B = Abs(B);
  while (B != 0) A %= B, std::swap(A, B);
  // Two zeros would leave 0 here; 1 keeps the divisions in Q's constructor defined.
  return A == 0 ? 1 : A;
}

// A reduced fraction with a positive denominator.
struct Q {
  // The default is 0/1, so an Expected{} is a full set of zeros.
  i128 n = 0, d = 1;
  Q() = default;
  // Implicit on purpose of use: expressions such as N / D <= Q(0) or Q(1000) * x need no casts. D
  // must not be 0; callers that may meet a zero divisor test for it first, as the ratio lambda
  // does.
  Q(i128 N, i128 D = 1) {
    // The sign moves to the numerator, which operator<= and the rounding helpers rely on.
    if (D < 0) N = -N, D = -D;
    const i128 g = Gcd(N, D);
    n = N / g, d = D / g;
  }
};
// Each operator cross-multiplies in 128 bits and lets the constructor reduce the result, which
// keeps the terms small over a chain of steps.
Q operator+(Q A, Q B) { return Q(A.n * B.d + B.n * A.d, A.d * B.d); }
Q operator-(Q A, Q B) { return Q(A.n * B.d - B.n * A.d, A.d * B.d); }
Q operator*(Q A, Q B) { return Q(A.n * B.n, A.d * B.d); }
Q operator/(Q A, Q B) { return Q(A.n * B.d, A.d * B.n); }
// Cross-multiplying keeps the direction of the comparison only because both denominators are
// positive.
bool operator<=(Q A, Q B) { return A.n * B.d <= B.n * A.d; }
const Q kTenThousandth(1, 10000);

// Toward zero.
Q Trunc(Q X) { return Q(X.n / X.d); }
// To the nearest ten-thousandth, a half away from zero.
Q Dec4(Q X) {
  // For 0.12345, scaled is 1234.5: whole is 1234, the rest is 1/2, and the result is 0.1235. The
  // direction comes from scaled.n and not from whole, since −0.00005 has a whole part of 0 and
  // must still go to −0.0001.
  const Q scaled = X * Q(10000);
  i128 whole = scaled.n / scaled.d;
  const Q rest = scaled - Q(whole);
  if (Q(1, 2) <= Q(Abs(rest.n), rest.d)) whole += scaled.n < 0 ? -1 : 1;
  return Q(whole, 10000);
}
// Currency holds ten-thousandths of a yen in Value, so the fraction is exact.
Q Yen(rtl::Currency C) { return Q(C.Value, 10000); }
int64_t Units(Q X) {  // a value of four decimals in ten-thousandths
  // A result finer than four decimals has no currency form. It fails the check here instead of
  // being cut off unseen.
  const Q u = X * Q(10000);
  EXPECT_EQ(u.d, 1);
  return static_cast<int64_t>(u.n);
}

// The same constants as TGeneralTaxRates, kept apart from it so that an error in the form's table
// is not copied into the expected values.
struct Rates {
  Q f, k, l, fr, kr, lr;
  bool reduced;
};
Rates RatesFor(bool Ten) {
  // 78/1000 of the base with 22/78 on top makes 10 percent in all, and 624/10000 with 22/78 makes
  // 8 percent.
  if (Ten) return {Q(11, 10), Q(78, 1000), Q(22, 78), Q(108, 100), Q(624, 10000), Q(22, 78), true};
  // Here fr is 0 and must not be used as a divisor; callers ask reduced first.
  return {Q(108, 100), Q(63, 1000), Q(17, 63), Q(0), Q(624, 10000), Q(22, 78), false};
}

// Straight from the definitions: t[1..8], t2a, t2b, t3a, t3b of one rate.
struct Expected {
  Q F10, t1, t2, t2a, t2b, t3, t3a, t3b, t4, t5, t6, t7, t8;
};
// Works one rate through, so the caller runs it twice with different amounts and constants.
// Purchases and Specified are the amounts that method B multiplies by X, while the two Individual
// amounts count there in full. X and Z arrive with the thresholds already applied.
Expected Work(Q Sales, Q Purchases, Q PurchasesIndividual, Q Specified, Q SalesIndividual, Q f, Q k, Q l, Q X,
              Q Z, bool B, bool Adjust, bool NoSpecified) {
  // The tax contained in a gross amount: 209,525 × 0.078 / 1.1 is 14,857.2273 at four decimals,
  // and 14,857 after the cut. The added ten-thousandth lifts a value that ends in .9999 to the
  // next yen.
  auto g = [&](Q v) { return Trunc(Dec4(v * k / f) + kTenThousandth); };
  // No Dec4 is needed: v is a whole number of yen and X has four decimals, so the product has no
  // more than four.
  auto h = [&](Q v) { return Trunc(v * X + kTenThousandth); };
  Expected e;
  // The cut is made in thousands: 9,876,543 / 1.1 is 8,978,675.4545, which gives 8978 thousands
  // and a base of 8,978,000.
  e.F10 = Q(1000) * Trunc(Dec4(Sales / f) / Q(1000) + kTenThousandth);
  e.t1 = Trunc(e.F10 * k + kTenThousandth);
  if (!B) {
    // The lump-sum method adds the two amounts before taking the tax. Cutting each to whole yen
    // first could give another result, as could applying X before g. The parts t2a, t2b, t3a and
    // t3b stay 0.
    e.t2 = h(g(Purchases + PurchasesIndividual));
    e.t3 = h(g(SalesIndividual + Specified));
  } else {
    // Only the common part is reduced by X. With X at 0.8848, 4,321,098 gives 306,405 and then
    // 271,107, and the 54,276 from 765,432 is added whole.
    e.t2a = h(g(Purchases));
    e.t2b = g(PurchasesIndividual);
    e.t2 = e.t2a + e.t2b;
    e.t3a = h(g(Specified));
    e.t3b = g(SalesIndividual);
    e.t3 = e.t3a + e.t3b;
  }
  // Must follow both branches and precede t4 and t5, which subtract t3.
  if (NoSpecified) e.t3 = e.t3a = e.t3b = Q(0);
  // Without Adjust, t4 keeps its 0 and the whole of t2 − t3 goes into t5.
  if (Adjust) e.t4 = Trunc((e.t2 - e.t3) * Z + kTenThousandth);
  e.t5 = e.t2 - e.t3 - e.t4;
  // Cut to hundreds toward zero, so a refund shrinks as well: 624 − 11,896 = −11,272 becomes
  // −11,200.
  e.t6 = Q(100) * Trunc((e.t1 - e.t5) / Q(100) + kTenThousandth);
  // Starts from the t6 already cut to hundreds: 573,000 × 22/78 is 161,615.38, which gives
  // 161,600.
  e.t7 = Q(100) * Trunc(e.t6 * l / Q(100) + kTenThousandth);
  e.t8 = e.t6 + e.t7;
  return e;
}

// Compares the stored ten-thousandths as integers, so no tolerance hides a difference; the name in
// each pair tells which figure failed.
void ExpectFigures(const TGeneralTaxFigures& Got, const Expected& E) {
  const std::pair<const char*, std::pair<rtl::Currency, Q>> pairs[] = {
      {"F10", {Got.F10, E.F10}}, {"t1", {Got.t1, E.t1}},   {"t2", {Got.t2, E.t2}},   {"t2a", {Got.t2a, E.t2a}},
      {"t2b", {Got.t2b, E.t2b}}, {"t3", {Got.t3, E.t3}},   {"t3a", {Got.t3a, E.t3a}}, {"t3b", {Got.t3b, E.t3b}},
      {"t4", {Got.t4, E.t4}},    {"t5", {Got.t5, E.t5}},   {"t6", {Got.t6, E.t6}},   {"t7", {Got.t7, E.t7}},
      {"t8", {Got.t8, E.t8}}};
  for (const auto& [name, values] : pairs) EXPECT_EQ(values.first.Value, Units(values.second)) << name;
}

// Recomputes the ratios and both rates from the same basis and compares every step. The two dates
// are neighbouring days, so the choice of the constants is checked right at the change of rates.
void CheckAgainstRationals(const TGeneralTaxBasis& In, bool Ten, TGeneralTaxMethod Method) {
  const Rates q = RatesFor(Ten);
  const TGeneralTaxResult r =
      ComputeGeneralTax(In, GeneralTaxRates(Ten ? EncodeDate(2019, 10, 1) : EncodeDate(2019, 9, 30)), Method);
  // Without a reduced rate the amount of the basis is ignored, even where the seeded set supplies
  // one.
  const Q aa0 = Yen(In.aa0), aa1 = Yen(In.aa1), aa1gen = q.reduced ? Yen(In.aa1gen) : Q(0);
  const Q aa1a = Trunc(aa1 / q.f + kTenThousandth);
  const Q aa1agen = q.reduced ? Trunc(aa1gen / q.fr + kTenThousandth) : Q(0);
  const Q b = aa1a + aa1agen, t = Yen(In.aa7) + Yen(In.aa7gen);
  // Negative amounts in the seeded set can make a denominator zero or negative; the ratio then
  // counts as 0.
  auto ratio = [](Q N, Q D) { return D <= Q(0) ? Q(0) : Dec4(N / D); };
  const Q x = ratio(b, aa0 + b);
  // With the figures of the form test: (1,500,000 + 6,543,210 + 429,000) / 19,188,424 = 0.4415.
  const Q y = ratio(Yen(In.aa3) + Yen(In.aa4) + t, aa0 + b + Yen(In.aa3) + Yen(In.aa4) + t);
  const Q z = ratio(Yen(In.aa4), aa0 + b + Yen(In.aa4));
  EXPECT_EQ(r.aa1a.Value, Units(aa1a));
  EXPECT_EQ(r.aa1agen.Value, Units(aa1agen));
  // The result reports the ratios before the thresholds, so x, y and z are compared here and the
  // adjusted xUsed and zUsed go only into Work.
  EXPECT_EQ(r.X.Value, Units(x));
  EXPECT_EQ(r.Y.Value, Units(y));
  EXPECT_EQ(r.Z.Value, Units(z));
  // Both thresholds include their own value and look at the ratio after rounding to four decimals,
  // so 0.94999 already counts as 0.95.
  const Q xUsed = Q(95, 100) <= x ? Q(1) : x;
  const bool ySmall = y <= Q(5, 100);
  const Q zUsed = ySmall ? Q(0) : z;
  const bool isB = Method == gtIndividual;
  {
    SCOPED_TRACE("standard");
    // The standard rate has ④ under both methods, so Adjust is true here; the reduced rate below
    // has it only under the lump-sum method.
    ExpectFigures(r.Standard, Work(aa1, Yen(In.bb1), Yen(In.bb6), Yen(In.aa3), Yen(In.aa7), q.f, q.k, q.l, xUsed,
                                   zUsed, isB, true, ySmall));
  }
  SCOPED_TRACE("reduced");
  // A period without a reduced rate must give zeros in every reduced figure, whatever the basis
  // holds.
  if (q.reduced)
    ExpectFigures(r.Reduced, Work(aa1gen, Yen(In.bb1gen), Yen(In.bb6gen), Yen(In.aa3gen), Yen(In.aa7gen), q.fr,
                                  q.kr, q.lr, xUsed, zUsed, isB, !isB, ySmall));
  else
    ExpectFigures(r.Reduced, Expected{});
}

rtl::Currency C(double Yen) { return db::DoubleToCurrency(Yen); }

TEST(GeneralTaxComputation, MatchesExactRationalsOnASeededSet) {
  // The fixed seed, with % instead of a library distribution, draws the same amounts under every
  // standard library, so a failing index can be run again.
  std::mt19937_64 rng(97);
  auto amount = [&]() -> rtl::Currency {
    // One draw in six is zero, one has decimals, one is negative, and half are plain whole yen.
    switch (rng() % 6) {
      case 0: return {};
      case 1: return {static_cast<int64_t>(rng() % 100000000000000ULL)};  // up to 10^10 yen, four decimals
      case 2: return {-static_cast<int64_t>(rng() % 10000000000ULL) * rtl::Currency::Scale};
      default: return {static_cast<int64_t>(rng() % 10000000001ULL) * rtl::Currency::Scale};
    }
  };
  for (int i = 0; i < 1500; ++i) {
    // Twelve draws fill the twelve members in their declared order; braces guarantee evaluation
    // from left to right.
    TGeneralTaxBasis in{amount(), amount(), amount(), amount(), amount(), amount(),
                        amount(), amount(), amount(), amount(), amount(), amount()};
    SCOPED_TRACE(i);
    // The two conditions go through all four pairs of rate and method in every four rounds.
    CheckAgainstRationals(in, i % 2 == 0, i % 4 < 2 ? gtLumpSum : gtIndividual);
  }
  // X and Y at their thresholds and a ten-thousandth away.
  for (const double aa0 : {5000.0, 4999.0, 5001.0, 5263.0})
    for (const double aa4 : {3000.0, 2999.0, 3001.0})
      for (const bool ten : {true, false})
        for (const TGeneralTaxMethod m : {gtLumpSum, gtIndividual}) {
          SCOPED_TRACE(::testing::Message() << aa0 << " " << aa4 << " " << ten << " " << m);
          // Both amounts hold a base of 95,000 (104,500 / 1.1 and 102,600 / 1.08). An aa0 of 4999,
          // 5000 or 5001 therefore rounds to an X of 0.9500 and counts as 1, while 5263 gives
          // 0.9475 and does not.
          const double sales = ten ? 104500 : 102600;
          TGeneralTaxBasis in;
          in.aa0 = C(aa0), in.aa1 = C(sales), in.aa3 = C(2000), in.aa4 = C(aa4), in.bb1 = C(55000);
          in.bb6 = C(3300);
          CheckAgainstRationals(in, ten, m);
        }
}

TEST(GeneralTaxComputation, TheCaseThatDoublesGetWrong) {
  TGeneralTaxBasis in;
  // 8,808 / 1.1 is cut to 8,007, and 8,007 / (1,993 + 8,007) is exactly 0.8007.
  in.aa0 = C(1993), in.aa1 = C(8808), in.bb1 = C(209525);
  const TGeneralTaxResult r = ComputeGeneralTax(in, GeneralTaxRates(EncodeDate(2023, 4, 1)), gtLumpSum);
  EXPECT_EQ(r.X, C(0.8007));
  // g(209,525) = 14,857; 14,857 × 0.8007 = 11,895.9999, lifted to 11,896.
  EXPECT_EQ(r.Standard.t2, C(11896));
  // The base of 8,007 is cut to 8,000, and 8,000 × 0.078 = 624.
  EXPECT_EQ(r.Standard.t1, C(624));
  EXPECT_EQ(r.Standard.t6, C(-11200));
  EXPECT_EQ(r.Standard.t7, C(-3100));
  EXPECT_EQ(r.Standard.t8, C(-14300));
}

TEST(GeneralTaxComputation, AnEmptyPeriodGivesZerosEverywhere) {
  for (const TGeneralTaxMethod m : {gtLumpSum, gtIndividual}) {
    // All denominators are 0 here, so this also covers the division guard, and the added
    // ten-thousandth must not turn a zero into a yen.
    const TGeneralTaxResult r = ComputeGeneralTax({}, GeneralTaxRates(EncodeDate(2023, 4, 1)), m);
    EXPECT_EQ(r.X.Value + r.Y.Value + r.Z.Value, 0);
    ExpectFigures(r.Standard, Expected{});
    ExpectFigures(r.Reduced, Expected{});
  }
}

// ---- the form ---------------------------------------------------------------------------

class GeneralTaxFormTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    ZeiSwitchDate = EncodeDate(2019, 10, 1);
    AddDepartment(1, "本堂", true, 1);
    Account("11100", "現金", 1, 0);
    for (const Basis& b : kIncome) Account(b.code, b.name, 2, 1);
    for (const Basis& b : kExpense) Account(b.code, b.name, 2, 0);
    Houjinmei = "テスト寺";
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // department.
    ASSERT_TRUE(SelectDepartment(1));
    DateStyle = 1;  // the year header said nothing: western dates
  }

  // An account with the class its lines carry. Classes 11, 12 and 13 are the reduced-rate partners
  // of 1, 2 and 3.
  struct Basis {
    const char* code;
    const char* name;
    int cls;
  };
  // One account per basis value.
  static constexpr Basis kIncome[] = {{"41000", "非課税収入", 0},  {"41100", "課税収入", 1},
                                      {"41200", "軽減収入", 11},   {"41300", "個別収入", 2},
                                      {"41400", "軽減個別収入", 12}, {"41500", "特定収入", 3},
                                      {"41600", "軽減特定収入", 13}, {"41700", "不特定収入", 4}};
  // Lines pairs amounts with these entries by position, so a change of order here changes the
  // meaning of every amount list.
  static constexpr Basis kExpense[] = {{"51000", "課税仕入", 1},
                                       {"51100", "軽減仕入", 11},
                                       {"51200", "個別仕入", 2},
                                       {"51300", "軽減個別仕入", 12}};

  void Account(const char* Code, const char* Name, int FlgB, int FlgC) {
    AddDeptAccount(1, Code, Name, {{"FlgB", int16_t(FlgB)}, {"FlgC", int16_t(FlgC)}});
  }

  // A sale credited to Code or a purchase debited to it, of the given class.
  void Line(rtl::TDateTime Date, const std::string& Code, double Amount, int Class, bool Income) {
    // Each call makes a voucher of its own with cash on the other side. The class goes only on the
    // side of the income or expense account; the cash side carries none.
    FieldValues v = {{"SNo", int32_t(++sno)},        {"Sub_No", int32_t(1)},
                     {"hizuke", db::Variant::Date(Date)}, {"Lcode", Income ? "11100" : Code},
                     {"Rcode", Income ? Code : "11100"}, {"Lkingaku", Yen(Amount)},
                     {"Rkingaku", Yen(Amount)},        {"tekiyou1", "摘要" + std::to_string(sno)},
                     {"FlgT", int32_t(1)}};
    v.push_back({Income ? "RflgS" : "LflgS", int16_t(Class)});
    AddRow("AAA", "denpyou1", v);
  }
  // Amounts in the order of kIncome and kExpense; 0 adds no line.
  void Lines(rtl::TDateTime Date, const std::vector<double>& Income, const std::vector<double>& Expense) {
    // A list may be shorter than its table, and the accounts left over get no line. It must not be
    // longer, since the index is not checked.
    for (size_t i = 0; i < Income.size(); ++i)
      if (Income[i] != 0) Line(Date, kIncome[i].code, Income[i], kIncome[i].cls, true);
    for (size_t i = 0; i < Expense.size(); ++i)
      if (Expense[i] != 0) Line(Date, kExpense[i].code, Expense[i], kExpense[i].cls, false);
  }


  // Runs the tax dialog over From .. To and Act on the result form it shows.
  void Run(rtl::TDateTime From, rtl::TDateTime To, const std::function<void(Tsyohizei_fm&)>& Act) {
    // The registration lets the dialog create the result form by its class name, and it ends with
    // this scope.
    TScopedFormRegistration result("Tsyohizei_fm", [](db::TComponent* Owner) -> ui::TForm* {
      return ui::TForm::Create<Tsyohizei_fm>(Owner);
    });
    SetPeriod(From, To);
    auto* dialog = ui::TForm::Create<Tsyohizei>(nullptr);
    bool shown = false;
    // ShowModal blocks until the dialog closes, so the answer is set up beforehand. The answer for
    // the result form is set up inside it, before the clicks that lead there.
    driver.AnswerModal<Tsyohizei>([&](Tsyohizei& d) {
      driver.AnswerModal<Tsyohizei_fm>([&](Tsyohizei_fm& f) {
        shown = true;
        Act(f);
        // Act may have closed the form itself, as the Esc test does; a second close is then left
        // out.
        if (f.ModalResult() == ui::mrNone) Click(f.BitBtn1);
      });
      Click(d.BitBtn1);
      Click(d.BitBtn2);
    });
    dialog->ShowModal();
    dialog->Release();
    // Without this check a form that never opened would let the test pass, as none of the checks
    // in Act would have run.
    EXPECT_TRUE(shown);
  }

  static std::string Box(Tsyohizei_fm& F, const std::string& Name) {
    // A missing or renamed box yields a text that no expectation matches, so the check fails with
    // the name instead of crashing.
    auto* e = dynamic_cast<ui::TEdit*>(F.FindComponent(Name));
    return e != nullptr ? e->Text() : "no box " + Name;
  }
  using Boxes = std::vector<std::pair<std::string, std::string>>;
  static void ExpectBoxes(Tsyohizei_fm& F, const Boxes& Expected) {
    for (const auto& [name, text] : Expected) EXPECT_EQ(Box(F, name), text) << name;
  }
  // The boxes on view (a hidden panel's keep what they had).
  static std::vector<std::string> ShownBoxes(Tsyohizei_fm& F) {
    std::vector<std::string> out;
    for (int i = 0; i < F.ComponentCount(); ++i)
      if (auto* e = dynamic_cast<ui::TEdit*>(F.Components(i)); e != nullptr && e->Parent()->Visible())
        out.push_back(e->Name() + "=" + e->Text());
    return out;
  }

  // Moves to a tab as the user does (the change events run).
  static void GoToTab(Tsyohizei_fm& F, int Index) {
    // The bound ends the loop if a tab refuses to change; five tabs need no more than four steps.
    for (int i = 0; i < 5 && F.PageControl1->ActivePageIndex() != Index; ++i)
      F.PageControl1->SelectNextPage(F.PageControl1->ActivePageIndex() < Index);
    ASSERT_EQ(F.PageControl1->ActivePageIndex(), Index);
  }

  int sno = 0;
};

const rtl::TDateTime kFrom = EncodeDate(2023, 4, 1), kTo = EncodeDate(2024, 3, 31);

TEST_F(GeneralTaxFormTest, TheDialogsRunShowsTheHandWorkedFiguresOfBothMethods) {
  // The amounts give X = 9,481,647 / 10,716,214 = 0.8848 and Z = 6,543,210 / 17,259,424 = 0.3791.
  Lines(EncodeDate(2023, 6, 1), {1234567, 9876543, 543210, 321000, 108000, 1500000, 216000, 6543210},
        {4321098, 333333, 765432, 54321});
  // F12 starts from 4,321,098 + 765,432 = 5,086,530, whose tax is 360,681; times 0.8848 that is
  // 319,130. F14 is (319,130 − 114,249) × 0.3791 = 77,670, and F15 is what remains, 127,211.
  const Boxes methodA = {{"F11", "700,284"},  {"F12", "319,130"},  {"F13", "114,249"},  {"F14", "77,670"},
                         {"F15", "127,211"},  {"E21", "573,000"},  {"E22", "161,600"},  {"E23", "734,600"},
                         {"F11gen", "31,324"}, {"F12gen", "19,816"}, {"F13gen", "16,563"}, {"F14gen", "1,233"},
                         {"F15gen", "2,020"},  {"E21gen", "29,300"}, {"E22gen", "8,200"},  {"E23gen", "37,500"}};
  // E13 is 94,109 + 22,761 = 116,870. E15gen is simply 20,178 − 17,282 = 2,896, as no ④ comes off.
  const Boxes methodB = {{"E11", "700,284"},   {"E12", "325,383"},    {"E12a", "271,107"},  {"E12b", "54,276"},
                         {"E13", "116,870"},   {"E13a", "94,109"},    {"E13b", "22,761"},   {"E14", "79,047"},
                         {"E15", "129,466"},   {"E21", "570,800"},    {"E22", "160,900"},   {"E23", "731,700"},
                         {"E11gen", "31,324"}, {"E12gen", "20,178"},  {"E13gen", "17,282"}, {"E15gen", "2,896"},
                         {"E21gen", "28,400"}, {"E22gen", "8,000"},   {"E23gen", "36,400"}};
  Run(kFrom, kTo, [&](Tsyohizei_fm& f) {
    EXPECT_EQ(f.WindowState(), ui::wsMaximized);
    ExpectBoxes(f, {{"aa0", "1,234,567"},
                    {"aa1a", "8,978,675"},
                    {"aa1agen", "502,972"},
                    {"bb6gen", "54,321"},
                    {"E1", "88.48000"},
                    {"E4", "44.15000"},
                    {"E7", "37.91000"},
                    {"F10", "8,978,000"},
                    {"F10gen", "502,000"}});
    EXPECT_EQ(f.E1->Color(), ui::clYellow);
    // The code columns are headed in Japanese, not with their field's name "code".
    for (TLibXGrid* g : {f.LibXGrid1, f.LibXGrid3})
      EXPECT_EQ(g->Columns()[0]->Title.Caption, "コード") << g->Name();
    EXPECT_EQ(f.LibXGrid2->Columns()[2]->Title.Caption, "コード");
    EXPECT_EQ(f.E4->Color(), ui::clYellow);
    EXPECT_EQ(f.E7->Color(), ui::clYellow);
    ExpectBoxes(f, methodA);
    EXPECT_TRUE(f.Panel4->Visible());
    EXPECT_FALSE(f.Panel3->Visible());
    EXPECT_EQ(f.Label11->Caption(), "課税標準額(標準) * 0.078");
    EXPECT_EQ(f.Label27->Caption(), "課税標準額(軽減) * 0.0624");
    EXPECT_EQ(f.Label12->Caption(), "( 5 + 6 ) / 1.10 * 0.078 * [X]");
    EXPECT_EQ(f.Label39->Caption(), "( 2 + 3 ) / 1.08 * 0.0624 * [X]");
    // The caption shows 22/78 rounded, while the box uses the exact fraction: 573,000 × 0.282
    // would give 161,500 and not the 161,600 expected above.
    EXPECT_EQ(f.Label30->Caption(), "( ⑥ ) * 0.282");
    const std::vector<std::string> first = ShownBoxes(f);

    f.RadioGroup1->SetItemIndex(1);
    ExpectBoxes(f, methodB);
    EXPECT_TRUE(f.Panel3->Visible());
    EXPECT_FALSE(f.Panel4->Visible());
    // Method B has no reduced ④: ⑤' = ②' − ③'.
    EXPECT_EQ(f.FindComponent("E14gen"), nullptr);
    const std::vector<std::string> second = ShownBoxes(f);

    f.RadioGroup1->SetItemIndex(0);
    ExpectBoxes(f, methodA);
    f.RadioGroup1->SetItemIndex(1);
    // Going back and forth must reproduce each state in full, so no figure may depend on the
    // method chosen before.
    EXPECT_EQ(ShownBoxes(f), second);
    f.RadioGroup1->SetItemIndex(0);
    EXPECT_EQ(ShownBoxes(f), first);
  });
}

TEST_F(GeneralTaxFormTest, ThresholdsAndTheFormerRateThroughTheDialog) {
  // In the first case 55,000 holds 3,900 of tax and F12 shows all of it; X left at 0.95 would give
  // 3,705. In the second, Y is 5,000 / 100,000. In the third, the first day alone fixes the rates
  // although most of the period lies in October.
  struct Case {
    const char* what;
    rtl::TDateTime from, to;
    std::vector<double> income, expense;
    Boxes boxes;
    ui::TColor e1, e4;
    std::string label29;
  } cases[] = {
      {"X exactly 0.95 counts as 1",
       EncodeDate(2023, 5, 1),
       EncodeDate(2023, 5, 31),
       {5000, 104500, 0, 0, 0, 20000, 0, 30000},
       {55000},
       {{"E1", "95.00000"}, {"F12", "3,900"}, {"F13", "1,418"}, {"F14", "572"}, {"E23", "7,000"}},
       ui::clSilver,
       ui::clYellow,
       "( ⑥ ) * 0.282"},
      {"Y exactly 0.05: no ③ and no ④",
       EncodeDate(2023, 6, 1),
       EncodeDate(2023, 6, 30),
       {0, 104500, 0, 0, 0, 2000, 0, 3000},
       {55000},
       {{"E4", "5.00000"}, {"F12", "3,900"}, {"F13", "0"}, {"F14", "0"}, {"E23", "4,400"}},
       ui::clSilver,
       ui::clSilver,
       "( ⑥ ) * 0.282"},
      {"a period from 2019-09-30 has the former rate and no reduced one",
       EncodeDate(2019, 9, 30),
       EncodeDate(2019, 10, 31),
       {0, 1080000, 108000},
       {540000},
       {{"F11", "63,000"},
        {"F12", "31,500"},
        {"E22", "8,500"},
        {"E23", "40,000"},
        {"aa1gen", "0"},
        {"aa1agen", "0"},
        {"F10gen", "0"},
        {"F11gen", "0"},
        {"F12gen", "0"},
        {"E21gen", "0"},
        {"E23gen", "0"}},
       ui::clSilver,
       ui::clSilver,
       "( ⑥ ) * 0.270"},
  };
  // The lines of all cases are entered before the first run, so each run must also leave out those
  // of the other periods. They lie on the first day of their period, which has to count.
  for (const Case& c : cases) Lines(c.from, c.income, c.expense);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run(c.from, c.to, [&](Tsyohizei_fm& f) {
      ExpectBoxes(f, c.boxes);
      EXPECT_EQ(f.E1->Color(), c.e1);
      EXPECT_EQ(f.E4->Color(), c.e4);
      EXPECT_EQ(f.Label29->Caption(), c.label29);
    });
  }
}

TEST_F(GeneralTaxFormTest, AnEmptyPeriodShowsZerosAndEscGoesBack) {
  bool closed = false;
  std::vector<std::string> leftOpen;
  Lines(EncodeDate(2023, 6, 1), {0, 110000}, {55000});
  Run(EncodeDate(2023, 7, 1), EncodeDate(2023, 7, 31), [&](Tsyohizei_fm& f) {
    // The only lines are dated June and the period is July, so the tables have accounts to show
    // but no amounts.
    ExpectBoxes(f, {{"aa1", "0"}, {"E1", "0.00000"}, {"E3", "0"}, {"F11", "0"}, {"F12", "0"}, {"E21", "0"},
                    {"E23", "0"}, {"E23gen", "0"}});
    EXPECT_EQ(f.E1->Color(), ui::clYellow);
    // The form's own close handler runs when the modal loop ends: what it leaves open is
    // read right after it.
    ui::TCloseEvent formClose = f.OnClose;
    f.OnClose = [&](db::TComponent* Sender, ui::TCloseAction& Action) {
      formClose(Sender, Action);
      for (db::TDataSet* q : std::initializer_list<db::TDataSet*>{f.Query1, f.Query2, f.Query3, f.Sum, f.Sum2})
        if (q->Active()) leftOpen.push_back(q->Name());
      closed = true;
    };
    // Esc is pressed with the focus in a grid, so the key has to reach the form from a child
    // control.
    f.LibXGrid1->SetFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
  });
  EXPECT_TRUE(closed);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(leftOpen.empty()) << leftOpen.front();
}

TEST_F(GeneralTaxFormTest, PrintsAndTheSpreadsheetExport) {
  Lines(EncodeDate(2023, 6, 1), {1234567, 9876543, 543210, 321000, 108000, 1500000, 216000, 6543210},
        {4321098, 333333, 765432, 54321});
  const std::filesystem::path programFolder = shell::ProgramFolder();
  // True only if the folder was not there before; the end of the test removes it in that case
  // alone.
  const bool madeFolder = std::filesystem::create_directories(programFolder);
  auto pdf = [&](const char* Name) { return (data.path() / Name).string(); };
  std::vector<std::string> sheet, income, lines, details;
  std::string workbook;
  // What the run left in the work folder; the form reads it and changes nothing.
  const char* const tables[] = {"Head", "WTBL9a", "WTBL9b", "WTBL9"};
  std::vector<std::vector<Row>> before, after;
  auto snapshot = [&](std::vector<std::vector<Row>>& Into) {
    for (const char* t : tables) Into.push_back(QueryRows("WWW", std::string("SELECT * FROM ") + t));
  };
  Run(kFrom, kTo, [&](Tsyohizei_fm& f) {
    snapshot(before);
    income = PreviewPdf(driver, pdf("income.pdf"), [&] { Click(f.Button2); });
    GoToTab(f, 1);
    {
      // The opener catches the path of the workbook, and the block limits it to this one click.
      RecordingOpener opener(0);
      Click(f.Button1);
      workbook = opener.Target();
    }
    GoToTab(f, 2);
    EXPECT_FALSE(f.Panel2->Visible());
    // The switch to method B comes before the print, so the sheet must carry the figures of B,
    // such as 116,870.
    f.RadioGroup1->SetItemIndex(1);
    sheet = PreviewPdf(driver, pdf("sheet.pdf"), [&] { Click(f.Button2); });
    GoToTab(f, 3);
    EXPECT_TRUE(f.Panel2->Visible());
    EXPECT_EQ(f.Query2->FieldByName("hizuke")->DisplayText(), "23/06/01");
    EXPECT_EQ(f.Query2->FieldByName("kin")->DisplayText(), "1,234,567");
    lines = PreviewPdf(driver, pdf("lines.pdf"), [&] { Click(f.Button2); });
    GoToTab(f, 4);
    details = PreviewPdf(driver, pdf("details.pdf"), [&] { Click(f.Button2); });
  });
  snapshot(after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(before[1].size(), 13u);  // the twelve classed accounts and the cash account
  // A text may stand on any page, so the checks do not depend on where the pages break.
  auto holds = [](const std::vector<std::string>& Pages, const std::string& Text) {
    for (const std::string& p : Pages)
      if (p.find(Text) != std::string::npos) return true;
    return false;
  };
  for (const char* text : {"消費税本則計算", "個別対応方式B", "116,870円", "731,700円", "2023年 4月 1日から",
                           "2024年 3月31日まで", "テスト寺", "課税割合での配分の部分"})
    EXPECT_TRUE(holds(sheet, text)) << text << "\n" << (sheet.empty() ? "" : sheet[0]);
  // The printed sheet carries the standard rate only.
  EXPECT_FALSE(holds(sheet, "36,400円"));
  // 20,342,530 is the sum of the eight income amounts.
  for (const char* text : {"消費税計算", "20,342,530", "9,876,543", "不特定収入", "2023年 4月 1日から"})
    EXPECT_TRUE(holds(income, text)) << text << "\n" << (income.empty() ? "" : income[0]);
  EXPECT_FALSE(holds(income, "課税仕入"));
  for (const char* text : {"仕訳明細書（１）", "00001-01", "4,321,098"})
    EXPECT_TRUE(holds(lines, text)) << text;
  // WTBL9 has a row per taxable side with its contained tax: 9,876,543 at 1.1 holds 897,867.
  for (const char* text : {"仕訳明細書（２）", "897,867"}) EXPECT_TRUE(holds(details, text)) << text;

  ASSERT_FALSE(workbook.empty());
  const report::testing::Sheet book = report::testing::ReadSheet(workbook);
  std::vector<std::string> names;
  std::vector<double> amounts;
  for (int row = 1; row < 10; ++row) {
    const std::vector<report::testing::SheetCell> cells = book.Row(row);
    // Rows with fewer than three cells are passed over. Any other row among those read enters both
    // lists, so an extra one breaks the comparison below.
    if (cells.size() < 3) continue;
    names.push_back(cells[1].text);
    amounts.push_back(cells[2].value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"課税仕入", "軽減仕入", "個別仕入", "軽減個別仕入"}));
  EXPECT_EQ(amounts, (std::vector<double>{4321098, 333333, 765432, 54321}));
  std::filesystem::remove(workbook);
  if (madeFolder) std::filesystem::remove_all(programFolder);
}

}  // namespace
}  // namespace app::testing
