// The voucher form's work table and loading: a stored voucher read into the line array
// with its names, or an empty voucher prepared under the next number, and either one
// written into wkdenpyo for the line grid.
#include "app/journal/U_Input3.h"

#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/U_Input3_Texts.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using input3::kAutoBumon;
using kolvex::comp::TKOLVEXTable;

const char* const kNewMode = "新規登録モード";
const char* const kCorrectionMode = "訂正モード";
// Looked up in the form registry by SetModeCaptions: while no form is registered under exactly
// this text, Button6 stays disabled.
const char* const kVoucherPrintForm = "TInput3Pform";

// A stored value as the line array holds it: empty for NULL.
std::string TextOf(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }
// Keeps a missing amount apart from a zero one: NULL gives an empty text, a stored 0 gives "0".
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

// ---- the work table ----------------------------------------------------------------------

void TInput3::DefineWorkFields() {
  // The field objects stay on DenpyoWTB once made, so a second run would add fields under names
  // already taken.
  if (FFieldsDefined) return;
  db::TDataSet& d = *DenpyoWTB;
  d.FieldDefs().Update();
  // The stored columns get their field objects first, because the formats below look them up by
  // name and the lookup field takes flgT as its key.
  for (int i = 0; i < d.FieldDefs().Count(); ++i) d.FieldDefs()[i]->CreateField(DenpyoWTB);
  for (const char* amount : {"LKingaku", "RKingaku"}) {
    // The cast result is used unchecked, so both columns must be numeric in the work table.
    auto* f = dynamic_cast<db::TNumericField*>(d.FieldByName(amount));
    // An amount of 1500 reads "1,500" in the grid but "1500" while it is being edited, so the user
    // types digits without separators.
    f->SetDisplayFormat("#,0");
    f->SetEditFormat("0");
  }
  // The partner department shows nothing for 0 (no partner).
  dynamic_cast<db::TNumericField*>(d.FieldByName("flgW"))->SetDisplayFormat("#");
  // BumonLup is not stored: it takes the line's flgT, finds the row of BumonWTB with that code and
  // shows its Bumonmei. It joins the dataset last, after its kind and keys are set.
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
  // Department 0 shows the automatic caption, other lines the name stored in Bumonmei. The NULL
  // test comes first so that a line without a department is not taken for department 0.
  DenpyoWTB->OnCalcFields = [](db::TDataSet& D) {
    db::TField& t = *D.FieldByName("flgT");
    D.FieldByName("部門名")->SetAsString(!t.IsNull() && t.AsInteger() == 0
                                            ? std::string(kAutoBumon)
                                            : D.FieldByName("Bumonmei")->AsString());
  };
  FFieldsDefined = true;
}

// Rebuilds the work table from VoucherLineArray, whichever path of DataGet filled it. Old rows are
// thrown away, so edits not yet carried into the array are lost. Afterwards the cursor stands on
// the first row, put into edit state by ShowVoucherTotals.
void TInput3::FillWorkTable() {
  DenpyoWTB->Close();
  DenpyoSum->Close();
  DenpyoWTB->EmptyTable();
  DenpyoWTB->Open();
  // Keeps the grid from following each appended row. Both the normal and the failing path have to
  // enable the controls again, or the grid would stay frozen.
  DenpyoWTB->DisableControls();
  try {
    // Lines count from 1 and element 0 is not used. Blank lines are written too, so the grid has
    // VoucherLines rows even for an empty voucher.
    for (int k = 1; k <= VoucherLines; ++k) {
      const TDenpyou3& e = VoucherLineArray[k];
      db::TDataSet& w = *DenpyoWTB;
      w.Append();
      // The number comes from CurrentVoucherNo, not from the array element.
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
      // Has to run between the two flgS assignments and Post: it reads those classes and writes
      // the captions into the row still being appended.
      DataGet2();
      w.Post();
    }
  } catch (...) {
    // A half-filled row is dropped before the controls come back; the state test avoids cancelling
    // when the failure came outside an append. The exception then goes on to the caller.
    if (db::IsEditMode(DenpyoWTB->State())) DenpyoWTB->Cancel();
    DenpyoWTB->EnableControls();
    throw;
  }
  DenpyoWTB->EnableControls();
  DenpyoWTB->First();
  ShowVoucherTotals();
  EditEx1->SetText(std::to_string(CurrentVoucherNo));
  // The number of vouchers in the list, or 0 while the list is closed.
  EditEx14->SetText(std::to_string(QrySNo->Active() ? QrySNo->RecordCount() : 0));
  // The day field takes the focus only on the entry page, since DataGet may also run while another
  // page is in front.
  if (PageControl1->ActivePageIndex() == 0 && Edit6->CanFocus()) Edit6->SetFocus();
}

// Turns the classes of the current row into captions. The caller must have the row in edit or
// insert state, as FillWorkTable does between Append and Post.
void TInput3::DataGet2() {
  db::TDataSet& w = *DenpyoWTB;
  w.FieldByName("LkubunS")->SetAsString(TaxCaption(*w.FieldByName("LflgS")));
  w.FieldByName("RkubunS")->SetAsString(TaxCaption(*w.FieldByName("RflgS")));
}

void TInput3::ShowVoucherTotals() {
  // Posts a pending edit first, so that the totals query opened next counts it.
  if (DenpyoWTB->Active()) DenpyoWTB->CheckBrowseMode();
  DenpyoSum->Close();
  DenpyoSum->Open();
  // Both totals are copied out before the query closes and its fields stop being readable.
  const rtl::Currency debit = DenpyoSum->FieldByName("LKei")->AsCurrency();
  const rtl::Currency credit = DenpyoSum->FieldByName("Rkei")->AsCurrency();
  DenpyoSum->Close();
  Lkei->SetText(rtl::Format("%17.0n", {debit}));
  Rkei->SetText(rtl::Format("%17.0n", {credit}));
  // Debit minus credit: 900 against 800 shows 100, a balanced voucher 0. The format pads to 17
  // characters, so code that reads these texts back must trim them.
  sagaku->SetText(rtl::Format("%17.0n", {rtl::Currency{debit.Value - credit.Value}}));
  // The row goes back into edit state so that typing can go on; code that moves the cursor next
  // has to post it first.
  if (DenpyoWTB->Active() && !DenpyoWTB->IsEmpty()) DenpyoWTB->Edit();
}

// ---- loading -----------------------------------------------------------------------------

void TInput3::SetModeCaptions(bool NewMode) {
  Label12->SetCaption(NewMode ? kNewMode : kCorrectionMode);
  Label12->SetColor(NewMode ? ui::clYellow : ui::clRed);
  BitBtn8->SetCaption(NewMode ? "雛型読出" : "雛型登録");
  BitBtn8->SetHint(NewMode ? "登録した振替仕訳の雛型を読み込みます。"
                           : "画面の振替伝票を雛型として登録します。");
  // These commands act on a stored voucher and are hidden while a new one is entered.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{BitBtn_cpy, BitBtn5, BitBtn7, Button1})
    c->SetVisible(!NewMode);
  // The single-voucher print needs a stored voucher and its print form.
  Button6->SetEnabled(!NewMode && IsFormRegistered(kVoucherPrintForm));
  // New mode also puts the choice back to its first item; correction mode leaves the group as it
  // finds it.
  if (NewMode) {
    RadioGroup1->SetItemIndex(0);
    RadioGroup1->Hide();
  }
}

void TInput3::DataGet() {
  // The save's mark belongs to the voucher just written: another one shown drops it.
  Label2->Hide();
  if (static_cast<int>(VoucherLineArray.size()) != VoucherLines + 1)
    VoucherLineArray.resize(VoucherLines + 1);
  if (VoucherEntryFlag == 1) DataGetNew();
  else DataGetCorrection();
}

void TInput3::DataGetNew() {
  // The list is current: each save and delete refreshed it around its voucher.
  if (!QrySNo->Active()) QrySNo->Open();
  // Leaves the list on its last voucher, the place from which Page Up and the navigator go on when
  // a new voucher is left.
  QrySNo->Last();
  // A department whose range is full gets no number on screen; saving says why.
  CurrentVoucherNo = NextVoucherNo(SNoPerBumon, FormBumonID).No;
  SetModeCaptions(true);
  // Today's date is taken only while no date has been set; later new vouchers keep the date of the
  // voucher shown last.
  if (VoucherYear == 0) {
    rtl::DecodeDate(rtl::Date(), VoucherYear, VoucherMonth, VoucherDay);
    Edit4->SetText(std::to_string(VoucherYear));
    Edit5->SetText(std::to_string(VoucherMonth));
    Edit6->SetText(std::to_string(VoucherDay));
  }
  for (int k = 1; k <= VoucherLines; ++k) {
    // Clearing the element would lose its date, so it is saved and put back; the other members
    // return to their defaults.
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
  // A closed or empty list gives 0, and the query below then decides whether there are lines to
  // show.
  CurrentVoucherNo = QrySNo->Active() && !QrySNo->IsEmpty() ? QrySNo->FieldByName("SNo")->AsInteger() : 0;
  Query1->Close();
  Query1->ParamByName("SNo")->SetAsInteger(CurrentVoucherNo);
  Query1->Open();
  // A number without lines (the last voucher deleted, an empty list) is a new voucher.
  if (Query1->IsEmpty()) {
    Query1->Close();
    // The flag changes before the new voucher is prepared, so the save question and the page keys
    // treat it as new. DataGetNew also replaces the correction captions set above.
    VoucherEntryFlag = 1;
    DataGetNew();
    return;
  }

  TKOLVEXTable subAccounts;
  subAccounts.SetSessionName("BBB");
  subAccounts.SetDatabaseName("WWW");
  subAccounts.SetTableName("hojokamoku");
  subAccounts.Open();
  // Sub-account codes belong to an account, so both are needed for the key. A blank part or an
  // unknown pair gives an empty name instead of an error.
  auto subAccountName = [&](const std::string& Account, const std::string& Code) {
    if (Account.empty() || Code.empty()) return std::string();
    if (!subAccounts.FindKey({db::Variant(Account), db::Variant(Code)})) return std::string();
    return NarrowSpacesTrim(subAccounts.FieldByName("補助科目名")->AsString());
  };

  int k = 0;
  // Reads at most VoucherLines rows, which keeps ++k inside the array.
  for (; !Query1->Eof() && k < VoucherLines; Query1->Next()) {
    TDenpyou3& e = VoucherLineArray[++k];
    const db::TDataSet& q = *Query1;
    auto f = [&q](const char* Name) -> const db::TField& { return *q.FieldByName(Name); };
    e = TDenpyou3{};
    e.SNo = CurrentVoucherNo;
    // Lines are numbered by reading order, so gaps in the stored line numbers close up on screen.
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
    // Department 0 takes the fixed caption and does not use the name from the query.
    e.Bumonmei = e.flgT == "0" ? std::string(kAutoBumon) : NarrowSpacesTrim(TextOf(f("Bumonmei")));
    e.flgW = f("FlgW").AsInteger();
    // flgW 0 means no partner, so a name delivered by the query is ignored.
    e.naitoriBumonmei = e.flgW != 0 ? NarrowSpacesTrim(TextOf(f("naitoribumonmei"))) : "";
    e.LflgS = TextOf(f("LflgS"));
    e.RflgS = TextOf(f("RflgS"));
    e.flgU = f("FlgU").AsInteger();
    e.flgV = f("FlgV").AsInteger();
    e.LflgD = f("LflgD").AsInteger();
    e.RflgD = f("RflgD").AsInteger();
    e.LflgF = TextOf(f("LflgF"));
    e.RflgF = TextOf(f("RflgF"));
    // Set again for each line, so the boxes end up showing the marks of the last line read.
    CheckBox1->SetChecked(e.flgU == 1);
    CheckBox2->SetChecked(e.flgV == 1);
  }
  Query1->Close();
  subAccounts.Close();
  // Lines beyond the stored ones are cleared, or they would still hold the voucher shown before.
  for (int n = k + 1; n <= VoucherLines; ++n) {
    VoucherLineArray[n] = TDenpyou3{};
    VoucherLineArray[n].SNo = CurrentVoucherNo;
    VoucherLineArray[n].SuB_No = n;
  }
  // The voucher's date is that of its first line, which exists here because an empty result has
  // already returned above.
  rtl::DecodeDate(VoucherLineArray[1].hizuke, VoucherYear, VoucherMonth, VoucherDay);
  Edit4->SetText(std::to_string(VoucherYear));
  Edit5->SetText(std::to_string(VoucherMonth));
  Edit6->SetText(std::to_string(VoucherDay));
  FillWorkTable();
}

// The list is refreshed before the search, so a number it did not yet hold can be found. The
// result tells whether the cursor stands on the voucher.
bool TInput3::WalkListTo(int Number) {
  if (!QrySNo->Active()) QrySNo->Open();
  QrySNo->RefreshAround(Number);
  if (QrySNo->GoToVoucher(Number)) return true;
  // As a walk that did not find it: past the last row.
  QrySNo->Last();
  QrySNo->Next();
  return false;
}

}  // namespace app
