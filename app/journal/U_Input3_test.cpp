// The voucher form loading and saving vouchers on the journal fixture: lines set in the
// work table as the line grid leaves them, the save button and F7, the refusals, a save
// broken off half-way, the numbers new vouchers take (also against another process),
// delete and copy. The journal is read back from disk after each step.
#include "app/journal/U_Input3.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/U_DataPath.h"
#include "app/journal/journal_testing.h"
#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

const char* const kIncomplete = "伝票が不備ですから登録できません。";
const char* const kWriteFailed = "書込み時のエラーB　　ミルテアにご連絡ください。";

// What a line of the grid holds; an empty text leaves the field as it was.
struct Screen {
  std::string Lcode = {}, LHcode = {}, L = {}, Rcode = {}, RHcode = {}, R = {}, t1 = {}, t2 = {}, dept = {};
};

class VoucherFormTest : public JournalFixture {
 protected:
  void WithForm(const std::function<void(TInput3&)>& Act) { WithVoucherForm(Act); }

  static void SetDate(TInput3& f, int Year, int Month, int Day) {
    f.Edit4->SetText(std::to_string(Year));
    f.Edit5->SetText(std::to_string(Month));
    f.Edit6->SetText(std::to_string(Day));
  }

  // Sets line n (1-based) of the work table as the line grid leaves it.
  static void SetLine(TInput3& f, int Line, const Screen& s) {
    db::TDataSet& w = *f.DenpyoWTB;
    w.CheckBrowseMode();
    w.First();
    w.MoveBy(Line - 1);
    w.Edit();
    const std::pair<const char*, const std::string*> fields[] = {
        {"Lcode", &s.Lcode}, {"LHcode", &s.LHcode}, {"LKingaku", &s.L},     {"Rcode", &s.Rcode},
        {"RHcode", &s.RHcode}, {"RKingaku", &s.R},  {"tekiyou1", &s.t1}, {"tekiyou2", &s.t2},
        {"flgT", &s.dept}};
    for (const auto& [name, value] : fields)
      if (!value->empty()) w.FieldByName(name)->SetAsString(*value);
    w.Post();
  }

  // A field of line n of the work table.
  static std::string LineField(TInput3& f, int Line, const char* Field) {
    db::TDataSet& w = *f.DenpyoWTB;
    w.CheckBrowseMode();
    w.First();
    w.MoveBy(Line - 1);
    return w.FieldByName(Field)->AsString();
  }

  static std::string Shown(const ui::TEdit* e) { return rtl::Trim(e->Text()); }

  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }

  // (Sub_No, Lcode, LHcode, Lkingaku, Rcode, RHcode, Rkingaku, tekiyou1, tekiyou2) of the
  // lines of one voucher.
  std::vector<std::vector<std::string>> Lines(int SNo) {
    std::vector<std::vector<std::string>> lines;
    for (const Row& r : JournalRows("SNo = " + std::to_string(SNo)))
      lines.push_back({r.at("Sub_No"), r.at("Lcode"), r.at("LHcode"), r.at("Lkingaku"), r.at("Rcode"),
                       r.at("RHcode"), r.at("Rkingaku"), r.at("tekiyou1"), r.at("tekiyou2")});
    return lines;
  }
};

// ---- saving ------------------------------------------------------------------------------------

TEST_F(VoucherFormTest, SaveStoresTheNonEmptyLinesAsOneVoucher) {
  NumberPerDepartment();
  OpenBooks(3);
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "あ";
  WithForm([&](TInput3& f) {
    EXPECT_EQ(f.EditEx1->Text(), "30001");
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_FALSE(f.BitBtn7->Visible());
    SetDate(f, 2024, 5, 10);
    SetLine(f, 1, {.Lcode = "52100", .LHcode = "001", .L = "3300", .t1 = forty});
    SetLine(f, 2, {.Lcode = "52200", .L = "1100"});
    SetLine(f, 4, {.Rcode = "10200", .RHcode = "001", .R = "4400", .t2 = "振込"});
    SetLine(f, 5, {.t1 = "備考のみ"});
    f.CheckBox1->SetChecked(true);
    f.ShowVoucherTotals();
    EXPECT_EQ(f.Lkei->Text(), "            4,400");
    EXPECT_EQ(Shown(f.Rkei), "4,400");
    EXPECT_EQ(Shown(f.sagaku), "0");
    f.BitBtn6CliCk();
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    EXPECT_TRUE(f.Label2->Visible());
    EXPECT_TRUE(f.BitBtn6->Enabled());
    // New mode goes on with the next number and keeps the date.
    EXPECT_EQ(f.EditEx1->Text(), "30002");
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(), "2024/5/10");
    EXPECT_EQ(LineField(f, 1, "Lcode"), "");
    EXPECT_EQ(Shown(f.Lkei), "0");
    // Paging back through the stored vouchers from the day box drops the mark of the save.
    f.Edit6->SetFocus();
    EXPECT_TRUE(f.Label2->Visible());
    Key(Qt::Key_PageUp);
    EXPECT_EQ(f.EditEx1->Text(), "30001");
    EXPECT_FALSE(f.Label2->Visible()) << "the voucher shown was not just written";
  });
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "あ";
  using L = std::vector<std::string>;
  EXPECT_EQ(Lines(30001), (std::vector<L>{{"1", "52100", "", "3300", "", "", "", twenty, ""},
                                          {"2", "52200", "", "1100", "", "", "", "", ""},
                                          {"4", "", "", "", "10200", "001", "4400", "", "振込"},
                                          {"5", "", "", "", "", "", "", "備考のみ", ""}}));
  for (const Row& r : JournalRows()) {
    EXPECT_EQ(r.at("FlgT"), "3");
    EXPECT_EQ(r.at("FlgU"), "1");
    EXPECT_EQ(r.at("FlgV"), "");
    EXPECT_EQ(r.at("FlgW"), "0");
    EXPECT_EQ(r.at("LflgS"), "");
  }
  EXPECT_EQ(QueryRows("AAA", "SELECT COUNT(*) AS n FROM denpyou1 WHERE hizuke = '2024-05-10'")[0].at("n"), "4");
}

TEST_F(VoucherFormTest, RefusalsWriteNothingAndKeepTheScreen) {
  AddVoucher(1, 1, "52100", "10100", 800, "既存");
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  struct Case {
    const char* name;
    std::function<void(TInput3&)> set;
    std::string message;  // a message ending in "…" is compared by its start
    bool errorBox;
  };
  const Case cases[] = {
      {"a date before the fiscal-year start",
       [](TInput3& f) {
         SetDate(f, 2024, 3, 31);
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "会計期首よりも古い年月日になっていますので、訂正してください。", false},
      {"a date after the year's last day",
       [](TInput3& f) {
         SetDate(f, 2025, 4, 1);
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "会計期末よりも新しい年月日になっていますので、訂正してください。", false},
      {"an impossible date",
       [](TInput3& f) {
         SetDate(f, 2024, 4, 31);
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "日付【2024/4/31】は暦にない日付ですので、訂正してください。", false},
      {"an empty day",
       [](TInput3& f) {
         SetDate(f, 2024, 5, 1);
         f.Edit6->SetText("");
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "日付【2024/5/】は暦にない日付ですので、訂正してください。", false},
      {"an account that is not in the chart",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "99999", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "番号【1】の借方科目コード【99999】は勘定科目にありませんので、登録できません。", false},
      {"amounts past the largest a line takes, whose totals would pass what an amount holds",
       [](TInput3& f) {
         for (int n = 1; n <= 3; ++n)
           SetLine(f, n, {.Lcode = "52100", .L = "900000000000000", .Rcode = "10100", .R = "900000000000000",
                          .dept = "1"});
       },
       "番号【1】の借方金額「900,000,000,000,000」は扱える金額 999,999,999,999円（12桁）を超えていますので、登録できません。",
       false},
      {"10200 without sub-account",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52100", .LHcode = "001", .L = "1000", .Rcode = "10200", .R = "1000", .dept = "1"});
       },
       "【10200】に補助科目がありませんので登録できません。", false},
      {"credit 4,300 against 4,400",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52100", .L = "3300", .dept = "1"});
         SetLine(f, 2, {.Lcode = "52200", .L = "1100", .dept = "1"});
         SetLine(f, 3, {.Rcode = "10100", .R = "4300", .dept = "1"});
       },
       kIncomplete, true},
      {"a code without amount",
       [](TInput3& f) { SetLine(f, 1, {.Lcode = "52100", .Rcode = "10100", .R = "1000", .dept = "1"}); },
       kIncomplete, true},
      {"a coded line without department (one sequence)",
       [](TInput3& f) { SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000"}); },
       kIncomplete, true},
      {"department 0: 52100 against 10100",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "0"});
       },
       "番号【1】の仕訳は、按分科目ではありませんので、伝票登録は出来ません。", false},
      {"department 0: 52300 against 52300",
       [](TInput3& f) {
         SetLine(f, 2, {.Lcode = "52300", .L = "1000", .Rcode = "52300", .R = "1000", .dept = "0"});
       },
       "番号【2】の仕訳は、按分科目どうしの仕訳ですので、伝票登録は出来ません。", false},
      {"department 0: 52300 5,000 against 10100 4,000",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52300", .L = "5000", .Rcode = "10100", .R = "4000", .dept = "0"});
         SetLine(f, 2, {.Rcode = "10100", .R = "1000", .dept = "1"});
       },
       "番号【1】の仕訳は複合仕訳になっていますので、伝票登録は出来ません。", false},
  };
  WithForm([&](TInput3& f) {
    for (const Case& c : cases) {
      VoucherEntryFlag = 1;
      f.DataGet();
      SetDate(f, 2024, 5, 1);
      c.set(f);
      const size_t boxes = driver.Boxes().size();
      f.BitBtn6CliCk();
      ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
      const ui::BoxRecord& box = driver.Boxes().back();
      if (c.message.ends_with("…"))
        EXPECT_TRUE(box.Text.starts_with(c.message.substr(0, c.message.size() - 3))) << c.name << ": " << box.Text;
      else
        EXPECT_EQ(box.Text, c.message) << c.name;
      EXPECT_EQ(box.Kind == ui::mtError, c.errorBox) << c.name;
      EXPECT_TRUE(f.BitBtn6->Enabled()) << c.name;
      EXPECT_EQ(JournalRows(), before) << c.name;
      EXPECT_FALSE(f.Label2->Visible()) << c.name;
      EXPECT_EQ(f.EditEx1->Text(), "2") << c.name;
    }
    // The refused voucher stays on screen; only the sub-account of 52100 went.
    VoucherEntryFlag = 1;
    f.DataGet();
    SetLine(f, 1, {.Lcode = "52100", .LHcode = "001", .L = "1000", .Rcode = "10200", .R = "1000", .dept = "1"});
    f.BitBtn6CliCk();
    EXPECT_EQ(LineField(f, 1, "LHcode"), "");
    EXPECT_EQ(LineField(f, 1, "Lcode"), "52100");
    EXPECT_EQ(LineField(f, 1, "Rcode"), "10200");
    EXPECT_EQ(LineField(f, 1, "RKingaku"), "1000");
    EXPECT_EQ(VoucherLineArray[1].LHCode, "");
    EXPECT_EQ(VoucherLineArray[1].RCode, "10200");
    // The credit total shown is the one refused.
    SetLine(f, 1, {.RHcode = "002", .R = "900"});
    f.BitBtn6CliCk();
    EXPECT_EQ(Shown(f.sagaku), "100");
  });
}

// The lines are read to the last one for the checks; a refusal brings the user back to the
// first line it is about, current and in view, with the debit code focused.
TEST_F(VoucherFormTest, ARefusedSaveShowsTheFirstLineAtFault) {
  OpenBooks(1);
  struct Case {
    const char* name;
    std::function<void(TInput3&)> set;
    int line;
  };
  const Case cases[] = {
      {"a code without amount on line 2",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
         SetLine(f, 2, {.Lcode = "52200", .Rcode = "10100", .R = "500", .dept = "1"});
       },
       2},
      {"debits and credits differ from line 3",
       [](TInput3& f) {
         SetLine(f, 1, {.Lcode = "52100", .L = "700", .Rcode = "10100", .R = "700", .dept = "1"});
         SetLine(f, 2, {.Lcode = "52100", .L = "700", .Rcode = "10100", .R = "700", .dept = "1"});
         SetLine(f, 3, {.Lcode = "52200", .L = "900", .dept = "1"});
       },
       3},
  };
  WithForm([&](TInput3& f) {
    for (const Case& c : cases) {
      VoucherEntryFlag = 1;
      f.DataGet();
      SetDate(f, 2024, 5, 1);
      c.set(f);
      f.Edit6->SetFocus();
      Key(Qt::Key_F7);
      EXPECT_EQ(LastBox(), kIncomplete) << c.name;
      EXPECT_EQ(f.DenpyoWTB->RecNo(), c.line) << c.name;
      EXPECT_EQ(f.DBCtrlGrid1->PanelIndex(), c.line - 1) << c.name << ": the line is in view";
      EXPECT_TRUE(f.L1->Focused()) << c.name;
    }
  });
  EXPECT_TRUE(JournalRows().empty());
}

// A refused save told in a box over the form: the line grid behind it stays where the
// user left it (the lines were walked out of sight and the last one left current, so the
// grid scrolled to it behind the box), and after the box he is where he was.
TEST_F(VoucherFormTest, TheLineGridStaysWhereItWasWhileARefusalIsShown) {
  namespace fs = std::filesystem;
  OpenBooks(1);
  std::vector<fs::path> journal;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const fs::path file = fs::path(DataFolderPath(DataDir)) / (std::string("denpyou1") + extension);
    if (fs::exists(file)) journal.push_back(file);
  }
  ASSERT_FALSE(journal.empty());
  struct Case {
    const char* name;
    bool ReadOnlyJournal;  // else line 4 does not balance
    const char* Box;
  };
  const Case cases[] = {{"the journal may not be written", true, kWriteFailed},
                        {"line 4 does not balance", false, kIncomplete}};
  for (const Case& c : cases) {
    for (const fs::path& file : journal) fs::permissions(file, fs::perms(c.ReadOnlyJournal ? 0444 : 0644));
    WithForm([&](TInput3& f) {
      SetDate(f, 2024, 5, 10);
      for (int line = 1; line <= 6; ++line)
        SetLine(f, line, {.Lcode = "52100", .L = "100", .Rcode = "10100", .R = line == 4 && !c.ReadOnlyJournal ? "90" : "100",
                          .dept = "1"});
      // The user walks down to line 4 and clicks into the day field.
      f.DenpyoWTB->First();
      f.L1->SetFocus();
      for (int i = 0; i < 3; ++i) Key(Qt::Key_Down);
      f.Edit6->SetFocus();
      struct State {
        int Line, Panel;
        QImage Grid;
      };
      auto state = [&f] {
        return State{f.DenpyoWTB->RecNo(), f.DBCtrlGrid1->PanelIndex(), f.DBCtrlGrid1->Widget()->grab().toImage()};
      };
      const State before = state();
      ASSERT_EQ(before.Line, 4) << c.name;
      std::optional<State> during;
      driver.OnBox = [&](const ui::BoxRecord&) { during = state(); };
      Key(Qt::Key_F7);
      driver.OnBox = nullptr;
      ASSERT_TRUE(during.has_value()) << c.name;
      EXPECT_TRUE(LastBox().starts_with(c.Box)) << c.name << LastBox();
      EXPECT_EQ(during->Line, before.Line) << c.name << ": the current line behind the box";
      EXPECT_EQ(during->Panel, before.Panel) << c.name << ": the grid's top line behind the box";
      EXPECT_TRUE(during->Grid == before.Grid) << c.name << ": the grid as painted behind the box";
      const State after = state();
      EXPECT_EQ(after.Line, before.Line) << c.name;
      EXPECT_EQ(after.Panel, before.Panel) << c.name;
      // The refused line takes the focus into its code; the journal's refusal leaves it.
      if (c.ReadOnlyJournal) {
        EXPECT_TRUE(after.Grid == before.Grid) << c.name;
      }
    });
    for (const fs::path& file : journal) fs::permissions(file, fs::perms(0644));
  }
  EXPECT_TRUE(JournalRows().empty());
}

TEST_F(VoucherFormTest, EscapeClosesTheFormAsItsCloseBoxDoes) {
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    EXPECT_TRUE(f.HasCloseBox());
    f.Edit6->SetFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
  });
}

// A new voucher with something typed (a code without an amount is enough) is not lost
// without a word when Escape closes the form: No keeps the form and what was typed, Yes
// closes it without saving.
TEST_F(VoucherFormTest, EscapeAsksBeforeDroppingATypedVoucher) {
  const char* const kDiscard = "入力中の伝票はまだ登録されていません。\r登録せずに閉じてもよろしいですか。";
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    f.L1->SetFocus();
    Type("52100");
    Key(Qt::Key_Return);
    ASSERT_TRUE(f.L5->Focused());
    Key(Qt::Key_Escape);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
    driver.AnswerBox(ui::mrNo);
    driver.AnswerModal<TInput3>([&](TInput3& g) {
      ASSERT_EQ(driver.Boxes().size(), 1u);
      EXPECT_EQ(driver.Boxes()[0].Text, kDiscard);
      EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtConfirmation);
      EXPECT_TRUE(g.Visible()) << "No returns to the form";
      EXPECT_EQ(g.L1->Text(), "52100") << "with the line as typed";
      EXPECT_EQ(g.L2->Text(), "消耗品費");
      Key(Qt::Key_Escape);
      driver.AnswerBox(ui::mrYes);
    });
  });
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.PendingAnswers(), 0);
  EXPECT_TRUE(JournalRows().empty()) << "Yes closes without saving";
}

// A hurried Return on that question keeps the voucher: the default button is No.
TEST_F(VoucherFormTest, ReturnOnTheDropQuestionKeepsTheTypedVoucher) {
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    f.L1->SetFocus();
    Type("52100");
    Key(Qt::Key_Return);
    Key(Qt::Key_Escape);
    driver.AnswerBoxWithReturn();
    driver.AnswerModal<TInput3>([&](TInput3& g) {
      ASSERT_EQ(driver.Boxes().size(), 1u);
      EXPECT_EQ(driver.Boxes()[0].Default, ui::mbNo);
      EXPECT_TRUE(g.Visible()) << "Return keeps the form open";
      EXPECT_EQ(g.L1->Text(), "52100") << "with the line as typed";
      Key(Qt::Key_Escape);
      driver.AnswerBox(ui::mrYes);
    });
  });
  EXPECT_EQ(driver.PendingAnswers(), 0);
}

// Page Up and Page Down walk the vouchers; with Ctrl they turn the form's pages instead.
TEST_F(VoucherFormTest, CtrlWithThePageKeysTurnsTheTabPagesAndKeepsTheVoucher) {
  AddVoucher(1, 1, "52100", "10100", 800, "一");
  AddVoucher(2, 1, "52100", "10100", 900, "二");
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    f.Edit6->SetFocus();
    Key(Qt::Key_PageUp);
    ASSERT_EQ(f.EditEx1->Text(), "2");
    Key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 1);
    EXPECT_EQ(f.EditEx1->Text(), "2");
    Key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
  });
}

// The number search is a stop of the Tab order, just before the date.
TEST_F(VoucherFormTest, TheNumberSearchIsReachedByShiftTabFromTheYear) {
  AddVoucher(1, 1, "52100", "10100", 800, "一");
  AddVoucher(2, 1, "52100", "10100", 900, "二");
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    f.Edit4->SetFocus();
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(f.Edit3->Focused());
    Type("1");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.EditEx1->Text(), "1");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    f.Edit3->SetFocus();
    Key(Qt::Key_Tab);
    EXPECT_TRUE(f.Edit4->Focused());
  });
}

// Right after a save the form shows a new voucher; Page Up goes back to the one saved.
TEST_F(VoucherFormTest, PageUpRightAfterASaveShowsTheVoucherJustSaved) {
  AddVoucher(1, 1, "52100", "10100", 800, "既存");
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    VoucherEntryFlag = 1;
    f.DataGet();
    ASSERT_EQ(f.EditEx1->Text(), "2");
    SetDate(f, 2024, 5, 2);
    SetLine(f, 1, {.Lcode = "52100", .L = "300", .Rcode = "10100", .R = "300", .t1 = "保存", .dept = "1"});
    f.Edit6->SetFocus();
    Key(Qt::Key_F7);
    ASSERT_EQ(Lines(2).size(), 1u) << LastBox();
    EXPECT_EQ(f.EditEx1->Text(), "3");
    Key(Qt::Key_PageUp);
    EXPECT_EQ(f.EditEx1->Text(), "2");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(LineField(f, 1, "tekiyou1"), "保存");
    Key(Qt::Key_PageUp);
    EXPECT_EQ(f.EditEx1->Text(), "1");
  });
}

// The day box keeps the focus after a refused date and after a save, with its text
// selected: the next day typed replaces the one shown, and each voucher is stored on the
// day typed for it.
TEST_F(VoucherFormTest, ADayTypedAfterARefusalOrASaveReplacesTheDayShown) {
  OpenBooks(1);
  const Screen line = {.Lcode = "52100", .L = "300", .Rcode = "10100", .R = "300", .t1 = "日付", .dept = "1"};
  WithForm([&](TInput3& f) {
    SetDate(f, 2024, 5, 1);
    SetLine(f, 1, line);
    f.Edit6->SetFocus();
    Type(QStringLiteral("32"));
    Key(Qt::Key_F7);
    ASSERT_EQ(driver.Boxes().size(), 1u) << "day 32 is refused";
    EXPECT_TRUE(JournalRows().empty());
    Type(QStringLiteral("16"));
    EXPECT_EQ(f.Edit6->Text(), "16");
    Key(Qt::Key_F7);
    ASSERT_EQ(Lines(1).size(), 1u) << LastBox();
    ASSERT_TRUE(f.Edit6->Focused());
    Type(QStringLiteral("15"));
    EXPECT_EQ(f.Edit6->Text(), "15");
    SetLine(f, 1, line);
    Key(Qt::Key_F7);
    ASSERT_EQ(Lines(2).size(), 1u) << LastBox();
    // A digit the full box cannot take is refused aloud, not dropped in silence.
    f.Edit6->SetSelStart(2);
    const int beeps = driver.Beeps();
    Type(QStringLiteral("7"));
    EXPECT_EQ(f.Edit6->Text(), "15");
    EXPECT_EQ(driver.Beeps(), beeps + 1);
  });
  std::vector<std::string> stored;
  for (const Row& r : QueryRows("AAA", "SELECT SNo, hizuke FROM denpyou1 ORDER BY SNo"))
    stored.push_back(r.at("SNo") + ":" + r.at("hizuke"));
  EXPECT_EQ(stored, (std::vector<std::string>{"1:2024/05/16", "2:2024/05/15"}));
  EXPECT_EQ(driver.Boxes().size(), 1u) << LastBox();
}

// ---- loading and saving a stored voucher ------------------------------------------------------

TEST_F(VoucherFormTest, CorrectionLoadsAStoredVoucherAndSavesItBackRenumbered) {
  AddVoucher(4, 2, "52100", "10100", 100);
  JournalLine a;
  a.SNo = 5, a.Sub_No = 1, a.hizuke = rtl::EncodeDate(2024, 6, 3);
  a.Lcode = "52100", a.Lkingaku = 3000, a.Rcode = "10200", a.RHcode = "002", a.Rkingaku = 3000;
  a.tekiyou1 = "文具", a.LflgS = 1, a.FlgT = 2, a.FlgU = 1, a.FlgW = 0;
  AddLine(a);
  JournalLine b = a;
  b.Sub_No = 3, b.Lcode = "52200", b.Lkingaku = 500, b.Rcode = "10100", b.RHcode = "", b.Rkingaku = 500;
  b.tekiyou1 = "", b.tekiyou2 = "切手", b.LflgS.reset();
  AddLine(b);
  AddVoucher(6, 1, "52100", "10100", 200);
  OpenBooks(2);
  DM->WkamokuCopy();
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "5";
  // The single-voucher print is offered once its form is in the program.
  TScopedFormRegistration printForm("TInput3Pform", [](db::TComponent* Owner) { return new ui::TForm(Owner); });
  WithForm([&](TInput3& f) {
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_TRUE(f.BitBtn7->Visible());
    EXPECT_TRUE(f.Button6->Enabled());
    EXPECT_EQ(f.EditEx1->Text(), "5");
    EXPECT_EQ(f.EditEx14->Text(), "3");
    EXPECT_TRUE(f.CheckBox1->Checked());
    EXPECT_FALSE(f.CheckBox2->Checked());
    EXPECT_EQ(f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(), "2024/6/3");
    EXPECT_EQ(f.DenpyoWTB->RecordCount(), VoucherLines);
    // Stored line 3 is line 2 on screen.
    EXPECT_EQ(LineField(f, 2, "Sub_No"), "2");
    EXPECT_EQ(LineField(f, 2, "Lcode"), "52200");
    EXPECT_EQ(LineField(f, 2, "tekiyou2"), "切手");
    EXPECT_EQ(LineField(f, 1, "Lkamoku"), "消耗品費");
    EXPECT_EQ(LineField(f, 1, "RHkamoku"), "支店");
    EXPECT_EQ(LineField(f, 1, "LkubunS"), ZeiKubunCaption[1]);
    EXPECT_EQ(LineField(f, 2, "LkubunS"), "");
    EXPECT_EQ(LineField(f, 1, "部門名"), "庫裏");
    EXPECT_EQ(LineField(f, 1, "BumonLup"), "庫裏");
    EXPECT_EQ(LineField(f, 3, "Lcode"), "");
    EXPECT_EQ(Shown(f.Lkei), "3,500");

    SetLine(f, 2, {.L = "700", .R = "700"});
    f.CheckBox1->SetChecked(false);
    f.BitBtn6CliCk();
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    // Correction mode stays on the saved voucher, reloaded as stored.
    EXPECT_EQ(f.EditEx1->Text(), "5");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(LineField(f, 2, "LKingaku"), "700");
    EXPECT_FALSE(f.CheckBox1->Checked());
  });
  using L = std::vector<std::string>;
  EXPECT_EQ(Lines(5), (std::vector<L>{{"1", "52100", "", "3000", "10200", "002", "3000", "文具", ""},
                                      {"2", "52200", "", "700", "10100", "", "700", "", "切手"}}));
  for (const Row& r : JournalRows("SNo = 5")) {
    EXPECT_EQ(r.at("FlgU"), "");
    EXPECT_EQ(r.at("FlgT"), "2");
  }
  EXPECT_EQ(JournalRows("SNo = 5")[0].at("LflgS"), "1");
  EXPECT_EQ(Lines(4).size(), 1u);
  EXPECT_EQ(Lines(6).size(), 1u);
}

TEST_F(VoucherFormTest, ADepartmentWithoutVouchersOpensAsANewVoucherOfToday) {
  NumberPerDepartment();
  AddVoucher(30001, 3, "52100", "10100", 100);
  OpenBooks(2);
  VoucherEntryFlag = 0;
  rtl::FixedClock today(rtl::EncodeDate(2024, 9, 30));
  WithForm([&](TInput3& f) {
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.EditEx1->Text(), "20001");
    EXPECT_EQ(f.EditEx14->Text(), "0");
    EXPECT_EQ(f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(), "2024/9/30");
  });
  EXPECT_EQ(VoucherEntryFlag, 1);
}

// ---- a save broken off ------------------------------------------------------------------------

// The journal's files made read-only after the year was checked at its opening (another
// program, an administrator): the voucher window opens the journal to be read only, and
// F7 is refused naming the year folder and the journal's file with its rights, not with a
// bare "read-only dataset"; nothing is stored and the screen keeps the voucher. Once the
// rights are given back the next F7 stores it, without starting the program again.
TEST_F(VoucherFormTest, AJournalMadeReadOnlyAfterTheOpeningIsNamedWhenTheSaveIsRefused) {
  namespace fs = std::filesystem;
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  std::vector<fs::path> journal;
  for (const auto& e : fs::directory_iterator(DataFolderPath(DataDir))) {
    const std::string name = e.path().filename().string();
    if (name == "denpyou1.dat" || name == "denpyou1.idx" || name == "denpyou1.blb") journal.push_back(e.path());
  }
  ASSERT_FALSE(journal.empty());
  for (const fs::path& file : journal) fs::permissions(file, fs::perms(0444));
  WithForm([&](TInput3& f) {
    SetDate(f, 2024, 5, 10);
    SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
    Key(Qt::Key_F7);
    EXPECT_TRUE(LastBox().starts_with(std::string(kWriteFailed) + "\rデータフォルダ（" + DataFolderPath(DataDir) +
                                      "）に書き込むことが許可されていないため、変更できません。ファイル denpyou1."))
        << LastBox();
    EXPECT_NE(LastBox().find("権限 r--r--r--）が読み取り専用で、書き込みが許可されていません。"), std::string::npos) << LastBox();
    EXPECT_EQ(LineField(f, 1, "LKingaku"), "1000");
    EXPECT_EQ(JournalRows(), before);
    // Still read-only: F7 again is refused as before.
    Key(Qt::Key_F7);
    EXPECT_NE(LastBox().find("権限 r--r--r--）が読み取り専用で、書き込みが許可されていません。"), std::string::npos) << LastBox();
    EXPECT_EQ(JournalRows(), before);
    // The rights given back: F7 again stores the voucher as typed, without a restart.
    for (const fs::path& file : journal) fs::permissions(file, fs::perms(0644));
    const size_t boxes = driver.Boxes().size();
    Key(Qt::Key_F7);
    EXPECT_EQ(driver.Boxes().size(), boxes) << LastBox();
    EXPECT_TRUE(f.Label2->Visible()) << "書込完了";
  });
  const std::vector<Row> after = JournalRows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("Lcode") + " " + after[0].at("Lkingaku") + " " + after[0].at("Rcode") + " " +
                after[0].at("Rkingaku") + " " + after[0].at("hizuke"),
            "52100 1000 10100 1000 2024/05/10");
}

// Several tables of the year made read-only before the voucher window opens: the
// refusal of the save names the journal, the file the save writes, not the first
// read-only file of the folder. Each set is made read-only in the order given.
TEST_F(VoucherFormTest, TheRefusalNamesTheJournalWhateverOtherFilesAreReadOnly) {
  namespace fs = std::filesystem;
  OpenBooks(1);
  const fs::path year = DataFolderPath(DataDir);
  auto files = [&](const std::string& Table) {
    std::vector<fs::path> found;
    for (const char* extension : {".dat", ".idx", ".blb"})
      if (fs::exists(year / (Table + extension))) found.push_back(year / (Table + extension));
    return found;
  };
  const std::vector<std::vector<std::string>> sets = {
      {"denpyou1", "kamoku"},
      {"anbunwari", "denpyou1"},
      {"kamoku", "Head", "denpyou1"},
      {"denpyou1", "BUMON", "anbunwari"},
  };
  const std::vector<Row> before = JournalRows();
  for (const std::vector<std::string>& set : sets) {
    std::string name;
    for (const std::string& t : set) name += t + " ";
    for (const std::string& t : set) {
      ASSERT_FALSE(files(t).empty()) << t;
      for (const fs::path& file : files(t)) fs::permissions(file, fs::perms(0444));
    }
    WithForm([&](TInput3& f) {
      SetDate(f, 2024, 5, 10);
      SetLine(f, 1, {.Lcode = "52100", .L = "1000", .Rcode = "10100", .R = "1000", .dept = "1"});
      Key(Qt::Key_F7);
      for (const std::string& t : set)
        for (const fs::path& file : files(t)) fs::permissions(file, fs::perms(0644));
      EXPECT_NE(LastBox().find("変更できません。ファイル denpyou1."), std::string::npos) << name << LastBox();
      for (const std::string& t : set)
        if (t != "denpyou1") {
          EXPECT_EQ(LastBox().find("ファイル " + t + "."), std::string::npos) << name << LastBox();
        }
    });
  }
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(VoucherFormTest, AFailureAtTheThirdInsertLeavesTheStoredVoucherAndTheScreen) {
  for (int sub = 1; sub <= 3; ++sub) {
    JournalLine l;
    l.SNo = 5, l.Sub_No = sub, l.Lcode = "52100", l.Lkingaku = 100 * sub, l.Rcode = "10100";
    l.Rkingaku = 100 * sub, l.FlgT = 1, l.FlgW = 0;
    AddLine(l);
  }
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  int inserts = 0;
  bool buttonEnabledWhileSaving = true;
  TInput3* form = nullptr;
  FailurePoint = [&](const std::string& Point) {
    if (Point != "denpyou1 insert") return;
    buttonEnabledWhileSaving = buttonEnabledWhileSaving && form->BitBtn6->Enabled();
    if (++inserts != 3) return;
    kolvex::EKOLVEXEngineError full(kolvex::KOLVEX_WRITEERR);
    full.OSErrorCode = ENOSPC;
    full.ErrorTableName = "denpyou1";
    throw full;
  };
  // The cause in Japanese, the engine's own text only as the detail line.
  const std::string told = std::string(kWriteFailed) +
                           "\rディスクの空き容量が足りないため、書き込めませんでした（テーブル【denpyou1】）。";
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "5";
  WithForm([&](TInput3& f) {
    form = &f;
    for (int line = 1; line <= 3; ++line) SetLine(f, line, {.L = "999", .R = "999"});
    Key(Qt::Key_F7);
    EXPECT_TRUE(LastBox().starts_with(told)) << LastBox();
    EXPECT_NE(LastBox().find("\r\n（詳細: KOLVEX Engine Error # 9218"), std::string::npos) << LastBox();
    EXPECT_EQ(JournalRows(), before);
    EXPECT_EQ(LineField(f, 2, "LKingaku"), "999");
    EXPECT_EQ(f.EditEx1->Text(), "5");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_FALSE(f.Label2->Visible());

    // In new mode nothing is stored under the number the save took.
    inserts = 0;
    VoucherEntryFlag = 1;
    f.DataGet();
    EXPECT_EQ(f.EditEx1->Text(), "6");
    SetDate(f, 2024, 5, 2);
    SetLine(f, 1, {.Lcode = "52100", .L = "10", .dept = "1"});
    SetLine(f, 2, {.Lcode = "52200", .L = "20", .dept = "1"});
    SetLine(f, 3, {.Rcode = "10100", .R = "30", .dept = "1"});
    Key(Qt::Key_F7);
    EXPECT_TRUE(LastBox().starts_with(told)) << LastBox();
    EXPECT_EQ(JournalRows(), before);
    EXPECT_EQ(f.EditEx1->Text(), "6");
    EXPECT_EQ(LineField(f, 3, "RKingaku"), "30");
    EXPECT_TRUE(f.BitBtn6->Enabled());
  });
  EXPECT_EQ(inserts, 3);
  EXPECT_FALSE(buttonEnabledWhileSaving);
}

// ---- numbers of new vouchers ------------------------------------------------------------------

TEST_F(VoucherFormTest, NewVouchersTakeTheNumberFreeWhenSaved) {
  NumberPerDepartment();
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> journal;  // (SNo, FlgT)
    std::string shown;
    std::vector<std::pair<int, int>> takenMeanwhile;  // written after the screen showed its number
    int stored;                                       // 0: refused, nothing stored
  } cases[] = {
      {"after 30017", {{30017, 3}}, "30018", {}, 30018},
      {"another process took the number shown", {{30017, 3}}, "30018", {{30018, 3}}, 30019},
      {"numbers of one sequence before the switch, and department 2's voucher 58",
       {{1, 3}, {57, 3}, {58, 2}}, "30058", {}, 30058},
      {"a full range", {{39999, 3}}, "0", {}, 0},
  };
  OpenBooks(3);
  for (const Case& c : cases) {
    Exec("AAA", "DELETE FROM denpyou1");
    for (auto [sno, dept] : c.journal) AddVoucher(sno, dept, "52100", "10100", 100, "元");
    VoucherEntryFlag = 1;
    const size_t boxes = driver.Boxes().size();
    WithForm([&](TInput3& f) {
      EXPECT_EQ(f.EditEx1->Text(), c.shown) << c.name;
      for (auto [sno, dept] : c.takenMeanwhile) AddVoucher(sno, dept, "52100", "10100", 100, "他");
      SetDate(f, 2024, 5, 10);
      SetLine(f, 1, {.Lcode = "52200", .L = "555", .Rcode = "10100", .R = "555", .t1 = "新"});
      f.BitBtn6CliCk();
    });
    const std::vector<Row> added = JournalRows("tekiyou1 = '新'");
    if (c.stored == 0) {
      EXPECT_TRUE(added.empty()) << c.name;
      // The refusal, then the question on closing with the lines still unsaved.
      ASSERT_EQ(driver.Boxes().size(), boxes + 2) << c.name;
      EXPECT_EQ(driver.Boxes()[boxes].Text, "部門【3】の伝票番号が上限の39999に達しましたので、これ以上登録できません。");
    } else {
      ASSERT_EQ(added.size(), 1u) << c.name;
      EXPECT_EQ(added[0].at("SNo"), std::to_string(c.stored)) << c.name;
      EXPECT_EQ(driver.Boxes().size(), boxes) << c.name << ": " << LastBox();
    }
    // Every voucher that was there keeps its line.
    EXPECT_EQ(JournalRows("tekiyou1 <> '新'").size(), c.journal.size() + c.takenMeanwhile.size()) << c.name;
  }
}

TEST_F(VoucherFormTest, TwoProcessesSavingIntoOneDepartmentGetSixtyWholeVouchers) {
  NumberPerDepartment();
  // Each process opens the folders itself, as a second computer on the same data folder
  // would, with a work folder of its own: this one lets go of them first.
  MakeTable->Release();
  MakeTable = nullptr;
  delete DM;
  DM = nullptr;
  kolvex::comp::GlobalEngine()->SetActive(false);

  constexpr int kVouchers = 30;
  auto saver = [this](int Process, testing_support::ChildProcess& Child) -> int {
    OpenAsProgram(Process, 3);
    if (BumonID != 3) return 2;
    Child.ToParent();
    if (!Child.FromParent(std::chrono::seconds(60))) return 3;
    int refused = 0;
    WithForm([&](TInput3& f) {
      for (int i = 0; i < kVouchers; ++i) {
        const std::string text = "P" + std::to_string(Process) + "-" + std::to_string(i);
        const std::string amount = std::to_string(1000 * Process + i);
        SetDate(f, 2024, 5, 10);
        SetLine(f, 1, {.Lcode = "52100", .L = amount, .t1 = text});
        SetLine(f, 2, {.Rcode = "10100", .R = amount, .t1 = text});
        const size_t boxes = driver.Boxes().size();
        f.BitBtn6CliCk();
        if (driver.Boxes().size() != boxes) ++refused;
      }
    });
    return refused == 0 ? 0 : 10;
  };
  testing_support::ChildProcess first([&] { return saver(1, first); });
  testing_support::ChildProcess second([&] { return saver(2, second); });
  ASSERT_TRUE(first.FromChild(std::chrono::seconds(60)));
  ASSERT_TRUE(second.FromChild(std::chrono::seconds(60)));
  first.ToChild();
  second.ToChild();
  EXPECT_EQ(first.Join(std::chrono::seconds(240)), 0);
  EXPECT_EQ(second.Join(std::chrono::seconds(240)), 0);

  DM = new TDM(nullptr);
  DM->DataPath();
  MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
  std::map<int, std::vector<Row>> vouchers;
  for (const Row& r : JournalRows()) vouchers[std::stoi(r.at("SNo"))].push_back(r);
  ASSERT_EQ(vouchers.size(), 2u * kVouchers);
  EXPECT_EQ(vouchers.begin()->first, 30001);
  EXPECT_EQ(vouchers.rbegin()->first, 30000 + 2 * kVouchers);
  std::set<std::string> texts;
  for (const auto& [sno, lines] : vouchers) {
    ASSERT_EQ(lines.size(), 2u) << sno;
    // One voucher's two lines, from one save.
    EXPECT_EQ(lines[0].at("tekiyou1"), lines[1].at("tekiyou1")) << sno;
    EXPECT_EQ(lines[0].at("Lkingaku"), lines[1].at("Rkingaku")) << sno;
    EXPECT_EQ(lines[0].at("FlgT"), "3");
    texts.insert(lines[0].at("tekiyou1"));
  }
  EXPECT_EQ(texts.size(), 2u * kVouchers);
}

// ---- delete and copy --------------------------------------------------------------------------

TEST_F(VoucherFormTest, DeleteAsksAndMovesToTheNextVoucher) {
  for (int sno : {1, 2, 3}) AddVoucher(sno, 1, "52100", "10100", 100 * sno);
  OpenBooks(1);
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "2";
  WithForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "2");
    driver.AnswerBox(ui::mrNo);
    f.BitBtn7CliCk();
    EXPECT_EQ(LastBox(), "画面の仕訳を削除します。\r削除してもよろしいですか。");
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
    EXPECT_EQ(Lines(2).size(), 1u);
    driver.AnswerBox(ui::mrYes);
    f.BitBtn7CliCk();
    EXPECT_TRUE(Lines(2).empty());
    EXPECT_EQ(f.EditEx1->Text(), "3");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(f.EditEx14->Text(), "2");
  });
  EXPECT_EQ(Lines(1).size(), 1u);
  EXPECT_EQ(Lines(3).size(), 1u);
}

TEST_F(VoucherFormTest, DeletingTheOnlyVoucherLeavesNewModeWithNumberOne) {
  AddVoucher(1, 1, "52100", "10100", 100, "", rtl::EncodeDate(2024, 7, 7));
  OpenBooks(1);
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "1";
  WithForm([&](TInput3& f) {
    driver.AnswerBox(ui::mrYes);
    f.BitBtn7CliCk();
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.EditEx1->Text(), "1");
    EXPECT_EQ(f.EditEx14->Text(), "0");
    EXPECT_EQ(f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(), "2024/7/7");
  });
  EXPECT_TRUE(JournalRows().empty());
  EXPECT_EQ(VoucherEntryFlag, 1);
}

TEST_F(VoucherFormTest, CopyAndSaveAddAVoucherOfEqualLines) {
  NumberPerDepartment();
  AddVoucher(30004, 3, "52100", "10100", 100);
  JournalLine a;
  a.SNo = 30005, a.Sub_No = 1, a.hizuke = rtl::EncodeDate(2024, 8, 1);
  a.Lcode = "52100", a.Lkingaku = 2000, a.Rcode = "10200", a.RHcode = "001", a.Rkingaku = 2000;
  a.tekiyou1 = "複写元", a.FlgT = 3, a.FlgW = 0;
  AddLine(a);
  JournalLine b = a;
  b.Sub_No = 2, b.Lcode = "52200", b.Rcode = "10100", b.RHcode = "", b.tekiyou1 = "", b.tekiyou2 = "二行目";
  AddLine(b);
  OpenBooks(3);
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "30005";
  const auto original = Lines(30005);
  WithForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "30005");
    driver.AnswerBox(ui::mrYes);
    f.BitBtn_cpyClick();
    EXPECT_EQ(LastBox(), "この伝票を新規データとして複写します。");
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtInformation);
    EXPECT_EQ(f.EditEx1->Text(), "30006");
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_FALSE(f.Button1->Visible());
    EXPECT_FALSE(f.BitBtn_cpy->Visible());
    EXPECT_EQ(LineField(f, 1, "SNo"), "30006");
    EXPECT_EQ(Lines(30006).size(), 0u);  // nothing stored before the save
    f.BitBtn6CliCk();
    EXPECT_TRUE(driver.Boxes().size() == 1) << LastBox();
    EXPECT_EQ(f.EditEx1->Text(), "30007");
  });
  EXPECT_EQ(Lines(30006), original);
  EXPECT_EQ(Lines(30005), original);
  EXPECT_EQ(JournalRows("SNo = 30006")[0].at("hizuke"), JournalRows("SNo = 30005")[0].at("hizuke"));
}

}  // namespace
}  // namespace app
