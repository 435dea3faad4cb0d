// The load from another data folder driven as a user does: the source folder's journal
// filled through the engine, the window's folder, period and command, and the year
// journal read back from disk.
#include "app/journal/U_denpyo_Load.h"

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "app/journal/journal_testing.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

const char* const kLoaded = "件の仕訳の読み込みが完了しました。\r二度読み込みをすると、重複読込になりますのでご注意ください。";

class LoadTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // The second folder's journal: the files of the data folder's empty journal.
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.starts_with("denpyou1.")) std::filesystem::copy_file(entry.path(), source.path() / entry.path().filename());
    }
  }

  // A line of the second folder's journal: voucher SNo of department Bumon on the day,
  // Amount from Debit to Credit.
  void AddSourceLine(int SNo, int Sub_No, int Bumon, rtl::TDateTime Day, const std::string& Debit,
                     const std::string& Credit, double Amount, const std::string& Text = "") {
    testing::FieldValues v = {{"SNo", int32_t(SNo)},
                              {"Sub_No", int32_t(Sub_No)},
                              {"hizuke", db::Variant::Date(Day)},
                              {"FlgT", int16_t(Bumon)},
                              {"FlgW", int16_t(0)}};
    // A side carries its amount where it has its code, as the voucher form stores it.
    if (!Debit.empty()) v.push_back({"Lcode", Debit}), v.push_back({"Lkingaku", db::Variant(db::DoubleToCurrency(Amount))});
    if (!Credit.empty()) v.push_back({"Rcode", Credit}), v.push_back({"Rkingaku", db::Variant(db::DoubleToCurrency(Amount))});
    if (!Text.empty()) v.push_back({"tekiyou1", Text});
    AddRow(sourceFolder.empty() ? source.str() : sourceFolder, "denpyou1", v);
  }

  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  // Opens the window, sets the folder (through the folder dialog) and the period, and
  // runs the load answering its question Yes. The box shown at the end.
  std::string Load(const std::string& Folder, rtl::TDateTime From, rtl::TDateTime To) {
    bool closed = false;
    auto* form = ui::TForm::Create<Tdenpyo_Load>(nullptr);
    driver.AnswerModal<Tdenpyo_Load>([&](Tdenpyo_Load& f) {
      driver.AnswerPath(Folder);
      Click(f.Button2);
      f.DateEdit1->SetDate(From);
      f.DateEdit2->SetDate(To);
      driver.AnswerBox(ui::mrYes);
      Click(f.Button1);
      closed = f.ModalResult() != ui::mrNone;
      if (!closed) f.SetModalResult(ui::mrCancel);
    });
    form->ShowModal();
    form->Release();
    lastClosed = closed;
    return driver.Boxes().back().Text;
  }

  // SNo-Sub_No date Lcode Rcode amount FlgT tekiyou1 of the journal's lines from SNo From.
  std::vector<std::string> Lines(const std::string& Where) {
    std::vector<std::string> got;
    for (const Row& r : JournalRows(Where))
      got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("hizuke") + " " + r.at("Lcode") + " " +
                    r.at("Rcode") + " " + r.at("Lkingaku") + " " + r.at("FlgT") + " " + r.at("tekiyou1"));
    return got;
  }

  // A source folder Bytes long below source, of folders named with Letter, holding a copy
  // of its empty journal; it becomes the folder AddSourceLine writes to.
  std::string DeepSource(size_t Bytes, char Letter) {
    // One folder down at least, however deep the clone's temporary folder already is.
    std::filesystem::path deep = source.path() / std::string(1, Letter);
    while (deep.string().size() + 1 < Bytes)
      deep /= std::string(std::clamp<size_t>(Bytes - deep.string().size() - 2, 1, 60), Letter);
    std::filesystem::create_directories(deep);
    for (const auto& entry : std::filesystem::directory_iterator(source.path()))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), deep / entry.path().filename());
    sourceFolder = deep.string() + "/";
    return sourceFolder;
  }

  testing_support::TempDir source;
  std::string sourceFolder;  // empty: source
  bool lastClosed = false;
};

rtl::TDateTime Day(int Month, int D) { return rtl::EncodeDate(Month >= 4 ? 2024 : 2025, Month, D); }

TEST_F(LoadTest, PerDepartmentEachDepartmentContinuesItsOwnNumbers) {
  NumberPerDepartment();
  AddVoucher(20015, 2, "52100", "10100", 100, "既存");
  AddVoucher(30001, 3, "52100", "10100", 100, "既存");
  OpenBooks(2);
  // Department 2: source voucher 20003 on two days, then 20001 (later number, earlier
  // day); department 1, 0 and 7; lines outside the period.
  AddSourceLine(20003, 1, 2, Day(6, 2), "52100", "", 300, "二日");
  AddSourceLine(20003, 2, 2, Day(6, 2), "", "10100", 300);
  AddSourceLine(20001, 1, 2, Day(6, 1), "52200", "10100", 40, "一日");
  AddSourceLine(10009, 1, 1, Day(6, 5), "52100", "10100", 55, "本堂");
  AddSourceLine(990004, 1, 0, Day(6, 6), "52300", "10100", 90, "按分");
  AddSourceLine(70001, 1, 7, Day(6, 7), "52100", "10100", 70, "部門7");
  AddSourceLine(20002, 1, 2, Day(5, 31), "52100", "10100", 1, "期間前");
  AddSourceLine(20004, 1, 2, Day(7, 1), "52100", "10100", 1, "期間後");

  EXPECT_EQ(Load(source.str(), Day(6, 1), Day(6, 30)),
            std::string("5") + kLoaded + "\rこのデータフォルダにない部門の仕訳1件は読み込んでいません。");
  EXPECT_TRUE(lastClosed);
  EXPECT_EQ(Lines("SNo >= 10001 AND SNo < 20000"),
            (std::vector<std::string>{"10001-1 2024/06/05 52100 10100 55 1 本堂"}));
  EXPECT_EQ(Lines("SNo > 20015 AND SNo < 30000"), (std::vector<std::string>{
                                                      "20016-1 2024/06/01 52200 10100 40 2 一日",
                                                      "20017-1 2024/06/02 52100  300 2 二日",
                                                      "20017-2 2024/06/02  10100  2 ",
                                                  }));
  EXPECT_EQ(Lines("SNo > 30001"), (std::vector<std::string>{"990001-1 2024/06/06 52300 10100 90 0 按分"}));
  EXPECT_EQ(JournalRows().size(), 7u);

  // The folder and the period are remembered for the next time.
  const Row reg = QueryRows("HM", "SELECT S1, D1, D2 FROM Regist WHERE ID = 220").at(0);
  EXPECT_EQ(reg.at("S1"), source.str());
  EXPECT_EQ(reg.at("D1"), "2024/06/01");
  EXPECT_EQ(reg.at("D2"), "2024/06/30");
  auto* form = ui::TForm::Create<Tdenpyo_Load>(nullptr);
  driver.AnswerModal<Tdenpyo_Load>([&](Tdenpyo_Load& f) {
    EXPECT_EQ(f.Edit1->Text(), source.str());
    EXPECT_EQ(f.DateEdit1->Date(), Day(6, 1));
    EXPECT_EQ(f.DateEdit2->Date(), Day(6, 30));
    f.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  form->Release();
}

// The folder is remembered whole however deep it lies; one longer than the column holds is
// still read, but it is not remembered cut: the folder remembered before stays, and the
// user is told.
TEST_F(LoadTest, TheFolderIsRememberedWholeOrNotAtAll) {
  OpenBooks(1);
  const std::string remembered = DeepSource(200, 'd');
  ASSERT_LT(remembered.size(), 300u) << "the clone's temporary folder is too deep for a folder that fits";
  AddSourceLine(1, 1, 1, Day(6, 2), "52100", "10100", 20, "深い");
  EXPECT_EQ(Load(remembered, Day(6, 1), Day(6, 30)), std::string("1") + kLoaded);
  EXPECT_EQ(QueryRows("HM", "SELECT S1 FROM Regist WHERE ID = 220").at(0).at("S1"), remembered);

  const std::string tooLong = DeepSource(320, 'e');
  AddSourceLine(1, 1, 1, Day(6, 3), "52100", "10100", 30, "より深い");
  const std::string told = Load(tooLong, Day(6, 1), Day(6, 30));
  EXPECT_EQ(told.rfind("データパス名が長すぎますので、記録できません。", 0), 0u) << told;
  EXPECT_NE(told.find("読込先のデータフォルダは記録していません。"), std::string::npos) << told;
  EXPECT_EQ(driver.Boxes().at(driver.Boxes().size() - 2).Text, std::string("1") + kLoaded);
  EXPECT_EQ(QueryRows("HM", "SELECT S1 FROM Regist WHERE ID = 220").at(0).at("S1"), remembered);
  EXPECT_EQ(Lines(""), (std::vector<std::string>{"1-1 2024/06/02 52100 10100 20 1 深い",
                                                 "2-1 2024/06/03 52100 10100 30 1 より深い"}));
}

TEST_F(LoadTest, WithOneSequenceTheLoadedVouchersFollowInDateOrder) {
  OpenBooks(1);
  AddSourceLine(5, 1, 1, Day(6, 2), "52100", "10100", 20, "五");
  AddSourceLine(3, 1, 2, Day(6, 1), "52100", "10100", 10, "三");
  AddSourceLine(3, 2, 2, Day(6, 1), "52200", "10100", 11, "三の二");
  AddSourceLine(9, 1, 7, Day(6, 3), "52100", "10100", 30, "九");
  EXPECT_EQ(Load(source.str(), Day(6, 1), Day(6, 30)), std::string("4") + kLoaded);
  EXPECT_EQ(Lines(""), (std::vector<std::string>{
                           "1-1 2024/06/01 52100 10100 10 2 三",
                           "1-2 2024/06/01 52200 10100 11 2 三の二",
                           "2-1 2024/06/02 52100 10100 20 1 五",
                           "3-1 2024/06/03 52100 10100 30 7 九",
                       }));
}

// The other folder's vouchers pass the voucher form's checks against this folder's
// chart and year: a bad one stops the load before anything is written.
TEST_F(LoadTest, ABadVoucherOfTheOtherFolderLoadsNothing) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  const struct {
    const char* name;
    std::string debit, credit;
    rtl::TDateTime day;
    std::string message;
  } cases[] = {
      {"an account not in the chart", "99999", "10100", Day(6, 1),
       "読込先の伝票番号【5】の伝票は読み込めません。\r番号【1】の借方科目コード【99999】は勘定科目にありません"},
      {"a heading", "52100", "52000", Day(6, 1),
       "読込先の伝票番号【5】の伝票は読み込めません。\r番号【1】の貸方科目コード【52000】は仕訳に使えない科目"},
  };
  for (const auto& c : cases) {
    Exec(source.str(), "DELETE FROM denpyou1");
    AddSourceLine(4, 1, 1, Day(6, 1), "52100", "10100", 10);
    AddSourceLine(5, 1, 1, c.day, c.debit, c.credit, 20);
    const std::string message = Load(source.str(), Day(6, 1), Day(6, 30));
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("伝票は読み込んでいません。")) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
  }
}

TEST_F(LoadTest, AnEmptyPeriodLoadsNothing) {
  OpenBooks(1);
  AddSourceLine(5, 1, 1, Day(6, 2), "52100", "10100", 20);
  EXPECT_EQ(Load(source.str(), Day(7, 1), Day(7, 31)), std::string("0") + kLoaded);
  EXPECT_TRUE(JournalRows().empty());
}

TEST_F(LoadTest, AFailureHalfWayLeavesTheJournalAsItWas) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  OpenBooks(1);
  for (int i = 1; i <= 4; ++i) AddSourceLine(10000 + i, 1, 1, Day(6, i), "52100", "10100", i);
  const std::vector<Row> before = JournalRows();
  int lines = 0;
  FailurePoint = [&](const std::string& Point) {
    if (Point == "load insert" && ++lines == 3) throw rtl::Exception("書込みの途中の障害");
  };
  EXPECT_EQ(Load(source.str(), Day(6, 1), Day(6, 30)), "書込みの途中の障害");
  EXPECT_FALSE(lastClosed);
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(LoadTest, AFolderWithoutJournalOrNoFolderLoadsNothing) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  testing_support::TempDir empty;
  const std::string message = Load(empty.str(), Day(6, 1), Day(6, 30));
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  EXPECT_FALSE(lastClosed);
  EXPECT_EQ(JournalRows(), before);

  auto* form = ui::TForm::Create<Tdenpyo_Load>(nullptr);
  driver.AnswerModal<Tdenpyo_Load>([&](Tdenpyo_Load& f) {
    f.Edit1->SetText("");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button1);
    f.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  form->Release();
  EXPECT_EQ(driver.Boxes().back().Text, "読込先のデータフォルダを指定してください。");
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(LoadTest, ReturnLoadsNothing) {
  OpenBooks(1);
  AddSourceLine(5, 1, 1, Day(6, 2), "52100", "10100", 20);
  auto* form = ui::TForm::Create<Tdenpyo_Load>(nullptr);
  driver.AnswerModal<Tdenpyo_Load>([&](Tdenpyo_Load& f) {
    f.Edit1->SetText(source.str());
    driver.AnswerBoxWithReturn();
    Click(f.Button1);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    f.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  form->Release();
  EXPECT_EQ(driver.Boxes().size(), 1u);
  EXPECT_TRUE(JournalRows().empty());
}

}  // namespace
}  // namespace app
