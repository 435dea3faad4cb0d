// Every window of the program on a 1024 × 768 screen: the program starts on the sample
// year as it does for a user (its start forms, the login, the main window), and each window
// is opened the way the program opens it, from the main menu and the windows it leads to,
// each modal step answered as a user answers it. Each window, as it shows, lies whole on
// the screen, its frame and every control the user sees with it, in the state the program
// shows it in (maximized or not), with the sample year at the longest data path the
// program accepts; each book window shows a figure of the year known without it.
//
// Forms of the program that are no window a user sees, and so not in the table: the
// calculation modules (TCalc1, TCalc2, TCalc3, TCalc5, TCalcM), the start's table and
// conversion work (TMakeTable, TKOLvexVup) and password check (TPassChk), the repair
// (TReIndex, which works unseen; its gauge is in the table), the document view TwebView
// (made at start, opened by no command), and the bases TkikanBase, TPrintOptionForm,
// TBudgetPrintForm and TAccountLearnBox, shown only as the forms built on them.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/U_Calc2.h"
#include "app/aggregate/U_CalcM.h"
#include "app/aggregate/U_kikanBase.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_kurikoshi.h"
#include "app/books/U_motocyou.h"
#include "app/books/U_motocyou_P.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/core/CoreForms.h"
#include "app/core/FormRegistry.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_PW.h"
#include "app/core/U_PassChk.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/U_kamoku_Work.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_main.h"
#include "app/core/U_webView.h"
#include "app/core/app_testing.h"
#include "app/core/screen_fit_testing.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input_Work2.h"
#include "app/sample/SampleYear.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/dialogs.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/graphics.h"
#include "platform/ui/page_control.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1024, kHeight = 768;

// A folder below Base whose absolute path, with its "/", is Bytes long: names of letters
// (wider on the screen than kanji of the same bytes), none longer than a file system
// allows.
std::string FolderOfLength(const std::string& Base, size_t Bytes) {
  std::string folder = Base + "/";
  if (folder.size() + 2 > Bytes) return "";
  const size_t room = Bytes - folder.size();
  const size_t names = (room + 200) / 201;  // each name with its "/" at most 201 bytes
  for (size_t i = 0; i < names; ++i) {
    const size_t length = (room - names) / names + (i < (room - names) % names ? 1 : 0);
    for (size_t k = 0; k < length; ++k) folder += char('A' + (k % 26));
    folder += '/';
  }
  return folder;
}

// The windows the program opens maximized (the print preview on a screen without room
// round its size).
const std::set<std::string> kMaximized = {"TInput3",   "Tinput4",      "Tcyosyosettei", "Tshisanhyou1",
                                          "Ttukibetu", "Tsyohizei_fm", "TPreviewForm"};
// Windows that open at the size their layout was made for: the placement need not narrow
// them, which would cut what lies by their right edge (the breakdown's grid scrolls its
// department columns, the ratio window's buttons stand beside its grid).
const std::set<std::string> kOwnSize = {"Tanbunsette", "Tbumonbetu"};

// A text without blanks (full-width ones too) at either end.
std::string Stripped(std::string Text) {
  for (const std::string blank : {" ", "　"}) {
    while (Text.rfind(blank, 0) == 0) Text.erase(0, blank.size());
    while (Text.size() >= blank.size() && Text.compare(Text.size() - blank.size(), blank.size(), blank) == 0)
      Text.erase(Text.size() - blank.size());
  }
  return Text;
}

// What Grid shows in the column titled Column on the row whose cell in the column titled
// RowTitle reads Row, with the cell cursor moved to that column as a user moves it (the
// grid scrolls it into view); what keeps the user from seeing it when it cannot be seen.
std::string ShownCell(ui::TDBGrid& Grid, const std::string& RowTitle, const std::string& Row,
                      const std::string& Column) {
  int rowColumn = -1, column = -1;
  std::string titles;
  for (int i = 0; i < Grid.Columns().Count(); ++i) {
    const ui::TColumn& c = *Grid.Columns()[i];
    if (!c.Visible) continue;
    titles += "「" + c.Title.Caption + "」";
    if (Stripped(c.Title.Caption) == RowTitle && rowColumn < 0) rowColumn = i;
    if (Stripped(c.Title.Caption) == Column && column < 0) column = i;
  }
  if (rowColumn < 0 || column < 0) return "no column " + (column < 0 ? Column : RowTitle) + " among " + titles;
  // Brought into view as a user brings it: the cell cursor moved onto it (a grid that
  // selects whole rows has none), then the scroll bar stepped to the right while it
  // still lies beyond the grid's edge.
  if (column >= Grid.FixedCols() && !Grid.Options().Contains(ui::dgRowSelect)) Grid.SetSelectedIndex(column);
  const int indicator = Grid.Options().Contains(ui::dgIndicator) ? 1 : 0;
  auto* area = qobject_cast<QAbstractScrollArea*>(Grid.Widget());
  const int room = area != nullptr ? area->viewport()->width() : Grid.Widget()->width();
  auto seen = [&] {
    const ui::TRect r = Grid.CellRect(column + indicator, 0);
    return r.Width() > 0 && r.Right <= room;
  };
  for (int step = 0; !seen() && area != nullptr && step < Grid.Columns().Count(); ++step)
    area->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  if (!seen()) {
    const ui::TRect title = Grid.CellRect(column + indicator, 0);
    return "the column " + Column + " cannot be brought into the grid's " + std::to_string(room) + " px (it lies at " +
           std::to_string(title.Left) + " to " + std::to_string(title.Right) + ")";
  }
  db::TDataSet& data = *Grid.DataSource()->DataSet();
  std::string shown = "no row " + Row, painted;
  for (data.First(); !data.Eof(); data.Next())
    if (Stripped(Grid.Columns()[rowColumn]->Field()->DisplayText()) == Row) {
      painted = Grid.Columns()[column]->Field()->DisplayText();
      shown = Stripped(painted);
      break;
    }
  data.First();
  // The figure is read whole only where its cell holds its text in the column's font
  // with the grid's margins; a narrower cell paints it cut.
  ui::TCanvas measure;
  measure.Font = Grid.Columns()[column]->Font;
  const int needed = measure.TextWidth(painted) + 3;
  const ui::TRect cell = Grid.CellRect(column + indicator, 0);
  if (cell.Width() < needed)
    return "the cell of " + Column + " is " + std::to_string(cell.Width()) + " px wide, its text 「" + painted +
           "」 needs " + std::to_string(needed) + " px";
  return shown;
}

// A figure of the sample year that a book window shows, known without the program: the
// year's salaries are the generator's 250,000 a month of the temple's own department,
// 3,000,000 for the year, its head-temple dues 60,000 a quarter paid from the bank,
// 240,000 for the year (the figures its prints show); its opening time deposit and its
// budget are the sample's own settings (10,000,000; the salaries rounded up to ten
// thousand yen, 3,000,000). On the window Window, on its page Page (none: the page it
// opens on), the grid's row whose column RowTitle reads Row shows Amount in the column
// titled Column, once brought into view as a user brings it.
struct Figure {
  const char* Window;
  const char* Page;
  const char* RowTitle;
  const char* Row;
  const char* Column;
  const char* Amount;
};
const Figure kFigures[] = {
    {"Tbumonbetu", "収支内訳表", "科目名", "給料手当", "本堂会計", "3,000,000"},
    {"Tbumonbetu", "収支内訳表", "科目名", "本山納付金支出", "合計", "240,000"},
    {"Tshisanhyou1", "収支計算書（試算表）", "科目名", "給料手当", "借    方", "3,000,000"},
    {"Ttukibetu", "収支計算書", "科目名", "給料手当", "6月", "250,000"},
    {"Ttukibetu", "収支計算書", "科目名", "給料手当", "計", "3,000,000"},
    {"Tkessansyo1", "収支計算書", "科　目　名", "給料手当", "決    算", "3,000,000"},
    {"Tmotocyou", "", "摘要名１", "本山納付金　四半期分", "貸　　方", "60,000"},
    {"Tkurikoshi", "", "科目名", "定期預金", "期首繰越", "10,000,000"},
    {"Tyosan", "", "科目名", "給料手当", "当初予算", "3,000,000"},
};

class EveryWindowTest : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture<AppFixture>::SetUp();
    fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM", program.path() / "KM", fs::copy_options::recursive);
    RegisterCoreForms();
    RegisterJournalForms();
    RegisterAggregateForms();
    RegisterBooksForms();
    // The sample year lies at a data path of the greatest length the program accepts and
    // the home folder is as long, set here so that no window's look depends on where the
    // clone or its temporary folder lies: whatever shows a path keeps inside its window.
    const std::string longest = FolderOfLength((program.path() / "年度").string(), kStoredPathBytes);
    ASSERT_EQ(longest.size(), kStoredPathBytes) << "the temporary folder's path leaves no room: " << ProgramDir;
    const std::string home = FolderOfLength((program.path() / "home").string(), kStoredPathBytes);
    ASSERT_FALSE(home.empty());
    fs::create_directories(home);
    homeSet = true;
    if (const char* h = std::getenv("HOME")) keptHome = h;
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(MakeSampleYear(longest));
    ASSERT_EQ(DataDir, longest);
    MarkMembers({0, 1, 2});
    // The start's own forms, as the program makes them before its main window shows (the
    // calculation modules the fixture made stay).
    for (const char* name : kStartForms) {
      const std::string n = name;
      if (n == "TFanc" || n == "TMakeTable" || n == "TCalc1" || n == "TCalc3" || n == "TCalc5") continue;
      ui::TForm* form = CreateRegisteredForm(n, nullptr);
      made.emplace_back(n, form);
      SetStartForm(n, form);
    }
    Fanc = new TFanc(nullptr);
    KOLvexVup = dynamic_cast<TKOLvexVup*>(StartForm("TKOLvexVup"));
    PassChk = dynamic_cast<TPassChk*>(StartForm("TPassChk"));
    GaugeView = dynamic_cast<TGaugeView*>(StartForm("TGaugeView"));
    webView = dynamic_cast<TwebView*>(StartForm("TwebView"));
    PW = dynamic_cast<TPW*>(StartForm("TPW"));
    // The start refuses a program file renamed: the program folder holds the program.
    std::ofstream(program.path() / shell::ExecutableName("Morvix1")) << "";
    driver.SetScreenSize(kWidth, kHeight);
  }
  void TearDown() override {
    if (homeSet && keptHome) ::setenv("HOME", keptHome->c_str(), 1);
    else if (homeSet) ::unsetenv("HOME");
    if (main != nullptr) main->Release();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      SetStartForm(it->first, nullptr);
      it->second->Release();
    }
    KOLvexVup = nullptr, PassChk = nullptr, GaugeView = nullptr, webView = nullptr, PW = nullptr;
    Calc2 = nullptr, CalcM = nullptr;
    delete Fanc;
    Fanc = nullptr;
    UnregisterJournalForms();
    // The aggregation's hook for the journal prints goes with the forms that set it.
    WDenpyou1Calc = nullptr;
    CalcFormsFixture<AppFixture>::TearDown();
  }

  // Looks at a window as it shows: it lies whole on the screen, with every control on it.
  // With AllPages, so does every page of its page controls, each shown as a click on its
  // tab shows it (the page it opened on is clicked again afterwards); without, a window
  // with pages is still to be looked at whole.
  void Look(ui::TForm& Form, bool AllPages) {
    seen.insert(Form.ClassName());
    EXPECT_EQ(ControlsOffScreen(Form, kWidth, kHeight), "") << Form.ClassName();
    // Looked at as the program shows it: the forms made to fill the screen, maximized.
    EXPECT_EQ(Form.WindowState() == ui::wsMaximized, kMaximized.count(Form.ClassName()) != 0) << Form.ClassName();
    if (kOwnSize.count(Form.ClassName()) && !seenAtSize.count(Form.ClassName())) {
      seenAtSize.insert(Form.ClassName());
      ui::TForm* made = CreateRegisteredForm(Form.ClassName(), nullptr);
      EXPECT_EQ(SizeText(Form), SizeText(*made)) << Form.ClassName() << " is not at its own size";
      made->Release();
    }
    for (int i = 0; i < Form.ComponentCount(); ++i) {
      auto* pages = dynamic_cast<ui::TPageControl*>(Form.Components(i));
      QTabBar* bar = pages != nullptr ? pages->Widget()->findChild<QTabBar*>() : nullptr;
      if (bar == nullptr || !bar->isVisibleTo(Form.Widget()) || bar->count() < 2) continue;
      if (!AllPages) {
        pagesToSee.insert(Form.ClassName());
        continue;
      }
      const int opened = bar->currentIndex();
      for (int tab = 0; tab < bar->count(); ++tab) {
        if (tab == opened || !bar->isTabEnabled(tab) || !bar->isTabVisible(tab)) continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        EXPECT_EQ(ControlsOffScreen(Form, kWidth, kHeight), "")
            << Form.ClassName() << ", page " << bar->tabText(tab).toStdString();
      }
      if (bar->currentIndex() != opened) QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(opened).center());
    }
    if (AllPages) pagesToSee.erase(Form.ClassName());
    // A path label paints its text shortened inside its width, never cut at its edge.
    for (QLabel* label : Form.Widget()->findChildren<QLabel*>()) {
      auto* path = dynamic_cast<ui::TPathLabel*>(ui::TControl::FromWidget(label));
      if (path == nullptr || path->Widget() != label || !label->isVisibleTo(Form.Widget())) continue;
      const QFontMetrics metrics(label->font());
      for (const QString& line : label->text().split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
            << Form.ClassName() << "'s " << path->Name() << " paints 「" << line.toStdString() << "」 cut at its edge";
    }
    for (const Figure& f : kFigures)
      if (f.Window == Form.ClassName() && !figuresSeen.count(&f)) {
        figuresSeen.insert(&f);
        EXPECT_EQ(ShownFigure(Form, f), f.Amount) << f.Window << " " << f.Page << ": " << f.Row << " / " << f.Column;
      }
  }

  // The figure as the window shows it: its page clicked as a user clicks its tab, the
  // figure read off the grid shown there; the page it opened on is clicked again after.
  std::string ShownFigure(ui::TForm& Form, const Figure& F) {
    QTabBar* bar = nullptr;
    int opened = -1;
    if (*F.Page != '\0') {
      std::string tabs;
      for (int i = 0; i < Form.ComponentCount() && bar == nullptr; ++i)
        if (auto* pages = dynamic_cast<ui::TPageControl*>(Form.Components(i)))
          if (QTabBar* b = pages->Widget()->findChild<QTabBar*>())
            for (int tab = 0; tab < b->count() && bar == nullptr; ++tab) {
              tabs += "「" + b->tabText(tab).toStdString() + "」";
              if (b->tabText(tab).toStdString() == F.Page) {
                bar = b;
                opened = b->currentIndex();
                QTest::mouseClick(b, Qt::LeftButton, {}, b->tabRect(tab).center());
              }
            }
      if (bar == nullptr) return std::string("no page ") + F.Page + " among " + tabs;
    }
    std::string shown = "no grid shown";
    // The grids wherever they sit (a page may own its own).
    std::vector<ui::TDBGrid*> grids;
    for (QWidget* w : Form.Widget()->findChildren<QWidget*>())
      if (auto* grid = dynamic_cast<ui::TDBGrid*>(ui::TControl::FromWidget(w)); grid && grid->Widget() == w)
        grids.push_back(grid);
    for (ui::TDBGrid* grid : grids) {
      if (!grid->Widget()->isVisibleTo(Form.Widget()) || grid->DataSource() == nullptr ||
          grid->DataSource()->DataSet() == nullptr || !grid->DataSource()->DataSet()->Active())
        continue;
      shown = ShownCell(*grid, F.RowTitle, F.Row, F.Column);
      if (shown == F.Amount) break;
    }
    if (bar != nullptr && bar->currentIndex() != opened)
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(opened).center());
    return shown;
  }

  // The next modal window is the form Name: it is looked at, Then acts on it (opens what
  // it leads to), and it is closed as the user closes it unless Then closed it.
  void Expect(const std::string& Name, std::function<void(ui::TForm&)> Then = {}) {
    driver.AnswerModal([this, Name, Then](ui::TForm& F) {
      if (draining) return F.Close();
      Look(F, !Then);
      EXPECT_EQ(F.ClassName(), Name) << "in place of " << Name;
      if (Then && F.ClassName() == Name) Then(F);
      if (F.ModalResult() == ui::mrNone) F.Close();
    });
  }

  // The department Code under the main grid's cursor, as the user picks it.
  void OnDepartment(int Code) {
    if (!DM->BumonTB->Active()) DM->BumonTB->Open();
    ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(Code))}));
  }

  std::vector<std::pair<std::string, ui::TForm*>> made;
  bool homeSet = false;
  std::optional<std::string> keptHome;
  Tmain* main = nullptr;
  std::set<std::string> seen, pagesToSee;
  std::set<const Figure*> figuresSeen;
  std::set<std::string> seenAtSize;
  bool draining = false;
};

// A click on the control Name of Form, as the user clicks it.
void Press(ui::TForm& Form, const std::string& Name) {
  auto* control = dynamic_cast<ui::TControl*>(Form.FindComponent(Name));
  ASSERT_NE(control, nullptr) << Form.ClassName() << " has no " << Name;
  control->Click();
}
std::function<void(ui::TForm&)> Pressing(const std::string& Name) {
  return [Name](ui::TForm& F) { Press(F, Name); };
}
// The period dialog of a book runs the year.
void RunPeriod(ui::TForm& Dialog) { dynamic_cast<TkikanBase&>(Dialog).RunButton()->Click(); }

struct Window {
  const char* name;
  std::function<void()> open;
};

TEST_F(EveryWindowTest, EveryWindowLiesWholeOnA1024By768Screen) {
  // The main window, shown as the program shows it: the login first.
  main = ui::TForm::Create<Tmain>(nullptr);
  Expect("TPW", Pressing("Button1"));
  main->Show();
  ASSERT_FALSE(main->LabelPath->Caption().empty()) << "the start-up did not open the sample";
  Look(*main, true);
  Tmain& m = *main;
  // Windows that show without being modal (the gauge of long work, a report's progress)
  // are looked at while the work serves its events.
  driver.OnProcessMessages = [this] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<ui::TForm*>(ui::TControl::FromWidget(w)); form && w->isVisible() && !form->Modal())
        if (form != main) Look(*form, false);
  };
  // The books of a period: its dialog runs the year first.
  auto book = [&](int Department, const char* Period, ui::TControl* Command, const std::string& Name,
                  std::function<void(ui::TForm&)> Then = {}) {
    OnDepartment(Department);
    Expect(Period, RunPeriod);
    Expect(Name, std::move(Then));
    Command->Click();
  };
  // The trial balance's print form, its preview and the preview's print and page dialogs.
  auto printing = [&](ui::TForm& Book) {
    Expect("Tshisanhyou1PForm", [this](ui::TForm& F) {
      Expect("TPreviewForm", [this](ui::TForm& P) {
        auto& preview = dynamic_cast<report::TPreviewForm&>(P);
        Expect("TPrintDialog");
        preview.PrintButton->Click();
        Expect("TPageSetupDialog");
        preview.PageSetupButton->Click();
      });
      dynamic_cast<Tshisanhyou1PForm&>(F).Button1->Click();
    });
    dynamic_cast<Tshisanhyou1&>(Book).Button7->Click();
  };
  // The window Name a command of the menu opens, and what Then opens from it.
  auto menu = [&](ui::TControl* Command, const std::string& Name, std::function<void(ui::TForm&)> Then = {}) {
    Expect(Name, std::move(Then));
    Command->Click();
  };
  // A window the open window Name leads to through its control Open.
  auto from = [&](const std::string& Name, const std::string& Open) {
    return [this, Name, Open](ui::TForm& F) {
      Expect(Name);
      Press(F, Open);
    };
  };
  // The voucher form of the first department, and what Act opens from it.
  auto voucher = [&](std::function<void(TInput3&)> Act) {
    OnDepartment(1);
    Expect("TInput3", [Act](ui::TForm& F) { Act(dynamic_cast<TInput3&>(F)); });
    m.Button21->Click();
  };
  // On the voucher form the debit account Code typed, then Text typed into Field (none:
  // where the form goes on to) with Enter opens the window Name; the voucher typed is let
  // go as the form closes.
  auto typing = [&](const char* Code, ui::TDBEdit* TInput3::*Field, const std::string& Name, const char* Text) {
    voucher([this, Code, Field, Name, Text](TInput3& V) {
      V.CheckBox3->SetChecked(false);
      V.L1->SetFocus();
      QTest::keyClicks(QApplication::focusWidget(), Code);
      Key(Qt::Key_Return);
      if (Field != nullptr) (V.*Field)->SetFocus();
      Expect(Name);
      QTest::keyClicks(QApplication::focusWidget(), Text);
      Key(Qt::Key_Return);
      driver.AnswerBox(ui::mrYes);
    });
  };
  // Its tools window, and what Act opens from that.
  auto tools = [&](std::function<void(TInput_Work2&)> Act) {
    voucher([this, Act](TInput3& V) {
      Expect("TInput_Work2", [Act](ui::TForm& F) { Act(dynamic_cast<TInput_Work2&>(F)); });
      V.Button7->Click();
    });
  };
  // The ledger of the bank account, and what Then opens from it.
  auto ledger = [&](std::function<void(ui::TForm&)> Then) {
    OnDepartment(1);
    Expect("Tkikan1B", RunPeriod);
    Expect("Tkamoku_SEL", [](ui::TForm& F) {
      dynamic_cast<Tkamoku_SEL&>(F).Table1->FindKey({db::Variant(std::string("11200"))});
      F.Close();
    });
    Expect("Tmotocyou", std::move(Then));
    m.Button22->Click();
  };

  // The consumption tax's window for the year's method (the one the year's settings give,
  // here Method), and what Then opens from it.
  auto tax = [&](int Method, const std::string& Name, std::function<void(ui::TForm&)> Then) {
    OnDepartment(1);
    const int kept = TaxMethod;
    TaxMethod = Method;
    menu(m.BitBtn20, Name, std::move(Then));
    TaxMethod = kept;
  };

  const Window windows[] = {
      // ---- the start: looked at above, as the program shows them
      {"TPW", {}},
      {"Tmain", {}},
      // ---- the first page of the menu; a window comes after those it leads to, so that one
      //      path looks at them all
      {"Thead", [&] { menu(m.Button11, "Thead"); }},
      {"Tkurikoshi2", [&] {
         // The breakdown of an account kept by sub-accounts (the bank account).
         OnDepartment(1);
         Expect("Tkurikoshi", [&](ui::TForm& F) {
           auto& k = dynamic_cast<Tkurikoshi&>(F);
           k.AMkamokuTB->Locate("code", db::Variant(std::string("11200")), {});
           Expect("Tkurikoshi2");
           Press(F, "Button3");
         });
         m.Button12->Click();
       }},
      {"TkurikoshiPForm", [&] { OnDepartment(1); menu(m.Button12, "Tkurikoshi", from("TkurikoshiPForm", "Button2")); }},
      {"Tkurikoshi", [&] { OnDepartment(1); menu(m.Button12, "Tkurikoshi"); }},
      {"TyosanPForm", [&] { OnDepartment(1); menu(m.Button13, "Tyosan", from("TyosanPForm", "Button1")); }},
      {"TyosanPForm2", [&] { OnDepartment(1); menu(m.Button13, "Tyosan", from("TyosanPForm2", "Button4")); }},
      {"Tyosan", [&] { OnDepartment(1); menu(m.Button13, "Tyosan"); }},
      {"TDataPath", [&] { menu(m.BitBtn11, "TDataPath"); }},
      {"TBumonM", [&] { menu(m.BitBtn12, "TBumonM"); }},
      {"TShowDoc", [&] { menu(m.BitBtn13, "Tkamoku", from("TShowDoc", "Button7")); }},
      {"Tkamoku_Renumber", [&] {
         menu(m.BitBtn13, "Tkamoku", [&](ui::TForm& F) {
           Expect("Tkamoku_Work", [&](ui::TForm& W) {
             Expect("Tkamoku_Renumber");
             dynamic_cast<Tkamoku_Work&>(W).Button1->Click();
           });
           Press(F, "Button4");
         });
       }},
      {"Tkamoku_Work", [&] { menu(m.BitBtn13, "Tkamoku", from("Tkamoku_Work", "Button4")); }},
      {"Tkamoku_codeCNV", [&] { menu(m.BitBtn13, "Tkamoku", from("Tkamoku_codeCNV", "btnChenge")); }},
      {"Tkamoku_mdy", [&] { menu(m.BitBtn13, "Tkamoku", from("Tkamoku_mdy", "btnkamokuAdd")); }},
      {"THojokamoku", [&] { menu(m.BitBtn13, "Tkamoku", from("THojokamoku", "Button10")); }},
      {"Tkamoku_hojo", [&] { menu(m.BitBtn13, "Tkamoku", from("Tkamoku_hojo", "Button13")); }},
      {"Tkamoku", [&] { menu(m.BitBtn13, "Tkamoku"); }},
      {"Tanbunsette", [&] {
         // The sample has no ratio table yet: the window offers to make it as it opens.
         driver.AnswerBox(ui::mrYes);
         Expect("Tanbunsette");
         m.BitBtn14->Click();
       }},
      // ---- the main page
      {"TShiwakeMem3", [&] { voucher([&](TInput3& V) { Expect("TShiwakeMem3"); V.BitBtn8->Click(); }); }},
      {"Tcyosyosettei", [&] { voucher([&](TInput3& V) { Expect("Tcyosyosettei"); V.Button9->Click(); }); }},
      {"TInput3Pform", [&] { voucher([&](TInput3& V) { Expect("TInput3Pform"); V.Button5->Click(); }); }},
      {"TInput3Pform2", [&] { voucher([&](TInput3& V) { Expect("TInput3Pform2"); V.Button8->Click(); }); }},
      {"TdenpyoReNo", [&] { tools([&](TInput_Work2& T) { Expect("TdenpyoReNo"); T.BitBtn2->Click(); }); }},
      {"TCSV_Out", [&] { tools([&](TInput_Work2& T) { Expect("TCSV_Out"); T.Button4->Click(); }); }},
      {"TCSV_denpyo", [&] {
         tools([&](TInput_Work2& T) {
           // The accountant office's file: its button shows on a double-click beside it.
           QTest::mouseDClick(T.Label25->Widget(), Qt::LeftButton);
           Expect("TCSV_denpyo");
           T.Button5->Click();
         });
       }},
      {"Tdenpyo_Bhenkou", [&] { tools([&](TInput_Work2& T) { Expect("Tdenpyo_Bhenkou"); T.Button12->Click(); }); }},
      {"Tkamoku_View", [&] { tools([&](TInput_Work2& T) { Expect("Tkamoku_View"); T.Button10->Click(); }); }},
      {"Tdenpyo_Load", [&] { tools([&](TInput_Work2& T) { Expect("Tdenpyo_Load"); T.Button11->Click(); }); }},
      {"TInput_Work2", [&] { tools([](TInput_Work2&) {}); }},
      {"TInput_Work3", [&] {
         voucher([&](TInput3& V) {
           V.DenpyoWTB->First();
           V.DenpyoWTB->Edit();
           V.DenpyoWTB->FieldByName("Lcode")->SetAsString("11100");
           V.DenpyoWTB->Post();
           Expect("TInput_Work3");
           QTest::mouseDClick(V.L2->Widget(), Qt::LeftButton);
           driver.AnswerBox(ui::mrYes);  // the voucher typed is let go as the form closes
         });
       }},
      {"TWKTBL0", [&] {
         // The learning boxes offer what the voucher form learned before.
         AddRow("WWW", "WKTBL0", {{"renNo", int32_t(1)}, {"code1", std::string("52100")}});
         voucher([&](TInput3& V) {
           V.CheckBox3->SetChecked(false);
           V.L1->SetFocus();
           Expect("TWKTBL0");
           Key(Qt::Key_Return);
         });
       }},
      {"TWKTBL1", [&] {
         AddRow("WWW", "WKTBL1",
                {{"code1", std::string("52100")}, {"code2", std::string("11100")}, {"renNo", int32_t(1)}});
         typing("52100", &TInput3::R1, "TWKTBL1", "");
       }},
      {"Ttekiyou", [&] { typing("11100", &TInput3::teki1, "Ttekiyou", ""); }},
      // The bank account is kept by sub-accounts: a code typed that is none opens the list.
      {"Thojo_SEL", [&] { typing("11200", nullptr, "Thojo_SEL", "9"); }},
      {"TBumon_SEL", [&] {
         // A year numbering its vouchers in one sequence names each line's department.
         Exec("AAA", "UPDATE Head SET PM1=0");
         m.OpenDataFolder();
         voucher([&](TInput3& V) {
           V.bumonF->SetFocus();
           Expect("TBumon_SEL");
           Key(Qt::Key_Return);
         });
         Exec("AAA", "UPDATE Head SET PM1=1");
         m.OpenDataFolder();
       }},
      {"TInput3", [&] { OnDepartment(1); menu(m.Button21, "TInput3"); }},
      {"Tinput4", [&] { OnDepartment(1); menu(m.Button8, "Tinput4"); }},
      {"TIndex", [&] { ledger(from("TIndex", "Button6")); }},
      {"Thojo_SEL2", [&] { ledger(from("Thojo_SEL2", "Button3")); }},
      {"TProgressWindow", [&] {
         // The bank account's ledger runs to several pages: their making is shown.
         ledger([&](ui::TForm& L) {
           Expect("Tmotocyou_P", [&](ui::TForm& P) {
             Expect("TPreviewForm");
             dynamic_cast<Tmotocyou_P&>(P).BitBtn1->Click();
           });
           dynamic_cast<Tmotocyou&>(L).Button7->Click();
         });
       }},
      {"Tmotocyou_P", [&] { ledger(from("Tmotocyou_P", "Button7")); }},
      // The account picker, as the ledger asks for its account.
      {"Tkamoku_SEL", [&] { ledger({}); }},
      {"Tmotocyou", [&] {
         OnDepartment(1);
         Expect("Tkikan1B", RunPeriod);
         Expect("Tkamoku_SEL");
         Expect("Tmotocyou");
         m.Button22->Click();
       }},
      {"TPageSetupDialog", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", printing); }},
      {"TPrintDialog", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", printing); }},
      {"TPreviewForm", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", printing); }},
      {"Tshisanhyou1PForm", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", printing); }},
      {"Tshisanhyou2", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", from("Tshisanhyou2", "Button4")); }},
      {"Tshisanhyou3", [&] {
         // The descriptions of an account that takes postings (the bank account).
         book(1, "Tkikan1B", m.Button23, "Tshisanhyou1", [&](ui::TForm& F) {
           auto& trial = dynamic_cast<Tshisanhyou1&>(F);
           trial.Query1->Locate("code", db::Variant(std::string("11200")), {});
           Expect("Tshisanhyou3");
           trial.Button5->Click();
         });
       }},
      {"Tshisanhyou1", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1"); }},
      {"TtukibetuPForm", [&] { book(1, "TkikanD", m.Button24, "Ttukibetu", from("TtukibetuPForm", "Button2")); }},
      {"Ttukibetu", [&] { book(1, "TkikanD", m.Button24, "Ttukibetu"); }},
      {"TkessansyoPForm", [&] { book(1, "Tkikan", m.Button25, "Tkessansyo1", from("TkessansyoPForm", "Button5")); }},
      {"Tcyuki", [&] { book(1, "Tkikan", m.Button25, "Tkessansyo1", from("Tcyuki", "Button17")); }},
      {"Tzaisan", [&] { book(1, "Tkikan", m.Button25, "Tkessansyo1", from("Tzaisan", "Button2")); }},
      {"Tkessansyo1", [&] { book(1, "Tkikan", m.Button25, "Tkessansyo1"); }},
      {"TBumonPForm", [&] {
         Expect("Theigou", Pressing("Button2"));
         book(0, "Tkikan3C", m.Button1, "Tbumonbetu", from("TBumonPForm", "Button2"));
       }},
      {"Tbumonbetu", [&] {
         // The summary department asks for the departments it sums.
         Expect("Theigou", Pressing("Button2"));
         book(0, "Tkikan3C", m.Button1, "Tbumonbetu");
       }},
      {"Theigou", [&] {
         Expect("Theigou", Pressing("Button2"));
         book(0, "Tkikan3C", m.Button1, "Tbumonbetu");
       }},
      // The period dialogs, each before the books it leads to.
      {"Tkikan", [&] { book(1, "Tkikan", m.Button25, "Tkessansyo1"); }},
      {"Tkikan1B", [&] { book(1, "Tkikan1B", m.Button23, "Tshisanhyou1"); }},
      {"TkikanD", [&] { book(1, "TkikanD", m.Button24, "Ttukibetu"); }},
      {"Tkikan3C", [&] {
         Expect("Theigou", Pressing("Button2"));
         book(0, "Tkikan3C", m.Button1, "Tbumonbetu");
       }},
      // The consumption tax by the general method, then by the simplified one.
      {"Tsyohizei_fm", [&] { tax(0, "Tsyohizei", from("Tsyohizei_fm", "BitBtn1")); }},
      {"Tsyohizei", [&] { tax(0, "Tsyohizei", {}); }},
      {"Tsyohizei2", [&] { tax(1, "Tsyohizei2", {}); }},
      {"TdataBackUpB", [&] { menu(m.Button2, "TdataBackUpB"); }},
      {"TPathRec", [&] { menu(m.Button6, "TPathRec"); }},
      // ---- the page of further work
      {"TShinnendo", [&] { menu(m.Button31, "TShinnendo"); }},
      {"TBumonInOut", [&] { menu(m.Button4, "TBumonInOut"); }},
      // The repair does its work without a window of its own; its gauge shows meanwhile.
      {"TGaugeView", [&] {
         driver.AnswerBox(ui::mrYes);
         m.BitBtn31->Click();
       }},
      // Registered, but no command of this edition leads to it: opened by its name.
      {"Tzenjitu", [&] {
         OnDepartment(1);
         Expect("Tzenjitu");
         ui::TForm* form = CreateRegisteredForm("Tzenjitu", main);
         form->ShowModal();
         form->Release();
       }},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    // A window already looked at on the way to another needs no second opening.
    if (seen.count(w.name) && !pagesToSee.count(w.name)) continue;
    if (w.open) w.open();
    EXPECT_EQ(driver.PendingAnswers(), 0);
    EXPECT_TRUE(seen.count(w.name)) << w.name << " was not shown";
    EXPECT_FALSE(pagesToSee.count(w.name)) << "the pages of " << w.name << " were not looked at";
    // What a failed step left queued is used up, so that the next window starts afresh.
    draining = true;
    while (driver.PendingAnswers() > 0) {
      if (!driver.NextAnswersAModal()) {
        ui::MessageDlg("-", ui::mtConfirmation, ui::mbYesNoCancel);
        continue;
      }
      ui::TForm* spare = ui::TForm::Create<ui::TForm>(nullptr);
      spare->ShowModal();
      spare->Release();
    }
    draining = false;
  }
  // Every window on the way to another is in the table itself, its pages looked at too.
  for (const std::string& name : seen)
    EXPECT_TRUE(std::any_of(std::begin(windows), std::end(windows), [&](const Window& w) { return w.name == name; }))
        << name << " is no row of the table";
  EXPECT_TRUE(pagesToSee.empty()) << *pagesToSee.begin() << "'s pages were not looked at";
  for (const Figure& f : kFigures) EXPECT_TRUE(figuresSeen.count(&f)) << f.Window << "'s " << f.Row << " was not looked at";
}

}  // namespace
}  // namespace app::testing
