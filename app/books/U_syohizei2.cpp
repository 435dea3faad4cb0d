// The simplified-method consumption-tax dialog: the period, the work journal, the two
// work tables of the deemed-rate classes and their two prints.
#include "app/books/U_syohizei2.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/books/BooksShared.h"
#include "app/books/U_syohizei.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Works out consumption tax by the simplified method and prints it. A click on BitBtn1 checks both
// dates, stores the period in DM->head and has PrepareTaxWork rebuild the work journal.
// BuildSimplifiedTables then turns the journal's sides into WTBL9 and WTBL9b, and ShowChosenReport
// prints from one of them. The tables are written through table components but read back through
// separate queries, so the order build, close, print must be kept. The period travels in
// TaxPeriodStart and TaxPeriodEnd for the tables, and in DM->head for the report titles.
const char* const kSummarySQL = "Select * From WTBL9";
const char* const kListSQL = "Select * From WTBL9B";
// Sides of one account on the same day have no fixed order among themselves, because SNo is not
// part of the key.
const char* const kListOrder = " Order By code, hizuke";
// ShowChosenReport creates the calculated field under this name and syohizeiQry2CalcFields looks
// it up by the same name.
const char* const kClassTextField = "消費税区分";
const char* const kDateError = "日付に誤りがあります。";

// Column widths of the work tables, in display columns.
constexpr int kListCodeWidth = 5, kListNameWidth = 40, kClassWidth = 5, kListTextWidth = 60;
// CreateTables, SummaryColumns and the field list in ShowChosenReport loop up to this class, and
// kTexts in SimplifiedClassText is indexed up to it, so a change must reach them together.
constexpr int kLastClass = 12;

// The rate ρ in per cent and the payable share m in tenths, by class.
int RatePercent(int Class) { return Class >= 1 && Class <= 6 ? 8 : 10; }
// Class 6 gives 6, class 7 starts again at 1 and class 12 gives 6. Class 0 gives 0, which is what
// makes its tax zero.
int ShareTenths(int Class) { return Class <= 6 ? Class : Class - 6; }

// N / D in whole yen, halves away from zero; D > 0.
__int128 RoundYen(__int128 N, __int128 D) {
  // Doubling before the division adds the half without fractions: 10,500 / 1,000 becomes (21,000 +
  // 1,000) / 2,000 = 11. The sign is taken off first and put back after, so −10,500 gives −11.
  const __int128 magnitude = (2 * (N < 0 ? -N : N) + D) / (2 * D);
  return N < 0 ? -magnitude : magnitude;
}

// Currency counts 1/10,000 yen. The product is formed in 128 bits and must fit 64 bits once it is
// narrowed.
rtl::Currency WholeYen(__int128 Whole) { return {static_cast<int64_t>(Whole * rtl::Currency::Scale)}; }
// Callers pass 1 or −1, so the amount keeps its exact value and scale.
rtl::Currency Times(rtl::Currency A, int Sign) { return {A.Value * Sign}; }

kolvex::comp::TKOLVEXQuery* NewDatabaseQuery(ui::TForm* Form, const char* Name, const char* Database) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Form);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  return q;
}

kolvex::comp::TKOLVEXTable* NewTable(ui::TForm* Form, const char* Name) {
  auto* t = new kolvex::comp::TKOLVEXTable(Form);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(Name);
  return t;
}

// One side of a journal line as Query1 gives it.
struct LineSide {
  // Together with flgC this decides the sign an amount gets in the two tables.
  bool debit;
  std::string code, name;
  // The journal's own figure, which can already be negative.
  rtl::Currency amount;
  int cls;          // an empty class is 0
  bool hasDefault;  // the account has a default class (FlgF)
  int flgC;         // −1 when empty
};

// The query must stand on a row and name its columns with L or R in front. Empty fields become
// plain values here, so BuildSimplifiedTables needs no null checks: an empty amount counts as
// zero, and an empty FlgC as −1, which matches neither 0 nor 1.
LineSide ReadLineSide(kolvex::comp::TKOLVEXQuery& Q, bool Debit) {
  const std::string p = Debit ? "L" : "R";
  const db::TField& cls = *Q.FieldByName(p + "flgS");
  const db::TField& amount = *Q.FieldByName(p + "kingaku");
  const db::TField& name = *Q.FieldByName(p + "kamoku");
  const db::TField& flgC = *Q.FieldByName(p + "C");
  // The values are matched to LineSide by position, so a new or moved member has to change in both
  // places.
  return {Debit,
          Q.FieldByName(p + "code")->AsString(),
          name.IsNull() ? "" : std::string(rtl::CutToDisplayWidth(StripSpaces(name.AsString()), kListNameWidth)),
          amount.IsNull() ? rtl::Currency{} : amount.AsCurrency(),
          cls.IsNull() ? 0 : cls.AsInteger(),
          !Q.FieldByName(p + "F")->IsNull(),
          flgC.IsNull() ? -1 : flgC.AsInteger()};
}

// The summary's figure columns: 課税対象外 and 合計, then the classes 1 to 12 under the
// headings of their rate (MemoHead5 over the six of 8 %, MemoHead6 over those of 10 %).
std::vector<std::vector<std::string>> SummaryColumns() {
  // An entry holds a heading, a figure memo and a sum memo. The order counts: LayOutTaxSummary
  // takes the last six entries as the 10 % classes.
  std::vector<std::vector<std::string>> columns = {{"MemoHead3", "memoF1", "memoS1"}, {"MemoHead4", "memoF2", "memoS2"}};
  for (int c = 1; c <= kLastClass; ++c) {
    // The untaxed and total columns use numbers 1 and 2, so class 7 prints in memoF9 and memoS9.
    const std::string n = std::to_string(c + 2);
    columns.push_back({"MemoClass" + std::to_string(c), "memoF" + n, "memoS" + n});
  }
  return columns;
}
// How many classes share a rate. It has to agree with the split in RatePercent, since it also cuts
// the columns into the two parts.
constexpr size_t kRateClasses = 6;

}  // namespace

// Needs a freshly loaded template, because positions are measured from it, and must run before
// ShowReport, which uses the OnPart set here. When one part is enough it returns without touching
// the report.
void LayOutTaxSummary(report::TReport& Report, double Widest) {
  const std::vector<std::vector<std::string>> columns = SummaryColumns();
  if (OnePartHolds(Report, columns, Widest)) return;
  // The parts keep the table's width: what the name column leaves of it.
  const report::TReportObject& name = Report.Memo("memoName");
  // The right edge of the last figure column marks where the table ends. It is read before any
  // column is moved.
  const report::TReportObject& last = Report.Memo(columns.back()[1]);
  const double left = name.Left + name.Width;
  // 14 columns less the six of 10 % leaves 8 for the first part.
  const size_t first = columns.size() - kRateClasses;  // the columns of the first part
  // Dividing by the larger part gives both parts equal columns, and rounding down keeps them
  // inside the table's edge.
  const double width = std::floor((last.Left + last.Width - left) / static_cast<double>(first));
  Report.Parts = 2;
  // The handler outlives this call, so the measurements are captured by value. Report is captured
  // by reference and must live as long as the handler.
  Report.OnPart = [&Report, columns, first, left, width](int Part) {
    report::TReportObject& rate8 = Report.Memo("MemoHead5");
    report::TReportObject& rate10 = Report.Memo("MemoHead6");
    rate8.Visible = Part == 0;
    rate10.Visible = Part == 1;
    if (Part == 0) {
      ShowFigureColumns(Report, columns, 0, first, left, width);
      // Two columns, untaxed and total, come before the 8 % classes, so the heading starts at left
      // + 2 × width.
      rate8.Left = left + width * (first - kRateClasses);
      rate8.Width = width * kRateClasses;
    } else {
      ShowFigureColumns(Report, columns, first, kRateClasses, left, width);
      rate10.Left = left;
      rate10.Width = width * kRateClasses;
    }
  };
}

// Class 0 passes, and an empty class is read as 0, so unclassed sides do get figures. Class 13
// does not.
bool HasSimplifiedFigures(int Class) { return Class >= 0 && Class <= kLastClass; }

// The tax is taken from the base already rounded to whole yen, not from the amount. A class
// outside the range gives default figures.
TSimplifiedFigures SimplifiedFigures(rtl::Currency Amount, int Class) {
  if (!HasSimplifiedFigures(Class)) return {};
  // a / (1 + ρ) with a = v / 10,000 yen and ρ = p / 100 is v / (100 · (100 + p)) yen;
  // b · m · ρ with m = k / 10 is b · k · p / 1,000 yen.
  const int p = RatePercent(Class), k = ShareTenths(Class);
  // 1,155 yen in class 7 is 11,550,000 / (100 × 110) = 1,050.
  const __int128 base = RoundYen(Amount.Value, 100 * (100 + p));
  // Continuing that example, 1,050 × 1 × 10 / 1,000 is 10.5, which rounds to 11.
  const __int128 tax = RoundYen(base * k * p, 1000);
  return {WholeYen(base), WholeYen(tax)};
}

// The position in kTexts is the class number, with an empty text holding place 0. Blanks around
// the number are ignored.
std::string SimplifiedClassText(const std::string& FlgS) {
  static const char* const kTexts[] = {"",
                                       "仕入率90％(8%)",  "仕入率80％(8%)",  "仕入率70％(8%)",
                                       "仕入率60％(8%)",  "仕入率50％(8%)",  "仕入率40％(8%)",
                                       "仕入率90％(10%)", "仕入率80％(10%)", "仕入率70％(10%)",
                                       "仕入率60％(10%)", "仕入率50％(10%)", "仕入率40％(10%)"};
  const std::string text = rtl::Trim(FlgS);
  // Two characters at most keep the number below 100, so the sum below cannot overflow.
  if (text.empty() || text.size() > 2) return "";
  int c = 0;
  for (char ch : text) {
    // A minus sign also ends here, so "-1" gives an empty text.
    if (ch < '0' || ch > '9') return "";
    c = c * 10 + (ch - '0');
  }
  return c >= 1 && c <= kLastClass ? kTexts[c] : "";
}

Tsyohizei2::Tsyohizei2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("syohizei2");
  SetCaption("消費税計算（簡易課税）");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 690, 320);

  // Sets the six SpinEdit pointers through their addresses, so it must come before the tab order
  // and the change handlers, which use them.
  MakeTaxPeriodBoxes(*this, {&SpinEdit1, &SpinEdit2, &SpinEdit3, &SpinEdit4, &SpinEdit5, &SpinEdit6});

  RadioGroup3 = new ui::TRadioGroup(this);
  RadioGroup3->SetName("RadioGroup3");
  RadioGroup3->SetParent(this);
  RadioGroup3->SetCaption("選　択");
  for (const char* item : {"消費税集計一覧表", "消費税取引明細書"}) RadioGroup3->Items().Add(item);
  // Starts on the summary. ShowChosenReport relies on the order of the two items.
  RadioGroup3->SetItemIndex(0);
  RadioGroup3->SetBounds(400, 16, 260, 84);

  auto label = [this](const std::string& Caption, int Left, int Top, int Width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, Width, 20);
    return l;
  };
  Label1 = label("消費税の簡易計算において不具合がありましたので、", 16, 120, 640);
  Label2 = label("操作説明書の　”改良及び不具合修正”　を見てください。", 16, 144, 640);

  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(this);
  Panel8->SetCaption("操作説明");
  Panel8->SetBounds(16, 220, 120, 36);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetCaption("実　行");
  BitBtn1->SetDefault(true);
  BitBtn1->SetBounds(410, 220, 120, 36);
  BitBtn2 = new ui::TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetParent(this);
  BitBtn2->SetKind(ui::bkClose);
  BitBtn2->SetCaption("閉じる");
  BitBtn2->SetBounds(546, 220, 120, 36);

  int order = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5,
                                                               SpinEdit6, RadioGroup3, BitBtn1, BitBtn2})
    c->SetTabOrder(order++);

  Query1 = NewDatabaseQuery(this, "Query1", "WWW");
  // The text goes in before the parameters are typed, because PM1 and PM2 belong to it.
  Query1->SetSQLText(TaxLinesSQL);
  Query1->ParamByName("PM1")->SetDataType(db::ftDate);
  Query1->ParamByName("PM2")->SetDataType(db::ftDate);
  BumonQry = NewDatabaseQuery(this, "BumonQry", "AAA");
  WTBL9 = NewTable(this, "WTBL9");
  WTBL9b = NewTable(this, "WTBL9b");
  syouhizeiQry = NewDatabaseQuery(this, "syouhizeiQry", "WWW");
  syouhizeiQry->SetSQLText(kSummarySQL);
  syohizeiQry2 = NewDatabaseQuery(this, "syohizeiQry2", "WWW");
  syohizeiQry2->SetSQLText(std::string(kListSQL) + kListOrder);

  FSummaryData = std::make_unique<report::TReportDataSet>("frxDBDataset1", syouhizeiQry);
  FListData = std::make_unique<report::TReportDataSet>("frxDBDataset2", syohizeiQry2);
  // The header data set serves both reports. The reports receive plain pointers, while the
  // dialog's members own the data sets.
  FHeadData = std::make_unique<report::TReportDataSet>("frxDBDataset3", DM->DispHead);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("syohizei2_summary");
  frxReport1->AddDataSet(FSummaryData.get());
  frxReport1->AddDataSet(FHeadData.get());
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("syohizei2_list");
  frxReport2->AddDataSet(FListData.get());
  frxReport2->AddDataSet(FHeadData.get());

  SpinEdit3->OnChange = [this](db::TComponent*) { SpinEdit3Change(); };
  SpinEdit6->OnChange = [this](db::TComponent*) { SpinEdit6Change(); };
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  syohizeiQry2->OnCalcFields = [this](db::TDataSet& D) { syohizeiQry2CalcFields(D); };
  // Only the first activation fills the period: coming back from a message or from the
  // preview keeps what the user typed.
  OnActivate = [this](db::TComponent*) {
    if (!FActivated) FormActivate();
  };
  // Ends the header session that FormActivate began.
  OnClose = [](db::TComponent*, ui::TCloseAction&) { DM->head->Close(); };
}

Tsyohizei2::~Tsyohizei2() = default;

void Tsyohizei2::FormActivate() {
  // Set before the work, so an activation arriving while this runs does not fill the boxes again.
  FActivated = true;
  // The header stays open while the dialog is: each run writes its period into it.
  TKOLVEXTable& head = *DM->head;
  head.Open();
  TaxPeriodStart = head.FieldByName("自期日")->AsDateTime();
  TaxPeriodEnd = head.FieldByName("至期日")->AsDateTime();
  ShowTaxPeriodBoxDate(*SpinEdit1, *SpinEdit2, *SpinEdit3, TaxPeriodStart);
  ShowTaxPeriodBoxDate(*SpinEdit4, *SpinEdit5, *SpinEdit6, TaxPeriodEnd);
  SetBounds(Left(), Top(), 690, 320);
}

// The date itself is dropped. The call is made for the conversion error raised when the three
// boxes form no date, such as 30 February.
void Tsyohizei2::SpinEdit3Change() { TaxPeriodBoxDate(*SpinEdit1, *SpinEdit2, *SpinEdit3); }

void Tsyohizei2::SpinEdit6Change() { TaxPeriodBoxDate(*SpinEdit4, *SpinEdit5, *SpinEdit6); }

// Includes Panel8, which is not in the tab order, so the guide cannot be opened during a run
// either.
void Tsyohizei2::SetControlsEnabled(bool Enabled) {
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5,
                                                               SpinEdit6, RadioGroup3, Panel8, BitBtn1, BitBtn2})
    c->SetEnabled(Enabled);
}

void Tsyohizei2::BitBtn1Click() {
  // Second barrier beside the disabled button, for a click that arrives while the department loop
  // handles messages.
  if (FRunning) return;
  // Both dates are checked before anything changes.
  rtl::TDateTime from = 0, to = 0;
  if (!rtl::TryEncodeDate(int(SpinEdit1->Value()), int(SpinEdit2->Value()), int(SpinEdit3->Value()), from)) {
    ui::ShowMessage(kDateError);
    SpinEdit1->SetFocus();
    return;
  }
  if (!rtl::TryEncodeDate(int(SpinEdit4->Value()), int(SpinEdit5->Value()), int(SpinEdit6->Value()), to)) {
    ui::ShowMessage(kDateError);
    SpinEdit6->SetFocus();
    return;
  }

  // The department loop lets clicks through: nothing may start a second run meanwhile,
  // and however the run ends the dialog comes back usable.
  FRunning = true;
  SetControlsEnabled(false);
  BitBtn1->SetCursor(ui::crHourGlass);
  ui::Screen->SetCursor(ui::crHourGlass);
  // Runs on normal return and on an exception alike. The data sets are closed because the next run
  // deletes and recreates the tables behind them, and FRunning is cleared last.
  ScopeExit guard([this] {
    for (db::TDataSet* d : std::initializer_list<db::TDataSet*>{Query1, WTBL9, WTBL9b, syouhizeiQry, syohizeiQry2})
      d->Close();
    DM->DispHead->Close();
    ui::Screen->SetCursor(ui::crDefault);
    BitBtn1->SetCursor(ui::crDefault);
    SetControlsEnabled(true);
    FRunning = false;
  });

  TKOLVEXTable& head = *DM->head;
  head.Open();
  head.Edit();
  head.FieldByName("自期日")->SetAsDateTime(from);
  head.FieldByName("至期日")->SetAsDateTime(to);
  head.Post();
  // Read back from the header, so the tables are built for the period as stored, the same one
  // SetReportTitle prints.
  TaxPeriodStart = head.FieldByName("自期日")->AsDateTime();
  TaxPeriodEnd = head.FieldByName("至期日")->AsDateTime();

  // Must come before BuildSimplifiedTables, whose Query1 reads the work journal rebuilt here.
  PrepareTaxWork(*BumonQry);
  // The shared constants of the period's first day; the figures use the fixed rates.
  DM->ConstInitil2(TaxPeriodStart);
  BuildSimplifiedTables();
  ShowChosenReport();
}

// Both tables are dropped and made again, so nothing of an earlier period remains. They must not
// be open elsewhere at this point.
void Tsyohizei2::CreateTables() {
  WTBL9->Close();
  WTBL9->SetIndexFieldNames("");
  if (WTBL9->Exists()) WTBL9->DeleteTable();
  auto& f = WTBL9->FieldDefs();
  f.Clear();
  f.Add("code", db::ftString, WidenedTextSize(kListCodeWidth));
  f.Add("kamoku", db::ftString, WidenedTextSize(kListNameWidth));
  // The names are easy to misread. A kind without a number, as in "kin", holds class 0, "kin0"
  // holds classes 1 to 12 together, and "kin1" to "kin12" hold one class apiece.
  for (const char* kind : {"kin", "akin", "bkin"}) {
    f.Add(kind, db::ftCurrency);
    for (int c = 0; c <= kLastClass; ++c) f.Add(kind + std::to_string(c), db::ftCurrency);
  }
  WTBL9->IndexDefs().Clear();
  // One row per account, which the FindKey lookup in BuildSimplifiedTables depends on.
  WTBL9->IndexDefs().Add("", "code", {db::ixPrimary, db::ixUnique});
  WTBL9->CreateTable();
  // Set after creation, since the index on code exists from then on. FindKey searches by it.
  WTBL9->SetIndexFieldNames("code");

  WTBL9b->Close();
  // A list table that cannot be deleted is left to the creation, which then reports it.
  try {
    if (WTBL9b->Exists()) WTBL9b->DeleteTable();
  } catch (const std::exception&) {
  }
  auto& g = WTBL9b->FieldDefs();
  g.Clear();
  g.Add("SNo", db::ftInteger);
  g.Add("code", db::ftString, WidenedTextSize(kListCodeWidth));
  g.Add("kamoku", db::ftString, WidenedTextSize(kListNameWidth));
  g.Add("FlgS", db::ftString, WidenedTextSize(kClassWidth));
  g.Add("tekiyo", db::ftString, WidenedTextSize(kListTextWidth));
  g.Add("kin", db::ftCurrency);
  g.Add("hizuke", db::ftDate);
  WTBL9b->IndexDefs().Clear();
  WTBL9b->IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  WTBL9b->CreateTable();
}

// Expects the period members to be set and the work journal to be ready. Every line is read once
// and its two sides are used twice, first for the account summary and then for the list.
void Tsyohizei2::BuildSimplifiedTables() {
  CreateTables();
  WTBL9->Open();
  WTBL9b->Open();
  int n = 0;
  Query1->Close();
  Query1->ParamByName("PM1")->SetAsDate(TaxPeriodStart);
  Query1->ParamByName("PM2")->SetAsDate(TaxPeriodEnd);
  Query1->Open();
  for (; !Query1->Eof(); Query1->Next()) {
    const LineSide sides[] = {ReadLineSide(*Query1, true), ReadLineSide(*Query1, false)};
    // The income accounts' summary: a credit side adds, a debit side (a return) subtracts.
    for (const LineSide& s : sides) {
      // A FlgC of 0, such as a purchase account's, keeps the side out of the summary but not out
      // of the list.
      if (!s.hasDefault || s.flgC != 1) continue;
      if (WTBL9->FindKey({db::Variant(s.code)})) WTBL9->Edit();
      else WTBL9->Append();
      WTBL9->FieldByName("code")->SetAsString(s.code);
      WTBL9->FieldByName("kamoku")->SetAsString(s.name);
      // The row is posted even when this fails, so an account used just with class 13 appears with
      // empty figures.
      if (HasSimplifiedFigures(s.cls)) {
        const int sign = s.debit ? -1 : 1;
        // Rounding happens per side, before adding, so a column is the sum of whole-yen results.
        const TSimplifiedFigures fig = SimplifiedFigures(s.amount, s.cls);
        const rtl::Currency values[] = {Times(s.amount, sign), Times(fig.base, sign), Times(fig.tax, sign)};
        const char* const kinds[] = {"kin", "akin", "bkin"};
        for (int i = 0; i < 3; ++i) {
          // Class 0 stays out of the "0" column, which gathers the taxed classes. A class 7 sale
          // is added twice, to "kin7" and to "kin0".
          if (s.cls == 0) {
            AddToField(*WTBL9->FieldByName(kinds[i]), values[i]);
          } else {
            AddToField(*WTBL9->FieldByName(kinds[i] + std::to_string(s.cls)), values[i]);
            AddToField(*WTBL9->FieldByName(std::string(kinds[i]) + "0"), values[i]);
          }
        }
      }
      WTBL9->Post();
    }
    // The list of sides: the amount with the account's own sign.
    for (const LineSide& s : sides) {
      if (!s.hasDefault) continue;
      // FlgC 0 grows on the debit side and 1 on the credit side: a purchase of 3,300 debited to a
      // FlgC 0 account is listed as 3,300, a return of 1,100 debited to a FlgC 1 account as
      // −1,100. Other values of FlgC come out negated on both sides.
      const bool grows = s.debit ? s.flgC == 0 : s.flgC == 1;
      WTBL9b->Append();
      WTBL9b->FieldByName("hizuke")->SetAsDateTime(Query1->FieldByName("hizuke")->AsDateTime());
      WTBL9b->FieldByName("SNo")->SetAsInteger(++n);
      WTBL9b->FieldByName("code")->SetAsString(s.code);
      WTBL9b->FieldByName("kamoku")->SetAsString(s.name);
      WTBL9b->FieldByName("tekiyo")
          ->SetAsString(std::string(rtl::CutToDisplayWidth(Query1->FieldByName("tekiyou1")->AsString(), kListTextWidth)));
      // The number is stored as found, 0 and 13 included. The text for it is worked out when the
      // list is read.
      WTBL9b->FieldByName("FlgS")->SetAsString(std::to_string(s.cls));
      WTBL9b->FieldByName("kin")->SetAsCurrency(Times(s.amount, grows ? 1 : -1));
      WTBL9b->Post();
    }
  }
  WTBL9->Close();
  WTBL9b->Close();
  Query1->Close();
}

// Called for the rows of syohizeiQry2 and derives the class text from FlgS, so the text is never
// stored in WTBL9b.
void Tsyohizei2::syohizeiQry2CalcFields(db::TDataSet& DataSet) {
  const db::TField& cls = *DataSet.FieldByName("FlgS");
  DataSet.FieldByName(kClassTextField)->SetAsString(cls.IsNull() ? "" : SimplifiedClassText(cls.AsString()));
}

void Tsyohizei2::SetReportTitle(report::TReport& Report, const std::string& Title) {
  TKOLVEXTable& head = *DM->head;
  head.Open();
  Report.Memo("memoTitle").Text = Title;
  Report.Memo("memoStart").Text = DM->dspDate(head.FieldByName("自期日")->AsDateTime(), 1) +
                                  DM->dspDate(head.FieldByName("至期日")->AsDateTime(), 2);
  // memoStart already carries both dates, so the second memo is blanked.
  Report.Memo("memoEnd").Text = "";
}

void Tsyohizei2::ShowChosenReport() {
  DM->DispHead->Open();
  // Any choice other than item 1 prints the summary.
  if (RadioGroup3->ItemIndex() == 1) {
    if (!FListFieldsDefined) {
      // The class text is a calculated field beside the table's own.
      syohizeiQry2->Open();
      // Opening once makes the column definitions known. The query is closed again before field
      // objects are added.
      syohizeiQry2->Close();
      auto& defs = syohizeiQry2->db::TDataSet::FieldDefs();
      for (int i = 0; i < defs.Count(); ++i) defs[i]->CreateField(syohizeiQry2);
      auto* text = new db::TStringField(syohizeiQry2);
      text->SetFieldName(kClassTextField);
      text->SetSize(WidenedTextSize(20));
      text->SetFieldKind(db::fkCalculated);
      text->SetDataSet(syohizeiQry2);
      // The fields stay with the query for the dialog's life, so later runs must not add them
      // again.
      FListFieldsDefined = true;
    }
    SetReportTitle(*frxReport2, "消費税仕訳明細一覧表");
    syohizeiQry2->Open();
    frxReport2->ShowReport();
    syohizeiQry2->Close();
  } else {
    // The template as it stands: a run before may have laid its columns out in parts.
    frxReport1->LoadFromResource("syohizei2_summary");
    // Comes after the reload, which would otherwise bring back the template's own title.
    SetReportTitle(*frxReport1, "消　費　税　計　算");
    syouhizeiQry->Open();
    std::vector<std::string> fields;
    for (const char* kind : {"kin", "akin", "bkin"}) {
      fields.push_back(kind);
      for (int c = 0; c <= kLastClass; ++c) fields.push_back(kind + std::to_string(c));
    }
    const report::TReportObject& figure = frxReport1->Memo("memoF1");
    // The widest figure over the 42 columns decides the layout, measured in the format and font of
    // memoF1. The query has to be open for this.
    LayOutTaxSummary(*frxReport1,
                     WidestFigureAtSmallest(*syouhizeiQry, fields, figure.DisplayFormat, figure.Font.Name));
    frxReport1->ShowReport();
    syouhizeiQry->Close();
  }
  DM->DispHead->Close();
}

void Tsyohizei2::Panel8Click() {
  DocAddress = SiteAddress("kaikei/kai_syohizei.pdf");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

}  // namespace app
