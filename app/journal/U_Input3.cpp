// The voucher entry form: its controls and datasets, the preparation when shown, and
// loading a stored voucher or preparing a new one into the line array and wkdenpyo.
#include "app/journal/U_Input3.h"

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

std::vector<TDenpyou3> VoucherLineArray;
int FormBumonID = 0;
std::string FormBumonCode, FormBumonName;
int VoucherYear = 0, VoucherMonth = 0, VoucherDay = 0;
std::string DenpyoNoToOpen;
int FullShowPending = 0;

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kAutoBumon = "自動按分";
const char* const kNewMode = "新規登録モード";
const char* const kCorrectionMode = "訂正モード";
const char* const kListOneSequence = "SeleCt DistinCt SNo,hizuke From Denpyou1 Order By SNo";
const char* const kListPerBumon = "SeleCt DistinCt SNo,hizuke,FlgT From Denpyou1 Order By SNo";
const char* const kVoucherSum =
    "Select Count(*) , SUM(Lkingaku) LKei , SUM(Rkingaku) Rkei"
    "  from wkdenpyo";
// One stored voucher with the names of its accounts, sub-accounts and departments and
// the accounts' sub-account and tax flags.
const char* const kVoucherLines =
    "Select denpyou1.*, LK.\"科目名\" AS Lkamokumei, RK.\"科目名\" AS Rkamokumei,"
    " LH.\"補助科目名\" AS LHkamokumei, RH.\"補助科目名\" AS RHkamokumei,"
    " B.code AS Bumoncode, B.Bumonmei AS Bumonmei, NB.Bumonmei AS naitoribumonmei,"
    " LK.FlgD AS LflgD, RK.FlgD AS RflgD, LK.FlgF AS LflgF, RK.FlgF AS RflgF"
    " From denpyou1"
    " Left Join kamoku AS LK On denpyou1.Lcode = LK.code"
    " Left Join kamoku AS RK On denpyou1.Rcode = RK.code"
    " Left Join hojokamoku AS LH On denpyou1.Lcode = LH.kamoku_CD and denpyou1.LHcode = LH.hojo_CD"
    " Left Join hojokamoku AS RH On denpyou1.Rcode = RH.kamoku_CD and denpyou1.RHcode = RH.hojo_CD"
    " Left Join Bumon AS B On denpyou1.FlgT = B.code"
    " Left Join Bumon AS NB On denpyou1.FlgW = NB.code"
    " where denpyou1.SNo = :SNo"
    " Order By Sub_No";

// The work table of the lines on screen, its text columns as wide as the schema makes
// every text column of the application.
std::string MakeWorkTableSQL() {
  auto chr = [](int n) { return "CHAR(" + std::to_string(WidenedTextSize(n)) + ")"; };
  return "DROP TABLE IF EXISTS \"wkdenpyo\";\n"
         "CREATE TABLE \"wkdenpyo\" (\n"
         "  \"SNo\" INTEGER,\n  \"Sub_No\" FLOAT,\n  \"Hizuke\" DATE,\n"
         "  \"Lcode\" " + chr(5) + ",\n  \"Rcode\" " + chr(5) + ",\n"
         "  \"LHcode\" " + chr(3) + ",\n  \"RHcode\" " + chr(3) + ",\n"
         "  \"Lkamoku\" " + chr(40) + ",\n  \"Rkamoku\" " + chr(40) + ",\n"
         "  \"LHkamoku\" " + chr(20) + ",\n  \"RHkamoku\" " + chr(20) + ",\n"
         "  \"LKingaku\" MONEY,\n  \"RKingaku\" MONEY,\n"
         "  \"tekiyou1\" " + chr(40) + ",\n  \"tekiyou2\" " + chr(40) + ",\n"
         "  \"LflgF\" INTEGER,\n  \"RflgF\" INTEGER,\n  \"LflgS\" INTEGER,\n  \"RflgS\" INTEGER,\n"
         "  \"LkubunS\" " + chr(10) + ",\n  \"RkubunS\" " + chr(10) + ",\n"
         "  \"flgT\" INTEGER,\n  \"flgU\" INTEGER,\n  \"flgV\" INTEGER,\n  \"flgW\" INTEGER,\n"
         "  \"flgBumon\" INTEGER,\n"
         "  \"Bumonmei\" " + chr(20) + ",\n  \"naitoriBumonmei\" " + chr(20) + ",\n"
         "  PRIMARY KEY (\"SNo\", \"Sub_No\")\n);\n";
}

template <class T>
T* Make(ui::TForm* Form, const char* Name, int Left, int Top, int Width, int Height) {
  T* c = new T(Form);
  c->SetName(Name);
  c->SetParent(Form);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database,
                       const char* Table) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Table);
  return t;
}

TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* Database,
                       const std::string& SQL) {
  auto* q = new TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  q->SetSQLText(SQL);
  return q;
}

// A stored value as the line array holds it: empty for NULL.
std::string TextOf(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }
std::string AmountText(const db::TField& F) {
  return F.IsNull() ? std::string() : rtl::CurrToStr(F.AsCurrency());
}

// The tax-class caption of a class field: none when the field is empty or the class lies
// outside the captions; a text that is no number reads as class 0.
std::string TaxCaption(const db::TField& Class) {
  if (Class.IsNull() || Class.AsString().empty()) return "";
  const int n = rtl::StrToIntDef(Class.AsString(), 0);
  if (n < 0 || n >= static_cast<int>(ZeiKubunCaption.size())) return "";
  return ZeiKubunCaption[n];
}

}  // namespace

TInput3::TInput3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Input3");
  SetCaption("伝票入力");
  SetBounds(0, 0, 1280, 860);
  SetWindowState(ui::wsMaximized);
  SetKeyPreview(true);

  // ---- the voucher header
  EditEx1 = Make<ui::TEdit>(this, "EditEx1", 8, 8, 90, 24);
  EditEx1->SetReadOnly(true);
  EditEx1->SetTabStop(false);
  EditEx1->SetAlignment(db::taRightJustify);
  Label12 = Make<ui::TLabel>(this, "Label12", 106, 10, 120, 20);
  Label12->SetAutoSize(false);
  Edit4 = Make<ui::TEdit>(this, "Edit4", 240, 8, 50, 24);
  Edit4->SetMaxLength(4);
  Edit5 = Make<ui::TEdit>(this, "Edit5", 296, 8, 32, 24);
  Edit5->SetMaxLength(2);
  Edit6 = Make<ui::TEdit>(this, "Edit6", 334, 8, 32, 24);
  Edit6->SetMaxLength(2);
  Label2 = Make<ui::TLabel>(this, "Label2", 374, 10, 80, 20);
  Label2->SetCaption("書込完了");
  Label2->SetColor(ui::clYellow);
  Label2->SetVisible(false);
  CheckBox1 = Make<ui::TCheckBox>(this, "CheckBox1", 460, 10, 100, 20);
  CheckBox1->SetCaption("整理伝票");
  CheckBox2 = Make<ui::TCheckBox>(this, "CheckBox2", 566, 10, 110, 20);
  CheckBox2->SetCaption("未決済伝票");
  ComboBox1 = Make<ui::TComboBox>(this, "ComboBox1", 684, 8, 200, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  EditEx14 = Make<ui::TEdit>(this, "EditEx14", 892, 8, 60, 24);
  EditEx14->SetReadOnly(true);
  EditEx14->SetTabStop(false);
  EditEx14->SetAlignment(db::taRightJustify);
  RadioGroup1 = Make<ui::TRadioGroup>(this, "RadioGroup1", 960, 0, 200, 40);
  RadioGroup1->SetCaption("整列");
  RadioGroup1->SetColumns(2);
  RadioGroup1->Items().Add("伝票番号順");
  RadioGroup1->Items().Add("日付順");
  RadioGroup1->SetItemIndex(0);

  // ---- the commands
  BitBtn6 = Make<ui::TBitBtn>(this, "BitBtn6", 8, 760, 110, 30);
  BitBtn6->SetCaption("書込（F7)");
  BitBtn6->SetHint("画面のデータを書き込みます。");
  BitBtn6->SetShowHint(true);
  Button1 = Make<ui::TButton>(this, "Button1", 124, 760, 110, 30);
  Button1->SetCaption("新規登録(F5)");
  BitBtn5 = Make<ui::TBitBtn>(this, "BitBtn5", 240, 760, 110, 30);
  BitBtn5->SetCaption("編集前に戻す");
  BitBtn7 = Make<ui::TBitBtn>(this, "BitBtn7", 356, 760, 100, 30);
  BitBtn7->SetCaption("伝票削除");
  BitBtn_cpy = Make<ui::TBitBtn>(this, "BitBtn_cpy", 462, 760, 100, 30);
  BitBtn_cpy->SetCaption("伝票複写");
  BitBtn_cpy->SetHint("部門間の伝票移動をします。");
  BitBtn_cpy->SetShowHint(true);
  BitBtn8 = Make<ui::TBitBtn>(this, "BitBtn8", 568, 760, 100, 30);
  BitBtn8->SetShowHint(true);
  BitBtn8->OnClick = [this](db::TComponent*) { BitBtn8Click(); };
  Button6 = Make<ui::TButton>(this, "Button6", 674, 760, 100, 30);
  Button6->SetCaption("単票印刷");
  Button6->SetHint("表示されている伝票を印刷します。");

  // ---- the totals
  Lkei = Make<ui::TEdit>(this, "Lkei", 780, 760, 150, 24);
  Rkei = Make<ui::TEdit>(this, "Rkei", 936, 760, 150, 24);
  sagaku = Make<ui::TEdit>(this, "sagaku", 1092, 760, 150, 24);
  for (ui::TEdit* e : {Lkei, Rkei, sagaku}) {
    e->SetReadOnly(true);
    e->SetTabStop(false);
    e->SetAlignment(db::taRightJustify);
  }

  // ---- datasets
  MakeQry = NewQuery(this, "MakeQry", "WWW", MakeWorkTableSQL());
  DenpyoWTB = NewTable(this, "DenpyoWTB", "WWW", "wkdenpyo");
  DSDenpyoW = new db::TDataSource(this);
  DSDenpyoW->SetName("DSDenpyoW");
  DSDenpyoW->SetDataSet(DenpyoWTB);
  BumonWTB = NewTable(this, "BumonWTB", "WWW", "BUMON");
  DenpyoSum = NewQuery(this, "DenpyoSum", "WWW", kVoucherSum);
  QrySNo = NewQuery(this, "QrySNo", "AAA", kListOneSequence);
  DSSNo = new db::TDataSource(this);
  DSSNo->SetName("DSSNo");
  DSSNo->SetDataSet(QrySNo);
  Query1 = NewQuery(this, "Query1", "AAA", kVoucherLines);
  TBLIns = NewTable(this, "TBLIns", "AAA", "denpyou1");
  DelQry = NewQuery(this, "DelQry", "AAA", "Delete From denpyou1 where SNo= :PM1");

  OnCreate = [this](db::TComponent*) { FormCreate(); };
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { FormKeyDown(Key, Shift); };
  BitBtn6->OnClick = [this](db::TComponent*) { BitBtn6CliCk(); };
  BitBtn7->OnClick = [this](db::TComponent*) { BitBtn7CliCk(); };
  BitBtn_cpy->OnClick = [this](db::TComponent*) { BitBtn_cpyClick(); };
}

TInput3::~TInput3() {
  Destroying();
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Components(i))) {
      try {
        dataSet->Close();
      } catch (const std::exception&) {
      }
    }
  }
}

void TInput3::FormCreate() { FullShowPending = 1; }

void TInput3::FormShow() {
  // The form's department is the current one; a voucher of department 0 opened from the
  // ledger (numbers from 990001) switches it to the automatic apportionment.
  FormBumonCode = BumonCode;
  FormBumonID = BumonID;
  FormBumonName = BumonName;
  if (VoucherEntryFlag == 0 && rtl::StrToIntDef(DenpyoNoToOpen, -1) > 990000) {
    FormBumonID = 0;
    FormBumonCode = "0";
    FormBumonName = kAutoBumon;
  }
  if (FormBumonCode.empty()) {
    FormBumonCode = "1";
    FormBumonID = 1;
    if (ComboBox1->Items().Count() > 1) BumonName = ComboBox1->Items()[1];
  }

  if (FullShowPending != 1) return;
  DenpyoWTB->Close();
  MakeQry->ExecSQL();
  MakeQry->Close();
  DefineWorkFields();
  FullShowPending = 0;
  if (static_cast<int>(VoucherLineArray.size()) != VoucherLines + 1)
    VoucherLineArray.assign(VoucherLines + 1, TDenpyou3{});

  QrySNo->Close();
  if (SNoPerBumon == 0) {
    QrySNo->SetSQLText(kListOneSequence);
    QrySNo->SetFiltered(false);
    ComboBox1->Hide();
  } else {
    QrySNo->SetSQLText(kListPerBumon);
    QrySNo->SetFilter("FlgT=" + FormBumonCode);
    QrySNo->SetFiltered(true);
    ComboBox1->Show();
  }

  if (VoucherEntryFlag == 1) VoucherYear = 0;
  BumonWTB->Open();
  QrySNo->Open();
  ShowDepartmentVouchers();

  if (VoucherEntryFlag == 0) {
    QrySNo->First();
    while (!QrySNo->Eof() && QrySNo->FieldByName("SNo")->AsString() != DenpyoNoToOpen)
      QrySNo->Next();
    if (!QrySNo->Eof()) DataGet();
  }
  if (Edit6->CanFocus()) Edit6->SetFocus();
}

void TInput3::ShowDepartmentVouchers() {
  if (SNoPerBumon != 1 && VoucherEntryFlag != 1) return;
  QrySNo->Close();
  if (SNoPerBumon == 1) QrySNo->SetFilter("FlgT=" + FormBumonCode);
  QrySNo->SetFiltered(SNoPerBumon == 1);
  QrySNo->Open();
  QrySNo->Last();
  DM->WkhojoCopy();
  DataGet();
}

void TInput3::FormKeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key == ui::VK_F7) {
    Key = 0;
    BitBtn6CliCk();
  }
}

// ---- the work table ----------------------------------------------------------------------

void TInput3::DefineWorkFields() {
  if (FFieldsDefined) return;
  db::TDataSet& d = *DenpyoWTB;
  d.FieldDefs().Update();
  for (int i = 0; i < d.FieldDefs().Count(); ++i) d.FieldDefs()[i]->CreateField(DenpyoWTB);
  for (const char* amount : {"LKingaku", "RKingaku"}) {
    auto* f = dynamic_cast<db::TNumericField*>(d.FieldByName(amount));
    f->SetDisplayFormat("#,0");
    f->SetEditFormat("0");
  }
  auto* lookup = new db::TStringField(DenpyoWTB);
  lookup->SetFieldName("BumonLup");
  lookup->SetSize(WidenedTextSize(40));
  lookup->SetFieldKind(db::fkLookup);
  lookup->SetLookupDataSet(BumonWTB);
  lookup->SetKeyFields("flgT");
  lookup->SetLookupKeyFields("code");
  lookup->SetLookupResultField("Bumonmei");
  lookup->SetDataSet(DenpyoWTB);
  for (const char* name : {"部門名", "内取"}) {
    auto* calc = new db::TStringField(DenpyoWTB);
    calc->SetFieldName(name);
    calc->SetSize(WidenedTextSize(20));
    calc->SetFieldKind(db::fkCalculated);
    calc->SetDataSet(DenpyoWTB);
  }
  DenpyoWTB->OnCalcFields = [](db::TDataSet& D) {
    db::TField& t = *D.FieldByName("flgT");
    D.FieldByName("部門名")->SetAsString(!t.IsNull() && t.AsInteger() == 0
                                            ? std::string(kAutoBumon)
                                            : D.FieldByName("Bumonmei")->AsString());
  };
  FFieldsDefined = true;
}

void TInput3::FillWorkTable() {
  DenpyoWTB->Close();
  DenpyoSum->Close();
  DenpyoWTB->EmptyTable();
  DenpyoWTB->Open();
  DenpyoWTB->DisableControls();
  try {
    for (int k = 1; k <= VoucherLines; ++k) {
      const TDenpyou3& e = VoucherLineArray[k];
      db::TDataSet& w = *DenpyoWTB;
      w.Append();
      w.FieldByName("SNo")->SetAsInteger(CurrentVoucherNo);
      w.FieldByName("Sub_No")->SetAsInteger(e.SuB_No);
      w.FieldByName("Lcode")->SetAsString(e.LCode);
      w.FieldByName("Rcode")->SetAsString(e.RCode);
      w.FieldByName("Lkamoku")->SetAsString(e.Lkamoku);
      w.FieldByName("Rkamoku")->SetAsString(e.Rkamoku);
      w.FieldByName("LHcode")->SetAsString(e.LHCode);
      w.FieldByName("RHcode")->SetAsString(e.RHCode);
      w.FieldByName("LHkamoku")->SetAsString(e.LHkamoku);
      w.FieldByName("RHkamoku")->SetAsString(e.RHkamoku);
      w.FieldByName("LKingaku")->SetAsString(e.Lkingaku);
      w.FieldByName("RKingaku")->SetAsString(e.Rkingaku);
      w.FieldByName("LflgS")->SetAsString(e.LflgS);
      w.FieldByName("RflgS")->SetAsString(e.RflgS);
      w.FieldByName("tekiyou1")->SetAsString(e.tekiyou1);
      w.FieldByName("tekiyou2")->SetAsString(e.tekiyou2);
      w.FieldByName("Bumonmei")->SetAsString(NarrowSpacesTrim(e.Bumonmei));
      w.FieldByName("naitoriBumonmei")->SetAsString(NarrowSpacesTrim(e.naitoriBumonmei));
      w.FieldByName("LflgF")->SetAsString(e.LflgF);
      w.FieldByName("RflgF")->SetAsString(e.RflgF);
      w.FieldByName("flgT")->SetAsString(e.flgT);
      w.FieldByName("flgU")->SetAsInteger(e.flgU);
      w.FieldByName("flgV")->SetAsInteger(e.flgV);
      w.FieldByName("flgW")->SetAsInteger(e.flgW);
      DataGet2();
      w.Post();
    }
  } catch (...) {
    if (db::IsEditMode(DenpyoWTB->State())) DenpyoWTB->Cancel();
    DenpyoWTB->EnableControls();
    throw;
  }
  DenpyoWTB->EnableControls();
  DenpyoWTB->First();
  ShowVoucherTotals();
  EditEx1->SetText(std::to_string(CurrentVoucherNo));
  EditEx14->SetText(std::to_string(QrySNo->Active() ? QrySNo->RecordCount() : 0));
  if (Edit6->CanFocus()) Edit6->SetFocus();
}

void TInput3::DataGet2() {
  db::TDataSet& w = *DenpyoWTB;
  w.FieldByName("LkubunS")->SetAsString(TaxCaption(*w.FieldByName("LflgS")));
  w.FieldByName("RkubunS")->SetAsString(TaxCaption(*w.FieldByName("RflgS")));
}

void TInput3::ShowVoucherTotals() {
  if (DenpyoWTB->Active()) DenpyoWTB->CheckBrowseMode();
  DenpyoSum->Close();
  DenpyoSum->Open();
  const rtl::Currency debit = DenpyoSum->FieldByName("LKei")->AsCurrency();
  const rtl::Currency credit = DenpyoSum->FieldByName("Rkei")->AsCurrency();
  DenpyoSum->Close();
  Lkei->SetText(rtl::Format("%17.0n", {debit}));
  Rkei->SetText(rtl::Format("%17.0n", {credit}));
  sagaku->SetText(rtl::Format("%17.0n", {rtl::Currency{debit.Value - credit.Value}}));
  if (DenpyoWTB->Active() && !DenpyoWTB->IsEmpty()) DenpyoWTB->Edit();
}

// ---- loading -----------------------------------------------------------------------------

void TInput3::SetModeCaptions(bool NewMode) {
  Label12->SetCaption(NewMode ? kNewMode : kCorrectionMode);
  Label12->SetColor(NewMode ? ui::clYellow : ui::clRed);
  BitBtn8->SetCaption(NewMode ? "雛型読出" : "雛型登録");
  BitBtn8->SetHint(NewMode ? "登録した振替仕訳の雛型を読み込みます。"
                           : "画面の振替伝票を雛型として登録します。");
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{BitBtn_cpy, BitBtn5, BitBtn7, Button1})
    c->SetVisible(!NewMode);
  Button6->SetEnabled(!NewMode);
  if (NewMode) {
    RadioGroup1->SetItemIndex(0);
    RadioGroup1->Hide();
  }
}

void TInput3::DataGet() {
  if (static_cast<int>(VoucherLineArray.size()) != VoucherLines + 1)
    VoucherLineArray.resize(VoucherLines + 1);
  if (VoucherEntryFlag == 1) DataGetNew();
  else DataGetCorrection();
}

void TInput3::DataGetNew() {
  QrySNo->Close();
  QrySNo->Open();
  QrySNo->Last();
  // A department whose range is full gets no number on screen; saving says why.
  CurrentVoucherNo = NextVoucherNo(SNoPerBumon, FormBumonID).No;
  SetModeCaptions(true);
  if (VoucherYear == 0) {
    rtl::DecodeDate(rtl::Date(), VoucherYear, VoucherMonth, VoucherDay);
    Edit4->SetText(std::to_string(VoucherYear));
    Edit5->SetText(std::to_string(VoucherMonth));
    Edit6->SetText(std::to_string(VoucherDay));
  }
  for (int k = 1; k <= VoucherLines; ++k) {
    const rtl::TDateTime date = VoucherLineArray[k].hizuke;
    VoucherLineArray[k] = TDenpyou3{};
    VoucherLineArray[k].SNo = CurrentVoucherNo;
    VoucherLineArray[k].SuB_No = k;
    VoucherLineArray[k].hizuke = date;
  }
  CheckBox1->SetChecked(false);
  CheckBox2->SetChecked(false);
  FillWorkTable();
}

void TInput3::DataGetCorrection() {
  SetModeCaptions(false);
  CurrentVoucherNo = QrySNo->Active() && !QrySNo->IsEmpty() ? QrySNo->FieldByName("SNo")->AsInteger() : 0;
  Query1->Close();
  Query1->ParamByName("SNo")->SetAsInteger(CurrentVoucherNo);
  Query1->Open();
  // A number without lines (the last voucher deleted, an empty list) is a new voucher.
  if (Query1->IsEmpty()) {
    Query1->Close();
    VoucherEntryFlag = 1;
    DataGetNew();
    return;
  }

  TKOLVEXTable subAccounts;
  subAccounts.SetSessionName("BBB");
  subAccounts.SetDatabaseName("WWW");
  subAccounts.SetTableName("hojokamoku");
  subAccounts.Open();
  auto subAccountName = [&](const std::string& Account, const std::string& Code) {
    if (Account.empty() || Code.empty()) return std::string();
    if (!subAccounts.FindKey({db::Variant(Account), db::Variant(Code)})) return std::string();
    return NarrowSpacesTrim(subAccounts.FieldByName("補助科目名")->AsString());
  };

  int k = 0;
  for (; !Query1->Eof() && k < VoucherLines; Query1->Next()) {
    TDenpyou3& e = VoucherLineArray[++k];
    const db::TDataSet& q = *Query1;
    auto f = [&q](const char* Name) -> const db::TField& { return *q.FieldByName(Name); };
    e = TDenpyou3{};
    e.SNo = CurrentVoucherNo;
    e.SuB_No = k;
    e.hizuke = f("hizuke").AsDateTime();
    e.LCode = TextOf(f("Lcode"));
    e.RCode = TextOf(f("Rcode"));
    e.LHCode = TextOf(f("LHcode"));
    e.RHCode = TextOf(f("RHcode"));
    e.Lkingaku = AmountText(f("Lkingaku"));
    e.Rkingaku = AmountText(f("Rkingaku"));
    e.Lkamoku = NarrowSpacesTrim(TextOf(f("Lkamokumei")));
    e.Rkamoku = NarrowSpacesTrim(TextOf(f("Rkamokumei")));
    e.LHkamoku = subAccountName(e.LCode, e.LHCode);
    e.RHkamoku = subAccountName(e.RCode, e.RHCode);
    e.tekiyou1 = TextOf(f("tekiyou1"));
    e.tekiyou2 = TextOf(f("tekiyou2"));
    e.flgT = TextOf(f("FlgT"));
    e.Bumonmei = e.flgT == "0" ? std::string(kAutoBumon) : NarrowSpacesTrim(TextOf(f("Bumonmei")));
    e.flgW = f("FlgW").AsInteger();
    e.naitoriBumonmei = e.flgW != 0 ? NarrowSpacesTrim(TextOf(f("naitoribumonmei"))) : "";
    e.LflgS = TextOf(f("LflgS"));
    e.RflgS = TextOf(f("RflgS"));
    e.flgU = f("FlgU").AsInteger();
    e.flgV = f("FlgV").AsInteger();
    e.LflgD = f("LflgD").AsInteger();
    e.RflgD = f("RflgD").AsInteger();
    e.LflgF = TextOf(f("LflgF"));
    e.RflgF = TextOf(f("RflgF"));
    CheckBox1->SetChecked(e.flgU == 1);
    CheckBox2->SetChecked(e.flgV == 1);
  }
  Query1->Close();
  subAccounts.Close();
  for (int n = k + 1; n <= VoucherLines; ++n) {
    VoucherLineArray[n] = TDenpyou3{};
    VoucherLineArray[n].SNo = CurrentVoucherNo;
    VoucherLineArray[n].SuB_No = n;
  }
  rtl::DecodeDate(VoucherLineArray[1].hizuke, VoucherYear, VoucherMonth, VoucherDay);
  Edit4->SetText(std::to_string(VoucherYear));
  Edit5->SetText(std::to_string(VoucherMonth));
  Edit6->SetText(std::to_string(VoucherDay));
  FillWorkTable();
}

bool TInput3::WalkListTo(int Number) {
  QrySNo->Close();
  QrySNo->Open();
  for (QrySNo->First(); !QrySNo->Eof(); QrySNo->Next())
    if (QrySNo->Fields()[0]->AsInteger() == Number) return true;
  return false;
}

}  // namespace app
