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
#include "app/books/U_tukibetu.h"
#include "app/books/U_tukibetuP.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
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
  // the ledger closes after.
  void Ledger(const std::function<void(Tmotocyou&)>& Act) {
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

  Tkikan* kikan = nullptr;
  Tkikan1B* kikan1B = nullptr;
  // The air a figure keeps before the rule on its right; the vouchers keep the
  // statements' margin (about a millimetre).
  double figureAirMm = 0.5;
  // The pictures (MORVIX_PRINTS_DIR) show the sample year alone.
  bool pictures = true;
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
  // The budget is kept by input department.
  Select(1);
  {
    ui::TForm* form = CreateRegisteredForm("Tyosan", nullptr);
    driver.AnswerModal<Tyosan>([&](Tyosan& f) {
      for (int tab = 0; tab < 2; ++tab) {
        f.PageControl1->SetActivePageIndex(tab);
        driver.AnswerModal<TyosanPForm>([&](TyosanPForm& d) {
          Capture(tab == 0 ? "budget" : "budget-next-year", [&] { Click(d.Button1); });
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
  {
    ui::TForm* form = CreateRegisteredForm("Tzaisan", nullptr);
    driver.AnswerModal<Tzaisan>([&](Tzaisan& f) {
      Capture("property-list", [&] { Click(f.Button2); });
      if (f.ModalResult() == ui::mrNone) Click(f.Button1);
    });
    form->ShowModal();
    form->Release();
  }
}

// A year at the edges of what the program takes, made on the sample year through the
// program's own voucher writer and checks: in June a receipt of the largest amount a line
// takes (999,999,999,999 yen) into the cash under a description of 40 half-width
// characters and a second of 20 full-width ones, paid out again in July; eight income and
// expense accounts the sample leaves unused put in use (the statements grow by as many
// rows, and 収支計算書 print B ends with its closing total at a page's foot); and 27
// lines of 会議費 in August, a month whose total ends its ledger at the first page's foot;
// in September the largest amount of postage taken back (a negative line). Every book
// printed from it is sound by the page checker (every figure at 5 points or more), and
// the largest amount prints whole (one line, all its digits).
const char* const kEdgeHalfWidth = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40
const char* const kEdgeFullWidth = "本堂再建基金の特別寄付（檀家総代会決定）";  // 20
const char* const kEdgeAmount = "999,999,999,999";
constexpr int kEdgeLargestLines = 460;
constexpr int64_t kEdgeLargest = 999'999'999'999;

class EdgeYearPrintsTest : public SamplePrintsTest {
 protected:
  void SetUp() override {
    SamplePrintsTest::SetUp();
    pictures = false;
    if (HasFatalFailure()) return;
    WriteEdgeVouchers();
  }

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
    // 460 receipts of the largest amount on one account: its total and the balance
    // sheet's twice that lie just inside what the books hold.
    for (int i = 0; i < kEdgeLargestLines; ++i)
      vouchers.push_back(Voucher(date(10, 1 + i % 28), "11100", "41220", 999'999'999'999, "基金受入"));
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
  // the largest amount of postage taken back.
  const int64_t received = kEdgeLargestLines * kEdgeLargest;
  const std::vector<double> carried = FiguresOf(statements.at("carried-forward-a"), "次期繰越収支差額");
  ASSERT_FALSE(carried.empty());
  EXPECT_EQ(static_cast<int64_t>(carried.back()), 26027200 - 378000 + received + kEdgeLargest);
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
      if (first != nullptr)
        EXPECT_FALSE(differences.count(Trimmed(first->lines[0])))
            << print << ": page " << i + 1 << " opens with " << first->lines[0] << " alone";
    }
  }
  // 41220's year in every book that adds it up (its 12,000 and the 460 receipts), and
  // the year's funds (the carried-forward figure above) on the trial balance's funds
  // rows, each to the yen (a double holds these 15 digits exactly).
  const std::vector<Row> names = QueryRows("AAA", "SELECT \"科目名\" FROM kamoku WHERE code='41220'");
  ASSERT_FALSE(names.empty());
  const std::string name = Trimmed(names[0].at("科目名"));
  const int64_t account = received + 12'000, funds = 26027200 - 378000 + received + kEdgeLargest;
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
      figures = FiguresOf(printed.at(t.book), t.label);
    }
    EXPECT_NE(std::find(figures.begin(), figures.end(), static_cast<double>(t.yen)), figures.end())
        << t.label << " " << t.yen << ": " << ::testing::PrintToString(figures);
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

// A sound year is never called damaged: a year whose departments were registered through
// 部門登録 as a user registers them (a ratio column each) and on which every book and
// breakdown has run (each making its work tables anew in layouts of its own) opens without
// a word from the check, and its repair finds nothing to copy aside, mend or name.
struct DepartmentYear {
  const char* Name;
  int Change;  // departments added through 部門登録 (negative: the last ones deleted)
};

class DepartmentYearPrintsTest : public EdgeYearPrintsTest, public ::testing::WithParamInterface<DepartmentYear> {
 protected:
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
};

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

}  // namespace sample_prints
}  // namespace app::testing
