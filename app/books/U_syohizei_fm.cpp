// The general-method result form and its computation.
#include "app/books/U_syohizei_fm.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_syohizei.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/format.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// ---- exact arithmetic --------------------------------------------------------------------
//
// A value in yen is kept as the fraction N / D (D > 0) of 128-bit integers: amounts of up
// to 10^10 yen times the denominators of the rates stay far inside the range.

using i128 = __int128;
// Currency holds its amounts as integers of ten-thousandths, so this is 10,000, and 1 yen is
// stored as 10,000. Having the constant in 128 bits makes the products it enters below 128-bit
// too, before they can overflow 64.
constexpr i128 kScale = rtl::Currency::Scale;

// Times, Over and TimesRatio multiply numerator and denominator without reducing the fraction, so
// no precision is lost until a rounding is asked for. Dec4 is the step that brings the denominator
// back to kScale. The divisions below rely on D being above 0.
struct Yen {
  i128 N, D;
};

Yen Of(rtl::Currency C) { return {C.Value, kScale}; }
Yen Times(Yen A, TTaxFraction F) { return {A.N * F.Num, A.D * F.Den}; }
// Dividing by a rate swaps its two parts, so F.Num must be above 0. The earlier rate set holds a
// fraction of 0 / 100, which would put 0 into D and make the next division fail. ComputeGeneralTax
// therefore asks HasReduced() before it uses the reduced rates.
Yen Over(Yen A, TTaxFraction F) { return {A.N * F.Den, A.D * F.Num}; }
// The ratio's stored integer is multiplied in and its scale goes into the denominator: 0.6667 is
// stored as 6667 and enters as 6667 / 10000.
Yen TimesRatio(Yen A, rtl::Currency Ratio) { return {A.N * Ratio.Value, A.D * kScale}; }

// Division of integers toward zero (as C++ divides) and to the nearest, halves away
// from zero.
i128 TruncDiv(i128 N, i128 D) { return N / D; }
// Adding half the divisor before a truncating division rounds to the nearest: 7 / 2 becomes (14 +
// 2) / 4 = 4. A negative N is turned positive first and the sign put back, so -7 / 2 gives -4 and
// not -3. D must be above 0.
i128 RoundDiv(i128 N, i128 D) { return N >= 0 ? (2 * N + D) / (2 * D) : -((-2 * N + D) / (2 * D)); }

// Y is a plain count of yen, not a scaled value. The result is narrowed to 64 bits here, so Y
// times 10,000 has to fit in them.
rtl::Currency Whole(i128 Y) { return {static_cast<int64_t>(Y * kScale)}; }
// Trunc(x + 0.0001): whole yen toward zero, after the ten-thousandth that lifts a value
// a rounding left just below a whole yen.
rtl::Currency TruncUp(Yen X) { return Whole(TruncDiv(X.N * kScale + X.D, X.D * kScale)); }
// Dec4(x): x to the nearest ten-thousandth.
Yen Dec4(Yen X) { return {RoundDiv(X.N * kScale, X.D), kScale}; }
// Dec4(Num / Den), 0 for a denominator not above 0.
rtl::Currency Ratio(rtl::Currency Num, rtl::Currency Den) {
  // A period without sales or income gives a denominator of 0, and its ratio then counts as 0
  // instead of dividing by zero.
  if (Den.Value <= 0) return {};
  // Both amounts carry the same scale, which cancels out, so only the scale of the result is
  // multiplied in. 2 yen over 3 yen gives 20000 * 10000 / 30000, rounded to 6667, which reads as
  // 0.6667. The widening to i128 comes before the product because large amounts times 10,000 could
  // overflow 64 bits.
  return {static_cast<int64_t>(RoundDiv(i128(Num.Value) * kScale, Den.Value))};
}
// 1000 × Trunc(v / 1000 + 0.0001) and 100 × Trunc(v / 100 + 0.0001).
rtl::Currency Thousands(Yen V) {
  // The ten-thousandth is added after the division by 1000, so it is worth 0.1 yen of V: 1,999.9
  // counts as 2,000, while 1,999.8 falls to 1,000.
  return Whole(1000 * TruncDiv(V.N * kScale + 1000 * V.D, V.D * 1000 * kScale));
}
// Here the same lift is worth 0.01 yen of V: 199.99 counts as 200 and 199.98 as 100.
rtl::Currency Hundreds(Yen V) { return Whole(100 * TruncDiv(V.N * kScale + 100 * V.D, V.D * 100 * kScale)); }

// What one rate's figures start from.
struct TRateBasis {
  // The members are filled by position in ComputeGeneralTax, so their order must stay in step with
  // the two braced lists there.
  rtl::Currency Sales;                // (1)
  rtl::Currency SalesIndividual;      // (2)
  rtl::Currency Specified;            // (3)
  rtl::Currency Purchases;            // (5)
  rtl::Currency PurchasesIndividual;  // (6)
  TTaxFraction f, k, l;
};

// The figures of one rate with the ratios X and Z in force. Adjust: whether ④ applies
// (method B's reduced rate has none); NoSpecified: ③ counts 0 (Y was 0.05 or less).
TGeneralTaxFigures Figures(const TRateBasis& In, rtl::Currency X, rtl::Currency Z, TGeneralTaxMethod Method,
                           bool Adjust, bool NoSpecified) {
  // Takes the tax out of an amount that includes it: V * k / f, rounded to four decimals and then
  // cut to whole yen. At f = 110/100 and k = 78/1000, 110,000 yen holds 7,800. The multiplication
  // comes before the rounding, so the order of Times and Over costs no precision.
  auto g = [&](rtl::Currency V) { return TruncUp(Dec4(Over(Times(Of(V), In.k), In.f))); };
  // Applies the ratio in force to an amount g has already cut to whole yen, then cuts again: 7,800
  // at 0.6667 is 5,200.26 and gives 5,200. With X at 1 the amount passes unchanged.
  auto h = [&](rtl::Currency V) { return TruncUp(TimesRatio(Of(V), X)); };
  TGeneralTaxFigures r;
  // The base is the sales without tax, cut to thousands before any tax is taken: 1,100,500 / 1.1
  // is 1,000,454.5 and gives 1,000,000, so t1 at 7.8% is 78,000. Taking the tax before the cut
  // would give a different t1.
  r.F10 = Thousands(Dec4(Over(Of(In.Sales), In.f)));
  r.t1 = TruncUp(Times(Of(r.F10), In.k));
  // Method A adds both kinds of purchases before taking the tax, so they are cut to whole yen
  // once. Method B cuts each kind by itself. With X at 1, two amounts of 107 yen at 10% give 15
  // together but 7 + 7 = 14 apart, so the methods may differ by a yen.
  if (Method == gtLumpSum) {
    r.t2 = h(g(In.Purchases + In.PurchasesIndividual));
    r.t3 = h(g(In.SalesIndividual + In.Specified));
  } else {
    // Only the shared part goes through the ratio X; the individual part below is taken in full.
    // The two parts are kept beside their sum because method B's panel and the printed sheet show
    // them separately.
    r.t2a = h(g(In.Purchases));
    r.t2b = g(In.PurchasesIndividual);
    r.t2 = r.t2a + r.t2b;
    // The specified income is treated like the shared purchases and reduced by X, while the
    // individual sales side is taken in full. This mirrors t2a and t2b, so that t3 is subtracted
    // from t2 on the same footing.
    r.t3a = h(g(In.Specified));
    r.t3b = g(In.SalesIndividual);
    r.t3 = r.t3a + r.t3b;
  }
  // This has to stand before t4 and t5, which both subtract t3. The parts are cleared along with
  // the sum, or method B would show parts that do not add up to it.
  if (NoSpecified) r.t3 = r.t3a = r.t3b = {};
  // Z applies to what is left of t2 after t3, not to t2 itself: t2 = 10,000, t3 = 2,000 and Z =
  // 0.1000 give 800, and t5 becomes 7,200. Without Adjust, t4 keeps the value it was constructed
  // with, and the line for t5 counts on that being zero.
  if (Adjust) r.t4 = TruncUp(TimesRatio(Of(r.t2 - r.t3), Z));
  r.t5 = r.t2 - r.t3 - r.t4;
  r.t6 = Hundreds(Of(r.t1 - r.t5));
  // The local tax is a share of the national tax already cut to hundreds, and is cut to hundreds
  // itself: t6 = 71,700 at 22/78 is 20,223.07 and gives 20,200, so t8 is 91,900.
  r.t7 = Hundreds(Times(Of(r.t6), In.l));
  r.t8 = r.t6 + r.t7;
  return r;
}

}  // namespace

// The start of the period alone picks the set, and that set then holds for the whole period, even
// when the change date falls inside it.
TGeneralTaxRates GeneralTaxRates(rtl::TDateTime PeriodStart) {
  // Each k is the national part of the tax and l the local tax as a share of it. 7.8% with 22/78
  // adds 2.2% and makes 10%; 6.24% with 22/78 adds 1.76% and makes 8%.
  if (PeriodStart >= TaxRateChangeDate())
    return {{110, 100}, {78, 1000}, {22, 78}, {108, 100}, {624, 10000}, {22, 78}};
  // Here 6.3% with 17/63 adds 1.7% and makes 8%. The 0 in the fourth fraction stands for a set
  // without a reduced rate; the two fractions after it must then not be used in a computation.
  return {{108, 100}, {63, 1000}, {17, 63}, {0, 100}, {624, 10000}, {22, 78}};
}

// Works on its arguments alone and touches no control, so it can be called without the form. The
// ratios come first, from both rates together, and the same X and Z then serve the standard and
// the reduced figures.
TGeneralTaxResult ComputeGeneralTax(const TGeneralTaxBasis& In, const TGeneralTaxRates& Rates,
                                    TGeneralTaxMethod Method) {
  TGeneralTaxResult r;
  const bool reduced = Rates.HasReduced();
  // Reduced-rate sales are dropped when the period has no such rate. From here on r.aa1gen is read
  // instead of In.aa1gen, so the figure shown and the figure taxed agree.
  r.aa1gen = reduced ? In.aa1gen : rtl::Currency{};
  r.aa1a = TruncUp(Over(Of(In.aa1), Rates.f));
  // The division by fr is only possible under this condition, since the set without a reduced rate
  // has 0 as its numerator. Otherwise aa1agen stays as constructed and adds nothing to B.
  if (reduced) r.aa1agen = TruncUp(Over(Of(r.aa1gen), Rates.fr));
  r.B = r.aa1a + r.aa1agen;
  r.T = In.aa7 + In.aa7gen;

  // Numerators and denominators are kept in the result as well as the ratios, because the form and
  // the printed sheet show the whole fraction.
  r.XNum = r.B;
  r.XDen = In.aa0 + r.B;
  r.YNum = In.aa3 + In.aa4 + r.T;
  r.YDen = In.aa0 + r.B + In.aa3 + In.aa4 + r.T;
  r.ZNum = In.aa4;
  r.ZDen = In.aa0 + r.B + In.aa4;
  r.X = Ratio(r.XNum, r.XDen);
  r.Y = Ratio(r.YNum, r.YDen);
  r.Z = Ratio(r.ZNum, r.ZDen);

  // Thresholds in Currency's own units: 9500 is 0.9500 and 500 is 0.0500.
  constexpr int64_t kNinetyFive = 9500, kFive = 500;
  // The test looks at the ratio already rounded to four decimals, and the limit itself counts as
  // reached: 0.94996 rounds to 0.9500 and is raised, 0.9499 is not. Below, Y rounded to exactly
  // 0.0500 still counts as small.
  r.XRaised = r.X.Value >= kNinetyFive;
  r.YSmall = r.Y.Value <= kFive;
  // The ratios in force are kept apart from r.X and r.Z, which stay as computed for display. An X
  // of 0.9612 is shown as 96.12 percent while the tax is figured with 1.
  const rtl::Currency x = r.XRaised ? rtl::Currency{kScale} : r.X;
  const rtl::Currency z = r.YSmall ? rtl::Currency{} : r.Z;

  r.Standard = Figures({In.aa1, In.aa7, In.aa3, In.bb1, In.bb6, Rates.f, Rates.k, Rates.l}, x, z, Method, true,
                       r.YSmall);
  // Without a reduced rate r.Reduced keeps its constructed values, and Figures is not called with
  // a zero rate to divide by. The fifth argument gives the reduced rate its t4 in method A only.
  if (reduced)
    r.Reduced = Figures({r.aa1gen, In.aa7gen, In.aa3gen, In.bb1gen, In.bb6gen, Rates.fr, Rates.kr, Rates.lr}, x, z,
                        Method, Method == gtLumpSum, r.YSmall);
  return r;
}

// ---- the form ----------------------------------------------------------------------------

namespace {

const char* const kTaxIncomeSQL = "Select * From WTBL9a where FlgC=1 and FlgF is not null Order By code";
const char* const kExpenseSQL = "Select * From WTBL9a where FlgC=0 and FlgF is not null Order By code";
// An aggregate without grouping returns one row even when no record matches, and its sums are then
// null. Amount turns such nulls into zero, so an empty side of the books still computes.
const char* const kSumColumns =
    "Select\n"
    "  Sum(kin)  kin,\n"
    "  Sum(kin0) kin0,\n"
    "  Sum(kin1) kin1,\n"
    "  Sum(kin2) kin2,\n"
    "  Sum(kin3) kin3,\n"
    "  Sum(kin4) kin4,\n"
    "  Sum(kin5) kin5,\n"
    "  Sum(kin6) kin6,\n"
    "  Sum(kin7) kin7,\n"
    "  Sum(kin11) kin11,\n"
    "  Sum(kin12) kin12,\n"
    "  Sum(kin13) kin13\n";
// FlgC picks the side, 1 for the income totals and 0 for the expense totals, as in the two account
// lists above. The lists' further condition on FlgF is not part of the sums.
const std::string kSumSQL = std::string(kSumColumns) + "  From WTBL9a\n  where FlgC=1";
const std::string kSum2SQL = std::string(kSumColumns) + "  From WTBL9a\n  where FlgC=0";
const char* const kLinesSQL = "Select * From WTBL9b\n Order By code,DenpyoNo";
const char* const kDetailsSQL = "Select * From WTBL9\n Order By code,hizuke";

const char* const kMethodA = "一括比例配分方式A";
const char* const kMethodB = "個別対応方式B";
const char* const kPartShare = "課税割合での配分の部分";
const char* const kPartIndividual = "個別対応の部分";

// These are compared with ActivePageIndex, so they must follow the order in which the constructor
// creates the tab sheets. Moving a tab means changing both.
enum { kIncomeTab = 0, kExpenseTab = 1, kSheetTab = 2, kLinesTab = 3, kDetailsTab = 4 };

kolvex::comp::TKOLVEXQuery* NewQuery(ui::TForm* Form, const char* Name, const std::string& SQL) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Form);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  q->SetSQLText(SQL);
  // Amounts grouped without decimals, dates short.
  q->AfterOpen = [](db::TDataSet& D) {
    // The formats are set after every opening, because Query1 changes its SQL while the form is in
    // use. Amount columns are recognised by name: it must begin with kin, which covers kin as well
    // as kin0 to kin13.
    for (db::TField* f : D.Fields().List()) {
      if (auto* n = dynamic_cast<db::TNumericField*>(f); n != nullptr && f->FieldName().rfind("kin", 0) == 0)
        n->SetDisplayFormat("#,#");
      if (auto* d = dynamic_cast<db::TDateTimeField*>(f)) d->SetDisplayFormat("yy/mm/dd");
    }
  };
  return q;
}

// The tax form's grids are read-only but keep selecting single cells.
TLibXGrid* NewTaxGrid(ui::TControl* Parent, ui::TForm* Owner, const char* Name, db::TDataSource* Source,
                      std::initializer_list<TGridColumn> Columns) {
  TLibXGrid* g = NewGrid(Owner, Parent, Name, Source, false, Columns);
  g->SetReadOnly(true);
  return g;
}

// A column that is missing and a column that is null both read as zero, so a misspelt name gives 0
// and no error.
rtl::Currency Amount(const db::TDataSet& D, const char* Name) {
  const db::TField* f = D.FindField(Name);
  if (f == nullptr || f->IsNull()) return {};
  return f->AsCurrency();
}

std::string Yen0(rtl::Currency C) { return rtl::Format("%.0n", {C}); }
// A ratio of four decimals as a percentage with five.
std::string Percent(rtl::Currency R) { return rtl::Format("%.5f", {rtl::Currency{R.Value * 100}}); }

// The list's amount columns, each its heading, its figure and its total: the amount, the
// untaxed and the classes of the standard rate (the first part where it prints in two),
// then those of the reduced rate and その他2.
constexpr size_t kLinesColumns = 11, kLinesFirstPart = 7;
// The headings run two ahead of the figures: memoF1 stands under MemoHead3 and memoF11 under
// MemoHead13. MemoHead14 is left for the description, which LayOutTaxLines places itself.
std::vector<std::vector<std::string>> LinesColumns() {
  std::vector<std::vector<std::string>> columns;
  for (size_t n = 1; n <= kLinesColumns; ++n)
    columns.push_back({"MemoHead" + std::to_string(n + 2), "memoF" + std::to_string(n), "memoSum" + std::to_string(n)});
  return columns;
}
// The order is that of memoF1 to memoF11, which is why kin6 comes last, after the reduced rate's
// columns. The list is what the widest figure is searched in before the lines are printed.
const char* const kLinesFields[] = {"kin", "kin0", "kin1", "kin2", "kin3", "kin4", "kin5", "kin11", "kin12", "kin13", "kin6"};

}  // namespace

// Leaves the template untouched when all eleven columns fit in one part. Otherwise the first part
// carries seven figure columns and the second the other four, each part repeating the account and
// closing with the description.
void LayOutTaxLines(report::TReport& Report, double Widest) {
  const std::vector<std::vector<std::string>> columns = LinesColumns();
  if (OnePartHolds(Report, columns, Widest)) return;
  // The parts keep the table's width: what the voucher, the account and the description
  // leave of it.
  const report::TReportObject& account = Report.Memo("memo2");
  const report::TReportObject& text = Report.Memo("memo14");
  // The positions are copied into plain numbers before printing starts. OnPart later moves memo14,
  // so reading its Left from inside the handler would give the moved place.
  const double left = account.Left + account.Width, textWidth = text.Width;
  // The space between the account and the description is shared by the seven columns of the first
  // part and rounded down, so they never reach past the description: 565 units give 80 each. The
  // second part uses the same width for its four columns.
  const double width = std::floor((text.Left - left) / static_cast<double>(kLinesFirstPart));
  Report.Parts = 2;
  // The handler outlives this call, so the columns and the numbers are copied into it. Report is
  // held by reference, which holds up because the handler is stored in that very report.
  Report.OnPart = [&Report, columns, left, width, textWidth](int Part) {
    const size_t first = Part == 0 ? 0 : kLinesFirstPart;
    const size_t count = Part == 0 ? kLinesFirstPart : kLinesColumns - kLinesFirstPart;
    const double right = ShowFigureColumns(Report, columns, first, count, left, width);
    for (const char* name : {"MemoHead14", "memo14"}) {
      // The description and its heading keep their width and move to where the part's last figure
      // column ends, so the shorter second part leaves no gap before them.
      report::TReportObject& memo = Report.Memo(name);
      memo.Left = right;
      memo.Width = textWidth;
    }
  };
}

Tsyohizei_fm::Tsyohizei_fm(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("syohizei_fm");
  SetCaption("消費税計算（本則課税）");
  SetBounds(0, 0, 1024, 710);
  SetPosition(ui::poScreenCenter);
  SetWindowState(ui::wsMaximized);

  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBevelOuter(ui::bvNone);
  Panel2->SetBounds(8, 6, 130, 36);
  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(Panel2);
  Button1->SetCaption("エクセル出力");
  Button1->SetBounds(2, 2, 126, 32);
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("印    刷");
  Button2->SetBounds(148, 8, 126, 32);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->SetCancel(true);  // Esc goes back to the dialog
  BitBtn1->SetBounds(284, 8, 110, 32);

  // The queries are only set up here and opened in FormShow. They have to exist before the data
  // sources, the grids and the report data sets below, which are all bound to them.
  Query1 = NewQuery(this, "Query1", kTaxIncomeSQL);
  Sum = NewQuery(this, "Sum", kSumSQL);
  Sum2 = NewQuery(this, "Sum2", kSum2SQL);
  Query2 = NewQuery(this, "Query2", kLinesSQL);
  Query3 = NewQuery(this, "Query3", kDetailsSQL);
  DataSource1 = NewSource(this, Query1);
  DataSource2 = NewSource(this, Sum);
  DataSource3 = NewSource(this, Sum2);
  DataSource4 = NewSource(this, Query2);
  DataSource5 = NewSource(this, Query3);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(0, 48, 1016, 628);
  auto tab = [this](const char* Name, const char* Caption) {
    auto* t = new ui::TTabSheet(this);
    t->SetName(Name);
    t->SetPageControl(PageControl1);
    t->SetCaption(Caption);
    return t;
  };
  TabSheet1 = tab("TabSheet1", "収入科目の集計");
  TabSheet2 = tab("TabSheet2", "支出科目の集計");
  TabSheet3 = tab("TabSheet3", "消費税計算");
  TabSheet4 = tab("TabSheet4", "仕訳明細一覧１");
  TabSheet5 = tab("TabSheet5", "仕訳明細一覧２");

  constexpr int kAmount = 96;
  LibXGrid4 = NewTaxGrid(TabSheet1, this, "LibXGrid4", DataSource2,
                      {{"kamoku", "合　　計", 236}, {"kin", "決済金額", kAmount}, {"kin0", "0.非課税", kAmount},
                       {"kin1", "1.課税", kAmount}, {"kin2", "2.課税個別対応", kAmount},
                       {"kin3", "3.特定（使途特定）", kAmount}, {"kin4", "4.特定（不特定）", kAmount},
                       {"kin11", "軽減8%", kAmount}, {"kin12", "課税個別対応8%", kAmount},
                       {"kin13", "特定収入8%", kAmount}});
  LibXGrid4->SetAlign(ui::alBottom);
  LibXGrid4->SetHeight(56);
  // This grid and LibXGrid3 on the expense tab share DataSource1 and so the one Query1. Which
  // accounts they show depends on the SQL PageControl1Change has put in, not on the grid.
  LibXGrid1 = NewTaxGrid(TabSheet1, this, "LibXGrid1", DataSource1,
                      {{"code", "コード", 56}, {"kamoku", "科目名", 180}, {"kin", "決済金額", kAmount},
                       {"kin0", "0.非課税", kAmount}, {"kin1", "1.課税", kAmount},
                       {"kin2", "2.課税個別対応", kAmount}, {"kin3", "3.特定（使途特定）", kAmount},
                       {"kin4", "4.特定（不特定）", kAmount}, {"kin5", "5.その他特定", kAmount},
                       {"kin11", "軽減8%", kAmount}, {"kin12", "課税個別対応8%", kAmount},
                       {"kin13", "特定収入8%", kAmount}, {"kin6", "その他", kAmount}});
  LibXGrid1->SetAlign(ui::alClient);
  LibXGrid5 = NewTaxGrid(TabSheet2, this, "LibXGrid5", DataSource3,
                      {{"kamoku", "合　　計", 236}, {"kin", "決済金額", kAmount}, {"kin0", "0.非課税", kAmount},
                       {"kin1", "1.課税", kAmount}, {"kin2", "2.課税個別対応", kAmount},
                       {"kin11", "軽減8%", kAmount}, {"kin12", "課税個別対応8%", kAmount}});
  LibXGrid5->SetAlign(ui::alBottom);
  LibXGrid5->SetHeight(56);
  LibXGrid3 = NewTaxGrid(TabSheet2, this, "LibXGrid3", DataSource1,
                      {{"code", "コード", 56}, {"kamoku", "科目名", 180}, {"kin", "決済金額", kAmount},
                       {"kin0", "0.非課税", kAmount}, {"kin1", "1.課税", kAmount},
                       {"kin2", "2.課税個別対応", kAmount}, {"kin11", "軽減8%", kAmount},
                       {"kin12", "課税個別対応8%", kAmount}, {"kin6", "その他", kAmount}});
  LibXGrid3->SetAlign(ui::alClient);
  BuildSheet(TabSheet3);
  LibXGrid2 = NewTaxGrid(TabSheet4, this, "LibXGrid2", DataSource4,
                      {{"denpyoNo", "伝票番号", 80}, {"hizuke", "日付", 70}, {"code", "コード", 56},
                       {"kamoku", "科目名", 140}, {"kin", "決済金額", kAmount}, {"kin0", "0.非課税", kAmount},
                       {"kin1", "1.課税", kAmount}, {"kin2", "2.課税個別対応", kAmount},
                       {"kin3", "3.特定収入（使途特定）", kAmount}, {"kin4", "4.特定収入（不特定）", kAmount},
                       {"kin5", "5.その他特定", kAmount}, {"kin11", "軽減8%", kAmount},
                       {"kin12", "課税個別対応8%", kAmount}, {"kin13", "特定収入8%", kAmount},
                       {"kin6", "その他", kAmount}, {"tekiyo", "摘要", 200}});
  LibXGrid2->SetAlign(ui::alClient);
  LibXGrid6 = NewTaxGrid(TabSheet5, this, "LibXGrid6", DataSource5,
                      {{"hizuke", "日付", 70}, {"SNo", "伝票番号", 70}, {"code", "科目コード", 70},
                       {"kamoku", "科目", 160}, {"tekiyo", "摘要", 220}, {"kin1", "課税対象外", kAmount},
                       {"kin2", "課税金額", kAmount}, {"kin5", "軽減8%", kAmount}, {"kin3", "仮払消費税", kAmount},
                       {"kin4", "仮受消費税", kAmount}, {"kin6", "その他", kAmount}});
  LibXGrid6->SetAlign(ui::alClient);

  // The three data sets carry the same name, so a report may be given only one of them. The
  // reports receive plain pointers, so these objects must live as long as the reports do.
  FAccounts = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  FLines = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query2);
  FDetails = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query3);
  // DM has to exist with its head data set before the form is created, since each report is given
  // that data set here.
  auto load = [](const char* Resource, std::initializer_list<report::TReportDataSet*> Data) {
    auto r = std::make_unique<report::TReport>();
    r->LoadFromResource(Resource);
    r->AddDataSet(DM->frxDBDatasetHead.get());
    for (report::TReportDataSet* d : Data) r->AddDataSet(d);
    return r;
  };
  frxReport1 = load("syohizei_fm_kamoku", {FAccounts.get()});
  // The sheet has no rows of its own: its texts are written into its memos by SetMemos each time
  // Calc runs.
  frxReport3 = load("syohizei_fm_sheet", {});
  frxReport4 = load("syohizei_fm_lines", {FLines.get()});
  frxReport5 = load("syohizei_fm_details", {FDetails.get()});

  int order = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{PageControl1, Panel2, Button2, BitBtn1})
    c->SetTabOrder(order++);

  // The handlers are attached after everything is built. RadioGroup1 gets its first choice in
  // BuildSheet, and no Calc can run from that while the queries are still closed.
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
}

Tsyohizei_fm::~Tsyohizei_fm() = default;

void Tsyohizei_fm::BuildSheet(ui::TTabSheet* Sheet) {
  constexpr int kRow = 22, kBoxW = 110, kBoxH = 20;
  // A width of 0 lets the label size itself to its caption. The three units added to Top bring the
  // text level with the edit box placed at the same Top.
  auto label = [this](ui::TControl* Parent, const char* Name, const std::string& Caption, int Left, int Top,
                      int Width = 0) {
    auto* l = new ui::TLabel(this);
    if (Name != nullptr) l->SetName(Name);
    l->SetParent(Parent);
    l->SetCaption(Caption);
    if (Width > 0) {
      l->SetAutoSize(false);
      l->SetBounds(Left, Top + 3, Width, kBoxH - 4);
    } else {
      l->SetLeft(Left);
      l->SetTop(Top + 3);
    }
    return l;
  };
  auto box = [this](ui::TControl* Parent, const char* Name, int Left, int Top) {
    auto* e = new ui::TEdit(this);
    e->SetName(Name);
    e->SetParent(Parent);
    e->SetReadOnly(true);
    e->SetText("0");
    e->SetBounds(Left, Top, kBoxW, kBoxH);
    return e;
  };

  // The basis, standard rate left and reduced rate right.
  constexpr int kStd = 200, kRed = 320;
  label(Sheet, nullptr, "標準税率", kStd + 20, 4);
  label(Sheet, nullptr, "軽減税率(8%)", kRed + 10, 4);
  label(Sheet, nullptr, "売上及び特定収入", 8, 4);
  int y = 26;
  L0 = label(Sheet, "L0", "(0) 非課税売上", 16, y, 180);
  aa0 = box(Sheet, "aa0", kStd, y);
  y += kRow;
  L1 = label(Sheet, "L1", "(1) 課税売上", 16, y, 180);
  aa1 = box(Sheet, "aa1", kStd, y);
  aa1gen = box(Sheet, "aa1gen", kRed, y);
  y += kRow;
  L1a = label(Sheet, "L1a", "税抜(1b)", 16, y, 180);
  aa1a = box(Sheet, "aa1a", kStd, y);
  aa1agen = box(Sheet, "aa1agen", kRed, y);
  y += kRow;
  L7 = label(Sheet, "L7", "(2) 課税個別", 16, y, 180);
  aa7 = box(Sheet, "aa7", kStd, y);
  aa7gen = box(Sheet, "aa7gen", kRed, y);
  y += kRow;
  L3 = label(Sheet, "L3", "(3) 使途特定収入", 16, y, 180);
  aa3 = box(Sheet, "aa3", kStd, y);
  aa3gen = box(Sheet, "aa3gen", kRed, y);
  y += kRow;
  L4 = label(Sheet, "L4", "(4) 使途不特定収入", 16, y, 180);
  aa4 = box(Sheet, "aa4", kStd, y);
  y += kRow;
  label(Sheet, nullptr, "仕　　入", 8, y);
  y += kRow;
  Lb1 = label(Sheet, "Lb1", "(5) 課税仕入", 16, y, 180);
  bb1 = box(Sheet, "bb1", kStd, y);
  bb1gen = box(Sheet, "bb1gen", kRed, y);
  y += kRow;
  Lb6 = label(Sheet, "Lb6", "(6) 課税個別", 16, y, 180);
  bb6 = box(Sheet, "bb6", kStd, y);
  bb6gen = box(Sheet, "bb6gen", kRed, y);

  // The ratios: each percentage with its numerator and denominator.
  constexpr int kRatioLeft = 460;
  label(Sheet, nullptr, "課税売上割合・特定収入割合・調整割合", kRatioLeft, 4);
  // The boxes are given as addresses of the form's own members, so the loop below creates each
  // edit and stores it in E1 to E9. Every row holds the percentage, the numerator and the
  // denominator, in that order, and Calc fills them accordingly.
  struct RatioRow {
    const char* caption;
    const char* parts;
    ui::TEdit** boxes[3];
    const char* names[3];
  } ratios[] = {{"課税売上割合(X)", "(1b) / (0+1b)", {&E1, &E2, &E3}, {"E1", "E2", "E3"}},
                {"特定収入割合(Y)", "(2+3+4) / (0+1b+2+3+4)", {&E4, &E5, &E6}, {"E4", "E5", "E6"}},
                {"調整割合(Z)", "(4) / (0+1b+4)", {&E7, &E8, &E9}, {"E7", "E8", "E9"}}};
  y = 26;
  for (const RatioRow& r : ratios) {
    label(Sheet, nullptr, r.caption, kRatioLeft, y, 130);
    for (int i = 0; i < 3; ++i) *r.boxes[i] = box(Sheet, r.names[i], kRatioLeft + 130 + i * (kBoxW + 6), y);
    y += kRow;
    label(Sheet, nullptr, r.parts, kRatioLeft + 130 + kBoxW + 6, y - 2);
    y += kRow - 4;
  }
  label(Sheet, nullptr, "特定収入割合(Y)・・・5％超か否かの計算です。右側①～⑤には直接使用しません。", kRatioLeft,
        y);

  // The tax, standard and reduced, by the method chosen.
  y = 26 + 10 * kRow;
  // The basis takes nine rows from 26 down to 202, and this block starts at 246, one row clear of
  // it. Another basis row would take up that gap, and a second one would need this block moved.
  LF10 = label(Sheet, "LF10", "課税標準額(1000未満切捨て)", 16, y, 330);
  F10 = box(Sheet, "F10", 350, y);
  F10gen = box(Sheet, "F10gen", 470, y);
  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(Sheet);
  RadioGroup1->SetCaption("課税売上95%未満の場合の選択");
  RadioGroup1->Items().Add(kMethodA);
  RadioGroup1->Items().Add(kMethodB);
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->SetBounds(764, y, 240, 76);
  // What ③ stands for, beside the panels.
  ui::TLabel* note = label(Sheet, nullptr,
                           "③ 課税仕入にのみ使用する特定収入*4/105*課税売上割合[X]"
                           "（課税売上割合[X]が95%以上の場合は全額　特定収入割合[Y]が５％以下の場合０円）",
                           764, y + 84, 240);
  note->SetWordWrap(true);
  note->SetHeight(100);
  y += kRow + 2;

  // Nine rows is what method B needs: ① to ⑤ and the two parts each of ② and ③. Method A uses
  // eight, counting the extra lines for its reduced-rate formulas.
  constexpr int kPanelH = 9 * kRow + 6;
  // Both panels are created with the same y and lie exactly over each other. Calc shows one and
  // hides the other.
  auto panel = [&](const char* Name) {
    auto* p = new ui::TPanel(this);
    p->SetName(Name);
    p->SetParent(Sheet);
    p->SetBevelOuter(ui::bvNone);
    p->SetBounds(8, y, 748, kPanelH);
    return p;
  };
  // Method A: ① .. ⑤ with their formulas.
  Panel4 = panel("Panel4");
  int r = 2;
  auto rowA = [&](ui::TLabel** Caption, const char* Name, const char* Text, ui::TEdit** Std, const char* StdName,
                  ui::TEdit** Red, const char* RedName) {
    *Caption = label(Panel4, Name, Text, 8, r, 330);
    *Std = box(Panel4, StdName, 342, r);
    if (Red != nullptr) *Red = box(Panel4, RedName, 462, r);
    r += kRow;
  };
  rowA(&LF11, "LF11", "①課税売上に係る税額", &F11, "F11", &F11gen, "F11gen");
  // rowA has already moved r on, so r - kRow is the row just made and r the empty line below it.
  // That line takes the reduced rate's formula, and r then has to be advanced by hand.
  Label11 = label(Panel4, "Label11", "", 580, r - kRow);
  Label27 = label(Panel4, "Label27", "", 580, r);
  r += kRow;
  rowA(&LF12, "LF12", "②通常の控除仕入税額（一括比例）", &F12, "F12", &F12gen, "F12gen");
  Label12 = label(Panel4, "Label12", "", 580, r - kRow);
  Label28 = label(Panel4, "Label28", "", 580, r);
  r += kRow;
  rowA(&LF13, "LF13", "③使途特定の特定収入に係る仕入税額（一括比例）", &F13, "F13", &F13gen, "F13gen");
  Label13 = label(Panel4, "Label13", "", 580, r - kRow);
  Label39 = label(Panel4, "Label39", "", 580, r);
  r += kRow;
  rowA(&LF14, "LF14", "④使途不特定の特定収入に係る仕入税額（調整割合）", &F14, "F14", &F14gen, "F14gen");
  Label14 = label(Panel4, "Label14", "", 580, r - kRow);
  rowA(&LF15, "LF15", "⑤控除仕入税額　②-③-④", &F15, "F15", &F15gen, "F15gen");

  // Method B: the same with the parts of ② and ③; no reduced ④.
  Panel3 = panel("Panel3");
  r = 2;
  auto rowB = [&](ui::TLabel** Caption, const char* Name, const char* Text, int Indent, ui::TEdit** Std,
                  const char* StdName, ui::TEdit** Red, const char* RedName) {
    *Caption = label(Panel3, Name, Text, 8 + Indent, r, 330 - Indent);
    *Std = box(Panel3, StdName, 342, r);
    if (Red != nullptr) *Red = box(Panel3, RedName, 462, r);
    r += kRow;
  };
  rowB(&LE11, "LE11", "①課税売上に係る税額", 0, &E11, "E11", &E11gen, "E11gen");
  Label41 = label(Panel3, "Label41", "", 580, r - kRow);
  Label42 = label(Panel3, "Label42", "", 580, r);
  rowB(&LE12, "LE12", "②通常の控除仕入税額（個別対応）", 0, &E12, "E12", &E12gen, "E12gen");
  rowB(&LE12a, "LE12a", kPartShare, 24, &E12a, "E12a", &E12agen, "E12agen");
  rowB(&LE12b, "LE12b", kPartIndividual, 24, &E12b, "E12b", &E12bgen, "E12bgen");
  rowB(&LE13, "LE13", "③使途特定の特定収入に係る仕入税額（個別対応）", 0, &E13, "E13", &E13gen, "E13gen");
  rowB(&LE13a, "LE13a", kPartShare, 24, &E13a, "E13a", &E13agen, "E13agen");
  rowB(&LE13b, "LE13b", kPartIndividual, 24, &E13b, "E13b", &E13bgen, "E13bgen");
  // Without a second box E14gen is a member of method A's panel alone, and Calc's list for method
  // B leaves it out too.
  rowB(&LE14, "LE14", "④使途不特定の特定収入に係る仕入税額（調整割合）", 0, &E14, "E14", nullptr, nullptr);
  rowB(&LE15, "LE15", "⑤控除仕入税額　②-③-④", 0, &E15, "E15", &E15gen, "E15gen");
  // Matches the first choice set in RadioGroup1; the two must start out in agreement.
  Panel3->SetVisible(false);

  // The tax due.
  y += kPanelH;
  label(Sheet, nullptr, "納税額", 8, y - 2);
  y += kRow - 4;
  auto due = [&](ui::TLabel** Caption, const char* Name, const char* Text, ui::TEdit** Std, const char* StdName,
                 ui::TEdit** Red, const char* RedName) {
    *Caption = label(Sheet, Name, Text, 16, y, 330);
    *Std = box(Sheet, StdName, 350, y);
    *Red = box(Sheet, RedName, 470, y);
    y += kRow;
  };
  due(&LE21, "LE21", "⑥　消費税額①-⑤　100未満切捨て", &E21, "E21", &E21gen, "E21gen");
  due(&LE22, "LE22", "⑦　地方消費税　⑥", &E22, "E22", &E22gen, "E22gen");
  // due has moved y on, so both formulas go beside the local tax row just made, the standard
  // rate's first and the reduced rate's to its right.
  Label29 = label(Sheet, "Label29", "", 588, y - kRow);
  Label30 = label(Sheet, "Label30", "", 700, y - kRow);
  due(&LE23, "LE23", "⑧　消費税合計額　　⑥+⑦", &E23, "E23", &E23gen, "E23gen");
}

// ---- events ------------------------------------------------------------------------------

void Tsyohizei_fm::FormShow() {
  // The restored size, 1024 × 710, is set before the form is shown maximized: a resize
  // now would take the window out of its maximized state.
  TKOLVEXTable& head = *DM->head;
  // The head table may already be open for another user of DM, so it is closed again only if it
  // was opened here. The start date is read in between, as it needs an open table.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  FRates = GeneralTaxRates(head.FieldByName("自期日")->AsDateTime());
  if (!wasOpen) head.Close();

  Query1->Close();
  Query1->SetSQLText(kTaxIncomeSQL);
  // Calc reads its amounts from Sum and Sum2 and its rates from FRates, so both the openings and
  // the rates above must come before it.
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3, Sum, Sum2}) q->Open();
  Calc();

  const double f = FRates.f.ToDouble(), k = FRates.k.ToDouble(), l = FRates.l.ToDouble();
  const double fr = FRates.fr.ToDouble(), kr = FRates.kr.ToDouble(), lr = FRates.lr.ToDouble();
  for (ui::TLabel* label : {Label11, Label41}) label->SetCaption(rtl::Format("課税標準額(標準) * %.3f", {k}));
  // The reduced rate is written with four decimals, since 0.0624 would show as 0.062 with three;
  // the standard rate fits in three.
  for (ui::TLabel* label : {Label27, Label42}) label->SetCaption(rtl::Format("課税標準額(軽減) * %.4f", {kr}));
  Label12->SetCaption(rtl::Format("( 5 + 6 ) / %.2f * %.3f * [X]", {f, k}));
  Label13->SetCaption(rtl::Format("( 2 + 3 ) / %.2f * %.3f * [X]", {f, k}));
  Label14->SetCaption("( ② - ③ ) * [Z]");
  Label28->SetCaption(rtl::Format("( 5 + 6 ) / %.2f * %.4f * [X]", {fr, kr}));
  Label39->SetCaption(rtl::Format("( 2 + 3 ) / %.2f * %.4f * [X]", {fr, kr}));
  Label29->SetCaption(rtl::Format("( ⑥ ) * %.3f", {l}));
  Label30->SetCaption(rtl::Format("( ⑥ ) * %.3f", {lr}));
}

void Tsyohizei_fm::RadioGroup1Click() { Calc(); }

void Tsyohizei_fm::Calc() {
  // Runs on every showing and on every change of the method, reading the totals afresh. FResult
  // keeps the outcome for SetMemos, so it has to be filled before the sheet's memos are written.
  TGeneralTaxBasis in;
  // In both sums kin1 and kin2 are the standard rate's columns and kin11 and kin12 the reduced
  // rate's. kin, kin5 and kin6 are shown in grids but do not enter the computation.
  in.aa0 = Amount(*Sum, "kin0");
  in.aa1 = Amount(*Sum, "kin1");
  in.aa1gen = Amount(*Sum, "kin11");
  in.aa7 = Amount(*Sum, "kin2");
  in.aa7gen = Amount(*Sum, "kin12");
  in.aa3 = Amount(*Sum, "kin3");
  in.aa3gen = Amount(*Sum, "kin13");
  in.aa4 = Amount(*Sum, "kin4");
  in.bb1 = Amount(*Sum2, "kin1");
  in.bb1gen = Amount(*Sum2, "kin11");
  in.bb6 = Amount(*Sum2, "kin2");
  in.bb6gen = Amount(*Sum2, "kin12");
  // Any index but 1, including that of no selection, counts as method A.
  const TGeneralTaxMethod method = RadioGroup1->ItemIndex() == 1 ? gtIndividual : gtLumpSum;
  FResult = ComputeGeneralTax(in, FRates, method);
  const TGeneralTaxResult& r = FResult;

  // 1. The basis.
  const std::pair<ui::TEdit*, rtl::Currency> basis[] = {
      {aa0, in.aa0},       {aa1, in.aa1},       {aa1a, r.aa1a}, {aa1gen, r.aa1gen}, {aa1agen, r.aa1agen},
      {aa7, in.aa7},       {aa7gen, in.aa7gen}, {aa3, in.aa3},  {aa3gen, in.aa3gen}, {aa4, in.aa4},
      {bb1, in.bb1},       {bb1gen, in.bb1gen}, {bb6, in.bb6},  {bb6gen, in.bb6gen}};
  // aa1gen comes from the result and not from the sums, so it shows 0 in a period without a
  // reduced rate.
  for (const auto& [edit, value] : basis) edit->SetText(Yen0(value));

  // 3, 4. The ratios as computed, coloured by their thresholds.
  E1->SetText(Percent(r.X));
  E2->SetText(Yen0(r.XNum));
  E3->SetText(Yen0(r.XDen));
  E4->SetText(Percent(r.Y));
  E5->SetText(Yen0(r.YNum));
  E6->SetText(Yen0(r.YDen));
  E7->SetText(Percent(r.Z));
  E8->SetText(Yen0(r.ZNum));
  E9->SetText(Yen0(r.ZDen));
  E1->SetColor(r.XRaised ? ui::clSilver : ui::clYellow);
  if (r.YSmall) {
    E4->SetColor(ui::clSilver);
  } else {
    E4->SetColor(ui::clYellow);
    E7->SetColor(ui::clYellow);
  }

  // 5 - 7. The tax of both rates in the chosen method's panel.
  const TGeneralTaxFigures& s = r.Standard;
  const TGeneralTaxFigures& d = r.Reduced;
  F10->SetText(Yen0(s.F10));
  F10gen->SetText(Yen0(d.F10));
  // Only the visible panel is filled below. The hidden one may hold figures from before, but
  // choosing it runs Calc again and refreshes it.
  Panel4->SetVisible(method == gtLumpSum);
  Panel3->SetVisible(method == gtIndividual);
  if (method == gtLumpSum) {
    const std::pair<ui::TEdit*, rtl::Currency> boxes[] = {
        {F11, s.t1}, {F12, s.t2}, {F13, s.t3}, {F14, s.t4}, {F15, s.t5},
        {F11gen, d.t1}, {F12gen, d.t2}, {F13gen, d.t3}, {F14gen, d.t4}, {F15gen, d.t5}};
    for (const auto& [edit, value] : boxes) edit->SetText(Yen0(value));
  } else {
    const std::pair<ui::TEdit*, rtl::Currency> boxes[] = {
        {E11, s.t1},      {E12, s.t2},       {E12a, s.t2a},     {E12b, s.t2b},    {E13, s.t3},
        {E13a, s.t3a},    {E13b, s.t3b},     {E14, s.t4},       {E15, s.t5},      {E11gen, d.t1},
        {E12gen, d.t2},   {E12agen, d.t2a},  {E12bgen, d.t2b},  {E13gen, d.t3},   {E13agen, d.t3a},
        {E13bgen, d.t3b}, {E15gen, d.t5}};
    for (const auto& [edit, value] : boxes) edit->SetText(Yen0(value));
  }
  const std::pair<ui::TEdit*, rtl::Currency> due[] = {{E21, s.t6},    {E22, s.t7},    {E23, s.t8},
                                                      {E21gen, d.t6}, {E22gen, d.t7}, {E23gen, d.t8}};
  for (const auto& [edit, value] : due) edit->SetText(Yen0(value));

  // 8, 9. The printed sheet.
  SetMemos(in);
}

void Tsyohizei_fm::SetMemos(const TGeneralTaxBasis& In) {
  report::TReport& rep = *frxReport3;
  const TGeneralTaxResult& r = FResult;
  const TGeneralTaxFigures& s = r.Standard;
  const bool b = RadioGroup1->ItemIndex() == 1;
  SetReportMemo(rep, "houshiki", b ? kMethodB : kMethodA);

  const std::pair<ui::TLabel*, rtl::Currency> basis[] = {{L0, In.aa0}, {L1, In.aa1}, {L7, In.aa7}, {L3, In.aa3},
                                                         {L4, In.aa4}, {Lb1, In.bb1}, {Lb6, In.bb6}};
  // The label's component name is also the name of its memo, with b added for the amount: L0 fills
  // L0 and L0b. Renaming one of these labels therefore means renaming memos in the template.
  for (const auto& [label, value] : basis) {
    SetReportMemo(rep, label->Name(), label->Caption());
    SetReportMemo(rep, label->Name() + "b", rtl::Format("%15.n円", {value}));
  }
  SetReportMemo(rep, "L1c", rtl::Format("(1b)%15.n円(税抜)", {r.aa1a}));

  SetReportMemo(rep, "Le1", "課税売上割合(X) ");
  SetReportMemo(rep, "Le2", "特定収入割合(Y) ");
  SetReportMemo(rep, "Le3", "調整割合(Z) ");
  const char* const ratio = "%10.2n = %15.0n / %15.0n * 100";
  // The stored integers are multiplied by 100 to make percentages: 0.6667 becomes 66.67. They are
  // the ratios as computed, even where the tax was figured with X at 1 or Z at 0.
  const rtl::Currency x100{r.X.Value * 100}, y100{r.Y.Value * 100}, z100{r.Z.Value * 100};
  SetReportMemo(rep, "Le1b", rtl::Format(ratio, {x100, r.XNum, r.XDen}));
  SetReportMemo(rep, "Le2b", rtl::Format(ratio, {y100, r.YNum, r.YDen}));
  SetReportMemo(rep, "Le3b", rtl::Format(ratio, {z100, r.ZNum, r.ZDen}));
  const char* const parts = "%25s   %15s";
  SetReportMemo(rep, "Le1c", rtl::Format(parts, {"(1b)", "(0+1b)"}));
  SetReportMemo(rep, "Le2c", rtl::Format(parts, {"(2+3+4)", "(0+1b+2+3+4)"}));
  SetReportMemo(rep, "Le3c", rtl::Format(parts, {"(4)", "(0+1b+4)"}));

  auto caption = [](ui::TLabel* L) { return rtl::Format("%-50s", {L->Caption()}); };
  auto yen = [](rtl::Currency C) { return rtl::Format("%20.0n円", {C}); };
  SetReportMemo(rep, "LF10", caption(LF10));
  SetReportMemo(rep, "LF10c", yen(s.F10));
  // The template has one set of memos, LF11 to LF15, for both methods. In method B they receive
  // the captions of the LE labels, so the printed wording follows the choice.
  ui::TLabel* const captions[] = {b ? LE11 : LF11, b ? LE12 : LF12, b ? LE13 : LF13, b ? LE14 : LF14,
                                  b ? LE15 : LF15};
  const rtl::Currency values[] = {s.t1, s.t2, s.t3, s.t4, s.t5};
  for (int i = 0; i < 5; ++i) {
    const std::string name = "LF1" + std::to_string(i + 1);
    SetReportMemo(rep, name, caption(captions[i]));
    SetReportMemo(rep, name + "c", yen(values[i]));
  }
  const std::string share = rtl::Format("%-50s", {kPartShare}), individual = rtl::Format("%-50s", {kPartIndividual});
  // Method A writes empty texts instead of skipping these memos. The report object is kept between
  // calculations, and the parts from an earlier method B would otherwise stay on the sheet.
  SetReportMemo(rep, "LF12a", b ? share : "");
  SetReportMemo(rep, "LF12b", b ? individual : "");
  SetReportMemo(rep, "LF13a", b ? share : "");
  SetReportMemo(rep, "LF13b", b ? individual : "");
  SetReportMemo(rep, "LF12ac", b ? yen(s.t2a) : "");
  SetReportMemo(rep, "LF12bc", b ? yen(s.t2b) : "");
  SetReportMemo(rep, "LF13ac", b ? yen(s.t3a) : "");
  SetReportMemo(rep, "LF13bc", b ? yen(s.t3b) : "");
  const std::pair<ui::TLabel*, rtl::Currency> due[] = {{LE21, s.t6}, {LE22, s.t7}, {LE23, s.t8}};
  for (const auto& [label, value] : due) {
    SetReportMemo(rep, label->Name(), caption(label));
    SetReportMemo(rep, label->Name() + "c", yen(value));
  }
}

void Tsyohizei_fm::PageControl1Change() {
  const int page = PageControl1->ActivePageIndex();
  // Query1 is closed before its SQL is exchanged and reopened on every change of tab. On the sheet
  // and the two line tabs it keeps the SQL it last had.
  Query1->Close();
  Panel2->SetVisible(true);
  if (page == kIncomeTab) Query1->SetSQLText(kTaxIncomeSQL);
  if (page == kExpenseTab) Query1->SetSQLText(kExpenseSQL);
  // The export button sits on this panel and has nothing to export here: Button1Click has no case
  // for the sheet.
  if (page == kSheetTab) Panel2->SetVisible(false);
  Query1->Open();
}

void Tsyohizei_fm::Button1Click() {
  switch (PageControl1->ActivePageIndex()) {
    case kIncomeTab: LibXGrid1->CopyExcel(); break;
    case kExpenseTab: LibXGrid3->CopyExcel(); break;
    case kLinesTab: LibXGrid2->CopyExcel(); break;
    case kDetailsTab: LibXGrid6->CopyExcel(); break;
    default: break;
  }
}

void Tsyohizei_fm::Button2Click() {
  switch (PageControl1->ActivePageIndex()) {
    case kIncomeTab:
    case kExpenseTab:
      // One report serves both tabs, because its data set reads Query1 and the tab has already
      // chosen that query's SQL.
      SetReportTitle(*frxReport1, "消費税計算");
      ShowTaxReport(*frxReport1);
      // The report reads through the same Query1 the grid is showing, so the cursor is put back on
      // the first account afterwards.
      Query1->First();
      break;
    case kSheetTab:
      SetReportTitle(*frxReport3, "消費税本則計算");
      ShowTaxReport(*frxReport3);
      break;
    case kLinesTab: {
      // The template as it stands: a print before may have laid its columns out in parts.
      frxReport4->LoadFromResource("syohizei_fm_lines");
      // Fetched only after the reload, so the format and font measured are those of the fresh
      // template. The column layout and the title also have to follow the reload, which would
      // discard them.
      const report::TReportObject& figure = frxReport4->Memo("memoF1");
      LayOutTaxLines(*frxReport4, WidestFigureAtSmallest(*Query2, {std::begin(kLinesFields), std::end(kLinesFields)},
                                                         figure.DisplayFormat, figure.Font.Name));
      SetReportTitle(*frxReport4, "仕訳明細書（１）");
      ShowTaxReport(*frxReport4);
      break;
    }
    case kDetailsTab:
      SetReportTitle(*frxReport5, "仕訳明細書（２）");
      ShowTaxReport(*frxReport5);
      break;
    default: break;
  }
}

void Tsyohizei_fm::FormClose() {
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3, Sum, Sum2}) q->Close();
}

void Tsyohizei_fm::SetReportMemo(report::TReport& Report, const std::string& MemoName, const std::string& Text) {
  Report.Memo(MemoName).Text = Text;
}

void Tsyohizei_fm::SetReportTitle(report::TReport& Report, const std::string& Title) {
  TKOLVEXTable& head = *DM->head;
  // Same rule as in FormShow: the table is left open or closed as it was found. Both dates are
  // copied out before the closing, and the memos are filled from the copies.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const rtl::TDateTime start = head.FieldByName("自期日")->AsDateTime();
  const rtl::TDateTime end = head.FieldByName("至期日")->AsDateTime();
  if (!wasOpen) head.Close();
  SetReportMemo(Report, "memoTitle", Title);
  SetReportMemo(Report, "memoStart", DM->dspDate(start, 1));
  SetReportMemo(Report, "memoEnd", DM->dspDate(end, 2));
}

void Tsyohizei_fm::ShowTaxReport(report::TReport& Report) {
  // DispHead is open only while the report runs. If ShowReport throws, it is closed first and the
  // exception passed on unchanged, so a failed print leaves it closed for the next one.
  DM->DispHead->Open();
  try {
    Report.ShowReport();
  } catch (...) {
    DM->DispHead->Close();
    throw;
  }
  DM->DispHead->Close();
}

}  // namespace app
