// A year of books kept the way a user keeps them: the program started on an empty program
// folder, the corporation, chart, departments and ratios set through their forms, 200
// transfer vouchers and 60 cash-book rows typed with keys, the consolidation run for the
// year and for a half year, every book printed to PDF. The figures are checked against
// the test's own table of what was typed and against hledger on the year's journal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/U_heigou.h"
#include "app/aggregate/U_kikan.h"
#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/U_kikanD.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_kessansyo1.h"
#include "app/books/U_kessansyoP.h"
#include "app/books/U_motocyou.h"
#include "app/books/U_motocyou_P.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/books/U_syohizei.h"
#include "app/books/U_syohizei_fm.h"
#include "app/books/U_tukibetu.h"
#include "app/books/U_tukibetuP.h"
#include "app/books/U_zaisan.h"
#include "app/books/books_testing.h"
#include "app/core/CoreForms.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_Hojokamoku.h"
#include "app/core/U_PW.h"
#include "app/core/U_anbunsette.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "app/core/U_main.h"
#include "app/core/app_testing.h"
#include "app/core/program_testing.h"
#include "app/e2e/year_plan.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/U_WKTBL0.h"
#include "app/journal/U_WKTBL1.h"
#include "app/journal/U_input4.h"
#include "app/core/U_kamoku_SEL.h"
#include "engine/components/table.h"
#include "platform/report/report_test_support.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20240401;
constexpr int kVouchers = 200;
constexpr int kCashRows = 60;
// The ratio of the utilities account between departments 1 and 2, in thousandths.
constexpr int kRatio1 = 600, kRatio2 = 400;

// ---- keys and clicks ---------------------------------------------------------------------------

void Click(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}
QWidget* Focused() { return QApplication::focusWidget(); }
void Press(Qt::Key K, Qt::KeyboardModifiers M = Qt::NoModifier) {
  ASSERT_NE(Focused(), nullptr) << "no widget has the focus";
  QTest::keyClick(Focused(), K, M);
}
void Enter() { Press(Qt::Key_Return); }
void TypeText(const std::string& Text) {
  for (QChar ch : QString::fromStdString(Text)) {
    QWidget* w = Focused();
    ASSERT_NE(w, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &release);
  }
}
// A click into a field, its text selected and replaced.
void Retype(ui::TControl* Field, const std::string& Text) {
  Field->SetFocus();
  Press(Qt::Key_A, Qt::ControlModifier);
  TypeText(Text);
}
bool HasFocus(ui::TControl* C) { return C->Focused(); }
// Types into one cell of a grid and leaves it with Tab.
void TypeCell(ui::TDBGrid* Grid, int Column, const std::string& Text) {
  QWidget* w = Focused();
  if (w == nullptr || (w != Grid->Widget() && !Grid->Widget()->isAncestorOf(w))) Grid->SetFocus();
  Grid->SetSelectedIndex(Column);
  TypeText(Text);
  Press(Qt::Key_Tab);
}
int ColumnOf(ui::TDBGrid* Grid, const std::string& Field) {
  for (int i = 0; i < Grid->Columns().Count(); ++i)
    if (Grid->Columns()[i]->FieldName == Field) return i;
  ADD_FAILURE() << "no column " << Field;
  return 0;
}

std::string Money(int64_t V) { return Yen(V); }

// ---- what hledger says ---------------------------------------------------------------------------

std::map<std::string, int64_t> HledgerBalances(const std::string& Journal, const std::string& Query) {
  const std::string out = report::testing::RunCommand("hledger -f '" + Journal +
                                                      "' balance --tree --no-elide -O csv " + Query + " 2>&1");
  std::map<std::string, int64_t> balances;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "\"account\",\"balance\"") continue;
    const size_t comma = line.find("\",\"");
    rtl::Currency amount;
    if (line.size() < 5 || line.front() != '"' || line.back() != '"' || comma == std::string::npos ||
        !ParseHledgerAmount(line.substr(comma + 3, line.size() - comma - 4), amount)) {
      ADD_FAILURE() << "hledger said: " << line;
      continue;
    }
    balances[line.substr(1, comma - 1)] = amount.Value / rtl::Currency::Scale;
  }
  return balances;
}

// ---- the fixture ---------------------------------------------------------------------------------

class YearEndToEnd : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RegisterCoreForms();
    RegisterJournalForms();
    RegisterAggregateForms();
    RegisterBooksForms();
    // The program folder as the set-up lays it out: the program file and the template charts.
    fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir", folder.path(), fs::copy_options::recursive);
    fs::remove(folder.path() / "README.md");
    fs::create_directories(folder.path() / "WKData");
    std::ofstream(folder.file("Morvix1")) << "#!/bin/sh\n";
    // The program makes its own data module and schema form.
    MakeTable->Release();
    MakeTable = nullptr;
    delete DM;
    DM = nullptr;
  }

  // Runs the program in the program folder; WhileOpen acts on the main window once the
  // start-up is over, then the window closes.
  void Run(const std::function<void(Tmain&)>& WhileOpen) {
    EXPECT_TRUE(RunProgramWhileOpen(folder.path().string(), WhileOpen)) << "the start-up ended the program";
  }

  // After the run: a data module over the program folder and the year folder.
  void Reattach() {
    DM = new TDM(nullptr);
    ProgramDir = folder.path().string();
    DataDir = YearFolder();
    WorkDir = ProgramDir + "/WKData/";
    DM->DataPath();
  }
  std::string YearFolder() const { return folder.file("2024") + "/"; }

  // Fails on each message box shown since the last look.
  void NoNewBoxes(const std::string& Where) {
    for (; seenBoxes_ < driver.Boxes().size(); ++seenBoxes_)
      ADD_FAILURE() << Where << ": message 「" << driver.Boxes()[seenBoxes_].Text << "」";
  }
  void SkipBoxes() { seenBoxes_ = driver.Boxes().size(); }

  // ---- step 1: the start routine and the settings

  void Login() {
    driver.AnswerModal<TPW>([](TPW&) { Enter(); });
    driver.AnswerModal<TDataPath>([](TDataPath& f) {
      Retype(f.Edit1, "2024");
      Enter();
    });
    driver.AnswerBox(ui::mrYes);
  }

  void Settings(Tmain& m) {
    driver.AnswerModal<Thead>([](Thead& f) {
      Retype(f.DBEdit2, "2024/04/01");
      Enter();
      ASSERT_TRUE(HasFocus(f.HoujinmeiEdit));
      TypeText(kCorporation);
      Enter();
      f.Close();
    });
    Click(m.Button11);
    EXPECT_EQ(m.L1->Caption(), kCorporation);
  }

  // Departments 1 and 2 for input under the total 0, the chart from the temple's template,
  // and the bank account kept by two sub-accounts.
  void DepartmentsAndChart(Tmain& m) {
    driver.AnswerModal<TBumonM>([&](TBumonM& f) {
      EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0) << "the temple's template";
      ui::TDBGrid* g = f.DBGrid1;
      auto name = [&](const std::string& Name) {
        TypeCell(g, ColumnOf(g, "Bumonmei"), Name);
        TypeCell(g, ColumnOf(g, "F4"), "1");
        TypeCell(g, ColumnOf(g, "F1"), "1");
      };
      name("本堂会計");
      Click(f.Button7);
      name("墓地会計");
      driver.AnswerBox(ui::mrYes);  // 雛形科目の選択は間違いないですか。
      // The chart form the main window opens next.
      driver.AnswerModal<Tkamoku>([&](Tkamoku& k) { Chart(k); });
      Click(f.Button2);
    });
    Click(m.BitBtn12);
  }

  // The bank account kept by two sub-accounts, in the chart form.
  void Chart(Tkamoku& k) {
    {
      ASSERT_TRUE(k.kamokuTB->Locate("code", db::Variant(std::string(kBank)), {}));
      TypeCell(k.DBGrid1, 7, "1");
      driver.AnswerModal<THojokamoku>([&](THojokamoku& h) {
        for (auto [code, label] : {std::pair{"001", "Ａ銀行"}, std::pair{"002", "Ｂ信金"}}) {
          h.DBGrid1->SetFocus();
          if (!h.hojoTB->IsEmpty()) h.hojoTB->Last();
          Press(Qt::Key_Down);
          h.DBGrid1->SetSelectedIndex(0);
          TypeText(code);
          Press(Qt::Key_Tab);
          TypeText(label);
          Enter();
        }
        Click(h.Button2);
      });
      Click(k.Button10);
      k.BitBtn1->SetFocus();
      Press(Qt::Key_Escape);
    }
  }

  void Ratios(Tmain& m) {
    // The empty ratio table of a new folder is made on opening, after a question.
    driver.AnswerBox(ui::mrYes);
    driver.AnswerModal<Tanbunsette>([&](Tanbunsette& f) {
      ASSERT_TRUE(f.anbunwariTB->Locate("code", db::Variant(std::string(kUtilities)), {}));
      for (auto [column, ratio] : {std::pair{3, kRatio1}, std::pair{4, kRatio2}}) {
        f.DBGrid2->SetFocus();
        f.DBGrid2->SetSelectedIndex(column);
        TypeText(std::to_string(ratio));
        Enter();
      }
      if (f.ModalResult() == ui::mrNone) f.Close();
    });
    Click(m.BitBtn14);
    SkipBoxes();  // the question answered above
    const auto ratios = QueryRows("AAA", std::string("SELECT bumon1, bumon2 FROM anbunwari WHERE code = '") + kUtilities + "'");
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_EQ(ratios[0].at("bumon1") + "/" + ratios[0].at("bumon2"), std::to_string(kRatio1) + "/" + std::to_string(kRatio2));
  }

  // The department under the main grid's cursor, moved there with the arrow keys.
  void ChooseDepartment(Tmain& m, int Code) {
    if (m.PageControl1->ActivePageIndex() != 1) m.PageControl1->SelectNextPage(true);
    ASSERT_EQ(m.PageControl1->ActivePageIndex(), 1);
    m.DBGrid1->SetFocus();
    TKOLVEXTable& b = *DM->BumonTB;
    for (int i = 0; i < 10 && b.FieldByName("code")->AsInteger() != Code; ++i)
      Press(b.FieldByName("code")->AsInteger() < Code ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(b.FieldByName("code")->AsInteger(), Code);
  }

  // ---- step 2: vouchers and the cash book

  // One line typed from the debit code to the second description; a learned line takes
  // its codes from the learning boxes.
  void TypeLine(TInput3& f, const PlannedLine& L, bool Learned) {
    ASSERT_TRUE(HasFocus(f.L1)) << L.text;
    TypeSide<TWKTBL0>(f.L3, f.L5, f.L6, L.debit, L.debitSub, Learned, "code1", std::to_string(L.amount), L.text);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(HasFocus(f.R1)) << L.text;
    // An empty credit amount takes the debit's.
    TypeSide<TWKTBL1>(f.R3, f.R5, f.R6, L.credit, L.creditSub, Learned, "code2", "", L.text);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(HasFocus(f.teki1)) << L.text;
    TypeText(L.text);
    Enter();
    ASSERT_TRUE(HasFocus(f.teki2)) << L.text;
    Enter();
  }

  // One side of a line: the code (typed, or chosen in the side's learning box), the
  // sub-account, the amount, and past the tax class the account offers.
  template <class LearningBox>
  void TypeSide(ui::TDBEdit* Sub, ui::TDBEdit* Amount, ui::TDBEdit* TaxClass, const std::string& Code,
                const std::string& SubCode, bool Learned, const char* BoxField, const std::string& AmountText,
                const std::string& Line) {
    if (Learned) driver.AnswerModal<LearningBox>([&](LearningBox& b) { PickLearned(*b.Table1, BoxField, Code); });
    else TypeText(Code);
    Enter();
    if (!SubCode.empty()) {
      ASSERT_TRUE(HasFocus(Sub)) << Line;
      TypeText(SubCode);
      Enter();
    }
    ASSERT_TRUE(HasFocus(Amount)) << Line;
    TypeText(AmountText);
    Enter();
    if (HasFocus(TaxClass)) Enter();
  }

  // In a learning box: the arrow keys down to the code, Enter.
  static void PickLearned(TKOLVEXTable& Rows, const char* Field, const std::string& Code, bool PressEnter = true) {
    for (int i = 0; i < 30 && !Rows.Eof() && Rows.FieldByName(Field)->AsString() != Code; ++i) Press(Qt::Key_Down);
    EXPECT_EQ(Rows.FieldByName(Field)->AsString(), Code) << "the list lacks " << Code;
    if (PressEnter) Enter();
  }

  void TypeDate(TInput3& f, int Year, int Month, int Day) {
    Retype(f.Edit4, std::to_string(Year));
    Enter();
    ASSERT_TRUE(HasFocus(f.Edit5));
    Press(Qt::Key_A, Qt::ControlModifier);
    TypeText(std::to_string(Month));
    Enter();
    ASSERT_TRUE(HasFocus(f.Edit6));
    Press(Qt::Key_A, Qt::ControlModifier);
    TypeText(std::to_string(Day));
    Enter();
  }

  // Types and saves (F7) one new voucher under the number the test expects.
  void TypeVoucher(TInput3& f, const PlannedVoucher& V, int Number, bool Learned = false) {
    ASSERT_EQ(f.Label12->Caption(), "新規登録モード");
    ASSERT_EQ(f.EditEx1->Text(), std::to_string(Number));
    TypeDate(f, YearOf(V.month), V.month, V.day);
    for (const PlannedLine& l : V.lines) {
      TypeLine(f, l, Learned);
      if (::testing::Test::HasFatalFailure()) return;
    }
    Press(Qt::Key_F7);
    NoNewBoxes("voucher " + std::to_string(Number));
    EXPECT_EQ(f.EditEx1->Text(), std::to_string(Number + 1)) << "saved and on to the next";
  }

  // Opens a stored voucher by its number (correction mode).
  void OpenVoucher(TInput3& f, int Number) {
    Retype(f.Edit3, std::to_string(Number));
    Enter();
    ASSERT_EQ(f.Label12->Caption(), "訂正モード");
    ASSERT_EQ(f.EditEx1->Text(), std::to_string(Number));
  }

  // The vouchers of one department typed in one sitting of the voucher form, with the
  // extra steps of department 1: a learned voucher, a template registered and used, a
  // correction and a deletion.
  void VoucherSitting(Tmain& m, int Department) {
    ChooseDepartment(m, Department);
    driver.AnswerModal<TInput3>([&](TInput3& f) {
      int number = Department * 10000;
      std::vector<size_t> mine;
      for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].department == Department) mine.push_back(i);
      for (size_t n = 0; n < mine.size(); ++n) {
        PlannedVoucher& v = plan[mine[n]];
        const bool learned = Department == 1 && n == 10;
        if (learned) {
          // The codes of the voucher before, taken from the learning boxes.
          const PlannedLine& before = plan[mine[n - 1]].lines.back();
          for (PlannedLine& l : v.lines) {
            l.debit = before.debit, l.credit = before.credit;
            l.debitSub = before.debit == kBank ? "001" : "", l.creditSub = before.credit == kBank ? "002" : "";
          }
          v.lines.resize(1);
        }
        TypeVoucher(f, v, ++number, learned);
        if (::testing::Test::HasFatalFailure()) return;
        for (const PlannedLine& l : v.lines) typed.push_back(EntryOf(v, l));
      }
      if (Department == 1) Extras(f, mine, number);
      if (f.ModalResult() == ui::mrNone) f.Close();
    });
    Click(m.Button21);
    NoNewBoxes("the voucher form of department " + std::to_string(Department));
  }

  // Department 1's extra steps after its vouchers, the last of them numbered Number.
  void Extras(TInput3& f, const std::vector<size_t>& mine, int number) {
    const int first = 10001;
    // A correction: the third voucher's first line gets another amount on both sides.
    {
      PlannedVoucher& v = plan[mine[2]];
      OpenVoucher(f, first + 2);
      const int64_t corrected = v.lines[0].amount + 1111;
      Retype(f.L5, std::to_string(corrected));
      Enter();
      Retype(f.R5, std::to_string(corrected));
      Enter();
      Press(Qt::Key_F7);
      NoNewBoxes("the correction");
      for (JournalEntry& e : typed)
        if (e.text == v.lines[0].text) e.debitAmount = e.creditAmount = corrected;
      v.lines[0].amount = corrected;
    }
    // A deletion: the fifth voucher goes.
    {
      const PlannedVoucher& v = plan[mine[4]];
      OpenVoucher(f, first + 4);
      driver.AnswerBox(ui::mrYes);
      Click(f.BitBtn7);
      std::erase_if(typed, [&](const JournalEntry& e) {
        for (const PlannedLine& l : v.lines)
          if (e.text == l.text) return true;
        return false;
      });
      SkipBoxes();
    }
    // A template: the second voucher registered, then read into a new voucher dated the
    // last day of the year.
    {
      const PlannedVoucher& source = plan[mine[1]];
      OpenVoucher(f, first + 1);
      // A new heading for the template (Insert, its number and name), then 登録.
      driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& t) {
        t.DBGrid1->SetFocus();
        Press(Qt::Key_Insert);
        t.DBGrid1->SetSelectedIndex(0);
        TypeText("1");
        Enter();
        TypeText(kTemplateName);
        Enter();
        Click(t.BitBtn3);
        if (t.ModalResult() == ui::mrNone) Click(t.BitBtn1);
      });
      Click(f.BitBtn8);
      Press(Qt::Key_F5);
      ASSERT_EQ(f.Label12->Caption(), "新規登録モード");
      const int next = number + 1;
      ASSERT_EQ(f.EditEx1->Text(), std::to_string(next));
      driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& t) {
        t.DBGrid1->SetFocus();
        t.Table1->First();
        PickLearned(*t.Table1, "Name", kTemplateName, false);
        Click(t.BitBtn2);
      });
      Click(f.BitBtn8);
      TypeDate(f, 2025, 3, 31);
      Press(Qt::Key_F7);
      NoNewBoxes("the voucher from the template");
      PlannedVoucher copy = source;
      copy.month = 3, copy.day = 31;
      for (const PlannedLine& l : copy.lines) typed.push_back(EntryOf(copy, l));
      templateNumber = next;
    }
    SkipBoxes();
  }

  // The cash account's rows of one department typed into the cash book; department 1's
  // sitting ends with a payment of the utilities for the whole temple, split between
  // the departments by their ratios.
  void CashSitting(Tmain& m, int Department) {
    ChooseDepartment(m, Department);
    driver.AnswerModal<Tinput4>([&](Tinput4& f) {
      constexpr int kDate = 2, kCode = 3, kReceipt = 7, kPayment = 8, kText = 9;
      auto row = [&](const PlannedCash& c) {
        Click(f.Button1);
        ASSERT_EQ(f.InputMoto->State(), db::dsInsert) << c.text;
        TypeCell(f.DBGrid1, kDate, DateKey(YearOf(c.month), c.month, c.day));
        f.DBGrid1->SetSelectedIndex(kCode);
        TypeText(c.other);
        Enter();
        const int column = c.receipt ? kReceipt : kPayment;
        ASSERT_EQ(f.DBGrid1->SelectedIndex(), column) << c.text;
        TypeText(std::to_string(c.amount));
        Enter();
        if (c.receipt) Enter();  // past the empty payment
        ASSERT_EQ(f.DBGrid1->SelectedIndex(), kText) << c.text;
        TypeText(c.text);
        Enter();
        Enter();
      };
      for (const PlannedCash& c : cash)
        if (c.department == Department) {
          row(c);
          if (::testing::Test::HasFatalFailure()) return;
          typed.push_back(EntryOf(c));
        }
      Click(f.Button5);
      NoNewBoxes("the cash book of department " + std::to_string(Department));
      if (Department != 1) {
        Click(f.Button6);
        return;
      }
      // The whole temple's utilities: the department box on 自動按分.
      f.ComboBox1->SetFocus();
      while (f.ComboBox1->ItemIndex() > 0) Press(Qt::Key_Up);
      ASSERT_EQ(f.ComboBox1->ItemIndex(), 0);
      PlannedCash split{.department = 0, .month = 3, .day = 25, .other = kUtilities, .receipt = false,
                        .amount = kSplitAmount, .text = "電気代　全体"};
      row(split);
      Click(f.Button5);
      NoNewBoxes("the apportioned payment");
      typed.push_back(EntryOf(split));
      Click(f.Button6);
    });
    Click(m.Button8);
  }

  // ---- step 3: the books

  // Department 0 chosen, its consolidation run and the period typed into the book's
  // period dialog, which then runs.
  template <class PeriodDialog>
  void ConsolidatedPeriod(Tmain& m, const std::array<int, 6>& Period = {2024, 4, 1, 2025, 3, 31}) {
    ChooseDepartment(m, 0);
    driver.AnswerModal<Theigou>([](Theigou& h) { Click(h.Button2); });
    driver.AnswerModal<PeriodDialog>([Period](PeriodDialog& k) {
      TypePeriod(k, Period);
      Click(k.RunButton());
    });
  }

  // The consolidation of department 0 and its trial balance over a period: the work
  // tables against hledger, then print A to PDF.
  std::vector<std::string> TrialBalance(Tmain& m, const std::array<int, 6>& Period, const std::string& From,
                                        const std::string& To, const std::string& Pdf) {
    ConsolidatedPeriod<Tkikan1B>(m, Period);
    std::vector<std::string> pages;
    driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
      CompareWithHledger(From, To);
      driver.AnswerModal<Tshisanhyou1PForm>([&](Tshisanhyou1PForm& p) {
        pages = PreviewPdf(driver, out.file(Pdf), [&] { Click(p.Button1); });
        p.Close();
      });
      Click(f.Button7);
      Click(f.Button2);
    });
    Click(m.Button23);
    NoNewBoxes("the trial balance " + From + " - " + To);
    return pages;
  }

  // Every posting account and sub-account of the work tables against hledger's balances of
  // the exported journal for departments 1 and 2 over the same period.
  void CompareWithHledger(const std::string& From, const std::string& To) {
    const std::string journal = out.file("year.journal");
    ExportHledgerJournal(YearFolder(), journal);
    const std::string dept = "tag:dept='^(1|2)$'";
    const auto upTo = HledgerBalances(journal, dept + " -e " + To);
    const auto debit = HledgerBalances(journal, dept + " -b " + From + " -e " + To + " tag:side=dr");
    const auto credit = HledgerBalances(journal, dept + " -b " + From + " -e " + To + " tag:side=cr");
    ASSERT_FALSE(upTo.empty()) << "hledger saw nothing";
    auto get = [](const std::map<std::string, int64_t>& M, const std::string& K) {
      auto f = M.find(K);
      return f == M.end() ? int64_t(0) : f->second;
    };
    std::vector<std::string> problems;
    auto check = [&](const std::string& Name, int FlgC, const Row& R) {
      const int64_t s = FlgC == 1 ? -1 : 1, a = get(upTo, Name), b = get(debit, Name), c = get(credit, Name);
      auto money = [&](const char* Column) {
        rtl::Currency v;
        return R.at(Column).empty() || !ParseHledgerAmount(R.at(Column), v) ? int64_t(0)
                                                                           : v.Value / rtl::Currency::Scale;
      };
      for (auto [column, wanted] : {std::pair{"前残高", s * (a - b - c)}, std::pair{"借方", b},
                                    std::pair{"貸方", -c}, std::pair{"残高合計", s * a}})
        if (money(column) != wanted)
          problems.push_back(Name + " " + column + ": trial balance " + Money(money(column)) + ", hledger " +
                             Money(wanted));
    };
    int accounts = 0;
    const std::vector<Row> posting = QueryRows("WWW", "SELECT * FROM kamoku WHERE FlgA = 0");
    for (const Row& r : posting) {
      if (r.at("FlgG") == "110") continue;
      check("k:" + r.at("code"), std::atoi(r.at("FlgC").c_str()), r);
      ++accounts;
    }
    // The net assets row balances the balance sheet: it takes the other balance-sheet
    // accounts' credits as its debits and their debits as its credits.
    for (const Row& r : posting) {
      if (r.at("FlgG") != "110") continue;
      int64_t before = 0, debits = 0, credits = 0, closing = 0;
      for (const Row& o : posting) {
        if (o.at("FlgB") != "1" || o.at("FlgG") == "110") continue;
        const std::string name = "k:" + o.at("code");
        before += get(upTo, name) - get(debit, name) - get(credit, name);
        debits -= get(credit, name), credits += get(debit, name), closing += get(upTo, name);
      }
      auto money = [&](const char* Column) {
        rtl::Currency v;
        return ParseHledgerAmount(r.at(Column), v) ? v.Value / rtl::Currency::Scale : int64_t(0);
      };
      for (auto [column, wanted] : {std::pair{"前残高", before}, std::pair{"借方", debits},
                                    std::pair{"貸方", credits}, std::pair{"残高合計", closing}})
        if (money(column) != wanted)
          problems.push_back(r.at("code") + " (net assets) " + column + ": trial balance " + Money(money(column)) +
                             ", hledger " + Money(wanted));
    }
    std::map<std::string, int> sides;
    for (const Row& r : QueryRows("WWW", "SELECT code, FlgC FROM kamoku")) sides[r.at("code")] = std::atoi(r.at("FlgC").c_str());
    int subs = 0;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM hojokamoku")) {
      check("k:" + r.at("kamoku_CD") + ":" + r.at("hojo_CD"), sides[r.at("kamoku_CD")], r);
      ++subs;
    }
    // The balance sheet balances: (負債及び正味財産合計), the liabilities with the carried
    // balance, equals the assets total.
    const auto totals = QueryRows("WWW", "SELECT code, 残高合計 FROM kamoku WHERE code = '19900' OR code = '99920'");
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0].at("残高合計"), totals[1].at("残高合計")) << From << " - " << To;
    EXPECT_GT(accounts, 50);
    EXPECT_EQ(subs, 2);
    std::string listed;
    for (const std::string& p : problems) listed += p + "\n";
    EXPECT_TRUE(problems.empty()) << From << " - " << To << ": " << problems.size() << " differences\n" << listed;
  }

  // The general ledgers of department 1 for three accounts, each printed.
  std::map<std::string, std::vector<std::string>> Ledgers(Tmain& m, const std::vector<std::string>& Accounts) {
    std::map<std::string, std::vector<std::string>> printed;
    ChooseDepartment(m, 1);
    driver.AnswerModal<Tkikan1B>([&](Tkikan1B& k) {
      TypePeriod(k, {2024, 4, 1, 2025, 3, 31});
      Click(k.Button1);
    });
    auto pick = [&](const std::string& Code) {
      driver.AnswerModal<Tkamoku_SEL>([Code](Tkamoku_SEL& p) {
        p.Table1->FindKey({db::Variant(Code)});
        p.Close();
      });
    };
    pick(Accounts[0]);
    driver.AnswerModal<Tmotocyou>([&](Tmotocyou& f) {
      for (size_t i = 0; i < Accounts.size(); ++i) {
        if (i > 0) {
          pick(Accounts[i]);
          Click(f.Button1);
        }
        driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { Click(p.BitBtn1); });
        printed[Accounts[i]] = PreviewPdf(driver, out.file("ledger" + Accounts[i] + ".pdf"), [&] { Click(f.Button7); });
      }
      f.Close();
    });
    Click(m.Button22);
    NoNewBoxes("the ledgers");
    return printed;
  }

  // The statements of department 0 for the year, their print and the property list's.
  void Statements(Tmain& m, std::vector<std::string>& Statement, std::vector<std::string>& Property) {
    ConsolidatedPeriod<Tkikan>(m);
    driver.AnswerModal<Tkessansyo1>([&](Tkessansyo1& f) {
      driver.AnswerModal<TkessansyoPForm>([&](TkessansyoPForm& p) {
        Statement = PreviewPdf(driver, out.file("statements.pdf"), [&] { Click(p.Button1); });
        if (p.ModalResult() == ui::mrNone) Click(p.Button4);
      });
      Click(f.Button5);
      driver.AnswerModal<Tzaisan>([&](Tzaisan& z) {
        Property = PreviewPdf(driver, out.file("property.pdf"), [&] { Click(z.Button2); });
        Click(z.Button1);
      });
      Click(f.Button2);
      f.Close();
    });
    Click(m.Button25);
    NoNewBoxes("the statements");
  }

  std::vector<std::string> Monthly(Tmain& m) {
    std::vector<std::string> pages;
    ConsolidatedPeriod<TkikanD>(m);
    driver.AnswerModal<Ttukibetu>([&](Ttukibetu& s) {
      driver.AnswerModal<TtukibetuPForm>([&](TtukibetuPForm& p) {
        ClickItem(p.RadioGroup10, 1);  // twelve months want the paper across
        pages = PreviewPdf(driver, out.file("monthly.pdf"), [&] { Click(p.Button1); });
        Click(p.Button2);
      });
      Click(s.Button2);
      Click(s.BitBtn1);
    });
    Click(m.Button24);
    NoNewBoxes("the monthly table");
    return pages;
  }

  std::vector<std::string> Tax(Tmain& m) {
    std::vector<std::string> pages;
    ChooseDepartment(m, 1);
    driver.AnswerModal<Tsyohizei>([&](Tsyohizei& d) {
      TypePeriod(d, {2024, 4, 1, 2025, 3, 31});
      driver.AnswerModal<Tsyohizei_fm>([&](Tsyohizei_fm& f) {
        pages = PreviewPdf(driver, out.file("tax.pdf"), [&] { Click(f.Button2); });
        Click(f.BitBtn1);
      });
      Click(d.BitBtn1);
      Click(d.BitBtn2);
    });
    Click(m.BitBtn20);
    NoNewBoxes("the consumption tax");
    return pages;
  }

  // ---- step 4: the journal read back and the tables verified

  std::vector<JournalEntry> StoredJournal() {
    TKOLVEXTable& t = Table("AAA", "denpyou1");
    t.Open();
    std::vector<JournalEntry> stored;
    auto text = [&](const char* F) { return rtl::Trim(t.FieldByName(F)->AsString()); };
    auto yen = [&](const char* F) {
      return t.FieldByName(F)->IsNull() ? int64_t(0) : t.FieldByName(F)->AsCurrency().Value / rtl::Currency::Scale;
    };
    for (t.First(); !t.Eof(); t.Next()) {
      int y = 0, mo = 0, d = 0;
      rtl::DecodeDate(t.FieldByName("hizuke")->AsDateTime(), y, mo, d);
      stored.push_back({t.FieldByName("FlgT")->AsInteger(), DateKey(y, mo, d), text("Lcode"), text("LHcode"),
                        text("Rcode"), text("RHcode"), yen("Lkingaku"), yen("Rkingaku"), text("tekiyou1")});
    }
    t.Close();
    return stored;
  }

  // Every table file of a folder verified through the components.
  void VerifyFolder(const std::string& Database, const std::string& Folder) {
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(Folder)) {
      if (entry.path().extension() != ".dat") continue;
      TKOLVEXTable& t = Table(Database, entry.path().stem().string());
      EXPECT_TRUE(t.VerifyTable()) << Folder << entry.path().filename().string();
      ++tables;
    }
    EXPECT_GT(tables, 10) << Folder;
  }

  // The share of the apportioned payment department D carries, worked out here.
  static int64_t ShareOf(int D) {
    // Whole yen toward zero, the remainder to the larger ratio.
    const int64_t two = kSplitAmount * kRatio2 / 1000;
    return D == 1 ? kSplitAmount - two : D == 2 ? two : 0;
  }

  static inline const std::string kCorporation = "宗教法人　妙法寺";
  static inline const std::string kTemplateName = "月例";
  static constexpr int64_t kSplitAmount = 33333;

  testing_support::TempDir folder, out;
  std::vector<PlannedVoucher> plan = PlanVouchers(kSeed, kVouchers);
  std::vector<PlannedCash> cash = PlanCash(kSeed + 1, kCashRows);
  std::vector<JournalEntry> typed;
  int templateNumber = 0;

 private:
  size_t seenBoxes_ = 0;
};

// Whether any page holds the text, blanks aside.
bool Holds(const std::vector<std::string>& Pages, const std::string& Text) {
  for (const std::string& p : Pages)
    if (Printed(p, Text)) return true;
  return false;
}
// Whether any page shows the figure as a figure of its own (not "30,000" of "130,000").
bool HoldsFigure(const std::vector<std::string>& Pages, const std::string& Figure) {
  for (const std::string& p : Pages)
    if (ShowsFigure(p, Figure)) return true;
  return false;
}
std::string FirstPage(const std::vector<std::string>& Pages) { return Pages.empty() ? "(no page)" : Pages[0]; }

TEST_F(YearEndToEnd, AYearKeptThroughTheFormsPrintsEveryBookAndAgreesWithHledger) {
  rtl::FixedClock today(rtl::EncodeDate(2025, 3, 31) + 0.5);
  Login();
  std::vector<std::string> fullYear, halfYear, statements, property, monthly, tax;
  std::map<std::string, std::vector<std::string>> ledgers;
  const std::vector<std::string> ledgerAccounts = {kBank, "41300", "51320"};
  Run([&](Tmain& m) {
    SkipBoxes();
    Settings(m);
    DepartmentsAndChart(m);
    SkipBoxes();  // the note that the chart form comes next
    Ratios(m);
    NoNewBoxes("the settings");
    if (::testing::Test::HasFailure()) return;

    VoucherSitting(m, 1);
    VoucherSitting(m, 2);
    CashSitting(m, 1);
    CashSitting(m, 2);
    if (::testing::Test::HasFailure()) return;

    fullYear = TrialBalance(m, {2024, 4, 1, 2025, 3, 31}, "2024-04-01", "2025-04-01", "year.pdf");
    halfYear = TrialBalance(m, {2024, 10, 1, 2025, 3, 31}, "2024-10-01", "2025-04-01", "half.pdf");
    ledgers = Ledgers(m, ledgerAccounts);
    Statements(m, statements, property);
    monthly = Monthly(m);
    tax = Tax(m);
  });
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The figures the prints must show, worked out from the table of what was typed.
  std::map<std::string, int64_t> debits, credits;  // department 1 and 2 together, the year
  std::map<std::string, int64_t> debits1, credits1;  // department 1
  for (const JournalEntry& e : typed) {
    const int64_t share1 = e.department == 0 ? ShareOf(1) : e.debitAmount;
    for (int d : {1, 2}) {
      const int64_t amount = e.department == 0 ? ShareOf(d) : e.department == d ? e.debitAmount : 0;
      debits[e.debit] += amount, credits[e.credit] += amount;
    }
    if (e.department == 1 || e.department == 0) debits1[e.debit] += share1, credits1[e.credit] += share1;
  }
  const int64_t cashClosing = debits[kCash] - credits[kCash];
  EXPECT_TRUE(Holds(fullYear, "試算表")) << FirstPage(fullYear);
  EXPECT_TRUE(Holds(fullYear, kCorporation)) << FirstPage(fullYear);
  EXPECT_TRUE(ShowsFigure(report::testing::LineWith(FirstPage(fullYear), "現金"), Money(cashClosing)))
      << "現金 " << Money(cashClosing) << "\n" << FirstPage(fullYear);
  EXPECT_TRUE(Holds(halfYear, "試算表")) << FirstPage(halfYear);
  for (const std::string& code : ledgerAccounts) {
    const std::vector<std::string>& pages = ledgers[code];
    EXPECT_TRUE(Holds(pages, "総勘定元帳")) << code << "\n" << FirstPage(pages);
    const int64_t total = code == "41300" ? credits1[code] : debits1[code];
    EXPECT_TRUE(HoldsFigure(pages, Money(total))) << code << " " << Money(total) << "\n" << FirstPage(pages);
  }
  EXPECT_TRUE(Holds(statements, kCorporation)) << FirstPage(statements);
  // The statements print a negative figure after a triangle.
  const std::string cashPrinted = cashClosing < 0 ? "△" + Money(-cashClosing) : Money(cashClosing);
  EXPECT_TRUE(HoldsFigure(statements, cashPrinted)) << FirstPage(statements);
  EXPECT_TRUE(Holds(property, "財産目録")) << FirstPage(property);
  EXPECT_TRUE(HoldsFigure(property, cashPrinted)) << FirstPage(property);
  EXPECT_TRUE(Holds(monthly, "貸借対照表の月別増減")) << FirstPage(monthly);
  EXPECT_TRUE(ShowsFigure(report::testing::LineWith(FirstPage(monthly), "現金"), Money(cashClosing)))
      << FirstPage(monthly);
  EXPECT_TRUE(Holds(tax, "消費税計算")) << FirstPage(tax);
  EXPECT_TRUE(ShowsFigure(report::testing::LineWith(FirstPage(tax), "駐車場収入"), Money(credits1["42200"])))
      << "駐車場収入 " << Money(credits1["42200"]) << "\n" << FirstPage(tax);

  // The journal read back through the components equals what was typed.
  Reattach();
  const std::vector<std::string> problems = CompareJournal(typed, StoredJournal());
  std::string listed;
  for (size_t i = 0; i < problems.size() && i < 30; ++i) listed += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " differences\n" << listed;
  EXPECT_EQ(typed.size(), StoredJournal().size());
  // The voucher numbers ran on per department, the deleted one left out.
  EXPECT_TRUE(QueryRows("AAA", "SELECT SNo FROM denpyou1 WHERE SNo = 10005").empty());
  EXPECT_FALSE(QueryRows("AAA", "SELECT SNo FROM denpyou1 WHERE SNo = " + std::to_string(templateNumber)).empty());

  VerifyFolder("AAA", YearFolder());
  VerifyFolder("WWW", folder.file("WKData"));
}

// The comparison the year rests on is not blind: one stored amount changed after the save
// is reported with the line's account and both figures.
TEST(YearJournalComparison, ABrokenAmountIsNamedWithItsAccountAndBothFigures) {
  std::vector<JournalEntry> typed;
  for (const PlannedVoucher& v : PlanVouchers(kSeed, 20))
    for (const PlannedLine& l : v.lines) typed.push_back(EntryOf(v, l));
  std::vector<JournalEntry> stored = typed;
  EXPECT_TRUE(CompareJournal(typed, stored).empty());
  JournalEntry& broken = stored[7];
  const int64_t was = broken.debitAmount;
  broken.debitAmount += 1000;
  const std::vector<std::string> problems = CompareJournal(typed, stored);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("account " + broken.debit), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("typed " + Yen(was)), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("stored " + Yen(was + 1000)), std::string::npos) << problems[0];
  // A line lost and a line never typed are named too.
  stored.erase(stored.begin());
  stored.push_back({1, "2024/05/01", kCash, "", "41300", "", 1, 1, "紛れ込み"});
  const std::vector<std::string> more = CompareJournal(typed, stored);
  EXPECT_EQ(more.size(), 3u);
}

}  // namespace
}  // namespace app::testing
