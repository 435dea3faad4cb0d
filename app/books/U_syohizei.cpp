// The general-method consumption-tax dialog: the period, the work journal and the three
// work tables of the tax result.
#include "app/books/U_syohizei.h"

#include <functional>
#include <optional>

#include "app/books/BooksShared.h"
#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {

// Turns the work journal of a chosen period into three consumption-tax work tables and opens the
// result form on them. The run button stores the period in the header table, has the journal
// filled for one department or for each member of a summary, and then builds WTBL9a by account,
// WTBL9b by classed side and WTBL9 with the tax of each taxable side. The three builds read the
// same query one after another and share the rules for a side's sign and class. They set the
// shared tax constants as they go, so these are put back to the period's first day before the
// result form opens.
const char* const TaxLinesSQL =
    "Select SNo, Sub_No, hizuke,Lcode,Rcode,Lkingaku,Rkingaku, LflgS, RflgS,\n"
    "       k1.FlgC LC, k2.FlgC RC ,k1.科目名 Lkamoku,k2.科目名 Rkamoku,\n"
    "       k1.FlgG LG, k2.FlgG RG,\n"
    "       k1.FlgF LF, k2.FlgF RF, denpyou1.tekiyou1,tekiyou2\n"
    "  from denpyou1 Left join kamoku As K1 On denpyou1.Lcode=k1.code\n"
    "                Left join kamoku As K2 On denpyou1.Rcode=k2.code\n"
    "  where FlgT>0 and denpyou1.hizuke>= :PM1 and denpyou1.hizuke<= :PM2";

namespace {

// Lists the departments that a summary department adds up; PrepareTaxWork walks them in code
// order.
const char* const kMembersSQL = " Select * From bumon Where (F1=1) and (F11=1) Order By code ";
const char* const kStraddleWarning =
    "2019年10月1日をまたぐ期間です。9月30日までと10月1日からに分けて計算してください。";

// Rounding offsets in tenths of a yen, by the item of the rounding choice.
constexpr int kRoundTenths[] = {5, 0, 9};
// The tax-inclusive factors in per cent.
constexpr int kStandardPercent = 110, kFormerPercent = 108, kReducedPercent = 108;

// Column widths of the work tables, in display columns.
constexpr int kCodeWidth = 5, kNameWidth = 40, kShortNameWidth = 20, kTextWidth = 80;
// "123456-07" and longer voucher numbers keep all their digits.
constexpr int kVoucherNoWidth = 12;

// The table comes back closed. An index for FindKey is the caller's business: the constructor sets
// it for kamokuTB, and BuildTaxAccountTable for WTBL9a once that table has been created.
kolvex::comp::TKOLVEXTable* NewTable(ui::TForm* Form, const char* Name, const char* Database,
                                     const char* TableName) {
  auto* t = new kolvex::comp::TKOLVEXTable(Form);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(TableName);
  return t;
}

bool IsReduced(int Class) { return Class >= 11 && Class <= 13; }
// Only these classes get a row in WTBL9. An unclassed side is read as class 0 and so falls out
// here too.
bool IsTaxable(int Class) { return Class == 1 || Class == 2 || IsReduced(Class); }

// The column of a class in WTBL9a and WTBL9b, or none for 10, 14 and above, negatives.
std::optional<std::string> ClassColumn(int Class) {
  // A side whose class has no column still enters the total in kin, so kin can differ from the sum
  // of the class columns.
  if ((Class >= 0 && Class <= 9) || IsReduced(Class)) return "kin" + std::to_string(Class);
  return std::nullopt;
}

// One side of a journal line as the query gives it.
struct Side {
  bool debit;
  std::string code;
  rtl::Currency amount;
  bool classed;
  int cls;  // 0 when not classed
  // This points into the open query, unlike the code, amount and name, which are held by value. A
  // Side must be used before the query moves on or closes.
  db::TField* flgC;
  std::string name;

  // +1, −1 or 0: the sign the side's amount enters every table with.
  int Sign() const {
    // An empty flag counts as 0, where debits add and credits subtract; flag 1 turns this round. A
    // credit of 1,000 is thus -1,000 on an account with flag 0 and +1,000 on one with flag 1. Any
    // other flag gives 0, which keeps the amount out of the sums.
    const int c = flgC->IsNull() ? 0 : flgC->AsInteger();
    if (c == 0) return debit ? 1 : -1;
    if (c == 1) return debit ? -1 : 1;
    return 0;
  }
  rtl::Currency Signed() const { return {amount.Value * Sign()}; }
};

// The prefix L or R picks the columns of one side. The query joins the accounts with left joins,
// so a code without an account still gives a side, with an empty name and a null flag.
Side ReadSide(kolvex::comp::TKOLVEXQuery& Q, bool Debit) {
  const char* p = Debit ? "L" : "R";
  db::TField& cls = *Q.FieldByName(std::string(p) + "flgS");
  db::TField& amount = *Q.FieldByName(std::string(p) + "kingaku");
  db::TField& name = *Q.FieldByName(std::string(p) + "kamoku");
  // The values are matched to the members of Side by position, so a new or moved member needs the
  // same change here.
  Side s{Debit,
         Q.FieldByName(std::string(p) + "code")->AsString(),
         amount.IsNull() ? rtl::Currency{} : amount.AsCurrency(),
         !cls.IsNull(),
         cls.IsNull() ? 0 : cls.AsInteger(),
         Q.FieldByName(std::string(p) + "C"),
         name.IsNull() ? "" : StripSpaces(name.AsString())};
  return s;
}

std::string LineText(kolvex::comp::TKOLVEXQuery& Q) {
  const std::string text = Q.FieldByName("tekiyou1")->AsString() + " " + Q.FieldByName("tekiyou2")->AsString();
  // The cut is made in display columns and not in bytes, to match the width the tekiyo column was
  // sized from.
  return std::string(rtl::CutToDisplayWidth(text, kTextWidth));
}

// Keeps an empty flag empty in the work table, although Sign treats it as 0.
void CopyFlgC(const Side& S, db::TField& Target) {
  if (S.flgC->IsNull()) Target.Clear();
  else Target.SetAsInteger(S.flgC->AsInteger());
}

// Drops the table of the previous run and clears the definitions held in the component. Without
// the clearing, a second run would add its fields and index to those of the first. The caller then
// defines, creates and opens the table.
void Recreate(kolvex::comp::TKOLVEXTable& T) {
  T.Close();
  T.SetIndexName("");
  if (T.Exists()) T.DeleteTable();
  T.FieldDefs().Clear();
  T.IndexDefs().Clear();
}

}  // namespace

// A switch date of 0 means that none is set, and 1 October 2019 applies.
rtl::TDateTime TaxRateChangeDate() { return ZeiSwitchDate != 0 ? ZeiSwitchDate : rtl::EncodeDate(2019, 10, 1); }

// Returns the tax contained in a tax-inclusive amount, in whole yen. For 1,000 yen at 110 per cent
// the exact tax is 90.9: with 0 tenths the result is 90, with 5 tenths 91. The products are formed
// in 128 bits because a large scaled amount times these factors can exceed 64.
rtl::Currency ContainedTax(rtl::Currency Amount, int FactorPercent, int RoundTenths) {
  // a − a/f = a·(p − 100)/p yen with a = v/10,000; with r = t/10 the whole is
  // (10·v·(p − 100) ± 10,000·t·p) / (100,000·p).
  const __int128 v = Amount.Value, p = FactorPercent, t = RoundTenths;
  const __int128 offset = 10000 * t * p;
  // The offset points away from zero, so -1,000 gives -91 where 1,000 gives 91. A zero amount
  // takes the negative offset, which is less than one yen and truncates to 0.
  const __int128 numerator = 10 * v * (p - 100) + (Amount.Value > 0 ? offset : -offset);
  const __int128 yen = numerator / (100000 * p);  // C++ division truncates toward zero
  return {static_cast<int64_t>(yen * rtl::Currency::Scale)};
}

Tsyohizei::Tsyohizei(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("syohizei");
  SetCaption("消費税計算");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 250);

  // The boxes must exist before the next lines hang handlers on them, as this call is what fills
  // the six pointers.
  MakeTaxPeriodBoxes(*this, {&SpinEdit1, &SpinEdit2, &SpinEdit3, &SpinEdit4, &SpinEdit5, &SpinEdit6});
  SpinEdit3->OnChange = [this](db::TComponent*) { SpinEdit3Change(); };
  SpinEdit6->OnChange = [this](db::TComponent*) { SpinEdit6Change(); };

  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(this);
  RadioGroup1->SetCaption("端数処理");
  for (const char* item : {"四捨五入", "切り捨て", "切り上げ"}) RadioGroup1->Items().Add(item);
  // Item 1 is 切り捨て, and the group is hidden below, so the tax is truncated unless code changes the
  // index. The order of the items must match kRoundTenths.
  RadioGroup1->SetItemIndex(1);
  RadioGroup1->SetBounds(380, 16, 120, 90);
  RadioGroup1->SetVisible(false);

  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(this);
  Panel8->SetCaption("操作説明");
  Panel8->SetBounds(16, 160, 120, 32);
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetCaption("実　行");
  BitBtn1->SetBounds(256, 160, 110, 32);
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  BitBtn2 = new ui::TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetParent(this);
  BitBtn2->SetKind(ui::bkClose);
  BitBtn2->SetCaption("閉じる");
  BitBtn2->SetBounds(384, 160, 110, 32);

  // The run button has to follow SpinEdit6 in this order: Enter in the last box moves on by tab
  // order and is meant to land there.
  int order = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4,
                                                                     SpinEdit5, SpinEdit6, BitBtn1, BitBtn2})
    c->SetTabOrder(order++);

  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  Query1->SetSQLText(TaxLinesSQL);
  Query1->ParamByName("PM1")->SetDataType(db::ftDate);
  Query1->ParamByName("PM2")->SetDataType(db::ftDate);
  BumonQry = new kolvex::comp::TKOLVEXQuery(this);
  BumonQry->SetName("BumonQry");
  BumonQry->SetSessionName("BBB");
  BumonQry->SetDatabaseName("AAA");
  kamokuTB = NewTable(this, "kamokuTB", "WWW", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  WTBL9a = NewTable(this, "WTBL9a", "WWW", "WTBL9a");
  WTBL9b = NewTable(this, "WTBL9b", "WWW", "WTBL9b");
  WTBL9 = NewTable(this, "WTBL9", "WWW", "WTBL9");

  // Only the first activation fills the controls: coming back from a box or from the
  // result form keeps what the user typed.
  OnActivate = [this](db::TComponent*) {
    if (!FActivated) FormActivate();
  };
}

Tsyohizei::~Tsyohizei() = default;

void Tsyohizei::FormActivate() {
  // The flag is set first, so a failure while the header is read does not make the next activation
  // start over.
  FActivated = true;
  SetHeight(250);
  TKOLVEXTable& head = *DM->head;
  head.Open();
  TaxPeriodStart = head.FieldByName("自期日")->AsDateTime();
  TaxPeriodEnd = head.FieldByName("至期日")->AsDateTime();
  head.Close();
  ShowTaxPeriodBoxDate(*SpinEdit1, *SpinEdit2, *SpinEdit3, TaxPeriodStart);
  ShowTaxPeriodBoxDate(*SpinEdit4, *SpinEdit5, *SpinEdit6, TaxPeriodEnd);
}

// The date itself is not kept. Encoding it makes a day that the month lacks, such as 31 April,
// fail at once and not only when the run starts.
void Tsyohizei::SpinEdit3Change() { TaxPeriodBoxDate(*SpinEdit1, *SpinEdit2, *SpinEdit3); }

void Tsyohizei::SpinEdit6Change() { TaxPeriodBoxDate(*SpinEdit4, *SpinEdit5, *SpinEdit6); }

void Tsyohizei::SetControlsEnabled(bool Enabled) {
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5,
                                                               SpinEdit6, BitBtn1, BitBtn2, Panel8})
    c->SetEnabled(Enabled);
}

// Runs the whole computation. The warning about a period across the rate change only informs: the
// run goes on after it is closed.
void Tsyohizei::BitBtn1Click() {
  if (FRunning) return;
  // Both dates are encoded before the header is touched: a bad end date leaves it as it was.
  const rtl::TDateTime from = TaxPeriodBoxDate(*SpinEdit1, *SpinEdit2, *SpinEdit3);
  const rtl::TDateTime to = TaxPeriodBoxDate(*SpinEdit4, *SpinEdit5, *SpinEdit6);
  // Such a period is computed at the rate of its first day, without the reduced rate.
  if (from < TaxRateChangeDate() && to >= TaxRateChangeDate())
    ui::MessageDlg(kStraddleWarning, ui::mtWarning, ui::mbOKOnly);

  TKOLVEXTable& head = *DM->head;
  head.Open();
  head.Edit();
  head.FieldByName("自期日")->SetAsDateTime(from);
  head.FieldByName("至期日")->SetAsDateTime(to);
  head.Post();
  // The period is read back from the posted record, so the builds use the dates as the header
  // holds them.
  TaxPeriodStart = head.FieldByName("自期日")->AsDateTime();
  TaxPeriodEnd = head.FieldByName("至期日")->AsDateTime();
  head.Close();

  // The department loop lets clicks through: nothing may start a second run meanwhile.
  FRunning = true;
  SetControlsEnabled(false);
  BitBtn1->SetCursor(ui::crHourGlass);
  ui::Screen->SetCursor(ui::crHourGlass);
  // The guard lasts until the method returns or throws, so the controls also stay disabled while
  // the result form is open.
  ScopeExit guard([this] {
    ui::Screen->SetCursor(ui::crDefault);
    BitBtn1->SetCursor(ui::crDefault);
    SetControlsEnabled(true);
    FRunning = false;
  });
  // The preparation has to come first, since the builds read the accounts and journal lines it
  // provides.
  PrepareTaxWork();
  BuildTaxAccountTable();
  BuildTaxLineTable();
  BuildTaxDetailTable();
  // The two line builds leave the constants at the date of the last line they read; the result
  // form should find those of the period's first day.
  DM->ConstInitil2(TaxPeriodStart);
  // When no result form is registered, the run ends here with the three tables built.
  if (IsFormRegistered("Tsyohizei_fm")) {
    ui::TForm* result = CreateRegisteredForm("Tsyohizei_fm", this);
    ScopeExit release([result] { result->Release(); });
    result->ShowModal();
  }
}

void Tsyohizei::Panel8Click() {
  DocAddress = SiteAddress("kaikei/kai_syohizei.pdf");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

// The qualifier is needed: inside the class the plain name finds this method and hides the free
// function that takes the query.
void Tsyohizei::PrepareTaxWork() { app::PrepareTaxWork(*BumonQry); }

// Copies the accounts, empties the work journal and fills it again. A department of kind 1 or
// above needs one pass with the current BumonID; kind 0 makes one pass for each member department.
void PrepareTaxWork(kolvex::comp::TKOLVEXQuery& BumonQry) {
  DM->WkamokuCopy();
  DM->Wden1TB->Close();
  // Emptied once before the loop and not inside it, so the lines of all the members end up in the
  // journal together.
  DM->Wden1TB->EmptyTable();
  if (BumonKind >= 1) {
    DM->WdenpyoMake();
    return;
  }
  // The summary's own department comes back afterwards: the next run's account copy
  // reads it.
  const int savedID = BumonID;
  const std::string savedCode = BumonCode;
  // Set up before the first change, so the department comes back and the query is closed even when
  // a member's pass throws.
  ScopeExit restore([&] {
    BumonQry.Close();
    BumonID = savedID;
    BumonCode = savedCode;
  });
  BumonQry.Close();
  BumonQry.SetSQLText(kMembersSQL);
  BumonQry.Open();
  for (BumonQry.First(); !BumonQry.Eof(); BumonQry.Next()) {
    // The number and its text form are changed together, so that both name the member being
    // copied.
    BumonID = BumonQry.FieldByName("code")->AsInteger();
    BumonCode = std::to_string(BumonID);
    DM->WdenpyoMake();
    ui::Application->ProcessMessages();
  }
}

// Creates two rows of year, month and day boxes and writes each new box into the caller's pointer.
// Boxes must be given in that order, the start date first, because position decides name, limits
// and where Enter leads.
void MakeTaxPeriodBoxes(ui::TForm& Form, const std::array<ui::TSpinEdit**, 6>& Boxes) {
  auto label = [&Form](const char* Caption, int Left, int Top, int Width) {
    auto* l = new ui::TLabel(&Form);
    l->SetParent(&Form);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, Width, 20);
  };
  auto spin = [&Form](const char* Name, int Left, int Top, int Min, int Max) {
    auto* s = new ui::TSpinEdit(&Form);
    s->SetName(Name);
    s->SetParent(&Form);
    s->SetMinValue(Min);
    s->SetMaxValue(Max);
    s->SetBounds(Left, Top, 80, 24);
    return s;
  };
  const struct {
    const char* caption;
    int top;
    const char* names[3];
  } rows[] = {{"自", 20, {"SpinEdit1", "SpinEdit2", "SpinEdit3"}}, {"至", 60, {"SpinEdit4", "SpinEdit5", "SpinEdit6"}}};
  // Runs on across both rows: the start date fills places 0 to 2 and the end date 3 to 5.
  int n = 0;
  for (const auto& row : rows) {
    label(row.caption, 16, row.top + 4, 24);
    *Boxes[n++] = spin(row.names[0], 44, row.top, 1990, 2999);
    label("年", 128, row.top + 4, 20);
    *Boxes[n++] = spin(row.names[1], 152, row.top, 1, 12);
    label("月", 236, row.top + 4, 20);
    *Boxes[n++] = spin(row.names[2], 260, row.top, 1, 31);
    label("日", 344, row.top + 4, 20);
  }
  // Enter moves on from field to field, as in the period dialogs of the books, and from the
  // last one on as Tab does, to the button that runs the computation.
  for (n = 0; n < 5; ++n)
    (*Boxes[n])->OnKeyDown = [next = *Boxes[n + 1]](db::TComponent*, uint16_t& Key, ui::TShiftState) {
      // The next box is captured as a pointer when the handler is made. That is why the handlers
      // wait for a second loop, when all six boxes exist.
      if (Key != ui::VK_RETURN) return;
      next->SetFocus();
      // Clearing the key marks Enter as handled, so it gets no further treatment after the focus
      // has moved.
      Key = 0;
    };
  (*Boxes[5])->OnKeyDown = [&Form, last = *Boxes[5]](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN) return;
    Form.SelectNext(last, true, true);
    Key = 0;
  };
}

// The day box accepts 1 to 31 whatever the month, so an impossible date is caught only here, by
// the encoding.
rtl::TDateTime TaxPeriodBoxDate(const ui::TSpinEdit& Year, const ui::TSpinEdit& Month, const ui::TSpinEdit& Day) {
  return rtl::EncodeDate(int(Year.Value()), int(Month.Value()), int(Day.Value()));
}

void ShowTaxPeriodBoxDate(ui::TSpinEdit& Year, ui::TSpinEdit& Month, ui::TSpinEdit& Day, rtl::TDateTime Date) {
  int y, m, d;
  rtl::DecodeDate(Date, y, m, d);
  // Year and month go in before the day, whose change handler encodes all three boxes. With the
  // day first, 31 could be checked against the old month.
  Year.SetValue(y);
  Month.SetValue(m);
  Day.SetValue(d);
}

// Closing first lets the query run again with the current period. Both end dates are included.
// Opening leaves it on the first line, so the builds loop without calling First.
void Tsyohizei::OpenLines() {
  Query1->Close();
  Query1->ParamByName("PM1")->SetAsDate(TaxPeriodStart);
  Query1->ParamByName("PM2")->SetAsDate(TaxPeriodEnd);
  Query1->Open();
}

// Makes one row for each account that has a positive FlgB and occurs in the period. A debit of
// 1,000 and a credit of 300 in class 1, on an account with flag 0, leave 700 in both kin and kin1.
void Tsyohizei::BuildTaxAccountTable() {
  kamokuTB->Open();
  Recreate(*WTBL9a);
  auto& f = WTBL9a->FieldDefs();
  f.Add("code", db::ftString, WidenedTextSize(kCodeWidth));
  f.Add("flgC", db::ftInteger);
  f.Add("kamoku", db::ftString, WidenedTextSize(kNameWidth));
  f.Add("flgF", db::ftInteger);
  f.Add("kin", db::ftCurrency);
  for (int c = 0; c <= 15; ++c) f.Add("kin" + std::to_string(c), db::ftCurrency);
  f.Add("kubun", db::ftInteger);
  WTBL9a->IndexDefs().Add("", "code", {db::ixPrimary, db::ixUnique});
  WTBL9a->CreateTable();
  // FindKey below searches by this index; it tells whether the account already has a row to add
  // to.
  WTBL9a->SetIndexFieldNames("code");
  WTBL9a->Open();

  OpenLines();
  for (; !Query1->Eof(); Query1->Next()) {
    for (bool debit : {true, false}) {
      const Side s = ReadSide(*Query1, debit);
      // A code missing from the account table is passed over, and so is an account whose FlgB is
      // empty or not positive.
      if (!kamokuTB->FindKey({db::Variant(s.code)})) continue;
      const db::TField& flgB = *kamokuTB->FieldByName("FlgB");
      if (flgB.IsNull() || flgB.AsInteger() <= 0) continue;
      if (WTBL9a->FindKey({db::Variant(s.code)})) WTBL9a->Edit();
      else WTBL9a->Append();
      CopyFlgC(s, *WTBL9a->FieldByName("flgC"));
      WTBL9a->FieldByName("code")->SetAsString(s.code);
      WTBL9a->FieldByName("kamoku")->SetAsString(std::string(rtl::CutToDisplayWidth(s.name, kNameWidth)));
      // Only debit sides set kubun, and the last one wins: an unclassed debit empties it again. An
      // account that occurs only on credit sides keeps it empty.
      if (debit) {
        if (s.classed) WTBL9a->FieldByName("kubun")->SetAsInteger(s.cls);
        else WTBL9a->FieldByName("kubun")->Clear();
      }
      // An unclassed side has already given its account a row, but adds no amount to it.
      if (s.classed) {
        AddToField(*WTBL9a->FieldByName("kin"), s.Signed());
        if (const auto column = ClassColumn(s.cls)) AddToField(*WTBL9a->FieldByName(*column), s.Signed());
        // The first class met on the account stays here, even if later lines carry another.
        if (WTBL9a->FieldByName("flgF")->IsNull()) WTBL9a->FieldByName("flgF")->SetAsInteger(s.cls);
      }
      WTBL9a->Post();
    }
  }
  WTBL9a->Close();
  kamokuTB->Close();
  Query1->Close();
}

// Makes one row for each side that has a class, so a journal line gives none, one or two. Unlike
// the account table, it does not test FlgB.
void Tsyohizei::BuildTaxLineTable() {
  Recreate(*WTBL9b);
  auto& f = WTBL9b->FieldDefs();
  f.Add("SNo", db::ftInteger);
  f.Add("denpyoNo", db::ftString, WidenedTextSize(kVoucherNoWidth));
  f.Add("code", db::ftString, WidenedTextSize(kCodeWidth));
  f.Add("kamoku", db::ftString, WidenedTextSize(kShortNameWidth));
  f.Add("flgC", db::ftInteger);
  f.Add("flgB", db::ftInteger);
  f.Add("tekiyo", db::ftString, WidenedTextSize(kTextWidth));
  f.Add("kin", db::ftCurrency);
  for (int c = 0; c <= 15; ++c) f.Add("kin" + std::to_string(c), db::ftCurrency);
  f.Add("hizuke", db::ftDate);
  f.Add("kubun", db::ftInteger);
  f.Add("zeikubun", db::ftFloat);
  WTBL9b->IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  WTBL9b->CreateTable();
  WTBL9b->Open();

  int n = 0;
  OpenLines();
  for (; !Query1->Eof(); Query1->Next()) {
    const rtl::TDateTime date = Query1->FieldByName("hizuke")->AsDateTime();
    // Has to come before the rows are written, because ZeiFactor is stored with each of them and
    // should belong to this line's date.
    DM->ConstInitil2(date);
    // Pads the numbers to at least five and two digits: 123 and 4 give "00123-04".
    const std::string voucher = rtl::Format("%.5d-%.2d", {Query1->FieldByName("SNo")->AsInteger(),
                                                          Query1->FieldByName("Sub_No")->AsInteger()});
    for (bool debit : {true, false}) {
      const Side s = ReadSide(*Query1, debit);
      // An empty class is skipped, but class 0 is a class and gets its row.
      if (!s.classed) continue;
      WTBL9b->Append();
      WTBL9b->FieldByName("hizuke")->SetAsDateTime(date);
      // Numbers the rows from 1 across both sides and all lines, since SNo is the unique key.
      WTBL9b->FieldByName("SNo")->SetAsInteger(++n);
      WTBL9b->FieldByName("denpyoNo")->SetAsString(voucher);
      WTBL9b->FieldByName("code")->SetAsString(s.code);
      WTBL9b->FieldByName("kamoku")->SetAsString(std::string(rtl::CutToDisplayWidth(s.name, kShortNameWidth)));
      WTBL9b->FieldByName("kubun")->SetAsInteger(s.cls);
      CopyFlgC(s, *WTBL9b->FieldByName("flgC"));
      AddToField(*WTBL9b->FieldByName("kin"), s.Signed());
      if (const auto column = ClassColumn(s.cls)) AddToField(*WTBL9b->FieldByName(*column), s.Signed());
      WTBL9b->FieldByName("tekiyo")->SetAsString(LineText(*Query1));
      WTBL9b->FieldByName("zeikubun")->SetAsFloat(ZeiFactor);
      WTBL9b->Post();
    }
  }
  WTBL9b->Close();
  Query1->Close();
}

void Tsyohizei::BuildTaxDetailTable() {
  const int item = RadioGroup1->ItemIndex();
  // With no item chosen the index is -1; the range check then gives truncation and avoids reading
  // outside the array.
  const int roundTenths = item >= 0 && item <= 2 ? kRoundTenths[item] : 0;

  Recreate(*WTBL9);
  auto& f = WTBL9->FieldDefs();
  f.Add("SNo", db::ftInteger);
  f.Add("code", db::ftString, WidenedTextSize(kCodeWidth));
  f.Add("kamoku", db::ftString, WidenedTextSize(kNameWidth));
  f.Add("tekiyo", db::ftString, WidenedTextSize(kTextWidth));
  for (int c = 1; c <= 6; ++c) f.Add("kin" + std::to_string(c), db::ftCurrency);
  f.Add("hizuke", db::ftDate);
  f.Add("kubun", db::ftInteger);
  WTBL9->IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  WTBL9->CreateTable();
  WTBL9->Open();

  int n = 0;
  OpenLines();
  for (; !Query1->Eof(); Query1->Next()) {
    const rtl::TDateTime date = Query1->FieldByName("hizuke")->AsDateTime();
    // The shared constants follow the line's date as everywhere else; the tax itself is
    // worked from the exact factor of that date.
    DM->ConstInitil2(date);
    int percent = date >= TaxRateChangeDate() ? kStandardPercent : kFormerPercent;
    const Side sides[] = {ReadSide(*Query1, true), ReadSide(*Query1, false)};
    // One reduced side puts both sides of the line at 108 per cent, even if the other side has
    // class 1 or 2.
    if (IsReduced(sides[0].cls) || IsReduced(sides[1].cls)) percent = kReducedPercent;
    for (const Side& s : sides) {
      if (!IsTaxable(s.cls)) continue;
      // The tax is worked and rounded on the amount as entered; the sign is applied to both
      // figures afterwards.
      const rtl::Currency tax = ContainedTax(s.amount, percent, roundTenths);
      WTBL9->Append();
      WTBL9->FieldByName("hizuke")->SetAsDateTime(date);
      WTBL9->FieldByName("SNo")->SetAsInteger(++n);
      WTBL9->FieldByName("code")->SetAsString(s.code);
      WTBL9->FieldByName("kamoku")->SetAsString(std::string(rtl::CutToDisplayWidth(s.name, kNameWidth)));
      const int sign = s.Sign();
      // A side with sign 0 still gets its row, with date, account and text but no amounts.
      if (sign != 0) {
        const rtl::Currency amount{s.amount.Value * sign}, signedTax{tax.Value * sign};
        // Reduced classes go to kin5 and the others to kin2, tax included. A reduced credit of
        // 5,400 on an account with flag 1 gives 5,400 in kin5 and, as 5,400 × 8 / 108, 400 in
        // kin4.
        AddToField(*WTBL9->FieldByName(IsReduced(s.cls) ? "kin5" : "kin2"), amount);
        // The purchase side's tax goes to kin3, the sales side's to kin4.
        const int flgC = s.flgC->IsNull() ? 0 : s.flgC->AsInteger();
        // Only flags 0 and 1 arrive here, since any other has sign 0. An empty flag counts as 0
        // and goes to kin3.
        AddToField(*WTBL9->FieldByName(flgC == 0 ? "kin3" : "kin4"), signedTax);
      }
      WTBL9->FieldByName("tekiyo")->SetAsString(LineText(*Query1));
      WTBL9->Post();
    }
  }
  WTBL9->Close();
  Query1->Close();
}

}  // namespace app
