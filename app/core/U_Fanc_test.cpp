// The level names of an account over small charts in the data folder: which walk finds
// which heading, the statement's rule for level 3, and the clean-up of each name.
#include "app/core/U_Fanc.h"

#include <gtest/gtest.h>

#include "app/core/app_testing.h"

namespace app {
namespace {

using testing::AppFixture;

// Each case fills the chart with a few accounts and asks kamokumeiB for the names above one of
// them. The lookup starts at the key and steps back through smaller codes, so the rows before the
// key decide the result.
struct Account {
  const char* code;
  const char* name;
  // FlgA is the level of the row: 0 an account, 1 an aggregate, 2 and 3 headings, 4 a total that
  // stops the climb. FlgB 1 leaves the level 3 name out, above 1 puts it in, 0 gives an empty
  // result. FlgE 1 marks a small account.
  int FlgA, FlgB, FlgE;
};

struct Case {
  const char* what;
  std::vector<Account> chart;
  const char* key;
  const char* expected;
};

class FancTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    fanc = std::make_unique<TFanc>();
  }
  void TearDown() override {
    fanc.reset();
    AppFixture::TearDown();
  }
  std::unique_ptr<TFanc> fanc;
};

TEST_F(FancTest, LevelNamesOfTheAccount) {
  // For 51120 the first walk keeps 事務費, passes its sibling 51110 and stops at the aggregate 51100;
  // the second finds no level 2 and ends at 51000.
  const Case cases[] = {
      {"an income account under its two headings",
       {{"41000", "宗教活動収入", 3, 2, 0}, {"41100", "会費収入", 2, 2, 0}, {"41110", "護持会費", 0, 2, 0}},
       "41110", "宗教活動収入/会費収入/護持会費/"},
      {"a balance-sheet account leaves level 3 out",
       {{"11000", "流動資産", 3, 1, 0}, {"11100", "現金預金", 2, 1, 0}, {"11110", "現金", 0, 1, 0}},
       "11110", "現金預金/現金/"},
      {"a small account names its aggregate and itself",
       {{"51000", "宗教活動支出", 3, 2, 0}, {"51100", "管理費", 1, 2, 0},
        {"51110", "会議費", 0, 2, 1}, {"51120", "事務費", 0, 2, 1}},
       "51120", "宗教活動支出/管理費/事務費/"},
      {"the nearest level 2 heading below level 3 counts",
       {{"41000", "宗教活動収入", 3, 2, 0}, {"41100", "会費収入", 2, 2, 0}, {"41110", "護持会費", 0, 2, 0},
        {"41200", "寄付金収入", 2, 2, 0}, {"41210", "一般寄付", 0, 2, 0}},
       "41210", "宗教活動収入/寄付金収入/一般寄付/"},
      {"a total above ends the climb",
       {{"48000", "当期収入合計", 4, 2, 0}, {"48100", "前期繰越", 0, 2, 0}},
       "48100", "前期繰越/"},
      {"blanks and the text up to the first full-width slash go",
       {{"41000", "宗教活動　収入", 3, 2, 0}, {"41100", "会費／寄付 金／その他", 2, 2, 0},
        {"41110", "護持 会費", 0, 2, 0}},
       "41110", "宗教活動収入/寄付金／その他/護持会費/"},
      {"an account of no statement", {{"99999", "終わり", 0, 0, 0}}, "99999", ""},
      {"an unknown code", {{"41110", "護持会費", 0, 2, 0}}, "41120", ""},
  };
  for (const Case& c : cases) {
    // Rows left from the case before could act as headings for this one.
    Exec("AAA", "DELETE FROM kamoku");
    for (const Account& a : c.chart)
      AddAccount(a.code, a.name,
                 {{"FlgA", int32_t(a.FlgA)}, {"FlgB", int32_t(a.FlgB)}, {"FlgE", int32_t(a.FlgE)}});
    EXPECT_EQ(fanc->kamokumeiB(c.key), c.expected) << c.what;
    // The table must be closed on every way out, the unknown code included.
    EXPECT_FALSE(fanc->kamokuTB->Active()) << c.what;
  }
}

}  // namespace
}  // namespace app
