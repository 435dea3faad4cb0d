// The voucher form's voucher list, read by key a window at a time and kept current by key,
// against the list statements it stands for, run on the journal as it is after each step:
// the same rows in the same order, the same count, and the position the form relies on,
// whether the window holds the whole list or two vouchers of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/journal/U_Input3_Texts.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "app/journal/journal_testing.h"
#include "engine/components/query.h"
#include "engine/components/table.h"

namespace app::voucher_list_test {

using testing::JournalFixture;
using Rows = std::vector<std::string>;

class VoucherListTest : public JournalFixture {
 protected:
  // The rows of a dataset as "SNo date[ FlgT]" from its first row; the cursor returns.
  static Rows RowsOf(db::TDataSet& D, bool WithDepartment) {
    Rows rows;
    const db::TBookmark mark = D.IsEmpty() ? db::TBookmark{} : D.GetBookmark();
    for (D.First(); !D.Eof(); D.Next()) {
      std::string row = D.FieldByName("SNo")->AsString() + " " + D.FieldByName("hizuke")->AsString();
      if (WithDepartment) row += " " + D.FieldByName("FlgT")->AsString();
      rows.push_back(row);
    }
    if (!mark.empty()) D.GotoBookmark(mark);
    return rows;
  }

  // What the list statement gives now, filtered by department as the form filtered it.
  Rows Statement(int Department) {
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText(Department < 0 ? input3::kListOneSequence : input3::kListPerBumon);
    if (Department >= 0) {
      q.SetFilter("FlgT=" + std::to_string(Department));
      q.SetFiltered(true);
    }
    q.Open();
    Rows rows = RowsOf(q, Department >= 0);
    q.Close();
    return rows;
  }

  // Another writer of the journal (another program saving), through its own table.
  void OtherSaves(int SNo, int Bumon, rtl::TDateTime Date) { AddVoucher(SNo, Bumon, "52100", "10100", 100, "", Date); }
  void Delete(int SNo) { Exec("AAA", "DELETE FROM denpyou1 WHERE SNo = " + std::to_string(SNo)); }
};

TEST_F(VoucherListTest, KeptCurrentByKeyItGivesTheStatementsRows) {
  const rtl::TDateTime may1 = rtl::EncodeDate(2024, 5, 1), may3 = rtl::EncodeDate(2024, 5, 3),
                       may7 = rtl::EncodeDate(2024, 5, 7), jun2 = rtl::EncodeDate(2024, 6, 2);
  // A journal numbered in one sequence and per department at once, so that both lists
  // have rows: a voucher whose lines carry two dates and two departments, department 0
  // beyond the others' numbers.
  auto seed = [&] {
    AddVoucher(5, 1, "52100", "10100", 1000, "", may3);
    AddLine({.SNo = 7, .Sub_No = 1, .hizuke = may7, .Lcode = "52100", .Lkingaku = 500, .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 7, .Sub_No = 2, .hizuke = may1, .Rcode = "10100", .Rkingaku = 300, .FlgT = 2, .FlgW = 0});
    AddLine({.SNo = 7, .Sub_No = 3, .hizuke = jun2, .Rcode = "10100", .Rkingaku = 200, .FlgT = 1, .FlgW = 0});
    AddVoucher(10001, 1, "52100", "10100", 2000, "", may1);
    AddVoucher(10002, 1, "52100", "10100", 2000, "", jun2);
    AddVoucher(20001, 2, "52100", "10100", 3000, "", may7);
    AddVoucher(990001, 0, "52300", "10100", 3000, "", may3);
  };
  struct Case {
    const char* name;
    int department;  // -1: one numbering sequence
    bool seeded;
    // Changes the journal and tells the list what the form would; returns the voucher
    // the list must then stand on (0: none checked).
    std::function<int(TVoucherList&)> step;
  };
  const std::vector<Case> cases = {
      {"the first and the last voucher", -1, true,
       [&](TVoucherList& l) {
         EXPECT_TRUE(l.GoToVoucher(5));
         EXPECT_EQ(l.RecNo(), 1);
         l.Last();
         return 990001;
       }},
      {"a department's range", 1, true,
       [&](TVoucherList& l) {
         EXPECT_FALSE(l.GoToVoucher(20001));  // another department's voucher
         EXPECT_TRUE(l.GoToVoucher(10002));
         return 10002;
       }},
      {"a new voucher of a department saved at the end of its range", 1, true,
       [&](TVoucherList& l) {
         OtherSaves(10003, 1, may3);
         l.RefreshAround(10003);
         return 10003;
       }},
      {"a deleted voucher in the middle", -1, true,
       [&](TVoucherList& l) {
         Delete(7);
         l.RefreshAround(7);
         return 10001;  // the voucher after it takes its place
       }},
      {"the deleted last voucher of a department", 1, true,
       [&](TVoucherList& l) {
         Delete(10002);
         l.RefreshAround(10002);
         return 10001;
       }},
      {"a corrected voucher whose date and department changed", 2, true,
       [&](TVoucherList& l) {
         Delete(7);
         AddVoucher(7, 2, "52100", "10100", 800, "", jun2);
         l.RefreshAround(7);
         return 7;
       }},
      {"an empty year, then its first voucher", -1, false,
       [&](TVoucherList& l) {
         EXPECT_TRUE(l.IsEmpty());
         EXPECT_EQ(l.RecordCount(), 0);
         OtherSaves(1, 1, may1);
         l.RefreshAround(1);
         return 1;
       }},
      {"two programs saving: the other's voucher comes in with this one's", -1, true,
       [&](TVoucherList& l) {
         OtherSaves(990002, 1, may7);  // the other program, before this one's save
         OtherSaves(990003, 1, may1);  // this one's voucher
         l.RefreshAround(990003);
         return 990003;
       }},
      {"two programs saving in one department", 2, true,
       [&](TVoucherList& l) {
         OtherSaves(20002, 2, may7);
         OtherSaves(20003, 2, may1);
         l.RefreshAround(20003);
         return 20003;
       }},
      {"a voucher deleted far from where the list stands", -1, true,
       [&](TVoucherList& l) {
         l.First();
         Delete(20001);
         l.RefreshAround(20001);
         return 990001;
       }},
      {"a voucher deleted among the rows read, after the count was taken", -1, true,
       [&](TVoucherList& l) {
         l.First();
         l.MoveBy(3);
         EXPECT_EQ(l.RecordCount(), 6);
         Delete(7);
         l.RefreshAround(7);
         return 10001;
       }},
      {"a voucher saved before the list's first row, the list standing at the end", -1, true,
       [&](TVoucherList& l) {
         l.Last();
         OtherSaves(3, 1, jun2);
         l.RefreshAround(3);
         return 3;
       }},
      {"record numbers away from the rows read", -1, true,
       [&](TVoucherList& l) {
         l.SetRecNo(5);
         EXPECT_EQ(l.FieldByName("SNo")->AsInteger(), 20001);
         l.First();
         EXPECT_EQ(l.MoveBy(3), 3);
         EXPECT_EQ(l.FieldByName("SNo")->AsInteger(), 10002);
         l.Last();
         l.SetRecNo(2);
         return 7;
       }},
      {"a department's vouchers walked backwards from its last", 1, true,
       [&](TVoucherList& l) {
         std::vector<int> seen;
         for (l.Last(); !l.Bof(); l.Prior()) seen.push_back(l.FieldByName("SNo")->AsInteger());
         EXPECT_EQ(seen, (std::vector<int>{10002, 10001, 7, 5}));
         EXPECT_TRUE(l.GoToVoucher(7));
         return 7;
       }},
  };
  for (const Case& c : cases)
   for (int step : {2, 100}) {
    SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(step) + " at a time");
    Exec("AAA", "DELETE FROM denpyou1");
    if (c.seeded) seed();
    const bool withDepartment = c.department >= 0;
    {
      TVoucherList opened;
      opened.SetWindowStep(step);
      opened.SetDepartment(c.department);
      opened.Open();
      EXPECT_EQ(RowsOf(opened, withDepartment), Statement(c.department)) << "as opened";
    }
    // Walked through, a list has read every row: the step starts on a list just opened.
    TVoucherList list;
    list.SetWindowStep(step);
    list.SetDepartment(c.department);
    list.Open();
    const int standOn = c.step(list);
    // The count and the position first, while the list holds only the rows it read.
    EXPECT_EQ(list.RecordCount(), static_cast<int>(Statement(c.department).size()));
    if (standOn != 0) {
      EXPECT_EQ(list.FieldByName("SNo")->AsInteger(), standOn);
      EXPECT_EQ(list.RecNo(), [&] {
        int n = 0;
        for (const std::string& r : Statement(c.department)) {
          ++n;
          if (r.substr(0, r.find(' ')) == std::to_string(standOn)) return n;
        }
        return 0;
      }());
    }
    EXPECT_EQ(RowsOf(list, withDepartment), Statement(c.department)) << "after the step";
    list.Close();
  }
}

TEST_F(VoucherListTest, PagesThroughTheListAsTheNavigatorDoes) {
  for (int n : {3, 4, 9}) AddVoucher(n, 1, "52100", "10100", 100);
  TVoucherList list;
  list.Open();
  std::vector<int> seen;
  for (list.Last(); !list.Bof(); list.Prior()) seen.push_back(list.FieldByName("SNo")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{9, 4, 3}));
  list.SetRecNo(2);
  EXPECT_EQ(list.FieldByName("SNo")->AsInteger(), 4);
  list.Next();
  list.Next();
  EXPECT_TRUE(list.Eof());
  EXPECT_EQ(list.FieldByName("SNo")->AsInteger(), 9);
  EXPECT_FALSE(list.CanModify());
}

}  // namespace app::voucher_list_test
