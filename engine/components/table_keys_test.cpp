// Key searches, ranges, Locate, Lookup and filters of the table component on a 10,000-row
// table on disk, each checked against a brute-force scan over the same rows kept in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

struct Row {
  std::string Grp;
  int Num;
  std::string Name;
};

std::string GroupOf(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "G%03d", i % 50);
  return text;
}

class TableKeysTest : public testing_tables::BooksFixture {
 protected:
  static constexpr int RowCount = 10000;

  // "Keys": ID primary; "ByGrpNum" on Grp (4 bytes) and Num.
  TKOLVEXTable& MakeKeys() {
    TKOLVEXTable& t = NewTable("Keys");
    t.FieldDefs().Add("ID", db::ftAutoInc);
    t.FieldDefs().Add("Grp", db::ftString, 4);
    t.FieldDefs().Add("Num", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 12);
    t.FieldDefs().Add("Memo", db::ftMemo);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    t.IndexDefs().Add("ByGrpNum", "Grp;Num", {});
    t.CreateTable();
    t.Open();
    for (int i = 0; i < RowCount; ++i) {
      Row r{GroupOf(i), (i * 7919) % 1000, (i % 3 == 0 ? "Sato" : i % 3 == 1 ? "SUZUKI" : "tanaka") +
                                               std::to_string(i % 97)};
      rows.push_back(r);
      t.Append();
      t.FieldByName("Grp")->SetAsString(r.Grp);
      t.FieldByName("Num")->SetAsInteger(r.Num);
      t.FieldByName("Name")->SetAsString(r.Name);
      t.Post();
    }
    t.SetIndexName("ByGrpNum");
    return t;
  }

  std::vector<Row> rows;
};

// A table whose Locate lets another user delete the record it found, just before the
// dataset reads it again to show it.
class VanishingLocateTable : public TKOLVEXTable {
 public:
  std::function<void()> AfterFound;

 protected:
  bool LocateRecord(const std::string& KeyFields, const db::Variant& KeyValues,
                    db::TLocateOptions Options) override {
    const bool found = TKOLVEXTable::LocateRecord(KeyFields, KeyValues, Options);
    if (found && AfterFound) AfterFound();
    return found;
  }
};

// The record found is deleted by another user before the dataset reads it again to show
// it, and it was the table's last: Locate answers false, as for a record never found.
TEST_F(TableKeysTest, ARecordLocatedAndDeletedBeforeItIsShownIsNotFound) {
  TKOLVEXTable& made = NewTable("People");
  made.FieldDefs().Add("ID", db::ftInteger);
  made.FieldDefs().Add("Name", db::ftString, 12);
  made.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  made.CreateTable();
  // The other user: a session and database of its own over the same folder.
  TKOLVEXSession side;
  side.SetSessionName("Side");
  TKOLVEXDatabase shared(&side);
  shared.SetDatabaseName("Shared");
  shared.SetDirectory(dir.str());
  TKOLVEXTable other;
  other.SetSessionName("Side");
  other.SetDatabaseName("Shared");
  other.SetTableName("People");
  other.Open();
  auto add = [&](int Id) {
    other.Append();
    other.FieldByName("ID")->SetAsInteger(Id);
    other.FieldByName("Name")->SetAsString(testing_support::NumberedName("n", Id));
    other.Post();
  };
  add(1);
  // Every read looks for other users' changes, so that the deletion is seen at once.
  session->SetStrictChangeDetection(true);
  VanishingLocateTable t;
  t.SetSessionName("Tests");
  t.SetDatabaseName("Books");
  t.SetTableName("People");
  t.Open();
  int scrolled = 0;
  t.AfterScroll = [&](db::TDataSet&) { ++scrolled; };
  t.AfterFound = [&] {
    ASSERT_TRUE(other.Locate("ID", 1, {}));
    other.Delete();
  };
  bool found = true;
  EXPECT_NO_THROW(found = t.Locate("ID", 1, {}));
  EXPECT_FALSE(found);
  EXPECT_EQ(scrolled, 0);
  // Found and still there: shown.
  t.AfterFound = nullptr;
  add(2);
  EXPECT_TRUE(t.Locate("ID", 2, {}));
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "n2");
  EXPECT_EQ(scrolled, 1);
  t.Close();
  other.Close();
}

TEST_F(TableKeysTest, KeySearchesRangesAndLocateAgreeWithAScan) {
  TKOLVEXTable& t = MakeKeys();
  auto sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
    return std::tie(a.Grp, a.Num) < std::tie(b.Grp, b.Num);
  });

  // FindKey and FindNearest: hits, misses, one key field, past the end, a text too long.
  struct Case {
    std::vector<db::Variant> key;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{"G007", sorted[400].Num}, "hit"},  {{"G007", 1001}, "miss above the group"},
      {{"G012"}, "first key field only"},  {{"G012", -5}, "miss below the group"},
      {{"Z000", 1}, "past the end"},       {{"G0071", 0}, "text longer than the field"},
      {{"G007X"}, "long text, one field"}, {{"A"}, "before the start"},
  };
  for (const Case& c : cases) {
    const std::string grp = c.key[0].AsString();
    const bool oneField = c.key.size() == 1;
    const int num = oneField ? 0 : c.key[1].AsInteger();
    auto matches = [&](const Row& r) { return r.Grp == grp && (oneField || r.Num == num); };
    const auto hit = std::find_if(sorted.begin(), sorted.end(), matches);
    t.First();
    ASSERT_EQ(t.FindKey(c.key), hit != sorted.end()) << c.what;
    if (hit != sorted.end()) {
      EXPECT_EQ(t.FieldByName("Grp")->AsString(), hit->Grp) << c.what;
      EXPECT_EQ(t.FieldByName("Num")->AsInteger(), hit->Num) << c.what;
    } else {
      EXPECT_EQ(t.RecNo(), 1) << c.what << ": a miss does not move";
    }
    // The nearest: the first row whose key is not below the searched one, else the last.
    auto notBelow = [&](const Row& r) {
      if (oneField) return r.Grp >= grp;
      return std::tie(r.Grp, r.Num) >= std::tie(grp, num);
    };
    const auto nearest = std::find_if(sorted.begin(), sorted.end(), notBelow);
    const Row& want = nearest == sorted.end() ? sorted.back() : *nearest;
    t.FindNearest(c.key);
    EXPECT_EQ(t.FieldByName("Grp")->AsString(), want.Grp) << c.what;
    EXPECT_EQ(t.FieldByName("Num")->AsInteger(), want.Num) << c.what;
  }

  // Ranges: the record count in a range is the scan's count.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"G003", "G003"}, {"G010", "G014"}, {"G049", "G049"}, {"H", "Z"}}) {
    t.SetRange({from}, {to});
    // Named copies: clang 14 cannot capture a structured binding in a lambda.
    const std::string lo = from, hi = to;
    const auto n = std::count_if(rows.begin(), rows.end(),
                                 [&](const Row& r) { return r.Grp >= lo && r.Grp <= hi; });
    EXPECT_EQ(t.RecordCount(), n) << from << ".." << to;
    EXPECT_TRUE(t.Ranged());
  }
  // The same range again is not re-sent: the dataset stays where it is.
  t.SetRange({"G020", 100}, {"G020", 900});
  t.Next();
  t.Next();
  const int at = t.FieldByName("Num")->AsInteger();
  t.SetRange({"G020", 100}, {"G020", 900});
  EXPECT_EQ(t.FieldByName("Num")->AsInteger(), at);
  const auto inRange = std::count_if(rows.begin(), rows.end(), [](const Row& r) {
    return r.Grp == "G020" && r.Num >= 100 && r.Num <= 900;
  });
  EXPECT_EQ(t.RecordCount(), inRange);
  t.CancelRange();
  EXPECT_FALSE(t.Ranged());
  EXPECT_EQ(t.RecordCount(), RowCount);
  t.CancelRange();  // without a range: nothing happens
  EXPECT_EQ(t.RecordCount(), RowCount);

  // Locate (partial, case-insensitive) and Lookup against the first match of the
  // active order.
  struct LocateCase {
    std::string name;
    db::TLocateOptions options;
  };
  const std::vector<LocateCase> locates = {
      {"suzuki1", {db::loCaseInsensitive, db::loPartialKey}},
      {"SUZUKI12", {}},
      {"suzuki12", {}},
      {"tan", {db::loPartialKey}},
      {"Sato5", {db::loCaseInsensitive}},
      {"Sato50longer", {}},
      {"Sato50longerX", {db::loPartialKey}},
      {"nobody", {db::loPartialKey}},
  };
  for (const LocateCase& c : locates) {
    auto lower = [](std::string s) {
      for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    const bool ci = c.options.Contains(db::loCaseInsensitive);
    const bool partial = c.options.Contains(db::loPartialKey);
    auto matches = [&](const Row& r) {
      const std::string a = ci ? lower(r.Name) : r.Name, b = ci ? lower(c.name) : c.name;
      return partial ? a.compare(0, b.size(), b) == 0 && b.size() <= a.size() : a == b;
    };
    const bool any = std::any_of(sorted.begin(), sorted.end(), matches);
    t.First();
    ASSERT_EQ(t.Locate("Name", c.name, c.options), any) << c.name;
    if (any) EXPECT_TRUE(matches({"", 0, t.FieldByName("Name")->AsString()})) << c.name;
    else EXPECT_EQ(t.RecNo(), 1) << c.name;
  }
  const auto g5 = std::find_if(sorted.begin(), sorted.end(), [](const Row& r) { return r.Grp == "G005"; });
  t.First();
  const db::Variant found = t.Lookup("Grp;Num", db::Variant::Array({"G005", g5->Num}), "Name");
  EXPECT_EQ(found.AsString(), g5->Name);
  EXPECT_EQ(t.RecNo(), 1) << "Lookup does not move";
  EXPECT_TRUE(t.Lookup("Grp;Num", db::Variant::Array({"G005", 5000}), "Name").IsNull());
  EXPECT_TRUE(t.Lookup("Grp", "G0050", "Name").IsNull()) << "a text longer than its field";
}

TEST_F(TableKeysTest, SearchesRefuseBadInput) {
  TKOLVEXTable& t = MakeKeys();
  std::string many = "Num";
  for (int i = 0; i < 128; ++i) many += ";Num";
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { t.Locate(many, 1, {}); }, "Too many fields for locate"},
      {[&] { t.Locate("", 1, {}); }, "No fields specified for locate"},
      {[&] { t.Locate("Memo", "x", {}); }, "Blob field 'Memo' not allowed in locate or lookup"},
      {[&] { t.IndexFields(2); }, "Field index out of range"},
      {[&] { t.KeyFieldCount(); }, "Dataset is not in edit or insert mode"},
  };
  for (const Case& c : cases) EXPECT_NE(ErrorOf(c.call).find(c.message), std::string::npos) << c.message;
}

TEST_F(TableKeysTest, KeyEditingPostKeepsAndCancelRestores) {
  TKOLVEXTable& t = MakeKeys();
  t.SetKey();
  t.FieldByName("Grp")->SetAsString("G030");
  t.SetKeyFieldCount(1);
  t.Post();
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.FieldByName("Grp")->AsString(), "G030");
  t.EditKey();
  t.FieldByName("Grp")->SetAsString("G031");
  t.Cancel();  // the key of G030 comes back
  t.First();
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.FieldByName("Grp")->AsString(), "G030");
  // A miss fires no AfterScroll; GotoNearest fires no BeforeScroll.
  int before = 0, after = 0;
  t.BeforeScroll = [&](db::TDataSet&) { ++before; };
  t.AfterScroll = [&](db::TDataSet&) { ++after; };
  EXPECT_FALSE(t.FindKey({"G030", 5000}));
  EXPECT_EQ(after, 0);
  before = 0;
  t.FindNearest({"G030", 5000});
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(t.FieldByName("Grp")->AsString(), "G031");
}

TEST_F(TableKeysTest, FiltersFollowChangesAndSurviveReopening) {
  TKOLVEXTable& t = MakeKeys();
  auto count = [&](auto pred) { return int(std::count_if(rows.begin(), rows.end(), pred)); };
  t.SetFilter("Num < 100");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), count([](const Row& r) { return r.Num < 100; }));
  EXPECT_EQ(t.FilterRecordCount(), t.RecordCount());
  // A range and a filter together.
  t.SetRange({"G010"}, {"G019"});
  EXPECT_EQ(t.RecordCount(),
            count([](const Row& r) { return r.Num < 100 && r.Grp >= "G010" && r.Grp <= "G019"; }));
  t.CancelRange();
  t.SetFilter("Num >= 990 and Grp = 'G001'");
  EXPECT_EQ(t.RecordCount(), count([](const Row& r) { return r.Num >= 990 && r.Grp == "G001"; }));
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), count([](const Row& r) { return r.Num >= 990 && r.Grp == "G001"; }));

  // A posted row that leaves the filter leaves the view; the table stands on the next row.
  t.SetFilter("Grp = 'G002'");
  t.First();
  const int second = [&] {
    t.Next();
    const int n = t.FieldByName("Num")->AsInteger();
    t.Prior();
    return n;
  }();
  const int before = t.RecordCount();
  t.Edit();
  t.FieldByName("Grp")->SetAsString("G003");
  t.Post();
  EXPECT_EQ(t.RecordCount(), before - 1);
  EXPECT_EQ(t.FieldByName("Grp")->AsString(), "G002");
  EXPECT_EQ(t.FieldByName("Num")->AsInteger(), second);

  // OnFilterRecord: a handler that throws does not stop the run.
  t.SetFilter("");
  int calls = 0, handled = 0;
  db::SetApplicationExceptionHandler([&](std::exception_ptr) { ++handled; });
  t.SetOnFilterRecord([&](db::TDataSet& d, bool& accept) {
    ++calls;
    accept = d.FieldByName("Num")->AsInteger() == 7;
    // Records 8 fail after their answer: the answer stands and the run goes on.
    if (d.FieldByName("Num")->AsInteger() == 8) {
      accept = true;
      throw std::runtime_error("handler failed");
    }
  });
  EXPECT_EQ(t.RecordCount(), count([](const Row& r) { return r.Num == 7 || r.Num == 8; }));
  EXPECT_GT(calls, 0);
  EXPECT_GT(handled, 0);
  db::SetApplicationExceptionHandler(nullptr);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), RowCount);

  // FindFirst .. FindLast filter internally while Filtered is off.
  t.SetFilter("Num = 3");
  t.SetOnFilterRecord(nullptr);
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("Num")->AsInteger(), 3);
  int found = 1;
  while (t.FindNext()) {
    EXPECT_EQ(t.FieldByName("Num")->AsInteger(), 3);
    ++found;
  }
  EXPECT_EQ(found, count([](const Row& r) { return r.Num == 3; }));
  EXPECT_EQ(t.RecordCount(), RowCount) << "the filter is off again";
  ASSERT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("Num")->AsInteger(), 3);
}

TEST_F(TableKeysTest, CopyOnAppendCopiesTheCurrentRecordButNotTheCounter) {
  TKOLVEXTable& t = NewTable("Copy");
  t.FieldDefs().Add("ID", db::ftAutoInc);
  t.FieldDefs().Add("Name", db::ftString, 12);
  t.FieldDefs().Add("Memo", db::ftMemo);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(), "first", "memo one"});
  t.AppendRecord({db::Variant(), "second", "memo two"});
  t.SetCopyOnAppend(true);
  // Insert copies the record it stands on; Append the last one, next to which it goes.
  t.First();
  t.Insert();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "first");
  EXPECT_EQ(t.FieldByName("Memo")->AsString(), "memo one");
  t.Cancel();
  t.First();
  t.Append();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "second");
  EXPECT_EQ(t.FieldByName("Memo")->AsString(), "memo two");
  EXPECT_TRUE(t.FieldByName("ID")->IsNull());
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
  t.SetCopyOnAppend(false);
  t.Append();
  EXPECT_TRUE(t.FieldByName("Name")->IsNull());
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 3);
}

}  // namespace
}  // namespace kolvex::comp
