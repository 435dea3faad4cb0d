// Every book printed from the sample year the way a user prints it: the period dialog,
// the book's screen, its print dialog and the print button, for each input department
// and for both together. On every prepared page no text overlaps another, crosses its
// frame or the printable area, no footer opens a page and no heading closes one; the
// balance sheet adds up in every column and the carried-forward figure is the same on
// every statement that shows it.
//
// MORVIX_PRINTS_DIR=<folder> also writes the first page of each print there as a PNG
// (scripts/prints).
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/aggregate/U_kikan.h"
#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/U_kikan3C.h"
#include "app/aggregate/U_kikanD.h"
#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/U_heigou.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_bumonbetu.h"
#include "app/books/U_bumonbetuP.h"
#include "app/books/U_kessansyo1.h"
#include "app/books/U_kessansyoP.h"
#include "app/books/U_motocyou.h"
#include "app/books/U_motocyou_P.h"
#include "app/books/U_yosan.h"
#include "app/books/U_yosanP.h"
#include "app/books/U_zaisan.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/CoreForms.h"
#include "app/core/DataFolderCheck.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_ReIndex.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_syohizei.h"
#include "app/books/U_syohizei2.h"
#include "app/books/U_syohizei_fm.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/books/U_shisanhyou2.h"
#include "app/books/U_shisanhyou3.h"
#include "app/books/U_tukibetu.h"
#include "app/books/U_tukibetuP.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_Fanc.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input3Pform2.h"
#include "app/journal/U_input4.h"
#include "app/core/AmountLimit.h"
#include "app/journal/VoucherImport.h"
#include "app/journal/VoucherRules.h"
#include "app/sample/SampleYear.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/edits.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/strings.h"

namespace app::testing {
namespace sample_prints {

namespace fs = std::filesystem;
using report::TPreparedItem;
using report::TPreparedPage;

// A text without its leading and trailing blanks (full-width ones included).
std::string Trimmed(std::string Text) {
  for (const std::string blank : {" ", "　"}) {
    while (Text.rfind(blank, 0) == 0) Text.erase(0, blank.size());
    while (Text.size() >= blank.size() && Text.compare(Text.size() - blank.size(), blank.size(), blank) == 0)
      Text.erase(Text.size() - blank.size());
  }
  return Text;
}

// The figures of the row whose label is Label: the numbers printed on its line, left to
// right. Empty when no text of the page reads Label.
std::vector<double> RowFigures(const TPreparedPage& Page, const std::string& Label) {
  const TPreparedItem* label = nullptr;
  for (const TPreparedItem& it : Page.items)
    if (it.kind == TPreparedItem::Text && it.lines.size() == 1 && it.lines[0].find(Label) != std::string::npos &&
        (label == nullptr || Trimmed(it.lines[0]).size() < Trimmed(label->lines[0]).size()))
      label = &it;
  std::vector<std::pair<double, double>> figures;
  if (label == nullptr) return {};
  for (const TPreparedItem& it : Page.items)
    if (it.numeric && std::abs(it.y - label->y) < 2 && it.x > label->x) figures.push_back({it.x, it.number});
  std::sort(figures.begin(), figures.end());
  std::vector<double> out;
  for (const auto& f : figures) out.push_back(f.second);
  return out;
}

int TextCount(const std::vector<TPreparedPage>& Pages, const std::string& Text) {
  int n = 0;
  for (const TPreparedPage& p : Pages)
    for (const TPreparedItem& it : p.items)
      if (it.kind == TPreparedItem::Text && it.lines.size() == 1 && Trimmed(it.lines[0]) == Text) ++n;
  return n;
}

// True when some text of the pages prints Text whole, over as many of its lines as it
// wraps to (a description of the voucher form's full 20 characters).
bool PrintsWhole(const std::vector<TPreparedPage>& Pages, const std::string& Text) {
  for (const TPreparedPage& p : Pages)
    for (const TPreparedItem& it : p.items) {
      std::string joined;
      for (const std::string& l : it.lines) joined += l;
      if (it.kind == TPreparedItem::Text && joined.find(Text) != std::string::npos) return true;
    }
  return false;
}

// The sample's descriptions of 20 characters with a second line (SampleYear.cpp).
const char* const kLongRepair = "本堂屋根の雨漏り修繕工事（東側軒下部分）";
const char* const kLongCharms = "お守り・御札・御朱印の授与（本堂受付分）";
const char* const kLongCharms2 = "御朱印帳の新調を含む";

std::vector<double> FiguresOf(const std::vector<TPreparedPage>& Pages, const std::string& Label) {
  for (const TPreparedPage& p : Pages)
    if (std::vector<double> f = RowFigures(p, Label); !f.empty()) return f;
  return {};
}

class SamplePrintsTest : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture<AppFixture>::SetUp();
    fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM", program.path() / "KM", fs::copy_options::recursive);
    RegisterBooksForms();
    ASSERT_TRUE(MakeSampleYear());
    // The whole temple, as its consolidation dialog leaves it: the summary and both
    // departments marked.
    MarkMembers({0, 1, 2});
    kikan = ui::TForm::Create<Tkikan>(nullptr);
    kikan1B = ui::TForm::Create<Tkikan1B>(nullptr);
    SetStartForm("Tkikan", kikan);
    SetStartForm("Tkikan1B", kikan1B);
    // The account names of the ledger's titles, as the program's start makes them.
    Fanc = new TFanc(nullptr);
    ReadNames();
  }

  // The names a line of the books may carry: every account's and sub-account's of the
  // year's chart.
  void ReadNames() {
    names.clear();
    for (const auto& [table, column] : {std::pair{"kamoku", "科目名"}, std::pair{"hojokamoku", "補助科目名"}})
      for (const Row& r : QueryRows("AAA", std::string("SELECT \"") + column + "\" AS name FROM " + table))
        if (!Trimmed(r.at("name")).empty()) names.push_back(Trimmed(r.at("name")));
  }
  void TearDown() override {
    WDenpyou1Calc = nullptr;
    delete Fanc;
    Fanc = nullptr;
    SetStartForm("Tkikan", nullptr);
    SetStartForm("Tkikan1B", nullptr);
    kikan->Release();
    kikan1B->Release();
    CalcFormsFixture<AppFixture>::TearDown();
  }

  // Department Code becomes current as the menu makes it (the summary without asking
  // for its members again).
  void Select(int Code) {
    TKOLVEXTable& bumon = *DM->BumonTB;
    if (!bumon.Active()) bumon.Open();
    ASSERT_TRUE(bumon.FindKey({db::Variant(int32_t(Code))}));
    DM->heigouShow = 1;
    ASSERT_TRUE(DM->BumonChk(false));
    DM->heigouShow = 0;
  }

  // Runs Print, answers its preview by keeping the prepared pages, and checks them.
  std::vector<TPreparedPage> Capture(const std::string& Name, const std::function<void()>& Print) {
    std::vector<TPreparedPage> pages;
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
      pages = p.Report().PreparedPages();
      p.Close();
    });
    Print();
    EXPECT_FALSE(pages.empty()) << Name << " printed nothing";
    // Every book is held to every page check; the frame-edge rule looks at heavy edges
    // only, which the statements' framed tables alone draw.
    for (size_t i = 0; i < pages.size(); ++i)
      for (const std::string& fault :
           report::testing::PageFaults(pages[i], static_cast<int>(i) + 1, 3, figureAirMm))
        ADD_FAILURE() << Name << ", page " << i + 1 << ": " << fault;
    for (size_t i = 0; i < pages.size(); ++i)
      for (const std::string& fault : report::testing::NameFaults(pages[i], names))
        ADD_FAILURE() << Name << ", page " << i + 1 << ": " << fault;
    printed[Name] = pages;
    // The pictures show the whole temple's books (the prints without a department tag).
    const bool whole = Name.find("-1") == std::string::npos && Name.find("-2") == std::string::npos &&
                       Name.find("-again") == std::string::npos;
    if (const char* folder = std::getenv("MORVIX_PRINTS_DIR"); folder != nullptr && whole && pictures && !pages.empty()) {
      constexpr double kScale = 1.5;  // 144 pixels per inch
      QImage image(static_cast<int>(pages[0].width * kScale), static_cast<int>(pages[0].height * kScale),
                   QImage::Format_RGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      report::DrawPreparedPage(painter, pages[0], kScale);
      painter.end();
      fs::create_directories(folder);
      image.save(QString::fromStdString(std::string(folder) + "/" + Name + ".png"), "PNG");
    }
    return pages;
  }

  // The general ledger opened from the menu on the bank account; Act prints from it and
  // the ledger closes after. Every ledger it printed opens each page with a dated line.
  void Ledger(const std::function<void(Tmotocyou&)>& Act) {
    const std::map<std::string, std::vector<TPreparedPage>> before = printed;
    ui::TForm* form = CreateRegisteredForm("Tmotocyou", nullptr);
    driver.AnswerModal<Tkamoku_SEL>([](Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant("11200")});
      p.Close();
    });
    driver.AnswerModal<Tmotocyou>([&](Tmotocyou& f) {
      Act(f);
      f.Close();
    });
    form->ShowModal();
    form->Release();
    for (const auto& [name, pages] : printed)
      if (!before.count(name)) ExpectEveryPageOpensWithItsDate(name, pages);
  }

  // A ledger page's first line (its voucher number "12-1" under the date's place) shows
  // its day's date, also when the day began on the page before.
  static void ExpectEveryPageOpensWithItsDate(const std::string& Name, const std::vector<TPreparedPage>& Pages) {
    auto isNumber = [](const std::string& Text) {
      const size_t dash = Text.find('-');
      return dash != std::string::npos && dash > 0 && dash + 1 < Text.size() &&
             Text.find_first_not_of("0123456789-") == std::string::npos && Text.find('-', dash + 1) == std::string::npos;
    };
    int lines = 0;
    for (size_t i = 0; i < Pages.size(); ++i) {
      const TPreparedItem* number = nullptr;
      for (const TPreparedItem& it : Pages[i].items)
        if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && it.lines.size() == 1 &&
            isNumber(Trimmed(it.lines[0])) && (number == nullptr || it.y < number->y))
          number = &it;
      if (number == nullptr) continue;
      ++lines;
      std::string date = "nothing";
      for (const TPreparedItem& it : Pages[i].items)
        if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text &&
            std::abs(it.x - number->x) < 1 && std::abs(number->y - it.y - report::MmToUnits(4)) < 1)
          date = it.lines.empty() ? std::string() : Trimmed(it.lines[0]);
      const bool dated = date.size() == 8 && date[2] == '-' && date[5] == '-';
      EXPECT_TRUE(dated) << Name << ": page " << i + 1 << " opens with line " << Trimmed(number->lines[0])
                         << " under 「" << date << "」";
    }
    EXPECT_GT(lines, 0) << Name << " has no lines";
  }

  // The period dialog of the menu, run for the whole year.
  template <class Dialog>
  void Aggregate(Dialog* Form) {
    driver.AnswerModal<Dialog>([](Dialog& f) { ClickControl(f.RunButton()); });
    ASSERT_EQ(Form->ShowModal(), ui::mrOk);
  }

  // The trial balance's three prints, of the balance sheet and (with its ratio column)
  // of the income statement.
  std::map<std::string, std::vector<TPreparedPage>> TrialBalance(const std::string& Tag) {
    std::map<std::string, std::vector<TPreparedPage>> out;
    Aggregate(kikan1B);
    ui::TForm* screen = CreateRegisteredForm("Tshisanhyou1", nullptr);
    driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
      for (const char* statement : {"", "income-"}) {
        f.PageControl1->SetActivePageIndex(*statement ? 1 : 0);
        driver.AnswerModal<Tshisanhyou1PForm>([&](Tshisanhyou1PForm& p) {
          const std::string s = statement;
          out[s + "a"] = Capture("trial-balance-" + s + "a" + Tag, [&] { Click(p.Button1); });
          out[s + "b"] = Capture("trial-balance-" + s + "b" + Tag, [&] { Click(p.Button2); });
          out[s + "c"] = Capture("trial-balance-" + s + "c" + Tag, [&] { Click(p.Button3); });
          p.Close();
        });
        Click(f.Button7);
      }
      Click(f.Button2);
    });
    screen->ShowModal();
    screen->Release();
    // A heading row (an account that carries the sum of the accounts below it) never
    // ends a page: its first account follows it.
    std::set<std::string> headings, accounts;
    for (const Row& r : QueryRows("AAA", "SELECT \"科目名\", FlgA FROM kamoku"))
      (r.at("FlgA") == "1" || r.at("FlgA") == "2" || r.at("FlgA") == "3" ? headings : accounts).insert(r.at("科目名"));
    for (const auto& [print, pages] : out)
      for (size_t i = 0; i + 1 < pages.size(); ++i) {
        double left = 1e9;
        for (const TPreparedItem& it : pages[i].items)
          if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text) left = std::min(left, it.x);
        const TPreparedItem* last = nullptr;
        for (const TPreparedItem& it : pages[i].items)
          if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && std::abs(it.x - left) < 1 &&
              it.lines.size() == 1 && !Trimmed(it.lines[0]).empty() && (last == nullptr || it.y > last->y))
            last = &it;
        if (last == nullptr) continue;
        const std::string name = Trimmed(last->lines[0]);
        EXPECT_FALSE(headings.count(name) && !accounts.count(name))
            << "trial balance " << print << Tag << ": the heading " << name << " ends page " << i + 1;
      }
    return out;
  }

  // The trial balance's prints A and B of both statements at each line spacing from 4 to
  // 9 mm, and 収支計算書's, with and without the accounts of no amount, at each spacing
  // and font size from 8 to 12 points: the rows a page holds change with both, so that
  // some choice brings a total to a page's top (the trial balance's 収支計算書 at 5 mm
  // without its closing-total rule; 収支計算書 B's three closing differences at 4 mm and
  // 10 points, where the income side's four district rows under 41220 leave less room than
  // the rows and the rule under the expense side need, when the rule is not counted). At
  // every one no total row opens a page away from the rows it closes, and the three
  // differences never stand alone on one (the page checker of Capture).
  void TotalsAtEverySpacing() {
    auto check = [](const std::string& Name, const std::vector<TPreparedPage>& Pages) {
      for (size_t i = 0; i < Pages.size(); ++i)
        for (const std::string& fault : report::testing::KeptTotalFaults(Pages[i], static_cast<int>(i) + 1))
          ADD_FAILURE() << Name << ", page " << i + 1 << ": " << fault;
    };
    Aggregate(kikan1B);
    for (int statement = 0; statement < 2; ++statement) {
      ui::TForm* screen = CreateRegisteredForm("Tshisanhyou1", nullptr);
      driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
        driver.AnswerModal<Tshisanhyou1PForm>([&](Tshisanhyou1PForm& p) {
          p.RadioGroup3->SetItemIndex(statement);
          for (int spacing = 4; spacing <= 9; ++spacing) {
            p.Edit1->SetText(std::to_string(spacing));
            for (auto [print, button] : {std::pair{"a", p.Button1}, std::pair{"b", p.Button2}}) {
              const std::string name = "trial-balance-" + std::string(print) + "-statement" +
                                       std::to_string(statement) + "-spacing" + std::to_string(spacing);
              auto* const pressed = button;
              check(name, Capture(name, [&] { Click(pressed); }));
            }
          }
          p.Edit1->SetText("5");
          p.Close();
        });
        Click(f.Button7);
        Click(f.Button2);
      });
      screen->ShowModal();
      screen->Release();
    }
    Aggregate(kikan);
    ui::TForm* screen = CreateRegisteredForm("Tkessansyo1", nullptr);
    driver.AnswerModal<Tkessansyo1>([&](Tkessansyo1& f) {
      f.PageControl1->SetActivePageIndex(1);
      driver.AnswerModal<TkessansyoPForm>([&](TkessansyoPForm& p) {
        // With the accounts of no amount printed too, and without.
        for (int zero = 0; zero < 2; ++zero)
          for (int font = 8; font <= 12; ++font) {
            p.RadioGroup1->SetItemIndex(zero);
            p.Edit2->SetText(std::to_string(font));
            for (int spacing = 4; spacing <= 9; ++spacing) {
              p.Edit1->SetText(std::to_string(spacing));
              for (auto [print, button] : {std::pair{"a", p.Button1}, std::pair{"b", p.Button2}}) {
                const std::string name = "income-statement-" + std::string(print) + "-zero" + std::to_string(zero) +
                                         "-font" + std::to_string(font) + "-spacing" + std::to_string(spacing);
                auto* const pressed = button;
                check(name, Capture(name, [&] { Click(pressed); }));
              }
            }
          }
        p.RadioGroup1->SetItemIndex(1);
        p.Edit2->SetText("9");
        p.Edit1->SetText("5");
        if (p.ModalResult() == ui::mrNone) Click(p.Button4);
      });
      Click(f.Button5);
      f.Close();
    });
    screen->ShowModal();
    screen->Release();
  }

  // The statements: each tab's prints A, B and C (the carried-forward print has A only).
  std::map<std::string, std::vector<TPreparedPage>> Statements(const std::string& Tag) {
    std::map<std::string, std::vector<TPreparedPage>> out;
    Aggregate(kikan);
    const char* const names[] = {"balance-sheet", "income-statement", "stock-statement", "carried-forward"};
    for (int tab = 0; tab < 4; ++tab) {
      ui::TForm* screen = CreateRegisteredForm("Tkessansyo1", nullptr);
      driver.AnswerModal<Tkessansyo1>([&](Tkessansyo1& f) {
        f.PageControl1->SetActivePageIndex(tab);
        driver.AnswerModal<TkessansyoPForm>([&](TkessansyoPForm& p) {
          const std::string name = std::string(names[tab]);
          out[name + "-a"] = Capture(name + "-a" + Tag, [&] { Click(p.Button1); });
          if (p.Button2->Visible()) out[name + "-b"] = Capture(name + "-b" + Tag, [&] { Click(p.Button2); });
          if (p.Button3->Visible()) out[name + "-c"] = Capture(name + "-c" + Tag, [&] { Click(p.Button3); });
          if (p.ModalResult() == ui::mrNone) Click(p.Button4);
        });
        Click(f.Button5);
        f.Close();
      });
      screen->ShowModal();
      screen->Release();
    }
    return out;
  }

  // The monthly table: both statements, each on the dialog's paper sizes.
  void Monthly(const std::string& Tag) {
    auto* kikanD = ui::TForm::Create<TkikanD>(nullptr);
    Aggregate(kikanD);
    kikanD->Release();
    const char* const names[] = {"monthly-balance-sheet", "monthly-income-statement"};
    for (int tab = 0; tab < 2; ++tab) {
      auto* screen = ui::TForm::Create<Ttukibetu>(nullptr);
      driver.AnswerModal<Ttukibetu>([&](Ttukibetu& s) {
        s.PageControl1->SetActivePageIndex(tab);
        driver.AnswerModal<TtukibetuPForm>([&](TtukibetuPForm& f) {
          Capture(names[tab] + Tag, [&] { Click(f.Button1); });
          if (tab == 1) {
            // On A4 landscape the year's rows and their three total rows: the totals never
            // stand alone on a page, and the year's salaries and head-temple dues are the
            // generator's 12 × 250,000 and 4 × 60,000.
            f.RadioGroup10->SetItemIndex(1);
            const auto pages = Capture("monthly-income-statement-landscape" + Tag, [&] { Click(f.Button1); });
            f.RadioGroup10->SetItemIndex(0);
            if (Tag.empty()) {
              const std::vector<double> salaries = FiguresOf(pages, "給料手当");
              EXPECT_TRUE(!salaries.empty() && salaries.back() == 3000000) << ::testing::PrintToString(salaries);
              const std::vector<double> dues = FiguresOf(pages, "本山納付金支出");
              EXPECT_TRUE(!dues.empty() && dues.back() == 240000) << ::testing::PrintToString(dues);
            }
          }
          Click(f.Button2);
        });
        Click(s.Button2);
        Click(s.BitBtn1);
      });
      screen->ShowModal();
      screen->Release();
    }
  }

  // The department breakdown of the summary department: the list and the cross-tab.
  // SampleFigures: the sample's own rows and figures are checked (a year changed from
  // the sample is held to the page checks alone).
  void Breakdown(bool SampleFigures = true) {
    auto* kikan3C = ui::TForm::Create<Tkikan3C>(nullptr);
    Aggregate(kikan3C);
    kikan3C->Release();
    auto* screen = ui::TForm::Create<Tbumonbetu>(nullptr);
    driver.AnswerModal<Tbumonbetu>([&](Tbumonbetu& f) {
      f.PageControl1->SetActivePageIndex(1);
      driver.AnswerModal<TBumonPForm>([&](TBumonPForm& p) {
        const auto list = Capture("department-breakdown", [&] { Click(p.Button1); });
        const auto cross = Capture("department-cross-tab", [&] { Click(p.Button2); });
        for (const auto& pages : SampleFigures ? std::vector<std::vector<TPreparedPage>>{list, cross}
                                               : std::vector<std::vector<TPreparedPage>>{}) {
          // A column for each department and the total.
          for (const char* column : {"本堂会計", "墓地会計", "合計"})
            EXPECT_EQ(pages.empty() ? 0 : TextCount({pages[0]}, column), 1) << column;
          // The heading 本山納付金支出 and the account of that name are two rows, each
          // with its own label, never one merged cell; the dues are the generator's
          // 4 × 60,000 for the year.
          EXPECT_EQ(TextCount(pages, "本山納付金支出"), 2);
          const std::vector<double> dues = FiguresOf(pages, "本山納付金支出");
          EXPECT_TRUE(!dues.empty() && dues.back() == 240000) << ::testing::PrintToString(dues);
        }
        // No row label of the cross-tab spans more than its own row.
        for (size_t i = 0; i < cross.size(); ++i) {
          double left = 1e9, row = 1e9;
          for (const TPreparedItem& it : cross[i].items)
            if (it.clipToRect && it.numeric) row = std::min(row, it.h);
          for (const TPreparedItem& it : cross[i].items)
            if (it.clipToRect) left = std::min(left, it.x);
          for (const TPreparedItem& it : cross[i].items)
            if (it.clipToRect && std::abs(it.x - left) < 1 && it.y > cross[i].contentTop && it.lines.size() == 1 &&
                !Trimmed(it.lines[0]).empty() && Trimmed(it.lines[0]) != "科目名") {
              EXPECT_LE(it.h, row + 1) << "the label " << it.lines[0] << " on page " << i + 1 << " merges rows";
            }
        }
        p.Close();
      });
      Click(f.Button2);
      Click(f.BitBtn1);
    });
    screen->ShowModal();
    screen->Release();
  }

  // The consumption tax by the general method: the result form's five tabs, each printed.
  void GeneralTax() {
    TaxMethod = 0;
    auto* dialog = ui::TForm::Create<Tsyohizei>(nullptr);
    driver.AnswerModal<Tsyohizei>([&](Tsyohizei& d) {
      driver.AnswerModal<Tsyohizei_fm>([&](Tsyohizei_fm& f) {
        const char* const names[] = {"tax-general-income", "tax-general-accounts", "tax-general-sheet",
                                     "tax-general-lines", "tax-general-details"};
        for (int tab = 0; tab < 5; ++tab) {
          for (int i = 0; i < 5 && f.PageControl1->ActivePageIndex() != tab; ++i)
            f.PageControl1->SelectNextPage(f.PageControl1->ActivePageIndex() < tab);
          Capture(names[tab], [&] { Click(f.Button2); });
        }
        if (f.ModalResult() == ui::mrNone) Click(f.BitBtn1);
      });
      Click(d.BitBtn1);
      if (d.ModalResult() == ui::mrNone) Click(d.BitBtn2);
    });
    dialog->ShowModal();
    dialog->Release();
  }

  // The simplified method: its summary and its list.
  void SimplifiedTax() {
    TaxMethod = 1;
    auto* dialog = ui::TForm::Create<Tsyohizei2>(nullptr);
    driver.AnswerModal<Tsyohizei2>([&](Tsyohizei2& f) {
      f.RadioGroup3->SetItemIndex(0);
      Capture("tax-simplified-summary", [&] { Click(f.BitBtn1); });
      f.RadioGroup3->SetItemIndex(1);
      Capture("tax-simplified-list", [&] { Click(f.BitBtn1); });
      if (f.ModalResult() == ui::mrNone) Click(f.BitBtn2);
    });
    dialog->ShowModal();
    dialog->Release();
    TaxMethod = 0;
  }

  // A voucher of one line of the input department, as an import gives it.
  static TImportVoucher Voucher(rtl::TDateTime Date, const char* Debit, const char* Credit, int64_t Yen,
                                const std::string& Text, const std::string& Text2 = {},
                                std::optional<int> TaxClass = std::nullopt) {
    TImportVoucher v;
    v.Bumon = 1;
    TJournalRow r;
    r.Sub_No = 1;
    r.hizuke = Date;
    r.Lcode = Debit;
    r.Rcode = Credit;
    r.Lkingaku = r.Rkingaku = rtl::Currency{Yen * rtl::Currency::Scale};
    r.tekiyou1 = Text;
    r.tekiyou2 = Text2;
    r.FlgT = 1;
    if (std::string(Debit) != "11100") r.LflgS = TaxClass;
    if (std::string(Credit) != "11100") r.RflgS = TaxClass;
    v.Rows.push_back(r);
    return v;
  }

  // From the trial balance's 収支計算書 tab on the account Code: the prints of its
  // sub-account totals and of its description totals, with the journal lines of the
  // description the list opens on.
  void AccountTotalsPrints(const std::string& Code) {
    Aggregate(kikan1B);
    ui::TForm* screen = CreateRegisteredForm("Tshisanhyou1", nullptr);
    driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
      f.PageControl1->SetActivePageIndex(1);
      ASSERT_TRUE(f.Query2->Locate("code", db::Variant(Code), {}));
      driver.AnswerModal<Tshisanhyou2>([&](Tshisanhyou2& s) {
        Capture("sub-account-totals-" + Code, [&] { Click(s.Button2); });
        s.Close();
      });
      Click(f.Button4);
      driver.AnswerModal<Tshisanhyou3>([&](Tshisanhyou3& s) {
        Capture("description-totals-" + Code, [&] { Click(s.Button2); });
        Capture("description-lines-" + Code, [&] { Click(s.Button1); });
        s.Close();
      });
      Click(f.Button5);
      Click(f.Button2);
    });
    screen->ShowModal();
    screen->Release();
  }

  // The budget of this year and of the next (kept by the input department), and the
  // property list of the whole temple.
  void BudgetAndPropertyPrints(const std::string& Tag) {
    Select(1);
    {
      ui::TForm* form = CreateRegisteredForm("Tyosan", nullptr);
      driver.AnswerModal<Tyosan>([&](Tyosan& f) {
        for (int tab = 0; tab < 2; ++tab) {
          f.PageControl1->SetActivePageIndex(tab);
          driver.AnswerModal<TyosanPForm>([&](TyosanPForm& d) {
            Capture((tab == 0 ? "budget" : "budget-next-year") + Tag, [&] { Click(d.Button1); });
            d.Close();
          });
          Click(f.Button1);
        }
        f.Close();
      });
      form->ShowModal();
      form->Release();
    }
    Select(0);
    Aggregate(kikan);
    ui::TForm* form = CreateRegisteredForm("Tzaisan", nullptr);
    driver.AnswerModal<Tzaisan>([&](Tzaisan& f) {
      Capture("property-list" + Tag, [&] { Click(f.Button2); });
      if (f.ModalResult() == ui::mrNone) Click(f.Button1);
    });
    form->ShowModal();
    form->Release();
  }

  // Change departments added through 部門登録 as a user adds them (negative: the last
  // ones deleted), and every department of the year marked for the whole temple.
  void RegisterDepartments(int Change) {
    RegisterCoreForms();
    ui::TForm* form = CreateRegisteredForm("TBumonM", nullptr);
    driver.AnswerModal<TBumonM>([&](TBumonM& m) {
      for (int i = 0; i < Change; ++i) {
        Click(m.Button7);
        m.BumonTB->FieldByName("Bumonmei")->SetAsString("Dept" + std::to_string(i + 3));
        m.BumonTB->FieldByName("F4")->SetAsInteger(1);
        m.BumonTB->FieldByName("F1")->SetAsInteger(1);
        m.BumonTB->Post();
      }
      for (int i = 0; i > Change; --i) {
        m.BumonTB->Last();
        driver.AnswerBox(ui::mrYes);
        Click(m.Button5);
      }
      m.SetModalResult(ui::mrCancel);
    });
    form->ShowModal();
    form->Release();
    std::vector<int> members;
    for (const Row& r : QueryRows("AAA", "SELECT code FROM BUMON")) members.push_back(std::stoi(r.at("code")));
    MarkMembers(members);
  }

  Tkikan* kikan = nullptr;
  Tkikan1B* kikan1B = nullptr;
  // The air a figure keeps before the rule on its right; the vouchers keep the
  // statements' margin (about a millimetre).
  double figureAirMm = 0.5;
  // The pictures (MORVIX_PRINTS_DIR) show the sample year alone.
  bool pictures = true;
  // The chart's account and sub-account names (ReadNames), each held to its cell.
  std::vector<std::string> names;
  // Every print of the run by its name, as Capture kept it.
  std::map<std::string, std::vector<TPreparedPage>> printed;
};

TEST_F(SamplePrintsTest, EveryPrintOfTheSampleYearIsSoundAndEveryStatementAddsUp) {
  const struct {
    int code;
    const char* tag;
  } departments[] = {{1, "-1"}, {2, "-2"}, {0, ""}};
  for (const auto& d : departments) {
    SCOPED_TRACE("department " + std::to_string(d.code));
    Select(d.code);
    TrialBalance(d.tag);
    Monthly(d.tag);
    if (d.code == 0) {
      Breakdown();
      // The books took every voucher without a word (the breakdown once refused the
      // salary vouchers as bad ones).
      for (const auto& box : driver.Boxes()) ADD_FAILURE() << "a message: " << box.Text;
      GeneralTax();
      SimplifiedTax();
    }
    const auto statements = Statements(d.tag);
    // Assets = liabilities + net assets, in each column of each balance-sheet print.
    for (const char* print : {"balance-sheet-a", "balance-sheet-b"}) {
      ASSERT_TRUE(statements.count(print)) << print;
      std::vector<double> assets, total;
      for (const TPreparedPage& p : statements.at(print)) {
        if (assets.empty()) assets = RowFigures(p, "資産合計");
        if (total.empty()) total = RowFigures(p, "負債及び正味財産合計");
      }
      EXPECT_FALSE(assets.empty()) << print;
      EXPECT_EQ(assets, total) << print;
    }
    // One 次期繰越収支差額 on each statement that shows it, the closing figure of the
    // carried-forward print on each; for the whole temple 26,027,200 (worked out in
    // SampleYear_test: the funds less the withheld tax owed).
    for (const char* print : {"income-statement-a", "income-statement-b", "carried-forward-a"}) {
      ASSERT_TRUE(statements.count(print)) << print;
      EXPECT_EQ(TextCount(statements.at(print), "次期繰越収支差額"), 1) << print;
    }
    const std::vector<double> carried = FiguresOf(statements.at("carried-forward-a"), "次期繰越収支差額");
    ASSERT_FALSE(carried.empty());
    if (d.code == 0) {
      EXPECT_EQ(carried.back(), 26027200);
    }
    for (const char* print : {"income-statement-a", "income-statement-b"}) {
      const std::vector<double> f = FiguresOf(statements.at(print), "次期繰越収支差額");
      EXPECT_NE(std::find(f.begin(), f.end(), carried.back()), f.end()) << print;
    }
  }
}

// The journal's prints of the sample year: every voucher layout over June, the journal
// book of the year with a page for each day and running on, and the cash book of the
// year.
TEST_F(SamplePrintsTest, EveryJournalPrintOfTheSampleYearIsSound) {
  RegisterJournalForms();
  // As the program starts: the whole temple's journal is gathered by the aggregation,
  // which asks for the consolidation first.
  RegisterAggregateForms();
  Select(1);
  DM->WkamokuCopy();
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(FiscalStart, year, month, day);
  figureAirMm = 0.9;
  for (int layout = 0; layout <= 9; ++layout) {
    SCOPED_TRACE("voucher layout " + std::to_string(layout));
    auto* form = ui::TForm::Create<TInput3Pform>(nullptr);
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
      f.RadioGroup1->SetItemIndex(layout);
      f.RadioGroup1->OnClick(f.RadioGroup1);
      f.RadioGroup2->SetItemIndex(0);
      f.RadioGroup2->OnClick(f.RadioGroup2);
      f.Edit1->SetText(std::to_string(year));
      f.Edit2->SetText("6");
      f.Edit3->SetText("1");
      f.Edit4->SetText(std::to_string(year));
      f.Edit5->SetText("6");
      f.Edit6->SetText("30");
      const auto pages = Capture("voucher-layout" + std::to_string(layout), [&] { Click(f.Button1); });
      // June's long descriptions print whole with the line under them (the layouts that
      // print descriptions: the kinds' layout 6 has none).
      // The ruled layouts never split a voucher over two pages: each page closes every
      // voucher it opens (two 合計 cells to a voucher).
      if (layout == 0 || layout == 1 || layout == 7) {
        for (size_t i = 0; i < pages.size(); ++i) {
          int titles = 0;
          for (const char* title : {"振替伝票", "入金伝票", "出金伝票", "仕 訳 伝 票"}) titles += TextCount({pages[i]}, title);
          EXPECT_EQ(2 * titles, TextCount({pages[i]}, "合　　　計")) << "page " << i + 1 << " splits a voucher";
        }
      }
      if (layout != 6) {
        for (const char* text : {kLongRepair, kLongCharms, kLongCharms2}) {
          EXPECT_TRUE(PrintsWhole(pages, text)) << text;
        }
      }
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
  }
  figureAirMm = 0.5;
  // The journal book of the input department with each page-break choice, and of the
  // whole temple (each department's share of a line on a line of its own) from a day in
  // the middle of the year.
  const struct {
    const char* name;
    int department;  // list item: 1 the whole temple, 2 and on the input departments
    int pageBreak;
    int fromMonth, fromDay;
  } books[] = {{"journal-book-daily", 2, 0, month, day},
               {"journal-book", 2, 1, month, day},
               {"journal-book-whole", 1, 1, month + 1 > 12 ? 1 : month + 1, 15}};
  for (const auto& book : books) {
    SCOPED_TRACE(book.name);
    auto* form = ui::TForm::Create<TInput3Pform2>(nullptr);
    driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
      if (book.department == 1) driver.AnswerModal<Theigou>([](Theigou& h) { Click(h.Button2); });
      f.ComboBox1->SetItemIndex(book.department);
      f.ComboBox1->OnChange(f.ComboBox1);
      f.RadioGroup1->SetItemIndex(book.pageBreak);
      f.RadioGroup7->SetItemIndex(0);
      f.SpinEdit1->SetValue(book.fromMonth < month ? year + 1 : year);
      f.SpinEdit2->SetValue(book.fromMonth);
      f.SpinEdit3->SetValue(book.fromDay);
      const auto pages = Capture(book.name, [&] { Click(f.Button1); });
      // Where each row's date prints: the left edge of the data.
      auto isDate = [](const TPreparedItem& It) {
        const std::string text = It.lines.size() == 1 ? Trimmed(It.lines[0]) : "";
        return text.size() == 10 && text[4] == '-' && text[7] == '-';
      };
      double dateX = 1e9;
      for (const TPreparedPage& p : pages)
        for (const TPreparedItem& it : p.items)
          if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && isDate(it))
            dateX = std::min(dateX, it.x);
      ASSERT_LT(dateX, 1e9) << "no dates printed";
      for (size_t i = 1; i < pages.size(); ++i) {
        // The page's first row: the topmost printed text of the data.
        double top = 1e9;
        for (const TPreparedItem& it : pages[i].items)
          if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && !it.lines.empty() &&
              !Trimmed(it.lines[0]).empty())
            top = std::min(top, it.y);
        if (top == 1e9) continue;
        // A voucher's lines stay on one page: the first row is a voucher's first line
        // (its line number prints 12 mm right of the date).
        const TPreparedItem* number = nullptr;
        const TPreparedItem* date = nullptr;
        for (const TPreparedItem& it : pages[i].items) {
          if (it.band != report::TBandType::MasterData || it.kind != TPreparedItem::Text || it.lines.size() != 1 ||
              it.y - top > report::MmToUnits(10) + 1)
            continue;
          if (std::abs(it.x - dateX - report::MmToUnits(12)) < 1 && !Trimmed(it.lines[0]).empty() &&
              (number == nullptr || it.y < number->y))
            number = &it;
          if (std::abs(it.x - dateX) < 1 && std::abs(it.y - top) < 1) date = &it;
        }
        if (number != nullptr) {
          std::string line = number->lines[0];  // "-   2"
          line.erase(0, line.find_last_of(" -") + 1);
          EXPECT_EQ(line, "1") << "page " << i + 1 << " goes on with a voucher";
        }
        // Its first row shows the day's date, also when the day began on the page before.
        EXPECT_TRUE(date != nullptr && isDate(*date))
            << "page " << i + 1 << " opens without its date: "
            << (date == nullptr ? std::string("nothing") : "「" + date->lines[0] + "」") << " at the date's place";
      }
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
  }
  // The cash book is kept by the temple's own department (the whole temple's journal
  // book above left the summary current, whose cash book is empty).
  Select(1);
  DM->WkamokuCopy();
  {
    auto* form = ui::TForm::Create<Tinput4>(nullptr);
    driver.AnswerModal<Tinput4>([&](Tinput4& f) {
      for (auto [box, date] : {std::pair{f.DateEdit1, FiscalStart}, std::pair{f.DateEdit2, FiscalStart + 364}}) {
        box->SetFocus();
        box->SelectAll();
        Type(QString::fromStdString(rtl::FormatDateTime("yyyy/mm/dd", date)));
        Key(Qt::Key_Tab);
      }
      const auto pages = Capture("cash-book", [&] { Click(f.Button8); });
      EXPECT_TRUE(PrintsWhole(pages, kLongCharms)) << "the cash book lacks the charms line of 20 characters";
      Click(f.Button6);
    });
    form->ShowModal();
    form->Release();
  }
}

// The books of the whole temple beside the statements: the ledger of the bank account
// and the bulk ledger of every account (and the cemetery's), the budget of this year and
// of the next, and the property list.
TEST_F(SamplePrintsTest, TheLedgerTheBudgetAndThePropertyListOfTheSampleYearAreSound) {
  Select(0);
  Aggregate(kikan1B);
  {
    std::vector<std::string> bulkTexts;
    Ledger([&](Tmotocyou& f) {
      // The bulk ledger twice in one run, as a user prints it again: each print is sound
      // and carries the year's salaries, the generator's 12 × 250,000.
      for (const auto& [name, button] : {std::pair{"ledger", f.Button7}, std::pair{"bulk-ledger", f.Button11},
                                         std::pair{"bulk-ledger-again", f.Button11}}) {
        driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { ClickControl(p.BitBtn1); });
        // A named copy: clang 14 cannot capture a structured binding in a lambda.
        auto* const pressed = button;
        const auto pages = Capture(name, [&] { Click(pressed); });
        // The bank's long description prints whole on both ledgers, the cash's on the bulk
        // one, each with its second line.
        for (const char* text : {kLongRepair, "工務店への前払金を含む"}) {
          EXPECT_TRUE(PrintsWhole(pages, text)) << name << ": " << text;
        }
        if (pressed == f.Button11) {
          for (const char* text : {kLongCharms, kLongCharms2}) {
            EXPECT_TRUE(PrintsWhole(pages, text)) << name << ": " << text;
          }
          // Printed again in the same run, the bulk ledger is the same book: each account's
          // lines in order under its own title (a refilled work table once read backwards).
          std::vector<std::string> texts;
          for (const TPreparedPage& p : pages)
            for (const TPreparedItem& it : p.items)
              if (it.kind == TPreparedItem::Text)
                for (const std::string& l : it.lines) texts.push_back(l);
          EXPECT_GE(std::count_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.rfind("科目コード (", 0) == 0; }),
                    2)
              << name << " has no titled ledgers";
          if (bulkTexts.empty()) bulkTexts = texts;
          else EXPECT_TRUE(texts == bulkTexts) << name << " differs from the first bulk print";
          bool salaries = false;
          for (const TPreparedPage& p : pages)
            for (const TPreparedItem& it : p.items) salaries = salaries || (it.numeric && it.number == 3000000);
          EXPECT_TRUE(salaries) << name << " lacks the year's salaries of 3,000,000";
        }
      }
    });
  }
  // The cemetery's bulk ledger: its bank account's months end on a page's last lines, and
  // their totals go over with them.
  Select(2);
  Aggregate(kikan1B);
  Ledger([&](Tmotocyou& f) {
    driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { ClickControl(p.BitBtn1); });
    const auto pages = Capture("bulk-ledger-2", [&] { Click(f.Button11); });
    EXPECT_TRUE(PrintsWhole(pages, "墓地管理料")) << "the cemetery's bulk ledger lacks its fees";
  });
  BudgetAndPropertyPrints("");
}

// A year at the edges of what the program takes, made on the sample year through the
// program's own voucher writer and checks: in June a receipt of the largest amount a line
// takes (999,999,999,999 yen) into the cash under a description of 40 half-width
// characters and a second of 20 full-width ones, paid out again in July; eight income and
// expense accounts the sample leaves unused put in use (the statements grow by as many
// rows, and 収支計算書 print B ends with its closing total at a page's foot); and 27
// lines of 会議費 in August, a month whose total ends its ledger at the first page's foot;
// 41220, the account of 460 receipts of the largest amount, kept by four districts (its
// sub-accounts); in September the largest amount of postage taken back (a negative line).
// Two accounts carry names as long as the account master takes, and the 460 receipts are
// taxed sales. Every book printed from it is sound by the page checker (every figure at 5
// points or more, every name inside its cell), and the largest amount prints whole (one
// line, all its digits).
const char* const kEdgeHalfWidth = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40
const char* const kEdgeFullWidth = "本堂再建基金の特別寄付（檀家総代会決定）";  // 20
const char* const kEdgeAmount = "999,999,999,999";
constexpr int kEdgeLargestLines = 460;
constexpr int64_t kEdgeLargest = 999'999'999'999;
constexpr int64_t kEdgeEveryAccount = 1'000;
const char* const kEdgeSubAccount = "あおば銀行駅前出張所";  // 10
// Accounts named as long as the account master takes a name (its 40 columns, 20
// full-width characters; a half-width character prints half as wide), of the balance
// sheet (the bank with its sub-accounts among them) and of the income statement (taxed).
const struct {
  const char *code, *name;
} kEdgeLongNames[] = {{"11200", "あおば銀行本店営業部普通預金（法人口座）"},
                      {"11300", "あおば銀行駅前出張所当座預金（法人口座）"},
                      {"42300", "境内地及び駐車場等の賃貸料収入（本堂分）"}};

// True for an account of the chart (a row of kamoku with FlgA 0) that a voucher line may
// name: no fund-statement row kept by its balance-sheet account (FlgH 21-79), no row
// FlgG 31 marks.
bool Postable(const Row& Account) {
  auto flag = [&](const char* Name) { return Account.at(Name).empty() ? 0 : std::stoi(Account.at(Name)); };
  return !(flag("FlgB") == 2 && 20 < flag("FlgH") && flag("FlgH") < 80) && flag("FlgG") != 31;
}

class EdgeYearPrintsTest : public SamplePrintsTest {
 protected:
  void SetUp() override {
    SamplePrintsTest::SetUp();
    pictures = false;
    if (HasFatalFailure()) return;
    WriteEdgeVouchers();
  }

  // What the round of every account put in and took out of the year's funds, and into
  // 41220.
  int64_t everyIncome = 0, everyExpense = 0, everyOn41220 = 0;

  void WriteEdgeVouchers() {
    ASSERT_EQ(std::string(kEdgeHalfWidth).size(), 40u);
    ASSERT_EQ(std::string(kEdgeFullWidth).size(), 60u);
    ASSERT_EQ(static_cast<int64_t>(MaxAmount), 999'999'999'999);
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(FiscalStart, year, month, day);
    auto date = [&](int Month, int Day) { return rtl::EncodeDate(Month < month ? year + 1 : year, Month, Day); };
    std::vector<TImportVoucher> vouchers;
    vouchers.push_back(Voucher(date(6, 10), "11100", "41210", 999'999'999'999, kEdgeHalfWidth, kEdgeFullWidth));
    vouchers.push_back(Voucher(date(7, 10), "51380", "11100", 999'999'999'999, kEdgeFullWidth, kEdgeHalfWidth));
    // The accounts the sample leaves unused, with the tax class their chart gives.
    const struct {
      const char *debit, *credit;
      std::optional<int> taxClass;
    } unused[] = {{"11100", "41120", std::nullopt}, {"11100", "41220", std::nullopt}, {"11100", "42100", 0},
                  {"11100", "43100", std::nullopt}, {"51370", "11100", 0},            {"51380", "11100", std::nullopt},
                  {"51390", "11100", std::nullopt}, {"51530", "11100", 1}};
    for (const auto& u : unused) vouchers.push_back(Voucher(date(9, 15), u.debit, u.credit, 12'000, "科目の使い始め", {}, u.taxClass));
    for (int i = 1; i <= 27; ++i)
      vouchers.push_back(Voucher(date(8, 1 + i % 28), "51310", "11100", 1'000 * i, "会議の茶菓代", {}, 1));
    // Every account a user posts to in use, the chart's longest names with them: each
    // income account takes kEdgeEveryAccount in cash and each expense account pays it out;
    // a balance-sheet account takes it from the cash and gives it back the same day.
    // A sub-account of the bank whose name takes ten full-width characters (in Shift_JIS
    // the 20 bytes of the field), kept by the input department; an account with
    // sub-accounts is posted on its last, the bank on this one.
    Exec("AAA", std::string("Insert Into hojokamoku (kamoku_CD, hojo_CD, \"補助科目名\") Values ('11200', '003', '") +
                         kEdgeSubAccount + "')");
    Exec("AAA", std::string("Insert Into Mhojokamoku (B_ID, kamoku_CD, hojo_CD, \"補助科目名\") Values (1, '11200', '003', '") +
                         kEdgeSubAccount + "')");
    // The account master's name box takes a third of the field's bytes in columns.
    const int longest = TableFieldSize("AAA", "kamoku", "科目名") / 3;
    for (const auto& a : kEdgeLongNames) {
      ASSERT_EQ(rtl::DisplayWidth(a.name), longest) << a.name;
      for (const char* table : {"kamoku", "Mkamoku"})
        Exec("AAA", std::string("Update ") + table + " Set \"科目名\"='" + a.name + "' Where code='" + a.code + "'");
    }
    ReadNames();
    ASSERT_NE(std::find(names.begin(), names.end(), kEdgeSubAccount), names.end()) << "the sub-account's name is cut";
    for (const auto& a : kEdgeLongNames) {
      ASSERT_NE(std::find(names.begin(), names.end(), a.name), names.end()) << "the name is cut: " << a.name;
    }
    std::map<std::string, std::string> firstSub;
    for (const Row& r : QueryRows("AAA", "SELECT kamoku_CD, hojo_CD FROM hojokamoku ORDER BY kamoku_CD, hojo_CD"))
      firstSub[r.at("kamoku_CD")] = r.at("hojo_CD");
    for (const Row& r : QueryRows("AAA", "SELECT code, FlgB, FlgC, FlgF, FlgG, FlgH FROM kamoku WHERE FlgA=0 ORDER BY code")) {
      const std::string& code = r.at("code");
      // 会議費 keeps its August alone (its ledger's one page is tested below).
      if (code == "11100" || code == "51310" || !Postable(r)) continue;
      std::optional<int> taxClass;
      if (!r.at("FlgF").empty()) taxClass = std::stoi(r.at("FlgF"));
      auto post = [&](int Day, bool Debit) {
        TImportVoucher v = Debit ? Voucher(date(7, Day), code.c_str(), "11100", kEdgeEveryAccount, "科目の一巡", {}, taxClass)
                                 : Voucher(date(7, Day), "11100", code.c_str(), kEdgeEveryAccount, "科目の一巡", {}, taxClass);
        if (firstSub.count(code)) (Debit ? v.Rows[0].LHcode : v.Rows[0].RHcode) = firstSub.at(code);
        vouchers.push_back(v);
      };
      const bool income = r.at("FlgC") == "1";
      if (r.at("FlgB") == "2") {
        post(20, !income);
        (income ? everyIncome : everyExpense) += kEdgeEveryAccount;
        if (code == "41220") everyOn41220 += kEdgeEveryAccount;
      } else {
        post(21, true);
        post(22, false);
      }
    }
    // 460 receipts of the largest amount on one account: its total and the balance
    // sheet's twice that lie just inside what the books hold. They are taxed sales of
    // class 1 (the account taxed from here on), so that the tax prints carry totals of 15
    // digits too.
    for (int i = 0; i < kEdgeLargestLines; ++i)
      vouchers.push_back(Voucher(date(10, 1 + i % 28), "11100", "41220", 999'999'999'999, "基金受入", {}, 1));
    Exec("AAA", "Update kamoku Set FlgF=1 Where code='41220'");
    Exec("AAA", "Update Mkamoku Set FlgF=1 Where code='41220'");
    // 41220 is kept by district: four sub-accounts, the receipts spread over them, so
    // that 収支計算書 print B shows four sub-account rows under it.
    constexpr int kDistricts = 4;
    Exec("AAA", "Update kamoku Set FlgD=1 Where code='41220'");
    Exec("AAA", "Update Mkamoku Set FlgD=1 Where code='41220'");
    for (int k = 1; k <= kDistricts; ++k) {
      const std::string values = "'41220', '00" + std::to_string(k) + "', '第" + std::to_string(k) + "地区')";
      Exec("AAA", "Insert Into hojokamoku (kamoku_CD, hojo_CD, \"補助科目名\") Values (" + values);
      for (const TSampleDepartment& d : kSampleDepartments)
        Exec("AAA", "Insert Into Mhojokamoku (B_ID, kamoku_CD, hojo_CD, \"補助科目名\") Values (" +
                        std::to_string(d.Code) + ", " + values);
    }
    int district = 0;
    for (TImportVoucher& v : vouchers)
      if (v.Rows[0].Rcode == "41220") v.Rows[0].RHcode = "00" + std::to_string(1 + district++ % kDistricts);
    // A payment of the largest amount taken back (a negative line) on postage, whose
    // budget is small: its ratio to the budget runs to ten digits and a sign.
    vouchers.push_back(Voucher(date(9, 20), "51340", "11100", -kEdgeLargest, "郵送料の戻し", {}, 1));
    const TVoucherFacts facts("AAA");
    for (TImportVoucher& v : vouchers) ASSERT_EQ(CheckImportRows(v.Rows, v.FirstLine, facts, FiscalStart), "");
    // A line past the largest amount is refused by the same checks.
    TImportVoucher past = Voucher(date(6, 11), "11100", "41210", 1'000'000'000'000, "一兆円");
    EXPECT_NE(CheckImportRows(past.Rows, past.FirstLine, facts, FiscalStart), "");
    TKOLVEXTable journal;
    journal.SetSessionName("BBB");
    journal.SetDatabaseName("AAA");
    journal.SetTableName("denpyou1");
    ASSERT_EQ(WriteImportVouchers(journal, vouchers, SNoPerBumon, "").Refusal, "");
  }

  // The voucher layouts over June and July, the journal book from June, and the cash
  // book of the year, all of the input department.
  void JournalPrints() {
    RegisterJournalForms();
    Select(1);
    DM->WkamokuCopy();
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(FiscalStart, year, month, day);
    figureAirMm = 0.9;
    for (int layout = 0; layout <= 9; ++layout) {
      SCOPED_TRACE("voucher layout " + std::to_string(layout));
      auto* form = ui::TForm::Create<TInput3Pform>(nullptr);
      driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
        f.RadioGroup1->SetItemIndex(layout);
        f.RadioGroup1->OnClick(f.RadioGroup1);
        f.RadioGroup2->SetItemIndex(0);
        f.RadioGroup2->OnClick(f.RadioGroup2);
        for (auto [box, text] : {std::pair{f.Edit1, std::to_string(year)}, std::pair{f.Edit2, std::string("6")},
                                 std::pair{f.Edit3, std::string("1")}, std::pair{f.Edit4, std::to_string(year)},
                                 std::pair{f.Edit5, std::string("7")}, std::pair{f.Edit6, std::string("31")}})
          box->SetText(text);
        const auto pages = Capture("edge-voucher-layout" + std::to_string(layout), [&] { Click(f.Button1); });
        if (layout != 6 && layout != 8 && layout != 9) {
          EXPECT_TRUE(PrintsWhole(pages, kEdgeHalfWidth)) << "the description of 40 half-width characters";
          EXPECT_TRUE(PrintsWhole(pages, kEdgeFullWidth)) << "the description of 20 full-width characters";
          EXPECT_GT(TextCount(pages, kEdgeAmount), 0) << "the largest amount in one piece";
        }
        f.SetModalResult(ui::mrOk);
      });
      form->ShowModal();
      form->Release();
    }
    figureAirMm = 0.5;
    {
      auto* form = ui::TForm::Create<TInput3Pform2>(nullptr);
      driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
        f.ComboBox1->SetItemIndex(2);
        f.ComboBox1->OnChange(f.ComboBox1);
        f.RadioGroup1->SetItemIndex(1);
        f.RadioGroup7->SetItemIndex(0);
        f.SpinEdit1->SetValue(6 < month ? year + 1 : year);
        f.SpinEdit2->SetValue(6);
        f.SpinEdit3->SetValue(1);
        const auto pages = Capture("edge-journal-book", [&] { Click(f.Button1); });
        EXPECT_GT(TextCount(pages, kEdgeAmount), 0) << "the journal book splits the largest amount";
        EXPECT_TRUE(PrintsWhole(pages, kEdgeHalfWidth));
        f.SetModalResult(ui::mrOk);
      });
      form->ShowModal();
      form->Release();
    }
    auto* form = ui::TForm::Create<Tinput4>(nullptr);
    driver.AnswerModal<Tinput4>([&](Tinput4& f) {
      for (auto [box, date] : {std::pair{f.DateEdit1, FiscalStart}, std::pair{f.DateEdit2, FiscalStart + 364}}) {
        box->SetFocus();
        box->SelectAll();
        Type(QString::fromStdString(rtl::FormatDateTime("yyyy/mm/dd", date)));
        Key(Qt::Key_Tab);
      }
      const auto pages = Capture("edge-cash-book", [&] { Click(f.Button8); });
      EXPECT_GT(TextCount(pages, kEdgeAmount), 0) << "the cash book splits the largest amount";
      Click(f.Button6);
    });
    form->ShowModal();
    form->Release();
  }
};

TEST_F(EdgeYearPrintsTest, EveryBookOfAYearAtTheEdgesIsSound) {
  // The books of the whole temple over the year.
  Select(0);
  Aggregate(kikan1B);
  Ledger([&](Tmotocyou& f) {
    driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { ClickControl(p.BitBtn1); });
    const auto pages = Capture("edge-bulk-ledger", [&] { Click(f.Button11); });
    EXPECT_GT(TextCount(pages, kEdgeAmount), 0) << "the ledgers split the largest amount";
    // The bank as a counterpart: its name, as long as the master takes, shares its cell
    // with the sub-account under it (each whole, the page checker holding both to the cell).
    bool shared = false;
    for (const Row& r : QueryRows("AAA", "SELECT \"補助科目名\" AS name FROM hojokamoku WHERE kamoku_CD='11200'"))
      shared = shared || PrintsWhole(pages, std::string(kEdgeLongNames[0].name) + Trimmed(r.at("name")));
    EXPECT_TRUE(shared) << "no counterpart line of the bank with its sub-account";
    // 会議費's ledger ends at its first page's foot: no room for another row under its
    // total, and the next ledger opens the next page.
    bool found = false;
    for (size_t i = 0; i < pages.size() && !found; ++i) {
      if (!PrintsWhole({pages[i]}, "科目コード (51310)")) continue;
      found = true;
      // The last row's top: the foot lies less than two rows (8 mm each) below it.
      double foot = pages[i].height, last = 0;
      for (const TPreparedItem& it : pages[i].items) {
        if (it.band == report::TBandType::PageFooter) foot = std::min(foot, it.y);
        if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && !it.lines.empty() &&
            !Trimmed(it.lines[0]).empty())
          last = std::max(last, it.y);
      }
      EXPECT_LT(foot - last, 2 * report::MmToUnits(8)) << "会議費's ledger ends " << foot - last << " above the foot";
      ASSERT_LT(i + 1, pages.size());
      EXPECT_FALSE(PrintsWhole({pages[i + 1]}, "科目コード (51310)")) << "会議費 goes on to a second page";
    }
    EXPECT_TRUE(found) << "no ledger of 会議費";
  });
  TrialBalance("-edge");
  Monthly("-edge");
  Breakdown(false);
  GeneralTax();
  SimplifiedTax();
  const auto statements = Statements("-edge");
  // The year's income less its spending leaves the sample's carried-forward figure
  // (26,027,200) and the eight new rows: 4 × 12,000 in, 4 × 12,000 out, and 会議費's
  // 1,000 × (1 + … + 27) = 378,000 out; the largest amount in and out again.
  // With them the 460 receipts of the largest amount into 41220 (one of the eight), and
  // the round of every account: 1,000 in on each income account, out on each expense; and
  // the largest amount of postage taken back.
  const int64_t received = kEdgeLargestLines * kEdgeLargest;
  const std::vector<double> carried = FiguresOf(statements.at("carried-forward-a"), "次期繰越収支差額");
  ASSERT_FALSE(carried.empty());
  EXPECT_EQ(static_cast<int64_t>(carried.back()),
            26027200 - 378000 + received + everyIncome - everyExpense + kEdgeLargest);
  // 収支計算書's closing differences never open a page alone: an account row goes on with
  // them (print B groups its rows by side, and the three differences each open a group).
  const std::set<std::string> differences = {"当期収支差額", "前期繰越収支差額", "次期繰越収支差額"};
  for (const char* print : {"income-statement-a", "income-statement-b"}) {
    const std::vector<TPreparedPage>& pages = statements.at(print);
    for (size_t i = 1; i < pages.size(); ++i) {
      const TPreparedItem* first = nullptr;
      for (const TPreparedItem& it : pages[i].items)
        if (it.band == report::TBandType::MasterData && it.kind == TPreparedItem::Text && it.lines.size() == 1 &&
            !Trimmed(it.lines[0]).empty() && !it.numeric && (first == nullptr || it.y < first->y))
          first = &it;
      if (first != nullptr) {
        EXPECT_FALSE(differences.count(Trimmed(first->lines[0])))
            << print << ": page " << i + 1 << " opens with " << first->lines[0] << " alone";
      }
    }
  }
  // 41220's year in every book that adds it up (its 12,000 and the 460 receipts), and
  // the year's funds (the carried-forward figure above) on the trial balance's funds
  // rows, each to the yen (a double holds these 15 digits exactly).
  const std::vector<Row> names = QueryRows("AAA", "SELECT \"科目名\" FROM kamoku WHERE code='41220'");
  ASSERT_FALSE(names.empty());
  const std::string name = Trimmed(names[0].at("科目名"));
  const int64_t account = received + 12'000 + everyOn41220,
                funds = 26027200 - 378000 + received + everyIncome - everyExpense + kEdgeLargest;
  const struct {
    const char* book;
    std::string label;  // empty: any figure of the print
    int64_t yen;
  } totals[] = {{"trial-balance-a-edge", "", funds},
                {"trial-balance-b-edge", "", funds},
                {"income-statement-a-edge", name, account},
                {"income-statement-b-edge", name, account},
                {"monthly-income-statement-edge", name, account},
                {"monthly-income-statement-landscape-edge", name, account},
                {"department-breakdown", name, account},
                {"department-cross-tab", name, account}};
  for (const auto& t : totals) {
    SCOPED_TRACE(t.book);
    ASSERT_TRUE(printed.count(t.book)) << "not printed";
    std::vector<double> figures;
    if (t.label.empty()) {
      for (const TPreparedPage& p : printed.at(t.book))
        for (const TPreparedItem& it : p.items)
          if (it.numeric) figures.push_back(it.number);
    } else {
      // Every page's: a table in parts prints the year's total on the pages of its last.
      for (const TPreparedPage& p : printed.at(t.book))
        for (double f : RowFigures(p, t.label)) figures.push_back(f);
    }
    EXPECT_NE(std::find(figures.begin(), figures.end(), static_cast<double>(t.yen)), figures.end())
        << t.label << " " << t.yen << ": " << ::testing::PrintToString(figures);
  }
  // The tax prints of 41220's 460 taxed receipts, worked with integers: in the general
  // method's accounts (the classed sides alone) their sum; in the simplified summary, at 8 %
  // and a deemed purchase rate of 90 % (a tenth of the tax payable), each receipt's net
  // base R(999,999,999,999 / 1.08) = 925,925,925,925 and its tax R(925,925,925,925 × 0.1 ×
  // 0.08) = 7,407,407,407 (R to the nearest yen), its amount, base and tax one above the
  // other in 41220's row.
  ASSERT_EQ(925'925'925'925 * 108, kEdgeLargest * 100);
  ASSERT_EQ((925'925'925'925 * 8 + 500) / 1000, 7'407'407'407);
  {
    const std::vector<double> general = FiguresOf(printed.at("tax-general-income"), name);
    EXPECT_NE(std::find(general.begin(), general.end(), static_cast<double>(received)), general.end())
        << received << ": " << ::testing::PrintToString(general);
    const std::vector<std::string> expected = {"459,999,999,999,540", "425,925,925,925,500", "3,407,407,407,220"};
    ASSERT_EQ(std::to_string(received), "459999999999540");
    ASSERT_EQ(kEdgeLargestLines * 925'925'925'925, 425'925'925'925'500);
    ASSERT_EQ(kEdgeLargestLines * 7'407'407'407, 3'407'407'407'220);
    int rows = 0;
    for (const TPreparedPage& p : printed.at("tax-simplified-summary")) {
      const TPreparedItem* label = nullptr;
      for (const TPreparedItem& it : p.items)
        if (it.kind == TPreparedItem::Text && !it.lines.empty() && it.lines[0].find(name) != std::string::npos) label = &it;
      if (label == nullptr) continue;
      for (const TPreparedItem& it : p.items) {
        std::vector<std::string> lines;
        for (const std::string& l : it.lines) lines.push_back(Trimmed(l));
        if (it.kind == TPreparedItem::Text && std::abs(it.y - label->y) < 2 && lines == expected) ++rows;
      }
    }
    EXPECT_EQ(rows, 2) << "41220's class 1 and the class column it adds to (kin0)";
  }
  TotalsAtEverySpacing();
  BudgetAndPropertyPrints("-edge");
  // 41220 by district and by description: the first district has the 12,000 and a
  // quarter of the 460 receipts, each other district a quarter; the description
  // 「基金受入」 all 460.
  AccountTotalsPrints("41220");
  const struct {
    const char* print;
    const char* label;
    int64_t yen;
  } accountTotals[] = {{"sub-account-totals-41220", "第1地区", kEdgeLargestLines / 4 * kEdgeLargest + 12'000},
                       {"sub-account-totals-41220", "第4地区", kEdgeLargestLines / 4 * kEdgeLargest},
                       {"description-totals-41220", "基金受入", received}};
  for (const auto& t : accountTotals) {
    ASSERT_TRUE(printed.count(t.print)) << t.print;
    const std::vector<double> figures = FiguresOf(printed.at(t.print), t.label);
    EXPECT_NE(std::find(figures.begin(), figures.end(), static_cast<double>(t.yen)), figures.end())
        << t.print << " " << t.label << " " << t.yen << ": " << ::testing::PrintToString(figures);
  }
  JournalPrints();
  // The cash book's footer prints each total with its 「円」 on one line.
  bool footer = false;
  for (const TPreparedPage& p : printed["edge-cash-book"])
    for (const TPreparedItem& it : p.items)
      if (it.kind == TPreparedItem::Text && !it.lines.empty() && it.lines[0].starts_with("収入合計")) {
        footer = true;
        EXPECT_EQ(it.lines.size(), 1u) << "the footer wraps: " << it.lines[0];
      }
  EXPECT_TRUE(footer) << "no footer on the cash book";
  for (const auto& box : driver.Boxes()) ADD_FAILURE() << "a message: " << box.Text;
}

// The edge year posts to every account of its chart a voucher line may name, and among
// them a name as wide in print as the widest such name of every chart template the program
// ships (each template's own rule for what is posted to), so that the name rule of the
// prints above holds for the longest names a year can have.
TEST_F(EdgeYearPrintsTest, TheEdgeYearPostsEveryAccountAndTheWidestNameOfEveryTemplate) {
  std::set<std::string> posted;
  for (const char* side : {"Lcode", "Rcode"})
    for (const Row& r : QueryRows("AAA", std::string("SELECT ") + side + " AS code FROM denpyou1")) posted.insert(r.at("code"));
  report::TReportFont font;  // the books' mincho, at the ledgers' size
  font.Size = 9;
  double widestPosted = 0;
  for (const Row& r : QueryRows("AAA", "SELECT code, \"科目名\", FlgB, FlgG, FlgH FROM kamoku WHERE FlgA=0")) {
    if (!Postable(r)) continue;
    EXPECT_TRUE(posted.count(r.at("code"))) << r.at("code") << " " << r.at("科目名") << " has no line";
    if (posted.count(r.at("code"))) widestPosted = std::max(widestPosted, report::TextWidth(font, Trimmed(r.at("科目名"))));
  }
  int templates = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM")) {
    std::ifstream in(entry.path() / "kamoku.CSV");
    if (!in) continue;
    ++templates;
    // "code","科目名","FlgA","FlgB","FlgC","FlgD","FlgE","FlgF","FlgG","FlgH",...
    std::string line, widest;
    double width = 0;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> fields(1);
      bool quoted = false;
      for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else if (c != '\r') fields.back() += c;
      }
      if (fields.size() < 10 || fields[2] != "0") continue;
      const Row account = {{"FlgB", fields[3]}, {"FlgG", fields[8]}, {"FlgH", fields[9]}};
      if (Postable(account) && report::TextWidth(font, fields[1]) > width) {
        width = report::TextWidth(font, fields[1]);
        widest = fields[1];
      }
    }
    EXPECT_FALSE(widest.empty()) << entry.path() << " has no account to post to";
    EXPECT_GE(widestPosted + 0.01, width) << entry.path().filename() << "'s " << widest << " is wider than any name the edge year posts";
  }
  EXPECT_GT(templates, 0) << "no chart template read";
}

// A sound year is never called damaged: a year whose departments were registered through
// 部門登録 as a user registers them (a ratio column each) and on which every book and
// breakdown has run (each making its work tables anew in layouts of its own) opens without
// a word from the check, and its repair finds nothing to copy aside, mend or name.
struct DepartmentYear {
  const char* Name;
  int Change;  // departments added through 部門登録 (negative: the last ones deleted)
};

class DepartmentYearPrintsTest : public EdgeYearPrintsTest, public ::testing::WithParamInterface<DepartmentYear> {};

TEST_P(DepartmentYearPrintsTest, AfterEveryBookTheYearOpensWithoutAWordAndItsRepairChangesNothing) {
  const DepartmentYear& year = GetParam();
  RegisterDepartments(year.Change);
  ASSERT_EQ(Count("AAA", "BUMON"), 3 + year.Change);
  const size_t asked = driver.Boxes().size();  // 部門登録's own questions
  JournalPrints();
  Select(0);
  // The whole temple's books with its internal transactions eliminated (the lines it
  // eliminates left in the journal prints' work table), then as they stand.
  driver.AnswerModal<Tkikan1B>([](Tkikan1B& f) {
    f.RadioGroup3->SetItemIndex(1);
    ClickControl(f.RunButton());
  });
  ASSERT_EQ(kikan1B->ShowModal(), ui::mrOk);
  Aggregate(kikan1B);
  Ledger([&](Tmotocyou& f) {
    driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { ClickControl(p.BitBtn1); });
    Capture("department-year-bulk-ledger", [&] { Click(f.Button11); });
  });
  TrialBalance("-departments");
  Monthly("-departments");
  // The breakdown of every department, on its screen (its prints take the sample's two
  // departments' columns only).
  auto* kikan3C = ui::TForm::Create<Tkikan3C>(nullptr);
  Aggregate(kikan3C);
  kikan3C->Release();
  auto* breakdownScreen = ui::TForm::Create<Tbumonbetu>(nullptr);
  driver.AnswerModal<Tbumonbetu>([&](Tbumonbetu& f) { Click(f.BitBtn1); });
  breakdownScreen->ShowModal();
  breakdownScreen->Release();
  GeneralTax();
  SimplifiedTax();
  Statements("-departments");
  for (size_t i = asked; i < driver.Boxes().size(); ++i) ADD_FAILURE() << "a message: " << driver.Boxes()[i].Text;
  const size_t boxes = driver.Boxes().size();

  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  for (const auto& [database, folder] : {std::pair{"AAA", DataFolderPath(DataDir)}, std::pair{"WWW", WorkDir}})
    for (const TableDamage& d : FindDamagedTables(database, folder))
      ADD_FAILURE() << database << " " << d.Table << "：" << d.Cause;
  const std::string ratios = StoredFieldNames("AAA", "anbunwari"), breakdown = StoredFieldNames("WWW", "utiwake");
  auto* repair = ui::TForm::Create<TReIndex>(nullptr);
  repair->Work();
  for (const auto& [table, cause] : repair->Failures()) ADD_FAILURE() << "not repaired: " << table << "：" << cause;
  EXPECT_EQ(repair->CopyFolder(), "") << "nothing was damaged, so nothing was copied aside";
  repair->Release();
  ASSERT_EQ(driver.Boxes().size(), boxes + 1);
  EXPECT_EQ(driver.Boxes().back().Text.rfind("データ修復及びインデックスの再構築が終わりました。\r\n修復の記録：", 0), 0u)
      << driver.Boxes().back().Text;
  EXPECT_EQ(StoredFieldNames("AAA", "anbunwari"), ratios);
  EXPECT_EQ(StoredFieldNames("WWW", "utiwake"), breakdown);
}

INSTANTIATE_TEST_SUITE_P(Departments, DepartmentYearPrintsTest,
                         ::testing::Values(DepartmentYear{"OneDepartment", -1}, DepartmentYear{"SevenDepartments", 5},
                                           DepartmentYear{"TwentyDepartments", 18},
                                           DepartmentYear{"FortyDepartments", 38}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The department breakdown of a year of 19 or 20 departments (the sample's two and the
// rest added through 部門登録), each with a receipt into 41220 and a payment from 51370 of
// its own amount, printed on A3 landscape. The cross-tab prints a column for every
// department and their sum; so does the list up to its 20 columns, and with 21 it says
// so, naming the count, and prints nothing. Each account's row carries every
// department's amount and their sum, worked out here.
class BreakdownDepartmentsTest : public SamplePrintsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BreakdownDepartmentsTest, TheBreakdownPrintsEveryDepartmentsFigures) {
  pictures = false;
  const int departments = GetParam();
  RegisterDepartments(departments - 2);
  std::vector<int> codes;
  for (const Row& r : QueryRows("AAA", "SELECT code FROM BUMON WHERE code > 0 ORDER BY code"))
    codes.push_back(std::stoi(r.at("code")));
  ASSERT_EQ(codes.size(), static_cast<size_t>(departments));
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(FiscalStart, year, month, day);
  const rtl::TDateTime date = rtl::EncodeDate(9 < month ? year + 1 : year, 9, 15);
  auto receipt = [](int Code) { return int64_t{1'000'000} * Code + 7; };
  auto payment = [](int Code) { return int64_t{10'000} * Code + 3; };
  std::vector<TImportVoucher> vouchers;
  for (int code : codes)
    for (TImportVoucher v : {Voucher(date, "11100", "41220", receipt(code), "部門の基金受入"),
                             Voucher(date, "51370", "11100", payment(code), "部門の支払", {}, 0)}) {
      v.Bumon = code;
      v.Rows[0].FlgT = code;
      vouchers.push_back(v);
    }
  TKOLVEXTable journal;
  journal.SetSessionName("BBB");
  journal.SetDatabaseName("AAA");
  journal.SetTableName("denpyou1");
  ASSERT_EQ(WriteImportVouchers(journal, vouchers, SNoPerBumon, "").Refusal, "");
  const size_t asked = driver.Boxes().size();  // 部門登録's own questions

  Select(0);
  auto* kikan3C = ui::TForm::Create<Tkikan3C>(nullptr);
  Aggregate(kikan3C);
  kikan3C->Release();
  std::map<std::string, std::vector<TPreparedPage>> prints;
  auto* screen = ui::TForm::Create<Tbumonbetu>(nullptr);
  driver.AnswerModal<Tbumonbetu>([&](Tbumonbetu& f) {
    f.PageControl1->SetActivePageIndex(1);
    driver.AnswerModal<TBumonPForm>([&](TBumonPForm& p) {
      p.RadioGroup10->SetItemIndex(1);
      p.RadioGroup11->SetItemIndex(1);
      if (departments + 1 <= TBumonPForm::kMaxListColumns) {
        prints["list"] = Capture("breakdown-list-" + std::to_string(departments), [&] { Click(p.Button1); });
      } else {
        Click(p.Button1);
        ASSERT_EQ(driver.Boxes().size(), asked + 1);
        EXPECT_EQ(driver.Boxes().back().Text, TBumonPForm::kTooManyColumns + std::to_string(departments + 1));
      }
      prints["cross-tab"] = Capture("breakdown-cross-tab-" + std::to_string(departments), [&] { Click(p.Button2); });
      p.Close();
    });
    Click(f.Button2);
    Click(f.BitBtn1);
  });
  screen->ShowModal();
  screen->Release();
  const size_t told = departments + 1 <= TBumonPForm::kMaxListColumns ? asked : asked + 1;
  for (size_t i = told; i < driver.Boxes().size(); ++i) ADD_FAILURE() << "a message: " << driver.Boxes()[i].Text;

  // Every department's heading, and the row of each account over all pages: the
  // departments in code order, then their sum.
  for (const auto& [print, pages] : prints) {
    SCOPED_TRACE(print);
    for (int i = 3; i <= departments; ++i) EXPECT_GE(TextCount(pages, "Dept" + std::to_string(i)), 1) << "Dept" << i;
    for (const char* name : {"本堂会計", "墓地会計", "合計"}) EXPECT_GE(TextCount(pages, name), 1) << name;
    for (const auto& [code, amount] : {std::pair{"41220", +receipt}, std::pair{"51370", +payment}}) {
      const std::vector<Row> names = QueryRows("AAA", std::string("SELECT \"科目名\" FROM kamoku WHERE code='") + code + "'");
      ASSERT_FALSE(names.empty());
      std::vector<double> expected, figures;
      int64_t sum = 0;
      for (int c : codes) {
        expected.push_back(static_cast<double>(amount(c)));
        sum += amount(c);
      }
      expected.push_back(static_cast<double>(sum));
      for (const TPreparedPage& page : pages)
        for (double f : RowFigures(page, Trimmed(names[0].at("科目名")))) figures.push_back(f);
      EXPECT_EQ(figures, expected) << code;
    }
  }
  EXPECT_EQ(prints.size(), departments + 1 <= TBumonPForm::kMaxListColumns ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Departments, BreakdownDepartmentsTest, ::testing::Values(19, 20),
                         [](const auto& info) { return std::to_string(info.param) + "Departments"; });

}  // namespace sample_prints
}  // namespace app::testing
