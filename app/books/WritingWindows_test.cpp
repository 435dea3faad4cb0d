// The windows that write the year's tables, each opened while its table's files could not
// be written (a share mounted read-only, a copy program's read-only mark) and given the
// rights back while it stays open: the user's save is refused naming the file, nothing is
// written; the same keys once the rights are back store what was typed, without a
// restart, and leave the user where those keys leave him on a table that was never
// read-only. The engine takes a file without any write bit as read-only for root as well,
// so the case is built the same way whoever runs the suite.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/books/yosan_testing.h"
#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_Hojokamoku.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/U_denpyoReNo.h"
#include "engine/components/table.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

class WritingWindowsTest : public BudgetFixture {
 protected:
  void SetUp() override {
    BudgetFixture::SetUp();
    savedText_ = std::move(ui::Application->OnExceptionText);
    ui::Application->OnExceptionText = [](const std::exception& E) { return ErrorText(E); };
  }
  void TearDown() override {
    ui::Application->OnExceptionText = std::move(savedText_);
    BudgetFixture::TearDown();
  }

  std::string Value(const std::string& Database, const std::string& SQL, const std::string& Field) {
    const std::vector<Row> rows = QueryRows(Database, SQL);
    return rows.empty() ? "(none)" : rows[0].at(Field);
  }

  // Shows a form of type F modally as the program does and runs Act on it; Close ends it.
  template <typename F>
  void ShowForm(const std::function<void(F&)>& Prepare, const std::function<void()>& Act,
                const std::function<void(F&)>& Close) {
    auto* form = ui::TForm::Create<F>(nullptr);
    if (Prepare) Prepare(*form);
    driver.AnswerModal<F>([&](F& f) {
      shown_ = &f;
      Act();
      if (f.ModalResult() == ui::mrNone) Close(f);
    });
    try {
      form->ShowModal();
    } catch (...) {
      // An opening refused: the window goes as the program lets it go.
      form->Release();
      shown_ = nullptr;
      throw;
    }
    form->Release();
    shown_ = nullptr;
  }
  template <typename F>
  F& Shown() {
    return *static_cast<F*>(shown_);
  }

 private:
  std::function<std::string(const std::exception&)> savedText_;
  ui::TForm* shown_ = nullptr;

 protected:
  // Shows Form modally for two steps of the user: Type, then the close he asks for
  // (Close); once that close was refused, Kept, then the close again. Released after.
  template <typename F>
  void ClosedTwice(F* Form, F*& Shown, const std::function<void()>& Type, const std::function<void()>& Kept,
                   const std::function<void(F&)>& Close) {
    driver.AnswerModal<F>([&](F& f) {
      Shown = &f;
      Type();
      Close(f);
    });
    driver.AnswerModal<F>([&](F& f) {
      Kept();
      Close(f);
    });
    try {
      Form->ShowModal();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the close failed: " << ErrorText(e);
      driver.DropAnswers();
    }
    Form->Release();
    Shown = nullptr;
  }

  Thead* shownHead = nullptr;
  Tkamoku* shownAccounts = nullptr;
  Tyosan* shownYosan = nullptr;
};

TEST_F(WritingWindowsTest, EveryWindowSavesOnceTheRightsAreBackWithoutARestart) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}});
  AddAccount("11300", "定期預金", {{"FlgA", int32_t(0)}});
  AddSubAccount("11200", "001", "本店");
  AddSubAccount("11200", "002", "支店");
  AddBudgetChart(1);
  SetBudgets(1);
  Tyosan* shownBudget = nullptr;
  // The record (by its key) and the column the user is on.
  const auto at = [](TKOLVEXTable& Table, const char* Key, TLibXGrid& Grid) {
    return Table.FieldByName(Key)->AsString() + ":" + std::to_string(Grid.SelectedIndex());
  };
  const auto typeInto = [](TLibXGrid& Grid, int Column, const QString& Text) {
    Grid.SetFocus();
    Grid.SetSelectedIndex(Column);
    Type(Text);
    Key(Qt::Key_Return);
  };
  const auto showSettings = [&](const std::function<void()>& Act) {
    ShowForm<Thead>({}, Act, [](Thead& h) { h.Close(); });
  };
  const WritingWindow windows[] = {
      // First: the accounts window's close makes every department's chart the year's.
      {"予算", "AAA", "Mkamoku",
       [&](const std::function<void()>& Act) {
         WithForm(1, [&](Tyosan& f) {
           shownBudget = &f;
           Act();
         });
         shownBudget = nullptr;
       },
       [&] { TypeInto(*shownBudget->DBGrid1, *shownBudget->Table1, "41200", 2, "350000"); },
       [&] { return Value("AAA", "SELECT 当初予算 FROM Mkamoku WHERE B_ID=1 AND code='41200'", "当初予算"); },
       [&] { return at(*shownBudget->Table1, "code", *shownBudget->DBGrid1); },
       "300000", "350000", "49000:2", DM->MkamokuTB},
      {"勘定科目", "AAA", "kamoku",
       [&](const std::function<void()>& Act) {
         ShowForm<Tkamoku>({}, Act, [](Tkamoku& k) {
           k.BitBtn1->SetFocus();
           Key(Qt::Key_Escape);
         });
       },
       [&] {
         Tkamoku& k = Shown<Tkamoku>();
         ASSERT_TRUE(k.kamokuTB->Locate("code", db::Variant(std::string("11200")), {}));
         typeInto(*k.DBGrid1, 2, QString::fromUtf8("当座預金"));
         Key(Qt::Key_Down);  // the row is written as the user leaves it
       },
       [&] { return Value("AAA", "SELECT 科目名 FROM kamoku WHERE code='11200'", "科目名"); },
       [&] { return at(*Shown<Tkamoku>().kamokuTB, "code", *Shown<Tkamoku>().DBGrid1); },
       "普通預金", "当座預金", "11300:3"},
      {"補助科目", "AAA", "hojokamoku",
       [&](const std::function<void()>& Act) {
         ShowForm<THojokamoku>(
             [](THojokamoku& H) {
               SetFormString(H, "DatabaseName", "AAA");
               SetFormString(H, "kamoku_CD", "11200");
             },
             Act, [](THojokamoku& H) { H.SetModalResult(ui::mrOk); });
       },
       [&] {
         THojokamoku& h = Shown<THojokamoku>();
         h.hojoTB->Last();
         typeInto(*h.DBGrid1, 1, QString::fromUtf8("駅前支店"));
       },
       [&] { return Value("AAA", "SELECT 補助科目名 FROM hojokamoku WHERE kamoku_CD='11200' AND hojo_CD='002'", "補助科目名"); },
       [&] { return at(*Shown<THojokamoku>().hojoTB, "hojo_CD", *Shown<THojokamoku>().DBGrid1); },
       "支店", "駅前支店", "002:0"},
      {"部門", "AAA", "BUMON",
       [&](const std::function<void()>& Act) {
         ShowForm<TBumonM>({}, Act, [](TBumonM& m) { m.SetModalResult(ui::mrCancel); });
       },
       [&] {
         TBumonM& m = Shown<TBumonM>();
         ASSERT_TRUE(m.BumonTB->Locate("code", db::Variant(int32_t(2)), {}));
         typeInto(*m.DBGrid1, 1, QString::fromUtf8("墓地会計"));
       },
       [&] { return Value("AAA", "SELECT Bumonmei FROM BUMON WHERE code=2", "Bumonmei"); },
       [&] { return at(*Shown<TBumonM>().BumonTB, "code", *Shown<TBumonM>().DBGrid1); },
       "墓地", "墓地会計", "2:1", DM->BumonTB},
      // The settings edit the year header and the program folder's as they open and save
      // them as they close: while either may not be written the opening is refused,
      // before anything is typed, so nothing the user types can be lost to the refusal.
      {"初期設定１（年度）", "AAA", "Head", showSettings,
       [&] {
         QList<QRadioButton*> taxes = Shown<Thead>().RadioGroup3->Widget()->findChildren<QRadioButton*>();
         ASSERT_GT(taxes.size(), 1);
         QTest::mouseClick(taxes[1], Qt::LeftButton, Qt::NoModifier, QPoint(5, taxes[1]->height() / 2));
       },
       [&] { return Value("AAA", "SELECT PM3 FROM head", "PM3"); }, [] { return std::string(); }, "", "1", "",
       DM->MHead, false, true},
      {"初期設定１（法人）", "HM", "headM", showSettings,
       [&] {
         Shown<Thead>().HoujinmeiEdit->SetFocus();
         Type(QString::fromUtf8("宗教法人　妙法寺"));
         Key(Qt::Key_Return);
       },
       [&] { return Value("HM", "SELECT 法人名 FROM headM", "法人名"); }, [] { return std::string(); }, "",
       "宗教法人　妙法寺", "", nullptr, true, true},
  };
  for (const WritingWindow& w : windows) SavesOnceTheRightsAreBack(w);
}

// A right taken away while a window is open that saves in several steps refuses the whole
// save, naming the file: nothing of it is on disk, the window stays open with what was
// typed. Once the rights are back the same close stores all of it. (Before, the first
// steps went through the files they had open and a later one was refused: the settings'
// tax step after a saved header, the accounts' charts after their saved choice.)
TEST_F(WritingWindowsTest, ARightTakenAwayWhileTheWindowIsOpenRefusesItsWholeSave) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}});
  for (int b : {1, 2}) {
    AddDeptAccount(b, "11100", "現金", {{"FlgA", int32_t(0)}});
    AddDeptAccount(b, "11200", "普通預金", {{"FlgA", int32_t(0)}});
  }
  // A line of the year whose tax class the simplified method shifts by one.
  AddRow("AAA", "denpyou1",
         {{"SNo", int32_t(1)}, {"Sub_No", int32_t(1)}, {"hizuke", db::Variant::Date(rtl::EncodeDate(2023, 5, 1))},
          {"Lcode", std::string("11100")}, {"Rcode", std::string("11200")}, {"LflgS", int32_t(6)}, {"RflgS", int32_t(0)}});
  const auto rows = [&](const std::string& Database, const std::string& SQL) {
    std::string text;
    for (const Row& r : QueryRows(Database, SQL)) {
      for (const auto& [name, value] : r) text += name + "=" + value + ",";
      text += " ";
    }
    return text;
  };
  const auto settingsStored = [&] {
    return rows("AAA", "SELECT PM3, PM9 FROM head") + "| " + rows("HM", "SELECT 法人名 FROM headM") + "| " +
           rows("WWW", "SELECT 住所 FROM head") + "| " + rows("AAA", "SELECT LflgS FROM denpyou1");
  };
  // Two modal steps: the first types and closes (refused), the second looks at what the
  // window kept, gives the rights back and closes again.
  const auto showSettings = [&](const std::function<void()>& Type, const std::function<void()>& Kept) {
    ClosedTwice<Thead>(ui::TForm::Create<Thead>(nullptr), shownHead, Type, Kept, [](Thead& h) { h.Close(); });
  };
  const auto typeSettings = [&] {
    QList<QRadioButton*> taxes = shownHead->RadioGroup3->Widget()->findChildren<QRadioButton*>();
    ASSERT_GT(taxes.size(), 1);
    QTest::mouseClick(taxes[1], Qt::LeftButton, Qt::NoModifier, QPoint(5, taxes[1]->height() / 2));
    shownHead->HoujinmeiEdit->SetFocus();
    shownHead->HoujinmeiEdit->SelectAll();
    Type(QString::fromUtf8("宗教法人　妙法寺"));
    shownHead->JusyoEdit->SetFocus();
    shownHead->JusyoEdit->SelectAll();
    Type(QString::fromUtf8("京都市東山区"));
    Key(Qt::Key_Return);
  };
  const auto settingsKept = [&] {
    return std::to_string(shownHead->RadioGroup3->ItemIndex()) + " " + shownHead->HoujinmeiEdit->Text() + " " +
           shownHead->JusyoEdit->Text();
  };
  const std::string settingsAfter = "PM3=1,PM9=1, | 法人名=宗教法人　妙法寺, | 住所=京都市東山区, | LflgS=7, ";
  const std::string settingsKeptText = "1 宗教法人　妙法寺 京都市東山区";

  const auto showAccounts = [&](const std::function<void()>& Type, const std::function<void()>& Kept) {
    ClosedTwice<Tkamoku>(ui::TForm::Create<Tkamoku>(nullptr), shownAccounts, Type, Kept, [](Tkamoku& k) {
      k.BitBtn1->SetFocus();
      Key(Qt::Key_Escape);
    });
  };
  const auto typeAccounts = [&] {
    Tkamoku& k = *shownAccounts;
    ASSERT_TRUE(k.kamokuTB->Locate("code", db::Variant(std::string("11200")), {}));
    k.DBGrid1->SetFocus();
    k.DBGrid1->SetSelectedIndex(2);
    Type(QString::fromUtf8("当座預金"));
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);
    QList<QRadioButton*> names = k.RadioGroup2->Widget()->findChildren<QRadioButton*>();
    ASSERT_GT(names.size(), 1);
    QTest::mouseClick(names[1], Qt::LeftButton, Qt::NoModifier, QPoint(5, names[1]->height() / 2));
  };
  const auto accountsStored = [&] {
    return rows("HM", "SELECT P2 FROM Regist WHERE ID=151") + "| " +
           rows("AAA", "SELECT B_ID, 科目名 FROM Mkamoku WHERE code='11200' AND B_ID IN (1, 2) ORDER BY B_ID");
  };
  const auto accountsKept = [&] { return std::to_string(shownAccounts->RadioGroup2->ItemIndex()); };
  const std::string accountsAfter = "P2=1, | B_ID=1,科目名=当座預金, B_ID=2,科目名=当座預金, ";

  // The budget window: the budget typed is its row's own save; the close rolls the
  // department's budgets up into the totals. By hand: 41100 in force 500,000 + 20,000 +
  // 10,000 = 530,000 (the fifth revision has no switch), 41200 350,000 − 5,000 = 345,000;
  // 寄付金収入 and 収入合計 875,000.
  AddBudgetChart(1);
  SetBudgets(1);
  const auto showBudget = [&](const std::function<void()>& Type, const std::function<void()>& Kept) {
    ASSERT_TRUE(ChooseDepartment(1));
    auto* form = dynamic_cast<Tyosan*>(CreateRegisteredForm("Tyosan", nullptr));
    ASSERT_NE(form, nullptr);
    ClosedTwice<Tyosan>(form, shownYosan, Type, Kept, [](Tyosan& f) { f.Close(); });
  };
  const auto budgetStored = [&] {
    return rows("AAA", "SELECT code, 予算 FROM Mkamoku WHERE B_ID=1 AND code IN ('41000', '49000') ORDER BY code");
  };

  struct Window {
    std::function<void(const std::function<void()>&, const std::function<void()>&)> Show;
    std::function<void()> Type;
    std::function<std::string()> Stored, Kept;
    std::string After, KeptText;
  };
  const Window budget{showBudget,
                      [&] { TypeInto(*shownYosan->DBGrid1, *shownYosan->Table1, "41200", 2, "350000"); },
                      budgetStored,
                      [&] {
                        EXPECT_TRUE(shownYosan->Table1->Locate("code", db::Variant(std::string("41200")), {}));
                        return shownYosan->Table1->FieldByName("当初予算")->AsString();
                      },
                      "code=41000,予算=875000, code=49000,予算=875000, ", "350000"};
  const Window settings{showSettings, typeSettings, settingsStored, settingsKept, settingsAfter, settingsKeptText};
  const Window accounts{showAccounts, typeAccounts, accountsStored, accountsKept, accountsAfter, "1"};
  const struct {
    const char* Name;
    const char* Database;
    const char* Table;
    const Window* Shown;
  } cases[] = {
      // First: the accounts window's close removes the chart rows that kamoku lacks.
      {"予算：部門の科目", "AAA", "Mkamoku", &budget},
      {"予算：振替の切替", "AAA", "Head", &budget},
      {"予算：作業フォルダの期間", "WWW", "head", &budget},
      {"初期設定１：年度の基本情報", "AAA", "Head", &settings},
      {"初期設定１：法人の情報", "HM", "headM", &settings},
      {"初期設定１：作業フォルダの基本情報", "WWW", "head", &settings},
      {"初期設定１：消費税区分を移す仕訳", "AAA", "denpyou1", &settings},
      {"勘定科目：部門の科目", "AAA", "Mkamoku", &accounts},
      {"勘定科目：科目の選択", "HM", "Regist", &accounts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Window& w = *c.Shown;
    const std::string database = c.Database;
    const std::string folder = database == "AAA" ? DataFolderPath(DataDir) : database == "HM" ? ProgramDir : WorkDir;
    std::optional<ReadOnlyTableFiles> files;
    std::string before, refusal, kept, storedWhileRefused;
    const size_t boxes = driver.Boxes().size();
    const auto type = [&] {
      before = w.Stored();  // as the window opened
      w.Type();
      files.emplace(folder, c.Table);
      ASSERT_FALSE(files->Empty());
    };
    const auto look = [&] {
      if (driver.Boxes().size() > boxes) refusal = driver.Boxes().back().Text;
      storedWhileRefused = w.Stored();
      kept = w.Kept();
      files->Restore();
    };
    w.Show(type, look);
    EXPECT_TRUE(files && files->NamedIn(refusal)) << "the refusal names the file: " << refusal;
    EXPECT_NE(refusal.find("何も保存していません"), std::string::npos) << refusal;
    EXPECT_EQ(storedWhileRefused, before) << "nothing saved while refused";
    EXPECT_EQ(kept, w.KeptText) << "what was typed stays in the window";
    EXPECT_EQ(w.Stored(), w.After) << "all of it saved once the rights are back";
    EXPECT_EQ(driver.PendingAnswers(), 0);
    driver.DropAnswers();
    // The next case starts from the state before this one.
    Exec("AAA", "UPDATE head SET PM3 = NULL, PM9 = NULL");
    Exec("HM", "UPDATE headM SET 法人名 = NULL");
    Exec("WWW", "UPDATE head SET 住所 = NULL");
    Exec("AAA", "UPDATE denpyou1 SET LflgS = 6");
    Exec("HM", "DELETE FROM Regist WHERE ID = 151");
    Exec("AAA", "UPDATE Mkamoku SET 科目名 = '普通預金' WHERE code = '11200'");
    Exec("AAA", "UPDATE kamoku SET 科目名 = '普通預金' WHERE code = '11200'");
    Exec("AAA", "UPDATE Mkamoku SET 当初予算 = 300000, 予算 = NULL WHERE B_ID = 1 AND code = '41200'");
    Exec("AAA", "UPDATE Mkamoku SET 予算 = NULL WHERE B_ID = 1");
  }
}

// The key that opens the table again is weighed by the cell it goes into, as any other:
// a letter in a number column is refused as it is typed, not kept to be refused on saving.
TEST_F(WritingWindowsTest, TheKeyThatOpensTheTableAgainIsWeighedByItsCell) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(0)}});
  ReadOnlyTableFiles files(DataFolderPath(DataDir), "kamoku");
  const size_t boxes = driver.Boxes().size();
  ShowForm<Tkamoku>(
      {},
      [&] {
        Tkamoku& k = Shown<Tkamoku>();
        files.Restore();
        ASSERT_TRUE(k.kamokuTB->Locate("code", db::Variant(std::string("11100")), {}));
        k.DBGrid1->SetFocus();
        k.DBGrid1->SetSelectedIndex(4);  // FlgB
        Type("X1");
        Key(Qt::Key_Down);
      },
      [](Tkamoku& k) {
        k.BitBtn1->SetFocus();
        Key(Qt::Key_Escape);
      });
  EXPECT_EQ(driver.Boxes().size(), boxes) << driver.Boxes().back().Text;
  EXPECT_EQ(Value("AAA", "SELECT FlgB FROM kamoku WHERE code='11100'", "FlgB"), "1");
}

// A window whose navigator writes a table, for the table of cases "the table held
// read-only because its files could not be written, Insert, Edit and Delete clicked".
struct NavigatorWindow {
  const char* Name;
  const char* Database;
  const char* Table;
  // Shows the window, holding its table read-only (ReadOnly makes the table's files
  // read-only, before the window opens the table or before it opens it again), and runs
  // Act while it is shown.
  std::function<void(const std::function<void()>& ReadOnly, const std::function<void()>& Act)> Show;
  std::function<ui::TDBNavigator&()> Navigator;
  std::function<void()> Rows;  // the rows each click starts from, put back
  // The user's keys for the values of a new record, and for the change of the record he
  // is on, typed into the window's grid after Insert and Edit.
  std::function<void()> TypeNew, TypeChange;
  std::function<void()> GoToTheRecord;  // the record Edit and Delete are for
  std::function<std::string()> Stored;
  const char* Before;
  const char* Inserted;
  const char* Edited;
  const char* Deleted;
};

// Insert, Edit and Delete of a navigator over a table held read-only are offered (not
// greyed until a key in the grid opened the table again): a click while the rights are
// still missing is refused naming the file and writes nothing; the same click once the
// rights are back opens the table again and the record is inserted, changed or deleted
// on disk.
TEST_F(WritingWindowsTest, TheNavigatorsWritesReachTheTableOnceItsRightsAreBack) {
  BumonID = 1;
  BumonCode = "1";
  VoucherLines = 5;
  VoucherLineArray.assign(6, TDenpyou3{});
  // The index the window makes the first time it opens.
  Exec("WWW", "Create Index if Not Exists \"ID\" On DMemH([ID]) ");
  const auto rows = [&](const std::string& Database, const std::string& SQL) {
    std::string text;
    for (const Row& r : QueryRows(Database, SQL)) {
      for (const auto& [name, value] : r) text += value + ",";
      text += " ";
    }
    return text;
  };
  const auto typeInto = [](ui::TDBGrid& Grid, int Column, const QString& Text) {
    Grid.SetFocus();
    Grid.SetSelectedIndex(Column);
    Type(Text);
  };
  const NavigatorWindow windows[] = {
      {"勘定科目", "AAA", "kamoku",
       [&](const std::function<void()>& ReadOnly, const std::function<void()>& Act) {
         ReadOnly();
         ShowForm<Tkamoku>({}, Act, [](Tkamoku& k) {
           if (db::IsEditMode(k.kamokuTB->State())) k.kamokuTB->Cancel();
           k.BitBtn1->SetFocus();
           Key(Qt::Key_Escape);
         });
       },
       [&]() -> ui::TDBNavigator& { return *Shown<Tkamoku>().DBNavigator1; },
       [&] {
         Exec("AAA", "DELETE FROM kamoku");
         AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
         AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}});
       },
       [&] {
         typeInto(*Shown<Tkamoku>().DBGrid1, 1, "11300");
         typeInto(*Shown<Tkamoku>().DBGrid1, 2, QString::fromUtf8("定期預金"));
       },
       [&] { typeInto(*Shown<Tkamoku>().DBGrid1, 2, QString::fromUtf8("当座預金")); },
       [&] { ASSERT_TRUE(Shown<Tkamoku>().kamokuTB->Locate("code", db::Variant(std::string("11200")), {})); },
       [&] { return rows("AAA", "SELECT code, 科目名 FROM kamoku ORDER BY code"); },
       "11100,現金, 11200,普通預金, ", "11100,現金, 11200,普通預金, 11300,定期預金, ",
       "11100,現金, 11200,当座預金, ", "11100,現金, "},
      {"仕訳雛型", "WWW", "DMemH",
       [&](const std::function<void()>& ReadOnly, const std::function<void()>& Act) {
         ReadOnly();
         // Opened from a voucher being corrected, where templates are registered.
         ShowForm<TShiwakeMem3>(
             [](TShiwakeMem3& m) {
               m.shinki = 0;
               m.BitBtn2->SetVisible(false);
             },
             Act, [](TShiwakeMem3& m) {
               if (db::IsEditMode(m.Table1->State())) m.Table1->Cancel();
               m.BitBtn1->Click();
             });
       },
       [&]() -> ui::TDBNavigator& { return *Shown<TShiwakeMem3>().DBNavigator1; },
       [&] {
         Exec("WWW", "DELETE FROM DMemH");
         AddRow("WWW", "DMemH", {{"ID", int32_t(1)}, {"Name", std::string("一時記憶")}});
         AddRow("WWW", "DMemH", {{"GID", int32_t(1)}, {"ID", int32_t(2)}, {"Name", std::string("月例")}});
       },
       [&] {
         typeInto(*Shown<TShiwakeMem3>().DBGrid1, 0, "3");
         typeInto(*Shown<TShiwakeMem3>().DBGrid1, 1, QString::fromUtf8("賽銭"));
       },
       [&] { typeInto(*Shown<TShiwakeMem3>().DBGrid1, 1, QString::fromUtf8("月例法要")); },
       [&] { ASSERT_TRUE(Shown<TShiwakeMem3>().Table1->Locate("ID", db::Variant(int32_t(2)), {})); },
       [&] { return rows("WWW", "SELECT ID, GID, Name FROM DMemH ORDER BY ID"); },
       ",1,一時記憶, 1,2,月例, ", ",1,一時記憶, 1,2,月例, 1,3,賽銭, ", ",1,一時記憶, 1,2,月例法要, ",
       ",1,一時記憶, "},
      {"科目コードの付替", "WWW", "Conv$$",
       [&](const std::function<void()>& ReadOnly, const std::function<void()>& Act) {
         ShowForm<TdenpyoReNo>(
             {},
             [&] {
               // The window makes its table anew as it opens: only its CSV output (a
               // command other editions show) opens it again, here once its files may
               // no longer be written.
               TdenpyoReNo& r = Shown<TdenpyoReNo>();
               AddRow("WWW", "Conv$$", {{"OldCode", std::string("11100")}, {"NewCode", std::string("11900")}});
               AddRow("WWW", "Conv$$", {{"OldCode", std::string("11200")}, {"NewCode", std::string("11800")}});
               r.ConvTB->Refresh();
               ReadOnly();
               const std::string csv = (program.path() / "対応表.CSV").string();
               driver.AnswerPath(csv);
               r.Button1->Click();
               std::filesystem::remove(csv);
               ASSERT_FALSE(r.ConvTB->CanModify());
               Act();
             },
             [](TdenpyoReNo& r) {
               if (db::IsEditMode(r.ConvTB->State())) r.ConvTB->Cancel();
               r.SetModalResult(ui::mrCancel);
             });
       },
       [&]() -> ui::TDBNavigator& { return *Shown<TdenpyoReNo>().DBNavigator1; }, [] {},
       [&] {
         typeInto(*Shown<TdenpyoReNo>().DBGrid1, 0, "11300");
         typeInto(*Shown<TdenpyoReNo>().DBGrid1, 1, "11700");
       },
       [&] { typeInto(*Shown<TdenpyoReNo>().DBGrid1, 1, "11600"); },
       [&] {
         ASSERT_TRUE(Shown<TdenpyoReNo>().ConvTB->Locate("OldCode", db::Variant(std::string("11200")), {}));
       },
       [&] { return rows("WWW", "SELECT OldCode, NewCode FROM \"Conv$$\" ORDER BY OldCode"); },
       nullptr, "11900,11100, 11800,11200, 11700,11300, ", "11900,11100, 11600,11200, ", "11900,11100, "},
  };
  for (const NavigatorWindow& w : windows) {
    SCOPED_TRACE(w.Name);
    for (const ui::TNavigateBtn button : {ui::nbInsert, ui::nbEdit, ui::nbDelete}) {
      SCOPED_TRACE(button);
      w.Rows();
      std::string before;
      std::optional<ReadOnlyTableFiles> held;
      const auto readOnly = [&] {
        before = w.Stored();
        if (w.Before != nullptr) {
          EXPECT_EQ(before, w.Before);
        }
        held.emplace(std::string(w.Database) == "AAA" ? DataFolderPath(DataDir) : WorkDir, w.Table);
        ASSERT_FALSE(held->Empty());
      };
      w.Show(readOnly, [&] {
        ReadOnlyTableFiles& files = *held;
        if (button != ui::nbInsert) w.GoToTheRecord();
        ui::TButton& b = *w.Navigator().Button(button);
        ASSERT_TRUE(b.Enabled()) << "offered on a table held read-only";
        const size_t boxes = driver.Boxes().size();
        Click(&b);  // a delete is refused before it is to be confirmed
        ASSERT_GT(driver.Boxes().size(), boxes);
        EXPECT_TRUE(files.NamedIn(driver.Boxes().back().Text)) << driver.Boxes().back().Text;
        EXPECT_EQ(w.Stored(), before) << "nothing written while refused";
        files.Restore();
        if (button == ui::nbDelete) driver.AnswerBox(ui::mrOk);
        const size_t refusals = driver.Boxes().size();
        Click(&b);
        if (button == ui::nbInsert) w.TypeNew();
        if (button == ui::nbEdit) w.TypeChange();
        if (button != ui::nbDelete) Click(w.Navigator().Button(ui::nbPost));
        const size_t expectedBoxes = refusals + (button == ui::nbDelete ? 1 : 0);
        EXPECT_EQ(driver.Boxes().size(), expectedBoxes) << driver.Boxes().back().Text;
      });
      EXPECT_EQ(w.Stored(), button == ui::nbInsert ? w.Inserted : button == ui::nbEdit ? w.Edited : w.Deleted);
    }
  }
}

}  // namespace
}  // namespace app::testing
