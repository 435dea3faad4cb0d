// The gauge window over the long runs of the core: the CSV export and import, the table
// repair and the account chart written for every department show it, step it up to its maximum and serve the window's events while
// they run; a run that fails hides it all the same.
#include "app/core/U_GaugeView.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/core/MylibISAM2.h"
#include "app/core/U_ReIndex.h"
#include "app/core/U_kamoku.h"
#include "app/core/app_testing.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

class GaugeRunTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    GaugeView = ui::TForm::Create<TGaugeView>(nullptr);
    // Every step served, so that each one is seen.
    GaugeServeInterval = 0;
    for (int code = 1; code <= kDepartments; ++code) AddDepartment(code, "部門" + std::to_string(code), true);
    AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}});
  }
  void TearDown() override {
    driver.OnProcessMessages = nullptr;
    GaugeServeInterval = 100;
    GaugeView->Release();
    AppFixture::TearDown();
  }

  // What the window showed at each serving of the events while it was shown during Run,
  // and whether a timer started at the first serving fired while it was still shown.
  struct Seen {
    std::vector<int> progress;
    int max = 0;
    bool timerFired = false;
  };
  Seen Watch(const std::function<void()>& Run) {
    Seen seen;
    bool started = false, fired = false;
    driver.OnProcessMessages = [&] {
      if (!GaugeView->Visible()) return;
      seen.progress.push_back(GaugeView->Gauge1->Progress());
      seen.max = GaugeView->Gauge1->MaxValue();
      if (fired) seen.timerFired = true;
      if (!started) started = true, QTimer::singleShot(0, [&fired] { fired = true; });
    };
    Run();
    driver.OnProcessMessages = nullptr;
    return seen;
  }

  static int TablesIn(const std::string& Folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      n += ext == ".dat";
    }
    return n;
  }

  static constexpr int kDepartments = 12;
};

TEST_F(GaugeRunTest, LongRunsStepTheGaugeToItsEndAndServeTheWindowMeanwhile) {
  const std::string csv = data.file("bumon.csv");
  struct Case {
    const char* name;
    std::function<void()> run;
    std::function<int()> max;
  };
  const Case cases[] = {
      {"CSV export",
       [&] { TableToCsv(Table("AAA", "BUMON"), csv); },
       [] { return kDepartments; }},
      {"CSV import, each line checked and written",
       [&] { CsvToTable(csv, Table("AAA", "BUMON"), 0); },
       [] { return 2 * kDepartments; }},
      {"table repair, a step per table of both folders",
       [&] {
         std::unique_ptr<TReIndex> repair(ui::TForm::Create<TReIndex>(nullptr));
         repair->Work();
         EXPECT_TRUE(repair->FailedTables().empty());
       },
       [&] { return TablesIn(DataDir) + TablesIn(WorkDir); }},
      {"account settings close, a step per department row and per total row",
       [&] {
         auto* f = ui::TForm::Create<Tkamoku>(nullptr);
         driver.AnswerModal<Tkamoku>([](Tkamoku& k) {
           k.BitBtn1->SetFocus();
           Key(Qt::Key_Escape);
         });
         f->ShowModal();
         f->Release();
         EXPECT_EQ(QueryRows("AAA", "SELECT B_ID FROM Mkamoku WHERE code='11100'").size(), kDepartments + 2u);
       },
       [] { return kDepartments + 1; }},
  };
  for (const Case& c : cases) {
    const int max = c.max();
    const Seen seen = Watch(c.run);
    ASSERT_FALSE(seen.progress.empty()) << c.name;
    EXPECT_EQ(seen.max, max) << c.name;
    EXPECT_TRUE(std::is_sorted(seen.progress.begin(), seen.progress.end())) << c.name;
    EXPECT_TRUE(std::any_of(seen.progress.begin(), seen.progress.end(), [&](int p) { return p > 0 && p < max; }))
        << c.name << ": the gauge moved on between the start and the end";
    EXPECT_EQ(seen.progress.back(), max) << c.name;
    EXPECT_TRUE(seen.timerFired) << c.name << ": the window's events were served during the run";
    EXPECT_FALSE(GaugeView->Visible()) << c.name;
  }
  EXPECT_EQ(Count("AAA", "BUMON"), kDepartments) << "the import read back what the export wrote";
}

TEST_F(GaugeRunTest, AnImportThatFailsHidesTheGaugeAndLeavesItAsItWas) {
  const std::string csv = data.file("bad.csv");
  std::ofstream(csv) << "code,Bumonmei\r\n1,本堂\r\nabc,庫裏\r\n";
  GaugeView->Gauge1->SetMaxValue(7);
  GaugeView->Gauge1->SetProgress(3);
  EXPECT_THROW(CsvToTable(csv, Table("AAA", "BUMON"), 0), rtl::EConvertError);
  EXPECT_FALSE(GaugeView->Visible());
  EXPECT_EQ(GaugeView->Gauge1->MaxValue(), 7);
  EXPECT_EQ(GaugeView->Gauge1->Progress(), 3);
  EXPECT_EQ(Count("AAA", "BUMON"), kDepartments);
}

}  // namespace
}  // namespace app
