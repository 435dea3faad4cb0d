// The code reassignment driven as a user does: the mapping typed into the grid, the
// command confirmed, the journal read back from disk; then the window's hidden commands
// (the mapping as CSV, one code or sub-account code within one department).
#include "app/journal/U_denpyoReNo.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/core/ImportChecks.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

class ReNoTest : public JournalFixture {
 protected:
  void WithForm(const std::function<void(TdenpyoReNo&)>& Act) {
    auto* form = ui::TForm::Create<TdenpyoReNo>(nullptr);
    driver.AnswerModal<TdenpyoReNo>([&](TdenpyoReNo& f) {
      Act(f);
      f.SetModalResult(ui::mrOk);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  // Types the mapping into the grid: Insert for the first row, Down for each further
  // one; the last row is left in edit mode, as a user leaves it before the command.
  void TypeMapping(TdenpyoReNo& f, const std::vector<std::pair<QString, QString>>& Pairs) {
    f.DBGrid1->SetFocus();
    for (size_t k = 0; k < Pairs.size(); ++k) {
      if (k == 0) {
        Key(Qt::Key_Insert);
      } else {
        Key(Qt::Key_Left);
        Key(Qt::Key_Down);
      }
      Type(Pairs[k].first);
      Key(Qt::Key_Tab);
      Type(Pairs[k].second);
      Key(Qt::Key_Return);
    }
  }

  // "SNo-Sub_No Lcode/LHcode Rcode/RHcode" of every line.
  std::vector<std::string> Codes() {
    std::vector<std::string> got;
    for (const Row& r : JournalRows())
      got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("Lcode") + "/" + r.at("LHcode") + " " +
                    r.at("Rcode") + "/" + r.at("RHcode"));
    return got;
  }

  std::string Path(const std::string& Name) { return (program.path() / Name).string(); }
};

TEST_F(ReNoTest, TwoMappingsSwapTheCodesOnBothSidesWithoutChaining) {
  AddLine({.SNo = 1, .Lcode = "52100", .Lkingaku = 100, .Rcode = "52200", .Rkingaku = 100, .FlgT = 1});
  AddLine({.SNo = 2, .Lcode = "52200", .LHcode = "", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001",
           .Rkingaku = 100, .FlgT = 2});
  AddLine({.SNo = 3, .Lcode = "52100", .Lkingaku = 100, .Rcode = "52100", .Rkingaku = 100, .FlgT = 3});
  AddLine({.SNo = 4, .Lcode = "10100", .Lkingaku = 100, .Rcode = "41000", .Rkingaku = 100, .FlgT = 1});
  OpenBooks(1);
  WithForm([&](TdenpyoReNo& f) {
    EXPECT_EQ(f.Caption(), "伝票の科目コードの付替");
    TypeMapping(f, {{"52100", "52200"}, {"52200", "52100"}});
    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
  });
  ASSERT_EQ(driver.Boxes().size(), 1u) << "no message after the command";
  EXPECT_EQ(driver.Boxes()[0].Text, "科目コードの変更を行います。");
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1-1 52200/ 52100/", "2-1 52100/ 10200/001", "3-1 52200/ 52200/",
                                               "4-1 10100/ 41000/"}));
}

TEST_F(ReNoTest, AnythingButYesChangesNothingAndTheMappingIsEmptyOnTheNextOpening) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  for (ui::TModalResult answer : {ui::mrNone, ui::mrNo, ui::mrCancel}) {  // mrNone: Return
    WithForm([&](TdenpyoReNo& f) {
      EXPECT_EQ(f.ConvTB->RecordCount(), 0) << "made empty when the window opens";
      TypeMapping(f, {{"52100", "52200"}});
      if (answer == ui::mrNone) driver.AnswerBoxWithReturn();
      else driver.AnswerBox(answer);
      Click(f.Button3);
    });
    EXPECT_EQ(Codes(), before);
  }
}

// A line moved onto a code the chart does not hold, or onto a heading, would leave the
// books without its account: refused before anything is asked, the journal as it was.
TEST_F(ReNoTest, NoLineIsMovedOntoACodeAVoucherMayNotPostTo) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  struct Case {
    const char* name;
    std::function<void(TdenpyoReNo&)> act;
    std::string message;
  };
  const Case cases[] = {
      {"a mapping onto an unknown code",
       [&](TdenpyoReNo& f) {
         TypeMapping(f, {{"10100", "10200"}, {"52100", "99999"}});
         driver.AnswerBox(ui::mrYes);
         Click(f.Button3);
       },
       "【52100】からの付替先の科目コード【99999】は勘定科目にありませんので、登録できません。\r伝票は変更していません。"},
      {"a mapping onto a heading",
       [&](TdenpyoReNo& f) {
         TypeMapping(f, {{"52100", "52000"}});
         driver.AnswerBox(ui::mrYes);
         Click(f.Button3);
       },
       "【52100】からの付替先の科目コード【52000】は仕訳に使えない科目（見出し・計算行）ですので、登録できません。\r伝票は変更していません。"},
      {"one code onto an unknown code",
       [&](TdenpyoReNo& f) {
         f.Edit1->SetText("52100");
         f.Edit2->SetText("59999");
         f.BitBtn1Click();
       },
       "付替先の科目コード【59999】は勘定科目にありませんので、登録できません。"},
      {"a sub-account code the account does not hold",
       [&](TdenpyoReNo& f) {
         f.Edit3->SetText("10200");
         f.Edit4->SetText("1");
         f.Edit5->SetText("12");
         f.BitBtn3Click();
       },
       "付替先の補助科目コード【012】は科目【10200】の補助科目にありませんので、登録できません。"},
      {"a sub-account code of an account kept without sub-accounts",
       [&](TdenpyoReNo& f) {
         f.Edit3->SetText("10100");
         f.Edit4->SetText("1");
         f.Edit5->SetText("2");
         f.BitBtn3Click();
       },
       "付替先の補助科目コード【002】：科目【10100】は補助科目を持たない科目ですので、登録できません。"},
      {"a sub-account code of an unknown account",
       [&](TdenpyoReNo& f) {
         f.Edit3->SetText("59999");
         f.Edit4->SetText("1");
         f.Edit5->SetText("2");
         f.BitBtn3Click();
       },
       "付替先の科目コード【59999】は勘定科目にありませんので、登録できません。"},
  };
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    WithForm(c.act);
    ASSERT_GT(driver.Boxes().size(), boxes) << c.name;
    EXPECT_EQ(driver.Boxes().back().Text, c.message) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_EQ(Codes(), before) << c.name;
  }
}

// A line moved onto an account kept by sub-accounts keeps its sub-account code: that code
// must be one of the new account's, and a line without one cannot move there. The first
// such line is named, and no line changes.
TEST_F(ReNoTest, NoLineIsMovedOntoASubAccountItsNewAccountDoesNotHold) {
  AddJournalAccount("10300", "別段預金", {{"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}, {"FlgD", int16_t(1)}});
  AddSubAccount("10300", "001", "本店", kDepartments);
  AddLine({.SNo = 1, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001", .Rkingaku = 100,
           .FlgT = 1});
  AddLine({.SNo = 2, .Lcode = "10200", .LHcode = "002", .Lkingaku = 100, .Rcode = "41000", .Rkingaku = 100,
           .FlgT = 1});
  AddVoucher(3, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QString>> mapping;
    std::string message;
  };
  const Case cases[] = {
      {"a sub-account code the new account does not hold",
       {{"10200", "10300"}},
       "伝票番号【2】の1行目の借方【10200】からの付替先の補助科目コード【002】は科目【10300】の補助科目にありませんので、"
       "登録できません。\r伝票は変更していません。"},
      {"a line without sub-account onto an account kept by sub-accounts",
       {{"10100", "10300"}},
       "伝票番号【3】の1行目の貸方【10100】からの付替先の科目コード【10300】は補助科目のある科目ですので、"
       "補助科目のない行は付替えられません。\r伝票は変更していません。"},
  };
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    WithForm([&](TdenpyoReNo& f) {
      TypeMapping(f, c.mapping);
      driver.AnswerBox(ui::mrYes);
      Click(f.Button3);
    });
    ASSERT_EQ(driver.Boxes().size(), boxes + 2) << c.name;
    EXPECT_EQ(driver.Boxes().back().Text, c.message) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_EQ(Codes(), before) << c.name;
  }
}

// A journal the engine will not let the reassignment write is told by its cause in
// Japanese, the engine's text as the detail line, and no line changes.
TEST_F(ReNoTest, AJournalHeldElsewhereIsToldByItsCause) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  TKOLVEXTable& held = Table("AAA", "denpyou1");
  held.SetExclusive(true);
  held.Open();
  WithForm([&](TdenpyoReNo& f) {
    TypeMapping(f, {{"52100", "52200"}});
    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
  });
  held.Close();
  ASSERT_EQ(driver.Boxes().size(), 2u);
  const std::string box = driver.Boxes().back().Text;
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  EXPECT_TRUE(box.starts_with("科目コードの付替えを中止しました。伝票は元のままです。\r"
                              "他の利用者や処理が使用中か、データが読み取り専用で開かれているため、書き込めませんでした"))
      << box;
  EXPECT_NE(box.find("\r\n（詳細: KOLVEX Engine Error"), std::string::npos) << box;
  EXPECT_EQ(Codes(), before);
}

TEST_F(ReNoTest, TheMappingGoesOutAsCsvAndComesBackOverTheTable) {
  const std::string file = Path("map.CSV");
  WithForm([&](TdenpyoReNo& f) {
    TypeMapping(f, {{"52100", "52200"}, {"10100", "10200"}});
    driver.AnswerPath(file);
    f.Button1Click();
  });
  std::ifstream in(file, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(rtl::ShiftJisToUtf8(bytes), "\"変更前\",\"変更後\"\r\n\"10100\",\"10200\"\r\n\"52100\",\"52200\"\r\n");

  // Read back over a table that has one of the codes: found rows are edited, the others
  // appended; a comma inside a quoted code is dropped.
  std::ofstream(file, std::ios::binary) << rtl::Utf8ToShiftJis(
      "\"変更前\",\"変更後\"\r\n\"52100\",\"41000\"\r\n\"21,000\",\"10100\"\r\n");
  WithForm([&](TdenpyoReNo& f) {
    TypeMapping(f, {{"52100", "52200"}, {"52300", "52200"}});
    driver.AnswerPath(file);
    f.Button2Click();
    std::vector<std::string> rows;
    for (f.ConvTB->First(); !f.ConvTB->Eof(); f.ConvTB->Next())
      rows.push_back(f.ConvTB->FieldByName("OldCode")->AsString() + ">" +
                     f.ConvTB->FieldByName("NewCode")->AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"21000>10100", "52100>41000", "52300>52200"}));
  });

  // A code longer than the table's is refused naming its line, and the table stays.
  std::ofstream(file, std::ios::binary) << rtl::Utf8ToShiftJis(
      "\"変更前\",\"変更後\"\r\n\"52100\",\"41000\"\r\n\"521000\",\"10100\"\r\n");
  WithForm([&](TdenpyoReNo& f) {
    driver.AnswerPath(file);
    f.Button2Click();
    EXPECT_EQ(f.ConvTB->RecordCount(), 0);
  });
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_NE(driver.Boxes().back().Text.find("3行目"), std::string::npos) << driver.Boxes().back().Text;

  // A control character in a code is refused with its line and column, and the table stays.
  std::ofstream(file, std::ios::binary) << rtl::Utf8ToShiftJis(
      "\"変更前\",\"変更後\"\r\n\"52100\",\"41000\"\r\n\"52200\",\"101\t0\"\r\n");
  WithForm([&](TdenpyoReNo& f) {
    driver.AnswerPath(file);
    f.Button2Click();
    EXPECT_EQ(f.ConvTB->RecordCount(), 0);
  });
  EXPECT_TRUE(driver.Boxes().back().Text.starts_with("CSVファイルの3行目：2列目の科目コードの値にタブがあります。"))
      << driver.Boxes().back().Text;

  // Bytes that read in no encoding are refused with their line, never read as other text.
  std::ofstream(file, std::ios::binary) << rtl::Utf8ToShiftJis("\"変更前\",\"変更後\"\r\n\"52100\",\"41000\"\r\n")
                                        << "\"\x82\x20\",\"10100\"\r\n";
  WithForm([&](TdenpyoReNo& f) {
    driver.AnswerPath(file);
    f.Button2Click();
    EXPECT_EQ(f.ConvTB->RecordCount(), 0);
  });
  EXPECT_TRUE(driver.Boxes().back().Text.starts_with("ファイルの3行目2文字目のバイト（0x82 0x20）"))
      << driver.Boxes().back().Text;

  // A file past the size an import reads is refused before it is read (sparse: the disk
  // holds none of it).
  std::filesystem::resize_file(file, MaxImportFileBytes + 1);
  WithForm([&](TdenpyoReNo& f) {
    driver.AnswerPath(file);
    f.Button2Click();
    EXPECT_EQ(f.ConvTB->RecordCount(), 0);
  });
  EXPECT_EQ(driver.Boxes().back().Text, "ファイル " + file + " を読み込めません。\rファイルの大きさ（101MB）が、読み込める"
                                        "ファイルの上限（100MB）を超えています。\r対応表は変わっていません。");
  std::filesystem::remove(file);
}

TEST_F(ReNoTest, OneCodeOrSubAccountChangesWithinTheChosenDepartmentOnly) {
  AddLine({.SNo = 1, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001", .Rkingaku = 100,
           .FlgT = 1});
  AddLine({.SNo = 2, .Lcode = "10200", .LHcode = "001", .Lkingaku = 100, .Rcode = "52100", .Rkingaku = 100,
           .FlgT = 1});
  AddLine({.SNo = 3, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001", .Rkingaku = 100,
           .FlgT = 2});
  OpenBooks(1);
  WithForm([&](TdenpyoReNo& f) {
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 1) << "the current department";
    f.Edit1->SetText("52100");
    f.Edit2->SetText("52200");
    driver.AnswerBox(ui::mrYes);
    f.BitBtn1Click();
    f.Edit3->SetText("10200");
    f.Edit4->SetText("1");
    f.Edit5->SetText("2");
    driver.AnswerBox(ui::mrYes);
    f.BitBtn3Click();
  });
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1-1 52200/ 10200/002", "2-1 10200/002 52200/",
                                               "3-1 52100/ 10200/001"}));
  ASSERT_EQ(driver.Boxes().size(), 4u);
  EXPECT_EQ(driver.Boxes()[1].Text, "終了しました。");
  EXPECT_EQ(driver.Boxes()[3].Text, "終了しました。");
}

// A hurried Return on the question of one code or of one sub-account changes no line.
TEST_F(ReNoTest, ReturnOnOneCodeOrOneSubAccountChangesNothing) {
  AddLine({.SNo = 1, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001", .Rkingaku = 100,
           .FlgT = 1});
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  WithForm([&](TdenpyoReNo& f) {
    f.Edit1->SetText("52100");
    f.Edit2->SetText("52200");
    driver.AnswerBoxWithReturn();
    f.BitBtn1Click();
    f.Edit3->SetText("10200");
    f.Edit4->SetText("1");
    f.Edit5->SetText("2");
    driver.AnswerBoxWithReturn();
    f.BitBtn3Click();
  });
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(Codes(), before);
}

TEST_F(ReNoTest, NumbersOutsideTheirRangesAreRefusedBeforeAnythingIsAsked) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<std::string> before = Codes();
  struct Case {
    const char* name;
    const char* account;
    const char* old;
    const char* replacement;
    bool subAccount;
  };
  const Case cases[] = {
      {"an account below 10000", "9999", "52100", "", false},
      {"an account above 90000", "52100", "90001", "", false},
      {"an account that is no number", "5210x", "52200", "", false},
      {"a sub-account of 0", "10200", "0", "5", true},
      {"a sub-account of 1000", "10200", "7", "1000", true},
  };
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    WithForm([&](TdenpyoReNo& f) {
      if (c.subAccount) {
        f.Edit3->SetText(c.account);
        f.Edit4->SetText(c.old);
        f.Edit5->SetText(c.replacement);
        f.BitBtn3Click();
      } else {
        f.Edit1->SetText(c.account);
        f.Edit2->SetText(c.old);
        f.BitBtn1Click();
      }
    });
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_EQ(driver.Boxes().back().Text, "入力数値が不正です。") << c.name;
    EXPECT_EQ(Codes(), before) << c.name;
  }
}

}  // namespace
}  // namespace app
