// The work journal of a summary department made in one pass over the year journal
// (WdenpyoMakeMembers) against the same work journal made the way it always was, one run
// of WdenpyoMake per member department: every row and every column must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/app_testing.h"
#include "engine/components/table.h"

namespace app::dm_members_test {

using testing::AppFixture;
using testing::Row;

class MembersWorkJournalTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddRatioRow("52300", "建物賃借料", {333, 333, 334});
    AddRatioRow("52400", "修繕費", {500, 500, 0});
    AddRatioRow("41000", "会費収入", {});  // a row without ratios: the amount stands
    AddRatioRow("52500", "保険料", {0, 0, 1000});
  }

  static void Current(int Bumon, int Kind) {
    BumonID = Bumon;
    BumonCode = std::to_string(Bumon);
    BumonKind = Kind;
  }

  // The work journal read through each of its indexes gives every row once, in the
  // index's order, and each row is found again by its key.
  void ExpectSoundIndexes(size_t Rows) {
    kolvex::comp::TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName("WWW");
    t.SetTableName("denpyou1");
    t.SetIndexName("hizuke");
    t.Open();
    size_t seen = 0;
    double lastDate = 0;
    std::vector<std::vector<db::Variant>> keys;
    for (t.First(); !t.Eof(); t.Next(), ++seen) {
      const double date = t.FieldByName("hizuke")->AsDateTime();
      EXPECT_GE(date, lastDate);
      lastDate = date;
      keys.push_back({t.FieldByName("SNo")->AsVariant(), t.FieldByName("Sub_No")->AsVariant(),
                      t.FieldByName("FlgT")->AsVariant()});
    }
    EXPECT_EQ(seen, Rows);
    t.Close();
    t.SetIndexName("");
    t.Open();
    for (const auto& key : keys) EXPECT_TRUE(t.FindKey(key));
    t.Close();
  }

  std::vector<Row> WorkRows() { return QueryRows("WWW", "SELECT * FROM denpyou1 ORDER BY SNo, Sub_No, FlgT"); }

  // Account -> {debits, credits} in yen, each line by its size, accounts of no amount left
  // out: added up here from the rows of the work journal, and as the fill kept them.
  using Sides = std::map<std::string, std::pair<int64_t, int64_t>>;
  static Sides SidesOf(const std::vector<Row>& Rows) {
    Sides sides;
    auto size = [](const std::string& Amount) { return Amount.empty() ? 0 : std::llabs(std::stoll(Amount)); };
    for (const Row& r : Rows) {
      sides[r.at("Lcode")].first += size(r.at("Lkingaku"));
      sides[r.at("Rcode")].second += size(r.at("Rkingaku"));
    }
    std::erase_if(sides, [](const auto& s) { return s.second == std::pair<int64_t, int64_t>{0, 0}; });
    return sides;
  }
  // Every line's amounts by their size in yen, both sides together: as the fill kept them.
  static int64_t TotalOf(const TJournalSides& Kept) {
    EXPECT_EQ(Kept.Total() % Currency::Scale, 0u);
    return static_cast<int64_t>(Kept.Total() / Currency::Scale);
  }
  static int64_t TotalOf(const Sides& Counted) {
    int64_t total = 0;
    for (const auto& [code, side] : Counted) total += side.first + side.second;
    return total;
  }

  // The work journal as the member runs make it, then as the one pass makes it; each way
  // keeps the amounts of the lines it writes, which must be those of the rows it left.
  std::pair<std::vector<Row>, std::vector<Row>> BothWays(const std::vector<int>& Members) {
    Exec("WWW", "DELETE FROM denpyou1");
    Current(0, 0);
    TJournalSides keptByRuns;
    DM->KeepSides = &keptByRuns;
    for (int member : Members) {
      Current(member, 0);
      DM->WdenpyoMake();
    }
    const std::vector<Row> byRuns = WorkRows();
    EXPECT_EQ(TotalOf(keptByRuns), TotalOf(SidesOf(byRuns))) << "the member runs";
    const std::vector<Currency> sharesAfterRuns = AnbunShares;
    // Emptied as the consolidation empties it, so that the member lines can go in as runs.
    DM->Wden1TB->Close();
    DM->Wden1TB->EmptyTable();
    Current(0, 0);
    TJournalSides keptByPass;
    DM->KeepSides = &keptByPass;
    EXPECT_TRUE(DM->WdenpyoMakeMembers(Members));
    DM->KeepSides = nullptr;
    EXPECT_EQ(AnbunShares.size(), sharesAfterRuns.size());
    EXPECT_FALSE(DM->Wden1TB->Active());
    const std::vector<Row> onePass = WorkRows();
    EXPECT_EQ(TotalOf(keptByPass), TotalOf(SidesOf(onePass))) << "the one pass";
    return {byRuns, onePass};
  }
};

TEST_F(MembersWorkJournalTest, OnePassGivesTheRowsOfTheMemberRuns) {
  const double d = rtl::EncodeDate(2021, 5, 10), e = rtl::EncodeDate(2021, 6, 1);
  // Many vouchers of two lines, the departments 0-4 in turn, common lines split by ratios
  // among them.
  std::vector<testing::VoucherLine> many;
  for (int sno = 1; sno <= 300; ++sno)
    for (int sub = 1; sub <= 2; ++sub) {
      const int flag = (sno + sub) % 5;
      const double amount = sno * 7 + sub;
      many.push_back({.SNo = sno, .Sub_No = sub, .hizuke = sno % 2 == 0 ? d : e,
                      .Lcode = sub == 1 ? "52300" : "11100", .Rcode = sub == 1 ? "11100" : "41000",
                      .Lkingaku = amount, .Rkingaku = amount, .FlgT = flag});
    }
  struct Case {
    const char* name;
    std::vector<testing::VoucherLine> lines;
    std::vector<int> members;
    std::vector<int> deleted = {};  // vouchers deleted from the journal before the fill
    std::string change = {};        // a statement on the year journal before the fill
  };
  const std::vector<Case> cases = {
      {"common lines split by ratios, a side without a ratio row, internal flags",
       {{.SNo = 1, .hizuke = d, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 10001, .Rkingaku = 10001,
         .tekiyou1 = "家賃", .FlgW = 1},
        {.SNo = 2, .hizuke = d, .Lcode = "52400", .Rcode = "11100", .Lkingaku = 10001, .Rkingaku = 10001},
        {.SNo = 4, .hizuke = e, .Lcode = "52300", .Rcode = "41000", .Lkingaku = 10001, .Rkingaku = 10001},
        {.SNo = 5, .hizuke = e, .Lcode = "11200", .Rcode = "11100", .Lkingaku = 2000, .Rkingaku = 2000, .FlgW = 1}},
       {1, 2, 3}},
      {"member lines, a line of a department outside the summary, zero shares dropped",
       {{.SNo = 1, .Sub_No = 1, .hizuke = d, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 5000,
         .Rkingaku = 5000, .FlgT = 2},
        {.SNo = 1, .Sub_No = 2, .hizuke = d, .Lcode = "52500", .Rcode = "11100", .Lkingaku = 700,
         .Rkingaku = 700},
        {.SNo = 3, .hizuke = d, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 900, .Rkingaku = 900, .FlgT = 4},
        {.SNo = 6, .hizuke = e, .Lcode = "52400", .Rcode = "11100", .Lkingaku = 3, .Rkingaku = 3},
        {.SNo = 7, .hizuke = e, .Lcode = "11100", .Rcode = "11200", .Lkingaku = 0, .Rkingaku = 0, .FlgT = 1}},
       {1, 2, 3}},
      {"two members of three, uneven sides",
       {{.SNo = 10, .hizuke = d, .Lcode = "52300", .Rcode = "52400", .Lkingaku = 999, .Rkingaku = 1001},
        {.SNo = 11, .hizuke = d, .Lcode = "52400", .Rcode = "", .Lkingaku = 777, .Rkingaku = 0},
        {.SNo = 12, .hizuke = e, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 100, .Rkingaku = 100, .FlgT = 3}},
       {2, 3}},
      {"deleted vouchers among member and common lines, the first and the last voucher",
       {{.SNo = 1, .hizuke = d, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 501, .Rkingaku = 501},
        {.SNo = 2, .Sub_No = 1, .hizuke = d, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 10, .Rkingaku = 10,
         .FlgT = 1},
        {.SNo = 2, .Sub_No = 2, .hizuke = d, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 20, .Rkingaku = 20,
         .FlgT = 1},
        {.SNo = 3, .hizuke = d, .Lcode = "52400", .Rcode = "11100", .Lkingaku = 7, .Rkingaku = 7},
        {.SNo = 4, .hizuke = e, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 30, .Rkingaku = 30, .FlgT = 2},
        {.SNo = 5, .hizuke = e, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 40, .Rkingaku = 40, .FlgT = 3}},
       {1, 2, 3},
       {2, 3}},
      {"an empty year", {}, {1, 2, 3}},
      {"descriptions wider than the work journal shows, cut as the member runs cut them",
       {{.SNo = 1, .hizuke = d, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 90, .Rkingaku = 90},
        {.SNo = 2, .hizuke = e, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 10, .Rkingaku = 10, .FlgT = 2}},
       {1, 2, 3},
       {},
       "UPDATE denpyou1 SET tekiyou1='" + std::string(60, 'x') + "', tekiyou2='賃料" + std::string(50, 'y') +
           "'"},
      {"many vouchers, a department outside the summary", many, {1, 2, 3}, {1, 150, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "DELETE FROM denpyou1");
    for (const testing::VoucherLine& l : c.lines) AddVoucherLine(l);
    for (const int sno : c.deleted) Exec("AAA", "DELETE FROM denpyou1 WHERE SNo=" + std::to_string(sno));
    if (!c.change.empty()) Exec("AAA", c.change);
    const auto [byRuns, onePass] = BothWays(c.members);
    EXPECT_EQ(onePass, byRuns);
    if (!c.lines.empty()) { EXPECT_FALSE(onePass.empty()); }
    ExpectSoundIndexes(onePass.size());
  }
}

TEST_F(MembersWorkJournalTest, MembersThatDependOnOneAnotherAreLeftToTheRuns) {
  AddVoucherLine({.SNo = 1, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 10001, .Rkingaku = 10001});
  Exec("WWW", "DELETE FROM denpyou1");
  // The summary department itself among the members, and members out of code order.
  for (const std::vector<int>& members : {std::vector<int>{0, 1}, std::vector<int>{2, 1}, std::vector<int>{1, 1}}) {
    Current(0, 0);
    EXPECT_FALSE(DM->WdenpyoMakeMembers(members));
    EXPECT_TRUE(WorkRows().empty());
  }
}

}  // namespace app::dm_members_test
