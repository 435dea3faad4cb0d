// CountDistinctKeys of the table component: the distinct leading key values of the active
// index within the range, read from the index's leaves (or, with a filter, from the
// records), each case checked against the same count made over the rows kept in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {
namespace table_count_test {

// Line i of a made table: voucher i / 7, line i % 7 in it; a wide name (so that the name
// index spans many leaves) ending in one of five letters, upper case for i % 10 < 5 and
// lower case otherwise; an amount 0..10.
struct CountLine {
  int No, Sub, Amount;
  std::string Name;
};

CountLine LineOf(int I) {
  const char letter = char((I % 10 < 5 ? 'A' : 'a') + I % 5);
  return {I / 7, I % 7, I % 11, std::string(80, 'x') + letter};
}

// Every third line and the whole of vouchers 2 and 4 deleted.
bool DeletedLine(const CountLine& L) { return (L.No * 7 + L.Sub) % 3 == 0 || L.No == 2 || L.No == 4; }

struct CountCase {
  const char* What;
  int Lines;
  bool Deletes;
  const char* Index;  // "": the primary index (No, Sub)
  int Fields;         // leading fields counted, 0: all key fields
  int From, To;       // range on the first field (No or Amount) when From <= To
  bool Filtered;      // filter "Amount > 3"
};

// The count over the rows in memory: the leading values of each visible line's key, the
// name as a case-insensitive index compares it.
int Expected(const CountCase& C) {
  std::set<std::vector<std::string>> seen;
  for (int i = 0; i < C.Lines; ++i) {
    const CountLine l = LineOf(i);
    if (C.Deletes && DeletedLine(l)) continue;
    if (C.Filtered && l.Amount <= 3) continue;
    const std::string index = C.Index;
    const int first = index == "ByAmount" ? l.Amount : l.No;
    if (C.From <= C.To && index != "ByName" && (first < C.From || first > C.To)) continue;
    std::string upper = l.Name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    std::vector<std::string> key;
    if (index == "ByName") key = {upper, std::to_string(l.No)};
    else if (index == "ByAmount") key = {std::to_string(l.Amount)};
    else key = {std::to_string(l.No), std::to_string(l.Sub)};
    const size_t fields = C.Fields == 0 ? key.size() : std::min(key.size(), size_t(C.Fields));
    key.resize(fields);
    seen.insert(key);
  }
  return int(seen.size());
}

class TableCountTest : public testing_tables::BooksFixture {
 protected:
  TKOLVEXTable& Make(const std::string& Name, const CountCase& C) {
    TKOLVEXTable& t = NewTable(Name);
    t.FieldDefs().Add("No", db::ftInteger);
    t.FieldDefs().Add("Sub", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 81);
    t.FieldDefs().Add("Amount", db::ftInteger);
    t.IndexDefs().Add("", "No;Sub", {db::ixPrimary, db::ixUnique});
    t.IndexDefs().Add("ByName", "Name;No", {db::ixCaseInsensitive}, "", icFull);
    t.IndexDefs().Add("ByNoDesc", "No;Sub", {db::ixDescending});
    t.IndexDefs().Add("ByAmount", "Amount", {});
    t.CreateTable();
    t.Open();
    for (int i = 0; i < C.Lines; ++i) {
      const CountLine l = LineOf(i);
      t.Append();
      t.FieldByName("No")->SetAsInteger(l.No);
      t.FieldByName("Sub")->SetAsInteger(l.Sub);
      t.FieldByName("Name")->SetAsString(l.Name);
      t.FieldByName("Amount")->SetAsInteger(l.Amount);
      t.Post();
    }
    if (C.Deletes) {
      t.First();
      while (!t.Eof()) {
        const CountLine l{t.FieldByName("No")->AsInteger(), t.FieldByName("Sub")->AsInteger(), 0, ""};
        if (DeletedLine(l)) t.Delete();
        else t.Next();
      }
    }
    t.SetIndexName(C.Index);
    return t;
  }
};

TEST_F(TableCountTest, CountsTheDistinctLeadingKeysOfTheVisibleRecords) {
  // 3,000 lines fill a dozen leaves of the primary index and far more of the name index:
  // a voucher's lines and a name's run cross leaf boundaries.
  const CountCase cases[] = {
      {"empty index", 0, false, "", 1, 1, 0, false},
      {"one key", 1, false, "", 1, 1, 0, false},
      {"vouchers of the primary index", 3000, false, "", 1, 1, 0, false},
      {"whole keys of the primary index", 3000, false, "", 0, 1, 0, false},
      {"a range of vouchers", 3000, false, "", 1, 100, 250, false},
      {"a range holding no key", 3000, false, "", 1, 5000, 6000, false},
      {"after deletes", 3000, true, "", 1, 1, 0, false},
      {"a range after deletes", 3000, true, "", 1, 0, 40, false},
      {"descending index", 3000, true, "ByNoDesc", 1, 1, 0, false},
      {"descending index, a range", 3000, false, "ByNoDesc", 1, 10, 20, false},
      {"non-unique case-insensitive names", 3000, false, "ByName", 1, 1, 0, false},
      {"names and vouchers", 3000, true, "ByName", 2, 1, 0, false},
      {"every field of a non-unique index", 3000, false, "ByName", 0, 1, 0, false},
      {"non-unique amounts, a range", 3000, false, "ByAmount", 1, 2, 7, false},
      {"a filter walks the records", 3000, true, "", 1, 1, 0, true},
      {"a filter within a range", 3000, false, "", 1, 30, 60, true},
      {"a filter on a descending index", 3000, false, "ByNoDesc", 1, 1, 0, true},
  };
  // One table for each kind of content, its range and filter dropped between the cases.
  std::map<std::pair<int, bool>, TKOLVEXTable*> made;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.What);
    TKOLVEXTable*& kept = made[{c.Lines, c.Deletes}];
    if (kept == nullptr) kept = &Make("Count" + std::to_string(made.size()), c);
    TKOLVEXTable& t = *kept;
    t.SetFiltered(false);
    t.CancelRange();
    t.SetIndexName(c.Index);
    if (c.From <= c.To) {
      const bool descending = std::string(c.Index) == "ByNoDesc";
      t.SetRange({db::Variant(descending ? c.To : c.From)}, {db::Variant(descending ? c.From : c.To)});
    }
    if (c.Filtered) {
      t.SetFilter("Amount > 3");
      t.SetFiltered(true);
    }
    // The call keeps the dataset where it stood.
    t.First();
    t.MoveBy(3);
    const int recNo = t.Eof() ? 0 : t.FieldByName("No")->AsInteger() * 7 + t.FieldByName("Sub")->AsInteger();
    const bool eof = t.Eof();
    EXPECT_EQ(t.CountDistinctKeys(c.Fields), Expected(c));
    EXPECT_EQ(t.Eof(), eof);
    if (!eof) { EXPECT_EQ(t.FieldByName("No")->AsInteger() * 7 + t.FieldByName("Sub")->AsInteger(), recNo); }
    // Without a filter the count comes from the index alone; with one the cursor declines.
    int32_t direct = -1;
    EXPECT_EQ(t.Handle()->CountDistinctKeys(c.Fields, direct), !c.Filtered);
    if (!c.Filtered) { EXPECT_EQ(direct, Expected(c)); }
  }
}

TEST_F(TableCountTest, CountsAfterAnotherTableComponentChangedTheIndex) {
  // A second component of the same table adds and deletes keys after the first one has
  // read its leaves: the next count sees the index as it is now.
  const CountCase c{"", 700, false, "", 1, 1, 0, false};
  TKOLVEXTable& t = Make("Shared", c);
  EXPECT_EQ(t.CountDistinctKeys(1), 100);
  TKOLVEXTable& other = NewTable("Shared");
  other.Open();
  other.Append();
  other.FieldByName("No")->SetAsInteger(100);
  other.FieldByName("Sub")->SetAsInteger(0);
  other.Post();
  other.First();  // voucher 0 has lines 0..6: deleting all of them drops one voucher
  for (int i = 0; i < 7; ++i) other.Delete();
  EXPECT_EQ(t.CountDistinctKeys(1), 100);
  EXPECT_EQ(t.CountDistinctKeys(2), 700 + 1 - 7);
}

}  // namespace table_count_test
}  // namespace kolvex::comp
