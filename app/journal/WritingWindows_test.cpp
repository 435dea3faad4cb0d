// The journal-side windows that write tables of the year and the work folder, each opened
// while its table's files could not be written and given the rights back while it stays
// open: the save is refused naming the file and writes nothing; the same keys once the
// rights are back store what was typed without a restart, and leave the user where they
// leave him on a table never read-only. (The masters and the budget, on the books'
// fixture, are the same table in app/books.)
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DataPath.h"
#include "app/journal/U_input4.h"
#include "app/journal/U_tekiyou.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

class JournalWritingWindowsTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    clock_ = std::make_unique<rtl::FixedClock>(rtl::EncodeDate(2024, 6, 30) + 0.5);
    savedText_ = std::move(ui::Application->OnExceptionText);
    ui::Application->OnExceptionText = [](const std::exception& E) { return ErrorText(E); };
  }
  void TearDown() override {
    ui::Application->OnExceptionText = std::move(savedText_);
    clock_.reset();
    JournalFixture::TearDown();
  }

  std::unique_ptr<rtl::FixedClock> clock_;
  std::function<std::string(const std::exception&)> savedText_;
};

TEST_F(JournalWritingWindowsTest, EveryWindowSavesOnceTheRightsAreBackWithoutARestart) {
  AddLine({.SNo = 5, .hizuke = rtl::EncodeDate(2024, 6, 3), .Lcode = "52100", .Lkingaku = 100, .Rcode = "10100",
           .Rkingaku = 100, .FlgT = 3, .FlgW = 0});
  for (int rank = 1; rank <= 3; ++rank)
    AddRow("WWW", "tekiyou", {{"code1", std::string("52100")}, {"code2", std::string("10100")},
                              {"RenNo", int16_t(rank)}, {"摘要名", "摘要" + std::to_string(rank)},
                              {"BMNFlg", int16_t(1)}});
  constexpr int kPayment = 8;  // the cash book list's payment column
  Tinput4* cashBook = nullptr;
  Ttekiyou* texts = nullptr;
  const auto ranks = [&] {
    std::string s;
    for (const Row& r : QueryRows("WWW", "SELECT RenNo, 摘要名 FROM tekiyou WHERE code1='52100' ORDER BY RenNo"))
      s += r.at("RenNo") + ":" + r.at("摘要名") + " ";
    return s;
  };
  const WritingWindow windows[] = {
      {"出納帳", "AAA", "denpyou1",
       [&](const std::function<void()>& Act) {
         OpenBooks(3);
         cashBook = ui::TForm::Create<Tinput4>(nullptr);
         driver.AnswerModal<Tinput4>([&](Tinput4& f) {
           Act();
           if (f.ModalResult() == ui::mrNone) QTest::mouseClick(f.Button6->Widget(), Qt::LeftButton);
         });
         cashBook->ShowModal();
         cashBook->Release();
         cashBook = nullptr;
       },
       [&] {
         cashBook->DBGrid1->SetFocus();
         cashBook->DBGrid1->SetSelectedIndex(kPayment);
         Type("150");
         Key(Qt::Key_Tab);
         Key(Qt::Key_F7);
       },
       [&] { return QueryRows("AAA", "SELECT Lkingaku FROM denpyou1 WHERE SNo=5")[0].at("Lkingaku"); },
       [&] {
         return cashBook->InputMoto->FieldByName("SNo")->AsString() + "-" +
                cashBook->InputMoto->FieldByName("Sub_No")->AsString();
       },
       "100", "150", "5-1"},
      {"摘要", "WWW", "tekiyou",
       [&](const std::function<void()>& Act) {
         BumonID = 1;
         BumonCode = "1";
         EntryExchange[0] = "52100";
         EntryExchange[1] = "10100";
         EntryExchange[8].clear();
         texts = ui::TForm::Create<Ttekiyou>(nullptr);
         driver.AnswerModal<Ttekiyou>([&](Ttekiyou& b) {
           Act();
           if (b.ModalResult() == ui::mrNone) b.SetModalResult(ui::mrCancel);
         });
         texts->ShowModal();
         texts->Release();
         texts = nullptr;
       },
       [&] {
         texts->Table1->First();
         texts->Table1->Next();
         texts->Table1->Next();
         Key(Qt::Key_Return);
       },
       ranks, [&] { return EntryExchange[8]; }, "1:摘要1 2:摘要2 3:摘要3 ", "1:摘要3 2:摘要1 3:摘要2 ", "摘要3"},
  };
  for (const WritingWindow& w : windows) SavesOnceTheRightsAreBack(w);
}

}  // namespace
}  // namespace app::testing
