// Every export of the journal's windows that writes a file the user names, in one table:
// the file is written under the name the save dialog gave, and an existing file is never
// replaced on a hurried Return (the question's default is No, and the file keeps its bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/core/U_anbunsette.h"
#include "app/core/U_kamoku_View.h"
#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/U_denpyoReNo.h"
#include "app/journal/journal_testing.h"
#include "platform/ui/edits.h"

namespace app {
namespace {

class FileExportTest : public testing::JournalFixture {
 public:
  // Shows form F modally as its callers do and runs Act in it.
  template <class F>
  void WithForm(const std::function<void(F&)>& Act) {
    auto* form = ui::TForm::Create<F>(nullptr);
    driver.AnswerModal<F>([&](F& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) f.SetModalResult(ui::mrCancel);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  static std::string Bytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(FileExportTest, EveryExportWritesTheNameGivenAndNeverReplacesAFileOnAHurriedReturn) {
  AddVoucher(1, 1, "52100", "10100", 1500, "文具");
  OpenBooks(1);
  struct Case {
    const char* name;
    // Runs the export in its window; Answer queues the answers to the dialog and question.
    std::function<void(FileExportTest&, const std::function<void()>& Answer)> run;
  };
  const Case cases[] = {
      {"the journal CSV (ＣＳＶ入力・出力 → CSV出力の実行)",
       [](FileExportTest& t, const std::function<void()>& Answer) {
         t.WithForm<TCSV_Out>([&](TCSV_Out& f) {
           f.Edit1->SetText("1");
           f.Edit2->SetText("999999");
           Answer();
           f.Button1Click();
         });
       }},
      {"the accountant-office layout (CSV伝票入力's output)",
       [](FileExportTest& t, const std::function<void()>& Answer) {
         t.WithForm<TCSV_denpyo>([&](TCSV_denpyo& f) {
           f.Edit1->SetText("1");
           f.Edit2->SetText("999999");
           Answer();
           f.Button1Click();
         });
       }},
      {"the code mapping (伝票の科目コード付替え → CSV出力)",
       [](FileExportTest& t, const std::function<void()>& Answer) {
         t.WithForm<TdenpyoReNo>([&](TdenpyoReNo& f) {
           Answer();
           f.Button1Click();
         });
       }},
      {"the accounts' display flags (按分設定 → CSV出力)",
       [](FileExportTest& t, const std::function<void()>& Answer) {
         t.WithForm<Tanbunsette>([&](Tanbunsette& f) {
           Answer();
           f.Button4Click();
         });
       }},
      {"the accounts' display flags (科目の表示設定 → CSV出力)",
       [](FileExportTest& t, const std::function<void()>& Answer) {
         t.WithForm<Tkamoku_View>([&](Tkamoku_View& f) {
           Answer();
           f.Button3Click();
         });
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A name without extension: the file gets the dialog's extension and nothing else is
    // written.
    const std::filesystem::path folder = program.path() / ("export" + std::to_string(++n));
    std::filesystem::create_directory(folder);
    c.run(*this, [&] { driver.AnswerPath((folder / "出力").string()); });
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "出力.CSV")) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << c.name;
    EXPECT_FALSE(Bytes(folder / "出力.CSV").empty()) << c.name;

    // The same name again, the question answered with Return: the file keeps its bytes.
    std::ofstream(folder / "出力.CSV", std::ios::binary) << "kept";
    const size_t boxes = driver.Boxes().size();
    c.run(*this, [&] {
      driver.AnswerPath((folder / "出力.CSV").string());
      driver.AnswerBoxWithReturn();
    });
    ASSERT_GT(driver.Boxes().size(), boxes) << c.name << ": no question before the replace";
    EXPECT_EQ(driver.Boxes()[boxes].Default, ui::mbNo) << c.name;
    EXPECT_EQ(Bytes(folder / "出力.CSV"), "kept") << c.name;
  }
}

}  // namespace
}  // namespace app
