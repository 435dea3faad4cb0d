// The budget pop-up: amounts from the department's account row and the year journal.
#include "app/journal/U_Input_Work3.h"

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Shows one account's figures for one department in a modal form that can be shown repeatedly. The
// constructor builds the labels and the datasets but opens none of them. Each activation takes
// keyCode and BumonNo, looks up the department and the account, has LineSum run both sums, and
// writes the captions. The account's FlgC decides the sign of the booked amount, and FlgB decides
// whether it is added to an opening balance or taken from a budget. A key press ends the modal
// loop.
constexpr const char* kDebitSum = "Select Sum(Lkingaku) kin From denpyou1 Where FlgT = :Bum and LCode = :PM1";
// A line with the account on both sides enters both sums, so equal amounts cancel out in the
// difference.
constexpr const char* kCreditSum = "Select Sum(Rkingaku) kin From denpyou1 Where FlgT = :Bum and RCode = :PM1";

kolvex::comp::TKOLVEXTable* YearTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new kolvex::comp::TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("AAA");
  t->SetTableName(TableName);
  t->SetReadOnly(true);
  return t;
}

kolvex::comp::TKOLVEXQuery* YearQuery(db::TComponent* Owner, const char* Name, const char* SQL) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("AAA");
  q->SetSQLText(SQL);
  return q;
}

}  // namespace

TInput_Work3::TInput_Work3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Input_Work3");
  SetCaption("予算・累計額等の情報");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 510, 310);
  SetKeyPreview(true);

  auto label = [this](const char* Caption, int Left, int Top, int Width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, Width, 22);
    return l;
  };
  auto amount = [&](int Top) {
    ui::TLabel* l = label("0", 180, Top, 200);
    l->SetAlignment(db::taRightJustify);
    return l;
  };
  Label1 = label("部　　　門", 24, 20, 140);
  Label2 = label("", 180, 20, 310);
  Label3 = label("科　　　目", 24, 52, 140);
  Label4 = label("", 180, 52, 310);
  Label5 = label("予　　　算", 24, 100, 140);
  Kin1 = amount(100);
  Label6 = label("累　計　額", 24, 136, 140);
  Kin2 = amount(136);
  Label7 = label("予 算 差 異", 24, 172, 140);
  Kin3 = amount(172);
  Label8 = label("エンターキーを押すと閉じます。", 24, 230, 460);

  BumonTB = YearTable(this, "BumonTB", "BUMON");
  BumonTB->SetIndexFieldNames("code");
  MkamokuTB = YearTable(this, "MkamokuTB", "Mkamoku");
  MkamokuTB->SetIndexFieldNames("B_ID;code");
  Mkamoku2TB = YearTable(this, "Mkamoku2TB", "Mkamoku2");
  Mkamoku2TB->SetIndexName("CCode");
  LSumQ = YearQuery(this, "LSumQ", kDebitSum);
  RSumQ = YearQuery(this, "RSumQ", kCreditSum);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnKeyPress = [this](db::TComponent*, char32_t& Key) { FormKeyPress(Key); };
}

TInput_Work3::~TInput_Work3() = default;

// Closes the query first so that it runs again with the current parameters instead of keeping the
// previous account's result. A Sum without Group By returns one row even when no line matches,
// with kin null, so an account with nothing booked gets its zero from AsCurrency, not from the
// IsEmpty branch.
rtl::Currency TInput_Work3::LineSum(kolvex::comp::TKOLVEXQuery& SumQ) {
  SumQ.Close();
  SumQ.ParamByName("Bum")->SetAsInteger(BumonNo);
  SumQ.ParamByName("PM1")->SetAsString(keyCode);
  SumQ.Open();
  const rtl::Currency sum = SumQ.IsEmpty() ? rtl::Currency{} : SumQ.FieldByName("kin")->AsCurrency();
  SumQ.Close();
  return sum;
}

void TInput_Work3::FormActivate() {
  // These zeros are what the form shows when the account is not found.
  rtl::Currency first{}, executed{}, third{};
  Label2->SetCaption("");
  BumonTB->Open();
  if (BumonTB->FindKey({db::Variant(int32_t(BumonNo))}))
    Label2->SetCaption(rtl::Format("%3d %S", {BumonNo, StripSpaces(BumonTB->FieldByName("Bumonmei")->AsString())}));
  BumonTB->Close();

  std::string name;
  MkamokuTB->Open();
  if (MkamokuTB->FindKey({db::Variant(int16_t(BumonNo)), db::Variant(keyCode)})) {
    const int flgC = MkamokuTB->FieldByName("FlgC")->AsInteger();
    const int flgB = MkamokuTB->FieldByName("FlgB")->AsInteger();
    name = MkamokuTB->FieldByName("科目名")->AsString();
    const int64_t debit = LineSum(*LSumQ).Value, credit = LineSum(*RSumQ).Value;
    // With FlgC 0, debits of 57,500 and credits of 2,500 give 55,000; FlgC 1 reverses the sign,
    // and any other value gives 0.
    executed.Value = flgC == 0 ? debit - credit : flgC == 1 ? credit - debit : 0;
    if (flgB == 1) {
      first = MkamokuTB->FieldByName("期首繰越")->AsCurrency();
      Label5->SetCaption("期首繰越");
      Label6->SetCaption("増 減 額");
      Label7->SetCaption("残高合計");
      // An opening balance of 300,000 and a change of 54,500 give 354,500.
      third.Value = first.Value + executed.Value;
    } else {
      if (EditionCode == "Morvix1" || EditionCode == "Pelnax1") {
        first = MkamokuTB->FieldByName("予算")->AsCurrency();
      } else {
        // Other editions keep their budgets in the second account plan.
        Mkamoku2TB->Open();
        // FlgC is part of this key. On a miss the name from Mkamoku stays and the budget remains
        // 0, so the difference becomes the negated executed amount.
        if (Mkamoku2TB->FindKey({db::Variant(int16_t(BumonNo)), db::Variant(int16_t(flgC)), db::Variant(keyCode)})) {
          first = Mkamoku2TB->FieldByName("予算")->AsCurrency();
          name = Mkamoku2TB->FieldByName("科目名")->AsString();
        }
        Mkamoku2TB->Close();
      }
      Label5->SetCaption("予　　　算");
      Label6->SetCaption("執　行　額");
      Label7->SetCaption("差　　　異");
      // Turns negative once more is booked than budgeted; 120,000 less 55,000 leaves 65,000.
      third.Value = first.Value - executed.Value;
    }
  }
  MkamokuTB->Close();
  // Also runs when no account was found, leaving the code followed by an empty name. StripSpaces
  // removes inner spaces too.
  Label4->SetCaption(rtl::Format("%5s %s", {keyCode, StripSpaces(name)}));
  Kin1->SetCaption(rtl::Format("%.0n", {first}));
  Kin2->SetCaption(rtl::Format("%.0n", {executed}));
  Kin3->SetCaption(rtl::Format("%.0n", {third}));
}

void TInput_Work3::FormKeyPress(char32_t& Key) {
  // A zero key counts as already handled and leaves the form open.
  if (Key == 0) return;
  // Clearing the key marks it as consumed, so no control processes it after the form.
  Key = 0;
  SetModalResult(ui::mrOk);
}

}  // namespace app
