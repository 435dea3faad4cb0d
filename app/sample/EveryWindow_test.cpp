// Every window of the program on a 1024 × 768 screen: the program starts on the sample
// year as it does for a user (its start forms, the login, the main window), and each window
// is opened the way the program opens it, from the main menu and the windows it leads to,
// each modal step answered as a user answers it. Each window, as it shows, lies whole on
// the screen, its frame and every control the user sees with it, in the state the program
// shows it in (maximized or not).
//
// Forms of the program that are no window a user sees, and so not in the table: the
// calculation modules (TCalc1, TCalc2, TCalc3, TCalc5, TCalcM), the start's table and
// conversion work (TMakeTable, TKOLvexVup) and password check (TPassChk), the repair
// (TReIndex, which works unseen; its gauge is in the table), the document view TwebView
// (made at start, opened by no command), and the bases TkikanBase, TPrintOptionForm,
// TBudgetPrintForm and TAccountLearnBox, shown only as the forms built on them.
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "app/core/U_main.h"
#include "app/core/U_webView.h"
#include "app/core/app_testing.h"
#include "app/core/screen_fit_testing.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work2.h"
#include "app/sample/SampleYear.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1024, kHeight = 768;

// The windows the program opens maximized (the print preview on a screen without room
// round its size).
const std::set<std::string> kMaximized = {"TInput3",   "Tinput4",      "Tcyosyosettei", "Tshisanhyou1",
                                          "Ttukibetu", "Tsyohizei_fm", "TPreviewForm"};

class EveryWindowTest : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture<AppFixture>::SetUp();
    fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM", program.path() / "KM", fs::copy_options::recursive);
    RegisterCoreForms();
    RegisterJournalForms();
    RegisterAggregateForms();
    RegisterBooksForms();
    ASSERT_TRUE(MakeSampleYear());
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
  Tmain* main = nullptr;
  std::set<std::string> seen, pagesToSee;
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
}

}  // namespace
}  // namespace app::testing
