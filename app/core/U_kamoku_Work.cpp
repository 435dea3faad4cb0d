// The chart tools of the hidden panel.
#include "app/core/U_kamoku_Work.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/KamokuCodeMove.h"
#include "app/core/LibAdd.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Indent unit of both name builders: one full-width space per level. Bare and AlignNames strip the
// spaces already there before new ones go in front, so running a tool twice does not deepen the
// indent.
const char* const kSpace = "　";

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

std::string Spaces(int N) {
  std::string s;
  for (int i = 0; i < N; ++i) s += kSpace;
  return s;
}

// Step 1 of both sides: no spaces, and nothing up to the first "／".
std::string Bare(const std::string& Name) {
  std::string s = NarrowSpacesStrip(Name);
  const size_t slash = s.find("／");
  if (slash != std::string::npos) s.erase(0, slash + std::string("／").size());
  return s;
}

// Level 2 gives one space, levels 0 and 1 give two, any other level none. Unlike NameIndent, FlgE
// 1 adds a space at every level: FlgA 1 with FlgE 1 gives three.
int FundIndent(int FlgA, int FlgE) {
  int n = FlgA == 2 ? 1 : (FlgA == 0 || FlgA == 1) ? 2 : 0;
  if (FlgE == 1) ++n;
  return n;
}

// The replacements run in order on the bare name. "事業費用" loses "費用" and, now without "支出", gets it
// appended: "事業支出". "雑費" turns into "雑支出" and needs nothing more.
std::string ExpenditureName(const std::string& Name, int FlgA, int FlgE) {
  std::string s = Bare(Name);
  const size_t cost = s.find("費用");
  if (cost != std::string::npos) s.erase(cost, std::string("費用").size());
  s = ReplaceAllOf(s, "雑費", "雑支出");
  if (Contains(s, "当期就労支援事業製造原価支出")) s = "就労支援事業製造原価支出";
  // A loss keeps its own word: "固定資産売却損" and "徴収不能額" get no "支出" appended, while "災害損失" has
  // already become "災害支出" through the replacement below.
  const bool loss = Contains(s, "損") || s == "徴収不能額";
  s = ReplaceAllOf(s, "損失", "支出");
  if (!loss && !Contains(s, "支出")) s += "支出";
  s = Spaces(FundIndent(FlgA, FlgE)) + s;
  // These fixed names are tested after "支出" and the indent were added, and returned without
  // either: "当期就労支援事業仕入高" has become "当期就労支援事業仕入高支出" by now and leaves as "就労支援事業仕入支出".
  if (Contains(s, "当期就労支援事業製造原価支出")) return "就労支援事業製造原価支出";
  if (Contains(s, "当期就労支援事業仕入高支出")) return "就労支援事業仕入支出";
  if (Contains(s, "利用者負担軽減額")) return "利用者負担軽減額";
  return s;
}

std::string IncomeName(const std::string& Name, int FlgA, int FlgE) {
  // "収益" has to go before the single "益" below; the other way round "事業収益" would become "事業収収入".
  std::string s = ReplaceAllOf(Bare(Name), "収益", "収入");
  // These three gains keep their name as it is, with neither "益" replaced nor "収入" appended. They
  // are compared whole, so "固定資産売却益" is not exempt and becomes "固定資産売却収入".
  const bool marked = s != "有価証券売却益" && s != "有価証券評価益" && s != "為替差益";
  if (marked) s = ReplaceAllOf(s, "益", "収入");
  if (marked && !Contains(s, "収入")) s += "収入";
  s = Spaces(FundIndent(FlgA, FlgE)) + s;
  if (Contains(s, "(保険等査定減)")) return "(保険等査定減)";
  return s;
}

// Returns the table closed, so that a caller can still choose an index before Open. The tools pass
// no Owner and hold the result in a unique_ptr, which frees it when an exception leaves the tool.
TKOLVEXTable* ChartTable(db::TComponent* Owner, const std::string& Database, const std::string& Name) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Name);
  return t;
}

}  // namespace

std::string FundStatementName(const std::string& Name, int FlgA, int FlgE, bool Income) {
  return Income ? IncomeName(Name, FlgA, FlgE) : ExpenditureName(Name, FlgA, FlgE);
}

// Small means FlgA 0 together with FlgE 1. Outside Brimex2 the level alone decides: 3 for small, 2
// up to level 1, 1 for levels 2 to 4, 0 above. In Brimex2 small accounts and levels 0 and 1 stand
// one space further in inside a group, and level 3 and above get none.
int NameIndent(int FlgA, int FlgE, bool Brimex, bool InGroup) {
  const bool small = FlgA == 0 && FlgE == 1;
  if (!Brimex) {
    if (small) return 3;
    if (FlgA <= 1) return 2;
    return FlgA <= 4 ? 1 : 0;
  }
  if (small) return InGroup ? 3 : 2;
  if (FlgA <= 1) return InGroup ? 2 : 1;
  return FlgA == 2 ? 1 : 0;
}

Tkamoku_Work::Tkamoku_Work(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_Work");
  SetCaption("科目設定作業");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 360, 330);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("必ずバックアップをとってから実行してください。");
  Label1->SetBounds(16, 10, 330, 20);
  const char* captions[] = {"総勘定科目ｺｰﾄﾞﾘﾅﾝﾊﾞﾘﾝｸﾞ", "C/F科目連番のﾘﾅﾝﾊﾞﾘﾝｸﾞ", "資金収支科目への複写",
                            "C/F科目字頭揃え", "P/L科目字頭揃え", "閉じる"};
  // The loop pairs captions, members and positions by index, so both arrays must keep the same
  // order and the same length as the loop count.
  ui::TButton** buttons[] = {&Button1, &Button2, &Button3, &Button4, &Button5, &Button6};
  for (int i = 0; i < 6; ++i) {
    auto* b = new ui::TButton(this);
    b->SetParent(this);
    b->SetCaption(captions[i]);
    b->SetBounds(40, 40 + i * 44, 280, 34);
    b->SetTabOrder(i);
    *buttons[i] = b;
  }
  Button3->SetHint("マニュアルを読んでください。");
  Button3->SetShowHint(true);
  Button6->SetCancel(true);
  // The modal result closes the form by itself, which is why Button6 has no click handler below.
  Button6->SetModalResult(ui::mrCancel);

  OnShow = [this](db::TComponent*) { FormShow(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
}

// An unknown name throws instead of being ignored, so a misspelt setting cannot leave the tools
// working on the default database.
void Tkamoku_Work::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "DatabaseName") FDatabaseName = Value;
  else throw std::logic_error("Tkamoku_Work has no setting " + Name);
}

void Tkamoku_Work::FormShow() {
  // Editions without a fund statement of their own have nothing for the C/F tools.
  const bool fund = !IsD1Edition();
  for (ui::TButton* b : {Button2, Button3, Button4}) b->SetVisible(fund);
  // The renumbering form is looked up by name in the form registry at each showing; without a
  // registration the button stays visible but disabled.
  Button1->SetEnabled(IsFormRegistered("Tkamoku_Renumber"));
  SetActiveControl(Button1);
}

// The tool's exception has to pass through RunInTransaction before it is caught here; a tool that
// caught its own errors would look successful and be kept. The done message is reached only after
// the transaction has returned normally.
void Tkamoku_Work::RunTool(const std::function<void()>& Tool) {
  try {
    RunInTransaction(FDatabaseName, Tool);
  } catch (const std::exception& E) {
    ui::MessageDlg(std::string("正常に実行できませんでした。\n") + ErrorText(E), ui::mtError, ui::mbOKOnly);
    return;
  }
  ui::MessageDlg(kChartToolDone, ui::mtInformation, ui::mbOKOnly);
}

void Tkamoku_Work::Button1Click() {
  if (!IsFormRegistered("Tkamoku_Renumber")) return;
  ui::TForm* form = CreateRegisteredForm("Tkamoku_Renumber", this);
  try {
    // Hands on this form's database, so the renumbering works on the same chart as the other
    // tools. Release follows on both the normal and the throwing path.
    SetFormString(*form, "DatabaseName", FDatabaseName);
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tkamoku_Work::Button2Click() {
  // Both questions of this window write over what the user entered (budgets, names): a
  // hurried Return keeps it, No is the default.
  if (!ui::ConfirmChange("この処理を実行すると、連番がかわりますが、予算等が既に入力されている場合は予算が失われます。", ui::mtWarning, ui::mbYesNoCancel))
    return;
  RunTool([this] {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName(FDatabaseName);
    q.SetSQLText("select SNo from kamoku2 order by SNo");
    q.Open();
    // All serials are read into memory first, because the same query object is then reused for the
    // updates and the rows change under the order being read.
    std::vector<int> numbers;
    for (; !q.Eof(); q.Next()) numbers.push_back(q.Fields().List()[0]->AsInteger());
    q.Close();
    // Two passes, so that no row takes a number another row still holds.
    const int n = static_cast<int>(numbers.size());
    auto move = [&](int From, int To) {
      CheckFailurePoint("kamoku_Work.serial");
      q.Close();
      q.SetSQLText("update kamoku2 Set [SNo] = :SNo2 where [SNo] = :SNo1");
      q.ParamByName("SNo1")->SetAsInteger(From);
      q.ParamByName("SNo2")->SetAsInteger(To);
      ExecChangingSQL(q);
    };
    // Parks the rows at the top of the range, highest first. 7, 50, 99998 become 99997, 99998,
    // 99999: 99998 is free for 50 only because its holder has moved already. Distinct serials up
    // to 99999 never lie above their parking place, so no lower row holds it.
    for (int k = n - 1; k >= 0; --k) move(numbers[k], 99999 - (n - 1 - k));
    // The second pass finds each row by its parking number, so this formula must match the one
    // above. The old order is kept: 99997, 99998, 99999 become 100, 200, 300.
    for (int k = 0; k < n; ++k) move(99999 - (n - 1 - k), 100 * (k + 1));
    q.Close();
  });
}

void Tkamoku_Work::Button3Click() {
  if (!ui::ConfirmChange("コード番号をキーに消費収支科目から複写します。"))
    return;
  RunTool([this] {
    std::unique_ptr<TKOLVEXTable> accounts(ChartTable(nullptr, FDatabaseName, "kamoku"));
    std::unique_ptr<TKOLVEXTable> fund(ChartTable(nullptr, FDatabaseName, "kamoku2"));
    accounts->Open();
    // The FindKey below relies on this index: its key is the side first (1 income, 0 expenditure),
    // then the code.
    fund->SetIndexName("CCode");
    fund->Open();
    for (accounts->First(); !accounts->Eof(); accounts->Next()) {
      if (accounts->FieldByName("FlgB")->AsInteger() < 2) continue;
      const std::string code = accounts->FieldByName("code")->AsString();
      // Codes are compared as text, not as numbers: "90100" is left out, "5100" goes on because
      // "5" sorts before "9".
      if (code >= "90000") continue;
      const int h = accounts->FieldByName("FlgH")->AsInteger();
      const int a = accounts->FieldByName("FlgA")->AsInteger();
      const std::string name = accounts->FieldByName("科目名")->AsString();
      for (const bool income : {false, true}) {
        // FlgH 11 leaves out the income side and 13 the expenditure side; with any other value
        // both are tried. A side without a row in kamoku2 is passed over, never added.
        if (h == (income ? 11 : 13)) continue;
        if (!fund->FindKey({db::Variant(int32_t(income ? 1 : 0)), db::Variant(code)})) continue;
        // The level comes from the account, but the small mark FlgE from the fund row, so the two
        // sides of one code can be indented differently.
        const std::string fundName = FundStatementName(name, a, fund->FieldByName("FlgE")->AsInteger(), income);
        CheckFailurePoint("kamoku_Work.copy");
        fund->Edit();
        db::TField& n = *fund->FieldByName("科目名");
        n.SetAsString(FitText(fundName, n));
        fund->FieldByName("FlgA")->SetAsInteger(a);
        fund->FieldByName("FlgC")->SetAsInteger(income ? 1 : 0);
        fund->Post();
      }
    }
    fund->Close();
    accounts->Close();
  });
}

void Tkamoku_Work::AlignNames(const std::string& TableName) {
  RunTool([this, TableName] {
    std::unique_ptr<TKOLVEXTable> t(ChartTable(nullptr, FDatabaseName, TableName));
    t->Open();
    const bool brimex = EditionCode == "Brimex2";
    // Carries over from row to row, so the result depends on the order in which the table is
    // walked. Level 2 opens a group, level 3 or higher closes it, and levels 0 and 1 leave it as
    // it is.
    bool inGroup = false;
    for (t->First(); !t->Eof(); t->Next()) {
      const int a = t->FieldByName("FlgA")->AsInteger();
      if (a == 2) inGroup = true;
      else if (a >= 3) inGroup = false;
      db::TField& n = *t->FieldByName("科目名");
      const std::string name =
          Spaces(NameIndent(a, t->FieldByName("FlgE")->AsInteger(), brimex, inGroup)) +
          NarrowSpacesStrip(n.AsString());
      CheckFailurePoint("kamoku_Work.align");
      t->Edit();
      n.SetAsString(FitText(name, n));
      t->Post();
    }
    t->Close();
  });
}

void Tkamoku_Work::Button4Click() { AlignNames("kamoku2"); }
void Tkamoku_Work::Button5Click() { AlignNames("kamoku"); }


}  // namespace app
