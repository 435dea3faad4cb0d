// The aggregation tests' fixtures: the calculation modules made as the program makes them
// at start (Calc1, Calc3, Calc5), the consolidation dialog registered for the data module, and
// helpers to mark a consolidation, make a department current and read single values back
// from the tables on disk; over the application fixture with a bare year header
// (AggregateFixture, for tests that build their own small charts) or over the journal
// tests' books (JournalAggregateFixture: departments 0-4, the chart 10100-52300, 52300
// apportioned 333/333/334). PostingFixture adds a half year of department 1 to those
// books, for the posting and roll-up chain and the books that read its result.
#pragma once

#include <QRadioButton>
#include <QTest>
#include <array>
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_heigou.h"
#include "app/core/FormRegistry.h"
#include "app/core/app_testing.h"
#include "app/journal/journal_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app::testing {

// Field values as the work tables hold them: small integers, whole numbers, money and text.
inline db::Variant I(int v) { return db::Variant(int16_t(v)); }
inline db::Variant Int(int v) { return db::Variant(int32_t(v)); }
inline db::Variant I32(int v) { return db::Variant(int32_t(v)); }
inline db::Variant M(double v) { return db::Variant(db::DoubleToCurrency(v)); }
inline db::Variant Money(double v) { return db::Variant(db::DoubleToCurrency(v)); }
inline db::Variant S(const char* v) { return db::Variant(std::string(v)); }
inline db::Variant Text(const char* v) { return db::Variant(std::string(v)); }

template <class Base>
class CalcFormsFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    RegisterTheigou();
    Calc1 = ui::TForm::Create<TCalc1>(nullptr);
    Calc5 = ui::TForm::Create<TCalc5>(nullptr);
    Calc3 = ui::TForm::Create<TCalc3>(nullptr);
  }
  void TearDown() override {
    // Their tables close before the data module's session stops.
    if (Calc1 != nullptr) Calc1->Release();
    if (Calc5 != nullptr) Calc5->Release();
    if (Calc3 != nullptr) Calc3->Release();
    UnregisterForm("Theigou");
    Base::TearDown();
  }

  // Marks the departments as the members of the current consolidation (F11 = 1), as the
  // consolidation dialog leaves them.
  void MarkMembers(const std::vector<int>& Codes) {
    for (int c : Codes) this->Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code=" + std::to_string(c));
  }

  // Makes a department current as BumonChk would, without the consolidation dialog.
  void MakeCurrent(int Code, int Kind, int Level = 0) {
    BumonID = SelectedBumonID = Code;
    BumonCode = std::to_string(Code);
    BumonKind = Kind;
    BumonF4 = Level;
  }

  // A row of the work kamoku as the roll-up leaves it, for the steps that read finished
  // figures (the statement tables, the comparison).
  void AddWorkAccount(const std::string& Code, const std::string& Name, const FieldValues& Values) {
    FieldValues v = {{"code", Code}, {"科目名", Name}};
    v.insert(v.end(), Values.begin(), Values.end());
    this->AddRow("WWW", "kamoku", v);
  }

  // A column of a breakdown row (utiwake by code, utiwake2 by code as well), as text;
  // an empty amount reads "".
  std::string Breakdown(const std::string& Table, int Kubun, const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM " + Table + " WHERE kubun=" + std::to_string(Kubun) + " AND code='" + Code + "'",
                 Column);
  }

  // Breakdown tables of the test's own, without a chart behind them: utiwake and utiwake2
  // with one column "部門<code>" per department given (in that order), "部門0", naitori
  // and kei, and the layout globals as utiwakeCreateTable leaves them for that selection
  // (the summary department first, without a column).
  void MakeBreakdown(const std::vector<int>& Departments) {
    std::string amounts;
    for (int d : Departments) amounts += "\"部門" + std::to_string(d) + "\" MONEY, ";
    amounts += "\"部門0\" MONEY, naitori MONEY, kei MONEY, ";
    const std::string leading =
        "code VARCHAR(15), \"科目名\" VARCHAR(120), FlgA INTEGER, FlgB INTEGER, FlgC INTEGER, FlgE INTEGER, "
        "FlgH INTEGER, kubun INTEGER, ";
    const std::string trailing = "FlgG INTEGER, G1 INTEGER, G2 INTEGER, chk INTEGER, ";
    for (const char* t : {"utiwake", "utiwake2"}) this->Exec("WWW", std::string("DROP TABLE IF EXISTS ") + t);
    this->Exec("WWW", "CREATE TABLE utiwake (" + leading + amounts + trailing + "PRIMARY KEY (kubun, code))");
    this->Exec("WWW", "CREATE TABLE utiwake2 (" + leading + amounts + "SNo INTEGER, " + trailing +
                          "PRIMARY KEY (kubun, SNo))");
    UtiwakeColumnMap = {};
    for (size_t i = 0; i < Departments.size(); ++i) UtiwakeColumnMap[Departments[i]] = static_cast<int>(i) + 1;
    UtiwakeBumonCount = static_cast<int>(Departments.size()) + 1;
    UtiwakeColumnCount = UtiwakeBumonCount + 2;
  }

  // The field names of a table, in field order.
  std::vector<std::string> FieldNames(const std::string& Database, const std::string& Name) {
    kolvex::comp::TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(Database);
    t.SetTableName(Name);
    t.Open();
    std::vector<std::string> names;
    for (db::TField* f : t.Fields().List()) names.push_back(f->FieldName());
    t.Close();
    return names;
  }

  // One column of the one row a SELECT finds ("" for an empty value); a failure when the
  // SELECT finds no row or several.
  std::string Value(const std::string& Database, const std::string& SQL, const std::string& Column) {
    const std::vector<Row> rows = this->QueryRows(Database, SQL);
    if (rows.size() != 1) {
      ADD_FAILURE() << rows.size() << " rows for " << SQL;
      return "?";
    }
    return rows[0].at(Column);
  }
};

class AggregateFixture : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture::SetUp();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))}});
  }
};

using JournalAggregateFixture = CalcFormsFixture<JournalFixture>;

// The journal tests' books with department 1 posted over the period 2024-10-01 to
// 2025-03-31 of the year from 2024-04-01:
//   chart additions (every department): 10000 資産の部 (FlgA 3, FlgB 1, FlgC 0),
//     19999 資産合計 (FlgA 4, FlgB 1, FlgC 0), 59990 当期収支差額 (FlgA 6, FlgB 2);
//     52100 counts in the FlgA 1 subtotal 52000 (FlgE 1);
//   department 1's 期首繰越: 10100 50,000, 10200 200,000 (sub-accounts 001 150,000,
//     002 50,000), 21000 10,000; 予算: 41000 120,000, 52100 50,000;
//   department 1's lines (debit/credit, amount on both sides, description):
//     a 2024-05-10 10100/41000      30,000 "会費"
//     b 2024-09-30 52100/10100       5,000 "切手代"
//     c 2024-10-01 10200-001/41000 100,000 "会費"
//     d 2025-01-15 52100/10200-001  30,000 "文具／事務用品"
//     e 2025-03-31 52100/21000       8,000 "文具／トナー", an adjustment (FlgU 1)
//     f 2025-04-01 52100/10100       9,999, after the period
//     g 2025-02-01 52100/10100       2,000, unsettled (FlgV 1), no description
// RunChain runs the chain of a trial balance for department 1 over that period.
class PostingFixture : public JournalAggregateFixture {
 protected:
  static constexpr int kDepartment = 1;

  void SetUp() override {
    JournalAggregateFixture::SetUp();
    using V = FieldValues;
    AddJournalAccount("10000", "資産の部", V{{"FlgA", int16_t(3)}, {"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}});
    AddJournalAccount("19999", "資産合計", V{{"FlgA", int16_t(4)}, {"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}});
    AddJournalAccount("59990", "当期収支差額", V{{"FlgA", int16_t(6)}, {"FlgB", int16_t(2)}});
    Exec("AAA", "UPDATE kamoku SET FlgE=1 WHERE code='52100'");
    Exec("AAA", "UPDATE Mkamoku SET FlgE=1 WHERE code='52100'");
    auto money = [](double v) { return db::Variant(db::DoubleToCurrency(v)); };
    SetDeptAccount(kDepartment, "10100", {{"期首繰越", money(50000)}});
    SetDeptAccount(kDepartment, "10200", {{"期首繰越", money(200000)}});
    SetDeptAccount(kDepartment, "21000", {{"期首繰越", money(10000)}});
    SetDeptAccount(kDepartment, "41000", {{"予算", money(120000)}});
    SetDeptAccount(kDepartment, "52100", {{"予算", money(50000)}});
    for (auto [sub, amount] : {std::pair{"001", "150000"}, std::pair{"002", "50000"}})
      Exec("AAA", std::string("UPDATE Mhojokamoku SET 期首繰越=") + amount +
                      " WHERE B_ID=1 AND kamoku_CD='10200' AND hojo_CD='" + sub + "'");

    auto line = [](int SNo, int Y, int M, int D, const char* Debit, const char* DebitSub,
                   const char* Credit, const char* CreditSub, double Amount, const char* Text) {
      return JournalLine{.SNo = SNo, .hizuke = rtl::EncodeDate(Y, M, D), .Lcode = Debit,
                         .LHcode = DebitSub, .Lkingaku = Amount, .Rcode = Credit,
                         .RHcode = CreditSub, .Rkingaku = Amount, .tekiyou1 = Text,
                         .FlgT = kDepartment, .FlgU = 0, .FlgV = 0, .FlgW = 0};
    };
    AddLine(line(1, 2024, 5, 10, "10100", "", "41000", "", 30000, "会費"));
    AddLine(line(2, 2024, 9, 30, "52100", "", "10100", "", 5000, "切手代"));
    AddLine(line(3, 2024, 10, 1, "10200", "001", "41000", "", 100000, "会費"));
    AddLine(line(4, 2025, 1, 15, "52100", "", "10200", "001", 30000, "文具／事務用品"));
    JournalLine e = line(5, 2025, 3, 31, "52100", "", "21000", "", 8000, "文具／トナー");
    e.FlgU = 1;
    AddLine(e);
    AddLine(line(6, 2025, 4, 1, "52100", "", "10100", "", 9999, ""));
    JournalLine g = line(7, 2025, 2, 1, "52100", "", "10100", "", 2000, "");
    g.FlgV = 1;
    AddLine(g);
  }

  // The chain of a trial balance for department 1 with the options for adjustment
  // (SeiriOption) and unsettled (MikessaiOption) vouchers; CalcC when Tidy.
  void RunChain(int Seiri, int Mikessai, bool Tidy = false) {
    SeiriOption = Seiri;
    MikessaiOption = Mikessai;
    this->MakeCurrent(kDepartment, 1);
    Calc1->makeDenpyou();
    Calc1->CreateTable(false);
    Calc1->Calc1(kKishu, kFrom, kTo, false);
    Calc1->Calc2(false);
    if (Tidy) Calc1->CalcC();
  }

  // A column of a work kamoku row, as text ("" for an empty value).
  std::string Work(const std::string& Code, const std::string& Column) {
    return this->Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }

  inline static const rtl::TDateTime kKishu = rtl::EncodeDate(2024, 4, 1);
  inline static const rtl::TDateTime kFrom = rtl::EncodeDate(2024, 10, 1);
  inline static const rtl::TDateTime kTo = rtl::EncodeDate(2025, 3, 31);
};

// ---- the period dialogs, driven as a user drives them
// A left click in the middle of a control.
inline void ClickControl(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}
// A click on one button of a radio group.
inline void ClickItem(ui::TRadioGroup* Group, int Item) {
  QList<QRadioButton*> buttons = Group->Widget()->findChildren<QRadioButton*>();
  ASSERT_GT(buttons.size(), Item);
  QTest::mouseClick(buttons[Item], Qt::LeftButton, Qt::NoModifier, QPoint(5, buttons[Item]->height() / 2));
}
// Types the six numbers of a period into SpinEdit1 to SpinEdit6 of a period dialog:
// each field's text selected and replaced, Enter moving on after the first five.
template <class Dialog>
void TypePeriod(Dialog& D, const std::array<int, 6>& Values) {
  D.SpinEdit1->SetFocus();
  for (size_t n = 0; n < Values.size(); ++n) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, QString::number(Values[n]));
    if (n + 1 < Values.size()) QTest::keyClick(w, Qt::Key_Return);
  }
}
// The work header's period and fiscal-year start, as the department selection leaves
// them before a dialog shows.
inline void SetWorkPeriod(rtl::TDateTime From, rtl::TDateTime To,
                          rtl::TDateTime Kishu = rtl::EncodeDate(2024, 4, 1)) {
  kolvex::comp::TKOLVEXTable h;
  h.SetSessionName("BBB");
  h.SetDatabaseName("WWW");
  h.SetTableName("head");
  h.Open();
  if (h.IsEmpty()) {
    h.Append();
  } else {
    h.First();
    h.Edit();
  }
  h.FieldByName("自期日")->SetAsDateTime(From);
  h.FieldByName("至期日")->SetAsDateTime(To);
  h.FieldByName("会計期首")->SetAsDateTime(Kishu);
  h.Post();
  h.Close();
}

}  // namespace app::testing
