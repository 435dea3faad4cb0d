// The voucher form's lines edited from the keyboard on the journal fixture: a voucher
// typed with key events and saved, the keys of the code, amount and date fields, the
// sub-account and department entries, inserting, deleting and copying lines and the
// totals. Every modal step is answered by the test driver; the journal and the learning
// tables are read back from disk.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/core/U_Bumon_SEL.h"
#include "app/core/U_DM.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3.h"
#include "app/journal/journal_testing.h"
#include "app/journal/U_WKTBL0.h"
#include "app/journal/U_WKTBL1.h"
#include "app/journal/U_tekiyou.h"
#include "engine/components/table.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"
#include "testing/numbered_name.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

class VoucherKeysTest : public JournalFixture {
 protected:
  static void TypeText(const char* Utf8) { Type(QString::fromUtf8(Utf8)); }
  static void Enter() { Key(Qt::Key_Return); }

  // The account picker's answer: its row moved to Code (when given), what it was
  // positioned on noted in At, and the picker closed.
  void AnswerAccountPicker(const std::string& Code, std::string* At = nullptr) {
    driver.AnswerModal<Tkamoku_SEL>([Code, At](Tkamoku_SEL& p) {
      if (At) *At = p.Table1->FieldByName("code")->AsString();
      if (!Code.empty()) p.Table1->FindKey({db::Variant(Code)});
      p.SetModalResult(ui::mrOk);
    });
  }

  // Line n (1-based) of the work table made current, as a click on its panel does.
  static void GoToLine(TInput3& f, int Line) {
    db::TDataSet& w = *f.DenpyoWTB;
    w.CheckBrowseMode();
    w.First();
    w.MoveBy(Line - 1);
  }

  // Field of line n of the work table.
  static std::string LineField(TInput3& f, int Line, const char* Field) {
    db::TDataSet& w = *f.DenpyoWTB;
    w.CheckBrowseMode();
    const int at = static_cast<int>(w.FieldByName("Sub_No")->AsFloat());
    w.First();
    w.MoveBy(Line - 1);
    std::string value = w.FieldByName(Field)->AsString();
    w.First();
    w.MoveBy(at - 1);
    return value;
  }

  // Every line's Sub_No and one field, "n:value", in the work table's order.
  static std::vector<std::string> Column(TInput3& f, const char* Field) {
    db::TDataSet& w = *f.DenpyoWTB;
    w.CheckBrowseMode();
    std::vector<std::string> out;
    w.DisableControls();
    for (w.First(); !w.Eof(); w.Next())
      out.push_back(w.FieldByName("Sub_No")->AsString() + ":" + w.FieldByName(Field)->AsString());
    w.EnableControls();
    w.First();
    return out;
  }

  // Writes descriptions into lines as a prepared state.
  static void Describe(TInput3& f, const std::vector<std::pair<int, std::string>>& Lines) {
    db::TDataSet& w = *f.DenpyoWTB;
    for (const auto& [line, text] : Lines) {
      GoToLine(f, line);
      w.Edit();
      w.FieldByName("tekiyou1")->SetAsString(text);
      w.Post();
    }
    w.First();
  }

  static std::string Shown(const ui::TEdit* e) { return rtl::Trim(e->Text()); }
  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }
};

// ---- a whole voucher from the keyboard ---------------------------------------------------------

TEST_F(VoucherKeysTest, AVoucherTypedWithKeysIsSavedAndTeachesTheLearningBoxes) {
  // The new voucher takes today's date, which must lie in the fixture's year.
  rtl::FixedClock today(rtl::EncodeDate(2024, 8, 15) + 0.5);
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.Edit6->SetFocus();
    Enter();
    ASSERT_TRUE(f.L1->Focused());
    TypeText("521");
    std::string at;
    AnswerAccountPicker("", &at);
    Enter();
    EXPECT_EQ(at, "52100") << "the picker opens at the first code from 521";
    EXPECT_EQ(f.L2->Text(), "消耗品費");
    EXPECT_EQ(f.DBEdit1->Text(), "本堂") << "the line takes the current department";
    ASSERT_TRUE(f.L5->Focused());
    TypeText("3300");
    Enter();
    ASSERT_TRUE(f.L6->Focused());
    EXPECT_EQ(f.L6->Text(), "1") << "the tax class from the account's FlgF";
    EXPECT_EQ(f.L7->Text(), ZeiKubunCaption[1]);
    Enter();
    ASSERT_TRUE(f.R1->Focused());
    AnswerAccountPicker("10200");
    Enter();
    ASSERT_TRUE(f.R3->Focused()) << "10200 is kept by sub-accounts";
    TypeText("1");
    std::vector<std::string> offered;
    driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL& p) {
      for (p.Table1->First(); !p.Table1->Eof(); p.Table1->Next())
        offered.push_back(p.Table1->FieldByName("kamoku_CD")->AsString() + "-" +
                          p.Table1->FieldByName("hojo_CD")->AsString());
      p.Table1->First();
      p.SetModalResult(ui::mrOk);
    });
    Enter();
    EXPECT_EQ(offered, (std::vector<std::string>{"10200-001", "10200-002"}));
    EXPECT_EQ(f.R4->Text(), "本店");
    ASSERT_TRUE(f.R5->Focused());
    Enter();
    EXPECT_EQ(f.R5->Text(), "3,300") << "the debit amount copied";
    ASSERT_TRUE(f.teki1->Focused());
    TypeText("文具代");
    Enter();
    EXPECT_TRUE(f.teki2->Focused());
    EXPECT_EQ(Shown(f.Lkei), "3,300");
    EXPECT_EQ(Shown(f.sagaku), "0");
    Key(Qt::Key_F7);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
  const std::vector<Row> rows = JournalRows();
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.at("Lcode") + "/" + r.at("Rcode") + "-" + r.at("RHcode"), "52100/10200-001");
  EXPECT_EQ(r.at("Lkingaku"), "3300");
  EXPECT_EQ(r.at("Rkingaku"), "3300");
  EXPECT_EQ(r.at("LflgS"), "1");
  EXPECT_EQ(r.at("RflgS"), "");
  EXPECT_EQ(r.at("tekiyou1"), "文具代");
  EXPECT_EQ(r.at("FlgT"), "1");
  const std::vector<Row> debit = QueryRows("WWW", "Select renNo, code1 From WKTBL0 Order By renNo");
  ASSERT_FALSE(debit.empty());
  EXPECT_EQ(debit[0].at("code1"), "52100");
  EXPECT_EQ(debit[0].at("renNo"), "1");
  const std::vector<Row> pairs = QueryRows("WWW", "Select code1, code2, renNo From WKTBL1");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].at("code1") + "/" + pairs[0].at("code2") + "/" + pairs[0].at("renNo"), "52100/10200/1");
}

// ---- the keys of single fields -----------------------------------------------------------------

TEST_F(VoucherKeysTest, AmountKeysDropTheDecimalPointAndTurnASlashIntoThreeZeros) {
  OpenBooks(1);
  struct Case {
    const char* Typed;
    const char* Stored;
  };
  const Case cases[] = {{"12/", "12000"}, {"1.5", "15"}, {"3/5", "30005"}, {"/", "0"}};
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      GoToLine(f, ++line);
      f.L5->SetFocus();
      TypeText(c.Typed);
      Enter();
      EXPECT_EQ(LineField(f, line, "LKingaku"), c.Stored) << c.Typed;
    }
  });
}

// The largest amount a line takes is 999,999,999,999 yen (12 digits): a 13th digit,
// however typed, is refused where it is typed on either side, by Enter or by Tab, with a
// message naming it; the line takes nothing of it.
TEST_F(VoucherKeysTest, AnAmountPastTwelveDigitsIsRefusedWhereItIsTyped) {
  OpenBooks(1);
  struct Case {
    bool Credit;
    const char* Typed;
    Qt::Key Leave;
    const char* Stored;  // empty: refused
    const char* Named = "";  // the amount the refusal names, as the user reads it
  };
  const Case cases[] = {{false, "999999999999", Qt::Key_Return, "999999999999"},
                        {false, "1000000000000", Qt::Key_Return, "", "1,000,000,000,000"},
                        {true, "1000000000/", Qt::Key_Return, "", "1,000,000,000,000"},
                        {true, "999999999/", Qt::Key_Return, "999999999000"},
                        {false, "9999999999999", Qt::Key_Tab, "", "9,999,999,999,999"},
                        {true, "12345678901234", Qt::Key_Tab, "", "12,345,678,901,234"}};
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Typed);
      GoToLine(f, ++line);
      ui::TDBEdit* box = c.Credit ? f.R5 : f.L5;
      box->SetFocus();
      const size_t boxes = driver.Boxes().size();
      TypeText(c.Typed);
      Key(c.Leave);
      EXPECT_EQ(LineField(f, line, c.Credit ? "RKingaku" : "LKingaku"), c.Stored);
      if (*c.Stored) {
        EXPECT_EQ(driver.Boxes().size(), boxes) << LastBox();
      } else {
        ASSERT_EQ(driver.Boxes().size(), boxes + 1);
        EXPECT_NE(LastBox().find(std::string("「") + c.Named + "」は扱える金額 999,999,999,999円（12桁）"), std::string::npos)
            << LastBox();
        if (c.Leave == Qt::Key_Return) {
          EXPECT_TRUE(box->Focused()) << "the refused amount lost its box";
        }
      }
    }
  });
}

TEST_F(VoucherKeysTest, AccountCodesAreTakenPickedOrRefusedAndTheTaxClassFollowsOnlyANewAccount) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    // A heading typed in full is refused: code and name stay empty.
    f.L1->SetFocus();
    TypeText("52000");
    Enter();
    EXPECT_EQ(LineField(f, 1, "Lcode"), "");
    EXPECT_EQ(LineField(f, 1, "Lkamoku"), "");
    EXPECT_EQ(f.L2->Text(), "");

    // A short code opens the picker at the first code from it.
    GoToLine(f, 2);
    f.L1->SetFocus();
    TypeText("112");
    std::string at;
    AnswerAccountPicker("", &at);
    Enter();
    EXPECT_EQ(at, "21000");
    EXPECT_EQ(LineField(f, 2, "Lcode"), "21000");
    EXPECT_EQ(LineField(f, 2, "LflgF"), "") << "未払金 has no tax flag";

    // A new account with FlgF 1 fills the class; passing the code field again without
    // changing the account leaves the class the user emptied empty.
    GoToLine(f, 3);
    f.L1->SetFocus();
    TypeText("52200");
    Enter();
    ASSERT_TRUE(f.L5->Focused());
    TypeText("100");
    Enter();
    ASSERT_TRUE(f.L6->Focused());
    EXPECT_EQ(f.L6->Text(), "1");
    Key(Qt::Key_Backspace);
    Enter();
    EXPECT_TRUE(f.R1->Focused());
    EXPECT_EQ(LineField(f, 3, "LflgS"), "");
    EXPECT_EQ(LineField(f, 3, "LkubunS"), "");
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    ASSERT_TRUE(f.L1->Focused());
    Enter();
    ASSERT_TRUE(f.L5->Focused());
    Enter();
    EXPECT_TRUE(f.L6->Focused());
    EXPECT_EQ(LineField(f, 3, "LflgS"), "");
  });
}

TEST_F(VoucherKeysTest, ASubAccountThatIsNotFoundLeavesNoNameBehind) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.R1->SetFocus();
    TypeText("10200");
    Enter();
    ASSERT_TRUE(f.R3->Focused());
    TypeText("002");
    Enter();
    EXPECT_EQ(LineField(f, 1, "RHkamoku"), "支店");
    EXPECT_EQ(EntryExchange[7], "支店");
    f.R3->SetFocus();
    f.R3->SelectAll();
    TypeText("009");
    Enter();
    EXPECT_TRUE(f.R5->Focused());
    EXPECT_EQ(LineField(f, 1, "RHcode"), "009");
    EXPECT_EQ(LineField(f, 1, "RHkamoku"), "");
    EXPECT_EQ(f.R4->Text(), "");
    EXPECT_EQ(EntryExchange[7], "");
  });
}

TEST_F(VoucherKeysTest, DateFieldsRefuseALateYearABadMonthAndText) {
  OpenBooks(1);
  struct Case {
    ui::TEdit* TInput3::*Field;
    const char* Typed;
    const char* Message;  // empty: the conversion error
  };
  const Case cases[] = {
      {&TInput3::Edit4, "3001", "このシステムでは入力できませんのでバージョンアップして下さい。"},
      {&TInput3::Edit5, "13", "もう一度,入れ直してください。"},
      {&TInput3::Edit5, "0", "もう一度,入れ直してください。"},
      {&TInput3::Edit4, "20x", ""},
  };
  WithVoucherForm([&](TInput3& f) {
    for (const Case& c : cases) {
      ui::TEdit* field = f.*c.Field;
      field->SetFocus();
      field->SelectAll();
      TypeText(c.Typed);
      const size_t before = driver.Boxes().size();
      f.Edit6->SetFocus();
      ASSERT_EQ(driver.Boxes().size(), before + 1) << c.Typed;
      const ui::BoxRecord& box = driver.Boxes().back();
      if (*c.Message) {
        EXPECT_EQ(box.Text, c.Message);
        EXPECT_EQ(box.Kind, ui::mtWarning);
        EXPECT_EQ(field->Text(), "") << c.Typed;
      } else {
        EXPECT_EQ(box.Kind, ui::mtError) << box.Text;
      }
      EXPECT_TRUE(field->Focused()) << c.Typed;
      field->SetText("5");
    }
    // Leaving the day takes away the save confirmation.
    f.Label2->Show();
    f.Edit6->SetFocus();
    f.L1->SetFocus();
    EXPECT_FALSE(f.Label2->Visible());
  });
}

TEST_F(VoucherKeysTest, ArrowsAndEnterMoveBetweenFieldsAndLines) {
  OpenBooks(1);
  // Keys that move the grid's line (from line 3) and keep the field.
  struct Case {
    ui::TDBEdit* TInput3::*From;
    Qt::Key Key;
    int Line;
  };
  using F = TInput3;
  const Case cases[] = {
      {&F::L1, Qt::Key_Up, 2},    {&F::L1, Qt::Key_Down, 4}, {&F::L5, Qt::Key_Up, 2},
      {&F::R1, Qt::Key_Down, 4},  {&F::R5, Qt::Key_Down, 4}, {&F::teki1, Qt::Key_Up, 2},
      {&F::bumonF, Qt::Key_Up, 2},
  };
  WithVoucherForm([&](TInput3& f) {
    auto line = [&f] { return static_cast<int>(f.DenpyoWTB->FieldByName("Sub_No")->AsFloat()); };
    for (const Case& k : cases) {
      GoToLine(f, 3);
      ui::TDBEdit* from = f.*k.From;
      from->SetFocus();
      Key(k.Key);
      EXPECT_EQ(line(), k.Line) << from->Name();
      EXPECT_TRUE(from->Focused()) << from->Name();
    }
    // The fields the focus goes to, on the same line or the next.
    struct Step {
      ui::TControl* From;
      Qt::Key Key;
      ui::TControl* To;
      int Line;
    };
    const Step steps[] = {
        {f.L1, Qt::Key_Right, f.L5, 3},     {f.L3, Qt::Key_Left, f.L1, 3},     {f.L3, Qt::Key_Right, f.L5, 3},
        {f.L3, Qt::Key_Up, f.L1, 3},        {f.L3, Qt::Key_Down, f.L1, 4},     {f.L5, Qt::Key_Left, f.L1, 3},
        {f.L5, Qt::Key_Right, f.R1, 3},     {f.L6, Qt::Key_Up, f.L5, 3},       {f.L6, Qt::Key_Down, f.L5, 4},
        {f.L6, Qt::Key_Return, f.R1, 3},    {f.R1, Qt::Key_Left, f.L5, 3},     {f.R1, Qt::Key_Right, f.R5, 3},
        {f.R3, Qt::Key_Up, f.R1, 3},        {f.R3, Qt::Key_Down, f.R1, 4},     {f.R5, Qt::Key_Left, f.R1, 3},
        {f.R5, Qt::Key_Right, f.teki1, 3},  {f.R6, Qt::Key_Left, f.R5, 3},     {f.R6, Qt::Key_Return, f.teki1, 3},
        {f.teki1, Qt::Key_Down, f.teki2, 3}, {f.teki1, Qt::Key_Left, f.R5, 3}, {f.teki1, Qt::Key_Right, f.bumonF, 3},
        {f.teki2, Qt::Key_Up, f.teki1, 3},  {f.teki2, Qt::Key_Down, f.teki1, 4}, {f.teki2, Qt::Key_Right, f.bumonF, 3},
        {f.bumonF, Qt::Key_Left, f.teki1, 3}, {f.Edit6, Qt::Key_Up, f.Edit5, 3}, {f.Edit5, Qt::Key_Up, f.Edit4, 3},
        {f.Edit4, Qt::Key_Down, f.Edit5, 3}, {f.Edit5, Qt::Key_Down, f.Edit6, 3}, {f.Edit5, Qt::Key_Return, f.Edit6, 3},
        {f.Edit6, Qt::Key_Down, f.L1, 3},
        // Entering a read-only field hands the focus on.
        {f.L2, Qt::Key_unknown, f.L5, 3},   {f.L7, Qt::Key_unknown, f.L5, 3},  {f.R4, Qt::Key_unknown, f.R5, 3},
        {f.DBEdit1, Qt::Key_unknown, f.R5, 3}, {f.EditEx14, Qt::Key_unknown, f.Edit6, 3},
    };
    for (const Step& s : steps) {
      GoToLine(f, 3);
      f.Edit3->SetFocus();
      s.From->SetFocus();
      if (s.Key != Qt::Key_unknown) Key(s.Key);
      EXPECT_TRUE(s.To->Focused()) << s.From->Name() << " " << s.Key;
      EXPECT_EQ(line(), s.Line) << s.From->Name() << " " << s.Key;
    }
    // Up from the first line's debit code goes back to the day.
    GoToLine(f, 1);
    f.L1->SetFocus();
    Key(Qt::Key_Up);
    EXPECT_TRUE(f.Edit6->Focused());
    // Ctrl with the arrows moves the caret inside a description.
    GoToLine(f, 3);
    f.teki1->SetFocus();
    TypeText("あいう");
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_TRUE(f.teki1->Focused());
    EXPECT_EQ(f.teki1->SelStart(), 2);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(f.teki1->SelStart(), 3);
  });
}

TEST_F(VoucherKeysTest, TabWalksALineForwardAndBackWithoutLoopingOnTheShownNames) {
  // The names beside the code, sub-account and tax-class fields are shown only: Tab passes
  // over them (once it landed on one, whose entry sends the focus back to the amount, and
  // the user went round the amount and the tax class for ever).
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    GoToLine(f, 3);
    const std::vector<ui::TDBEdit*> order = {f.L1, f.L3, f.L5, f.L6, f.R1, f.R3, f.R5, f.R6, f.teki1, f.teki2};
    f.L1->SetFocus();
    for (size_t i = 1; i < order.size(); ++i) {
      Key(Qt::Key_Tab);
      EXPECT_TRUE(order[i]->Focused()) << "Tab from " << order[i - 1]->Name() << " to " << order[i]->Name();
    }
    for (size_t i = order.size() - 1; i > 0; --i) {
      order[i]->SetFocus();
      Key(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_TRUE(order[i - 1]->Focused()) << "Shift+Tab from " << order[i]->Name();
    }
    EXPECT_EQ(static_cast<int>(f.DenpyoWTB->FieldByName("Sub_No")->AsFloat()), 3);
  });
}

// A code typed and left by Tab or Shift+Tab is taken as Enter takes it: name, tax flag,
// and an unknown code refused with the focus kept (it was left in the line unchecked).
TEST_F(VoucherKeysTest, LeavingACodeFieldByTabTakesTheCodeAsEnterDoes) {
  OpenBooks(1);
  struct Case {
    bool Credit, Backwards;
    const char* Typed;
    const char* Code;  // what the line keeps
    const char* Name;
    const char* TaxFlag;
  };
  const Case cases[] = {
      {false, false, "52200", "52200", "通信費", "1"},
      {false, true, "52100", "52100", "消耗品費", "1"},
      {true, false, "10100", "10100", "現金", ""},
      {true, true, "52300", "52300", "水道光熱費", "1"},
      {false, false, "99999", "", "", ""},
      {true, true, "99999", "", "", ""},
  };
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      const std::string label = std::string(c.Typed) + (c.Credit ? " credit" : " debit") + (c.Backwards ? " Shift+Tab" : " Tab");
      GoToLine(f, ++line);
      ui::TDBEdit* code = c.Credit ? f.R1 : f.L1;
      code->SetFocus();
      TypeText(c.Typed);
      if (c.Backwards) Key(Qt::Key_Backtab, Qt::ShiftModifier);
      else Key(Qt::Key_Tab);
      const std::string side = c.Credit ? "R" : "L";
      EXPECT_EQ(LineField(f, line, (side + "code").c_str()), c.Code) << label;
      EXPECT_EQ(LineField(f, line, (side + "kamoku").c_str()), c.Name) << label;
      EXPECT_EQ(LineField(f, line, (side + "flgF").c_str()), c.TaxFlag) << label;
      EXPECT_EQ(code->Focused(), std::string(c.Code).empty()) << label << ": an unknown code keeps the field";
    }
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
}

// An amount left by Tab is taken as Enter takes it: the account's tax class is offered and
// the totals follow, and the focus goes where Tab sent it.
TEST_F(VoucherKeysTest, LeavingAnAmountByTabTakesItAsEnterDoes) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    GoToLine(f, 1);
    f.L1->SetFocus();
    TypeText("52100");  // 消耗品費, taxable (class 1)
    Enter();
    ASSERT_TRUE(f.L5->Focused());
    TypeText("4400");
    Key(Qt::Key_Tab);
    EXPECT_FALSE(f.L5->Focused());
    EXPECT_EQ(LineField(f, 1, "LKingaku"), "4400");
    EXPECT_EQ(LineField(f, 1, "LflgS"), "1") << "the account's tax class was not offered";
    EXPECT_EQ(Shown(f.Lkei), "4,400") << "the totals did not follow";
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
}

// ---- descriptions, departments, partners ---------------------------------------------------

// The journal keeps 40 columns of a description: typing stops there, so that what the
// form shows is what is stored.
TEST_F(VoucherKeysTest, TypedDescriptionsStopAtWhatTheJournalKeeps) {
  OpenBooks(1);
  std::string typed, twenty;
  for (int i = 0; i < 25; ++i) typed += "い";
  for (int i = 0; i < 20; ++i) twenty += "い";
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    TypeText("52100");
    Enter();
    f.teki1->SetFocus();
    TypeText(typed.c_str());
    EXPECT_EQ(f.teki1->Text(), twenty);
    Enter();
    EXPECT_EQ(LineField(f, 1, "tekiyou1"), twenty);
    ASSERT_TRUE(f.teki2->Focused());
    TypeText((std::string(39, 'x') + "yz").c_str());
    Enter();
    EXPECT_EQ(LineField(f, 1, "tekiyou2"), std::string(39, 'x') + "y");
  });
}

TEST_F(VoucherKeysTest, AnEmptyDescriptionOpensTheBoxForTheLinesCodesAndIsCutToForty) {
  OpenBooks(1);
  std::string fortyTwo;
  for (int i = 0; i < 21; ++i) fortyTwo += "あ";
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    TypeText("52100");
    Enter();
    f.teki1->SetFocus();
    std::string given;
    driver.AnswerModal<Ttekiyou>([&](Ttekiyou& t) {
      given = EntryExchange[0] + "/" + EntryExchange[1] + "/" + EntryExchange[8];
      EntryExchange[8] = fortyTwo;
      t.SetModalResult(ui::mrOk);
    });
    Enter();
    EXPECT_EQ(given, "52100//");
    EXPECT_EQ(LineField(f, 1, "tekiyou1"), fortyTwo.substr(0, 60)) << "20 full-width characters";
    ASSERT_TRUE(f.teki2->Focused());
    TypeText("二行目");
    Enter();
    EXPECT_EQ(LineField(f, 1, "tekiyou2"), "二行目");
    EXPECT_TRUE(f.bumonF->Focused()) << "one numbering sequence goes on to the department";
    // A typed description, or a line without codes, opens no box.
    GoToLine(f, 2);
    f.teki1->SetFocus();
    Enter();
    EXPECT_TRUE(f.teki2->Focused());
    EXPECT_EQ(LineField(f, 2, "tekiyou1"), "");
  });
}

// On the user's road: 挿入 in the real box, 50 letters, Enter. The line holds what the
// box took and stored, never a text the box took whole and the line then cut.
TEST_F(VoucherKeysTest, ADescriptionChosenInTheBoxIsTheLinesWhole) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    TypeText("52100");
    Enter();
    f.teki1->SetFocus();
    driver.AnswerModal<Ttekiyou>([&](Ttekiyou& t) {
      t.BitBtn1->Click();
      TypeText(std::string(50, 'w').c_str());
      Enter();
    });
    Enter();
    EXPECT_EQ(LineField(f, 1, "tekiyou1"), std::string(40, 'w'));
    const std::vector<Row> stored = QueryRows("WWW", "Select [摘要名] From tekiyou Where code1='52100'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("摘要名"), std::string(40, 'w'));
  });
}

TEST_F(VoucherKeysTest, TheLineDepartmentIsLookedUpCheckedAndNamed) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.bumonF->SetFocus();
    TypeText("9");
    Enter();
    EXPECT_EQ(LastBox(), "該当する部門がありません。");
    EXPECT_TRUE(f.bumonF->Focused());
    Key(Qt::Key_Backspace);
    TypeText("4");
    Enter();
    EXPECT_EQ(LastBox(), "ここは入力部門ではないので、選択できません。") << "a summary department";
    EXPECT_TRUE(f.bumonF->Focused());
    Key(Qt::Key_Backspace);
    TypeText("0");
    Enter();
    EXPECT_EQ(LineField(f, 1, "Bumonmei"), "自動按分");
    EXPECT_TRUE(f.L1->Focused());
    EXPECT_EQ(f.DenpyoWTB->FieldByName("Sub_No")->AsInteger(), 2) << "on to the next line";
    // An empty field opens the department picker.
    f.bumonF->SetFocus();
    driver.AnswerModal<TBumon_SEL>([](TBumon_SEL& p) {
      p.BumonTB->FindKey({db::Variant(int32_t(3))});
      p.SetModalResult(ui::mrOk);
    });
    Enter();
    EXPECT_EQ(LineField(f, 2, "flgT"), "3");
    EXPECT_EQ(LineField(f, 2, "Bumonmei"), "墓地");
  });
  EXPECT_EQ(BumonID, 3) << "the department checked is made current";
}

TEST_F(VoucherKeysTest, ThePartnerDepartmentOfTheEditionsWithInternalTransactions) {
  EditionCode = "Brimex2";
  SetYearHeader({{"PM4", int32_t(1)}});
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    ASSERT_TRUE(f.naitoriW1->Visible());
    f.naitoriW1->SetFocus();
    TypeText("4");
    Enter();
    EXPECT_EQ(LastBox(), "入力部門ではありませんので、選択できません。");
    EXPECT_EQ(LineField(f, 1, "flgW"), "");
    EXPECT_EQ(LineField(f, 1, "naitoriBumonmei"), "");
    EXPECT_TRUE(f.L1->Focused());
    GoToLine(f, 1);
    f.naitoriW1->SetFocus();
    TypeText("2");
    Enter();
    EXPECT_EQ(LineField(f, 1, "naitoriBumonmei"), "庫裏");
    // An empty field: the picker without the apportionment row.
    GoToLine(f, 2);
    f.naitoriW1->SetFocus();
    std::string first;
    driver.AnswerModal<TBumon_SEL>([&](TBumon_SEL& p) {
      first = p.BumonTB->FieldByName("code")->AsString();
      p.BumonTB->FindKey({db::Variant(int32_t(3))});
      p.SetModalResult(ui::mrOk);
    });
    Enter();
    EXPECT_EQ(first, "1");
    EXPECT_EQ(LineField(f, 2, "flgW"), "3");
    EXPECT_EQ(LineField(f, 2, "naitoriBumonmei"), "墓地");
    // A double-click on an empty partner field opens the picker the same way.
    GoToLine(f, 3);
    driver.AnswerModal<TBumon_SEL>([](TBumon_SEL& p) {
      p.BumonTB->FindKey({db::Variant(int32_t(2))});
      p.SetModalResult(ui::mrOk);
    });
    QTest::mouseDClick(f.naitoriW1->Widget(), Qt::LeftButton);
    EXPECT_EQ(LineField(f, 3, "naitoriBumonmei"), "庫裏");
  });
}

// ---- lines --------------------------------------------------------------------------------------

TEST_F(VoucherKeysTest, DeletingAndInsertingLinesRenumberTheVoucherAndKeepWhatWasTyped) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    std::vector<std::pair<int, std::string>> lines;
    for (int k = 1; k <= 20; ++k) lines.push_back({k, testing_support::NumberedName("d", k)});
    Describe(f, lines);
    GoToLine(f, 5);
    driver.AnswerBoxWithReturn();  // a hurried Return keeps the line
    f.BitBtn4->Click();
    EXPECT_EQ(LastBox(), "  枝番号5  を削除しても良いですか？");
    EXPECT_EQ(f.DenpyoWTB->RecordCount(), 20);
    driver.AnswerBox(ui::mrYes);
    f.BitBtn4->Click();
    std::vector<std::string> expected;
    for (int k = 1; k <= 19; ++k) expected.push_back(std::to_string(k) + ":d" + std::to_string(k < 5 ? k : k + 1));
    expected.push_back("20:");
    EXPECT_EQ(Column(f, "tekiyou1"), expected);

    // Line 20 is empty now: an insert at 3 moves 3-19 down to 4-20.
    GoToLine(f, 3);
    f.BitBtn3->Click();
    EXPECT_EQ(f.DenpyoWTB->FieldByName("Sub_No")->AsInteger(), 3) << "the new empty line";
    EXPECT_TRUE(f.L1->Focused());
    std::vector<std::string> inserted = {"1:d1", "2:d2", "3:", "4:d3", "5:d4"};
    for (int k = 6; k <= 20; ++k) inserted.push_back(std::to_string(k) + ":d" + std::to_string(k));
    EXPECT_EQ(Column(f, "tekiyou1"), inserted);
    EXPECT_EQ(f.DenpyoWTB->RecordCount(), 20);

    // Line 20 holds a description: nothing moves and nothing is lost.
    GoToLine(f, 2);
    f.BitBtn3->Click();
    EXPECT_EQ(LastBox(), "これ以上の挿入は出来ません。");
    EXPECT_EQ(Column(f, "tekiyou1"), inserted);
    // Nor is there room below the last line.
    Describe(f, {{20, ""}});
    GoToLine(f, 20);
    const size_t boxes = driver.Boxes().size();
    f.BitBtn3->Click();
    EXPECT_EQ(driver.Boxes().size(), boxes + 1);
  });
}

TEST_F(VoucherKeysTest, AnInsertRefusesForEachKindOfInputOnTheLastLine) {
  OpenBooks(1);
  const std::pair<const char*, const char*> held[] = {
      {"Rcode", "10100"}, {"LKingaku", "500"}, {"RflgS", "2"}, {"tekiyou2", "備考"}};
  WithVoucherForm([&](TInput3& f) {
    for (const auto& [field, value] : held) {
      db::TDataSet& w = *f.DenpyoWTB;
      GoToLine(f, 20);
      w.Edit();
      for (const char* name : {"Rcode", "LKingaku", "RflgS", "tekiyou2"}) w.FieldByName(name)->Clear();
      w.FieldByName(field)->SetAsString(value);
      w.Post();
      GoToLine(f, 1);
      const size_t boxes = driver.Boxes().size();
      f.BitBtn3->Click();
      EXPECT_EQ(driver.Boxes().size(), boxes + 1) << field;
      EXPECT_EQ(LineField(f, 20, field), value) << field;
    }
  });
}

TEST_F(VoucherKeysTest, AStarCopiesTheLineAboveAndTheTotalsFollow) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    TypeText("52100");
    Enter();
    TypeText("3300");
    Enter();
    Enter();
    TypeText("10100");
    Enter();
    Enter();
    TypeText("文具");
    Enter();
    GoToLine(f, 2);
    f.L1->SetFocus();
    TypeText("*");
    EXPECT_TRUE(f.teki1->Focused());
    for (const char* name : {"Lcode", "Lkamoku", "LKingaku", "LflgS", "LkubunS", "Rcode", "RKingaku", "tekiyou1",
                             "flgT", "Bumonmei", "LflgF"})
      EXPECT_EQ(LineField(f, 2, name), LineField(f, 1, name)) << name;
    EXPECT_EQ(LineField(f, 2, "Lcode"), "52100");
    EXPECT_EQ(Shown(f.Lkei), "6,600");
    EXPECT_EQ(Shown(f.Rkei), "6,600");
    // On the first line there is nothing to copy.
    GoToLine(f, 1);
    f.L1->SetFocus();
    f.L1->SelectAll();
    TypeText("*");
    EXPECT_EQ(LineField(f, 1, "Lcode"), "52100");
  });
}

TEST_F(VoucherKeysTest, TotalsFollowTheAmountsAndAnApportionedVoucherWarnsOfACompoundLine) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    for (const auto& [code, amount] : {std::pair{"52100", "3300"}, std::pair{"52200", "1100"}}) {
      TypeText(code);
      Enter();
      TypeText(amount);
      Enter();
      Enter();
      ASSERT_TRUE(f.R1->Focused());
      Key(Qt::Key_Down);
      Key(Qt::Key_Left);
      Key(Qt::Key_Left);
      ASSERT_TRUE(f.L1->Focused());
    }
    f.R1->SetFocus();
    TypeText("10100");
    Enter();
    TypeText("4400");
    Enter();
    EXPECT_TRUE(f.teki1->Focused());
    EXPECT_EQ(Shown(f.Lkei), "4,400");
    EXPECT_EQ(Shown(f.Rkei), "4,400");
    EXPECT_EQ(Shown(f.sagaku), "0");
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();

    // Department 0 apportions one amount: a different credit is told when it is left.
    FormBumonID = 0;
    GoToLine(f, 4);
    f.L5->SetFocus();
    TypeText("4000");
    f.R5->SetFocus();
    TypeText("5000");
    Enter();
    EXPECT_EQ(LastBox(), "自動按分仕訳では複合仕訳は出来ません。単一仕訳にしてください。");
    EXPECT_EQ(Shown(f.sagaku), "-1,000");
  });
}

TEST_F(VoucherKeysTest, TheLearningBoxesOpenOnEmptyCodesAndTheBudgetPopupFollowsTheSwitch) {
  OpenBooks(1);
  AddRow("WWW", "WKTBL0", {{"renNo", int32_t(1)}, {"code1", std::string("52200")}});
  AddRow("WWW", "WKTBL1", {{"code1", std::string("52200")}, {"code2", std::string("21000")}, {"renNo", int32_t(1)}});
  WithVoucherForm([&](TInput3& f) {
    f.CheckBox3->SetChecked(true);
    f.L1->SetFocus();
    driver.AnswerModal<TWKTBL0>([](TWKTBL0& b) {
      EntryExchange[0] = b.Table1->FieldByName("code1")->AsString();
      b.SetModalResult(ui::mrOk);
    });
    std::string popup;
    driver.AnswerModal([&](ui::TForm& p) {
      popup = p.ClassName();
      p.Close();
    });
    Enter();
    EXPECT_EQ(popup, "TInput_Work3");
    EXPECT_EQ(LineField(f, 1, "Lcode"), "52200");
    EXPECT_EQ(EntryExchange[1], "") << "a debit entry empties the credit slot";
    f.CheckBox3->SetChecked(false);
    f.R1->SetFocus();
    std::vector<std::string> offered;
    driver.AnswerModal<TWKTBL1>([&](TWKTBL1& b) {
      for (b.Table1->First(); !b.Table1->Eof(); b.Table1->Next())
        offered.push_back(b.Table1->FieldByName("code2")->AsString());
      b.Table1->First();
      EntryExchange[1] = b.Table1->FieldByName("code2")->AsString();
      b.SetModalResult(ui::mrOk);
    });
    Enter();
    EXPECT_EQ(offered, std::vector<std::string>{"21000"});
    EXPECT_EQ(LineField(f, 1, "Rcode"), "21000");
  });
}

TEST_F(VoucherKeysTest, AccountsThatCannotBePostedToAreRefusedAndUnknownCodesKeepTheField) {
  using V = testing::FieldValues;
  AddJournalAccount("53000", "計算行", V{{"FlgB", int16_t(2)}, {"FlgH", int16_t(50)}});
  AddJournalAccount("53100", "境界", V{{"FlgB", int16_t(2)}, {"FlgH", int16_t(80)}});
  AddJournalAccount("15000", "減価償却累計額", V{{"FlgB", int16_t(1)}, {"FlgG", int16_t(31)}});
  OpenBooks(1);
  struct Case {
    const char* Typed;
    const char* Code;  // what the line keeps
    bool StaysInField;
  };
  const Case cases[] = {
      {"52000", "", false},      // a heading (FlgA 1)
      {"53000", "", false},      // a computed statement row (FlgB 2, FlgH 21-79)
      {"53100", "53100", false}, // FlgH 80 is an ordinary account
      {"15000", "", false},      // FlgG 31
      {"99999", "", true},       // not in the chart
  };
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      GoToLine(f, ++line);
      f.L1->SetFocus();
      TypeText(c.Typed);
      Enter();
      EXPECT_EQ(LineField(f, line, "Lcode"), c.Code) << c.Typed;
      EXPECT_EQ(LineField(f, line, "Lkamoku").empty(), std::string(c.Code).empty()) << c.Typed;
      EXPECT_EQ(f.L1->Focused(), c.StaysInField) << c.Typed;
    }
  });
}

TEST_F(VoucherKeysTest, RevertReloadsTheStoredVoucherAndTheWorkTableKeepsItsLines) {
  AddVoucher(1, 1, "52100", "10100", 2000, "元の摘要");
  OpenBooks(1);
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "1";
  WithVoucherForm([&](TInput3& f) {
    ASSERT_EQ(LineField(f, 1, "tekiyou1"), "元の摘要");
    // Every move of the line cursor leaves the line in edit mode.
    GoToLine(f, 4);
    EXPECT_EQ(f.DenpyoWTB->State(), db::dsEdit);
    // The work table never holds more than a voucher's lines.
    f.DenpyoWTB->CheckBrowseMode();
    EXPECT_THROW(f.DenpyoWTB->Append(), rtl::EAbort);
    EXPECT_EQ(f.DenpyoWTB->RecordCount(), VoucherLines);

    GoToLine(f, 1);
    f.teki1->SetFocus();
    f.teki1->SelectAll();
    TypeText("書き換え");
    Enter();
    ASSERT_EQ(LineField(f, 1, "tekiyou1"), "書き換え");
    f.BitBtn5->Click();
    EXPECT_EQ(LineField(f, 1, "tekiyou1"), "元の摘要");
  });
  EXPECT_EQ(JournalRows()[0].at("tekiyou1"), "元の摘要");
}

// Ctrl+Insert and Ctrl+Delete, pressed in any field of a line, insert before it and delete
// it, as the buttons do; the buttons' hints name the keys.
TEST_F(VoucherKeysTest, CtrlInsertAndCtrlDeleteInsertAndDeleteTheCurrentLine) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    Describe(f, {{1, "d1"}, {2, "d2"}, {3, "d3"}});
    GoToLine(f, 2);
    f.teki1->SetFocus();
    QTest::keyClick(f.teki1->Widget(), Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(f.DenpyoWTB->FieldByName("Sub_No")->AsString(), "2") << "the caret on the new line";
    EXPECT_EQ(f.DenpyoWTB->FieldByName("tekiyou1")->AsString(), "");
    EXPECT_EQ(Column(f, "tekiyou1")[1], "2:");
    EXPECT_EQ(Column(f, "tekiyou1")[2], "3:d2");
    ASSERT_TRUE(f.L1->Focused());
    GoToLine(f, 3);
    driver.AnswerBoxWithReturn();
    QTest::keyClick(f.L1->Widget(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Column(f, "tekiyou1")[2], "3:d2") << "a hurried Return keeps the line";
    GoToLine(f, 3);
    driver.AnswerBox(ui::mrYes);
    QTest::keyClick(f.L1->Widget(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(LastBox(), "  枝番号3  を削除しても良いですか？");
    const std::vector<std::string> lines = Column(f, "tekiyou1");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"1:d1", "2:", "3:d3"}));
    EXPECT_NE(f.BitBtn3->Hint().find("Ctrl+Insert"), std::string::npos);
    EXPECT_NE(f.BitBtn4->Hint().find("Ctrl+Delete"), std::string::npos);
  });
}

// The keys of 行挿入 and 行削除 stand on the window over the lines, whole and clear of the
// other captions, on a wide screen and on a 1024 × 768 one.
TEST_F(VoucherKeysTest, TheLineKeysStandOverTheLinesAtEachScreenWidth) {
  OpenBooks(1);
  for (const QSize screen : {QSize(1280, 1024), QSize(1024, 768)}) {
    driver.SetScreenSize(screen.width(), screen.height());
    WithVoucherForm([&](TInput3& f) {
      ASSERT_TRUE(f.LabelLineKeys->Visible());
      EXPECT_NE(f.LabelLineKeys->Caption().find("行挿入 Ctrl+Ins"), std::string::npos);
      EXPECT_NE(f.LabelLineKeys->Caption().find("行削除 Ctrl+Del"), std::string::npos);
      auto* guide = static_cast<QLabel*>(f.LabelLineKeys->Widget());
      auto textRect = [](QLabel* l) {
        return QRect(l->mapTo(l->window(), QPoint(0, 0)),
                     QSize(l->fontMetrics().horizontalAdvance(l->text()), l->height()));
      };
      const QRect keys = textRect(guide);
      EXPECT_LE(keys.width(), guide->width()) << "the guide shows whole";
      EXPECT_LE(keys.right(), guide->window()->width()) << screen.width();
      for (QLabel* other : guide->window()->findChildren<QLabel*>())
        if (other != guide && other->isVisible() && !other->text().isEmpty()) {
          EXPECT_FALSE(keys.intersects(textRect(other))) << screen.width() << " " << other->text().toStdString();
        }
    });
  }
}

// A line not in edit paints its amounts where the line in edit shows them: at the right
// of the field.
TEST_F(VoucherKeysTest, AmountsOfLinesNotInEditArePaintedRightAligned) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    db::TDataSet& w = *f.DenpyoWTB;
    GoToLine(f, 2);
    w.Edit();
    w.FieldByName("Lkingaku")->SetAsFloat(1000);
    w.Post();
    GoToLine(f, 1);
    const QImage image = f.DBCtrlGrid1->Widget()->grab().toImage();
    // Line 2 is the second panel; the ink of its amount, against the field's own colour.
    const int top = f.DBCtrlGrid1->PanelHeight() + f.L5->Top();
    const QRgb field = image.pixel(f.L5->Left() + 1, top + 1);
    int leftInk = -1, rightInk = -1;
    for (int x = f.L5->Left(); x < f.L5->Left() + f.L5->Width(); ++x)
      for (int y = top; y < top + f.L5->Height(); ++y)
        if (image.pixel(x, y) != field) {
          if (leftInk < 0) leftInk = x;
          rightInk = x;
        }
    ASSERT_GE(leftInk, 0) << "the amount is painted";
    EXPECT_GT(leftInk, f.L5->Left() + f.L5->Width() / 2) << "right-aligned, not at the left";
    EXPECT_GT(rightInk, f.L5->Left() + f.L5->Width() - 12);
  });
}

TEST_F(VoucherKeysTest, TheLineFieldsHintWhatEnterDoes) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    EXPECT_EQ(f.L1->Hint(), "エンターキーを押すと、\n科目一覧または借方学習箱が出ます。");
    EXPECT_EQ(f.R1->Hint(), "エンターキーを押すと、\n科目一覧または貸方学習箱が出ます。");
    EXPECT_EQ(f.L5->Hint(), "金額を入れて、\nエンターキーを押してください。");
    EXPECT_EQ(f.R5->Hint(), "空白のまま、\nエンターキーを押すと、金額が自動的に入ります。");
    EXPECT_EQ(f.teki2->Hint(), "摘要名の入力");
    EXPECT_NE(f.L6->Hint().find("1　課　税"), std::string::npos);
    EXPECT_EQ(f.BitBtn3->Caption(), "行挿入");
    EXPECT_EQ(f.BitBtn4->Caption(), "行削除");
  });
}

TEST_F(VoucherKeysTest, ATypedTaxClassShowsItsCaptionAndAClassOutsideTheListNone) {
  OpenBooks(1);
  struct Case {
    const char* Typed;
    int Caption;  // -1: none
  };
  const Case cases[] = {{"0", 0}, {"1", 1}, {"50", 50}, {"51", -1}, {"", -1}};
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      GoToLine(f, ++line);
      f.R6->SetFocus();
      TypeText(c.Typed);
      Enter();
      EXPECT_TRUE(f.teki1->Focused()) << c.Typed;
      EXPECT_EQ(LineField(f, line, "RkubunS"), c.Caption < 0 ? "" : ZeiKubunCaption[c.Caption]) << c.Typed;
    }
  });
}

TEST_F(VoucherKeysTest, EmptyingTheDebitCodeClearsTheLinesShownNamesAndTheOldHandlersStillMove) {
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    f.L1->SetFocus();
    TypeText("52100");
    Enter();
    ASSERT_EQ(f.L2->Text(), "消耗品費");
    f.L1->SetFocus();
    f.L1->SelectAll();
    Key(Qt::Key_Backspace);
    f.R1->SetFocus();
    for (ui::TDBEdit* e : {f.L2, f.L3, f.L4, f.L5, f.L6, f.L7}) EXPECT_EQ(e->Text(), "") << e->Name();

    // The former number field's keys and the description's Enter to the next line.
    uint16_t key = ui::VK_DOWN;
    f.EditEx2KeyDown(key, {});
    EXPECT_TRUE(f.Edit5->Focused());
    EXPECT_EQ(key, 0);
    key = ui::VK_DELETE;
    f.EditEx2KeyDown(key, {});
    EXPECT_EQ(f.Edit4->Text(), "");
    GoToLine(f, 2);
    key = ui::VK_RETURN;
    f.tekiyouKeyDown(key, {});
    EXPECT_TRUE(f.L1->Focused());
    EXPECT_EQ(f.DenpyoWTB->FieldByName("Sub_No")->AsInteger(), 3);
  });
}

TEST_F(VoucherKeysTest, EscapeInAPickerOpenedFromALineBoxGivesTheBoxBackAsItWas) {
  // Escape in the account picker opened from an empty credit code took the account under
  // the picker's cursor and sent the focus to the credit amount.
  OpenBooks(1);
  enum What { kEmptyCode, kTypedCode, kEmptySubCode };
  struct Case {
    bool Credit;
    What Box;
    Qt::Key Answer;    // pressed in the picker
    const char* Code;  // the line's code afterwards; for a sub-code box, its sub-code
    bool StaysInBox;   // else the focus is on the side's amount
  };
  const Case cases[] = {
      {false, kEmptyCode, Qt::Key_Escape, "", true},       {false, kEmptyCode, Qt::Key_Return, "10100", false},
      {true, kEmptyCode, Qt::Key_Escape, "", true},        {true, kEmptyCode, Qt::Key_Return, "10100", false},
      {false, kTypedCode, Qt::Key_Escape, "521", true},    {false, kTypedCode, Qt::Key_Return, "52100", false},
      {true, kTypedCode, Qt::Key_Escape, "521", true},     {true, kTypedCode, Qt::Key_Return, "52100", false},
      {false, kEmptySubCode, Qt::Key_Escape, "", true},    {false, kEmptySubCode, Qt::Key_Return, "001", false},
      {true, kEmptySubCode, Qt::Key_Escape, "", true},     {true, kEmptySubCode, Qt::Key_Return, "001", false},
  };
  WithVoucherForm([&](TInput3& f) {
    int line = 0;
    for (const Case& c : cases) {
      const std::string name = std::string(c.Credit ? "credit " : "debit ") +
                               (c.Box == kEmptyCode ? "empty code" : c.Box == kTypedCode ? "typed code" : "sub-code") +
                               (c.Answer == Qt::Key_Escape ? ", Escape" : ", Enter");
      GoToLine(f, ++line);
      ui::TDBEdit* code = c.Credit ? f.R1 : f.L1;
      ui::TDBEdit* box = c.Box == kEmptySubCode ? (c.Credit ? f.R3 : f.L3) : code;
      ui::TDBEdit* amount = c.Credit ? f.R5 : f.L5;
      code->SetFocus();
      if (c.Box == kEmptySubCode) {
        TypeText("10200");  // kept by sub-accounts: Enter goes on to the sub-code
        Enter();
        ASSERT_TRUE(box->Focused()) << name;
      } else if (c.Box == kTypedCode) {
        TypeText("521");
      }
      const std::string before = box->Text();
      const bool sub = c.Box == kEmptySubCode;
      if (sub) driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL&) { Key(c.Answer); });
      else driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL&) { Key(c.Answer); });
      Enter();
      EXPECT_EQ(driver.PendingAnswers(), 0) << name << ": the picker opened";
      const char* column = sub ? (c.Credit ? "RHcode" : "LHcode") : (c.Credit ? "Rcode" : "Lcode");
      EXPECT_EQ(rtl::Trim(LineField(f, line, column)), c.Code) << name;
      if (c.StaysInBox) {
        EXPECT_TRUE(box->Focused()) << name << ": the focus is back in the box";
        EXPECT_EQ(box->Text(), before) << name;
        EXPECT_EQ(LineField(f, line, sub ? (c.Credit ? "RHkamoku" : "LHkamoku") : (c.Credit ? "Rkamoku" : "Lkamoku")),
                  "")
            << name;
      } else {
        EXPECT_TRUE(amount->Focused()) << name << ": Enter on a choice moves on to the amount";
      }
    }
  });
}

}  // namespace
}  // namespace app
