// The windows that write the year's tables, each opened while its table's files could not
// be written (a share mounted read-only, a copy program's read-only mark) and given the
// rights back while it stays open: the user's save is refused naming the file, nothing is
// written; the same keys once the rights are back store what was typed, without a
// restart, and leave the user where those keys leave him on a table that was never
// read-only. The engine takes a file without any write bit as read-only for root as well,
// so the case is built the same way whoever runs the suite.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/books/yosan_testing.h"
#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_Hojokamoku.h"
#include "app/core/U_kamoku.h"
#include "engine/components/table.h"
#include "platform/ui/application.h"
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
  };
  for (const WritingWindow& w : windows) SavesOnceTheRightsAreBack(w);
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

}  // namespace
}  // namespace app::testing
