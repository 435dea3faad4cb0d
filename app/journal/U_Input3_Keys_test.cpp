// The voucher form's lines edited from the keyboard on the journal fixture: a voucher
// typed with key events and saved, the keys of the code, amount and date fields, the
// sub-account and department entries, inserting, deleting and copying lines and the
// totals. Every modal step is answered by the test driver; the journal and the learning
// tables are read back from disk.
#include <gtest/gtest.h>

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
#include "app/journal/U_tekiyou.h"
#include "engine/components/table.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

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

}  // namespace
}  // namespace app
