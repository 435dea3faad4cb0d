// The table component over real table files: every type the application uses written
// through fields and read back after reopening, copying records by position as text,
// calculated and lookup fields while scrolling and editing, index switching by field
// list, two processes sharing a table, and the refusals of bad input.
#include "engine/components/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/date_time.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace {

using testing_tables::EngineCodeOf;
using testing_tables::ErrorOf;

// Every column type the application's tables use.
void DefineKinds(TKOLVEXTable& T) {
  TKOLVEXFieldDefs& f = T.FieldDefs();
  f.Add("ID", db::ftAutoInc);
  f.Add("Name", db::ftString, 10);
  f.Add("Small", db::ftSmallint);
  f.Add("Num", db::ftInteger);
  f.Add("Ratio", db::ftFloat);
  f.Add("Money", db::ftCurrency);
  f.Add("Day", db::ftDate);
  f.Add("Stamp", db::ftDateTime);
  f.Add("Flag", db::ftBoolean);
  f.Add("Notes", db::ftMemo);
  f.Add("Data", db::ftBlob);
  T.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
}

class TableTest : public testing_tables::BooksFixture {};

TEST_F(TableTest, EveryTypeReadsBackAsWrittenAfterReopening) {
  TKOLVEXTable& t = NewTable("kinds");
  DefineKinds(t);
  testing_tables::CreateTableFromDefs(*books, t);
  t.Open();
  // Each case: field, text written, text read back after reopening ("<null>" for NULL).
  struct Case {
    const char* field;
    std::string written;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"Name", "日本語のテキスト", "日本語"},  // 10 bytes: cut before the fourth character
      {"Small", "-1234", "-1234"},
      {"Num", "2000000000", "2000000000"},
      {"Ratio", "0.25", "0.25"},
      {"Day", "2024/03/15", "2024/03/15"},
      {"Stamp", "2024/03/15 13:45:10", "2024/03/15 13:45:10"},
      {"Flag", "True", "True"},
      {"Notes", "覚書\r\n二行目", "覚書\r\n二行目"},
      {"Data", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  t.Append();
  for (const Case& c : cases) t.FieldByName(c.field)->SetAsString(c.written);
  t.FieldByName("Money")->SetAsFloat(1234.56789);
  t.Post();
  t.Append();
  t.FieldByName("Name")->SetAsString("");  // '' stores NULL
  t.FieldByName("Money")->SetAsFloat(-0.5);
  t.Post();
  t.Close();

  t.Open();
  ASSERT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  for (const Case& c : cases) EXPECT_EQ(t.FieldByName(c.field)->AsString(), c.read) << c.field;
  EXPECT_EQ(t.FieldByName("Money")->AsCurrency().Value, 12345679);  // 4 decimals
  EXPECT_EQ(t.FieldByName("Money")->AsInteger(), 1235);
  t.Next();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(t.FieldByName("Name")->IsNull());
  EXPECT_TRUE(t.FieldByName("Notes")->IsNull());
  EXPECT_TRUE(t.FieldByName("Day")->IsNull());
  EXPECT_EQ(t.FieldByName("Money")->AsCurrency().Value, -5000);
}

TEST_F(TableTest, CopyingFieldsByPositionAsTextKeepsNull) {
  TKOLVEXTable& src = NewTable("src");
  DefineKinds(src);
  testing_tables::CreateTableFromDefs(*books, src);
  TKOLVEXTable& dst = NewTable("dst");
  DefineKinds(dst);
  testing_tables::CreateTableFromDefs(*books, dst);
  src.Open();
  src.Append();
  src.FieldByName("Name")->SetAsString("山田");
  src.FieldByName("Day")->SetAsString("2023/12/31");
  src.FieldByName("Money")->SetAsFloat(10.5);
  src.Post();
  src.Append();
  src.FieldByName("Num")->SetAsInteger(7);
  src.Post();

  dst.Open();
  src.First();
  while (!src.Eof()) {
    dst.Append();
    for (int i = 1; i < src.FieldCount(); ++i) dst.Fields()[i]->SetAsString(src.Fields()[i]->AsString());
    dst.Post();
    src.Next();
  }
  dst.Close();
  dst.Open();
  src.First();
  dst.First();
  for (int row = 0; row < 2; ++row) {
    for (int i = 1; i < src.FieldCount(); ++i) {
      EXPECT_EQ(dst.Fields()[i]->IsNull(), src.Fields()[i]->IsNull()) << row << " " << i;
      EXPECT_EQ(dst.Fields()[i]->AsString(), src.Fields()[i]->AsString()) << row << " " << i;
    }
    src.Next();
    dst.Next();
  }
  EXPECT_TRUE(dst.Eof());
}

// Accounts (Code, Name) and entries (No, Account, Amount) with a lookup of the account's
// name and a calculated doubled amount.
class LinkedTablesTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    TKOLVEXTable& a = NewTable("accounts");
    a.FieldDefs().Add("Code", db::ftInteger);
    a.FieldDefs().Add("Name", db::ftString, 30);
    a.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    testing_tables::CreateTableFromDefs(*books, a);
    a.Open();
    for (auto [code, name] : std::vector<std::pair<int, std::string>>{{1, "現金"}, {2, "預金"}, {3, "会費"}})
      a.AppendRecord({db::Variant(code), db::Variant(name)});
    accounts = &a;

    TKOLVEXTable& e = NewTable("entries");
    e.FieldDefs().Add("No", db::ftInteger);
    e.FieldDefs().Add("Account", db::ftInteger);
    e.FieldDefs().Add("Amount", db::ftInteger);
    e.FieldDefs().Add("Memo", db::ftString, 20);
    e.IndexDefs().Add("", "No", {db::ixPrimary, db::ixUnique});
    e.IndexDefs().Add("ByAccountAmountNo", "Account;Amount;No", {});
    testing_tables::CreateTableFromDefs(*books, e);
    entries = &e;
  }
  void AddFields() {
    // Persistent fields: the stored ones, then the lookup and the calculated one.
    entries->db::TDataSet::FieldDefs().Update();
    for (int i = 0; i < entries->db::TDataSet::FieldDefs().Count(); ++i)
      entries->db::TDataSet::FieldDefs()[i]->CreateField(entries);
    auto* name = new db::TStringField(entries);
    name->SetFieldName("AccountName");
    name->SetSize(30);
    name->SetFieldKind(db::fkLookup);
    name->SetLookupDataSet(accounts);
    name->SetKeyFields("Account");
    name->SetLookupKeyFields("Code");
    name->SetLookupResultField("Name");
    name->SetDataSet(entries);
    auto* twice = new db::TIntegerField(entries);
    twice->SetFieldName("Twice");
    twice->SetFieldKind(db::fkCalculated);
    twice->SetDataSet(entries);
    entries->OnCalcFields = [](db::TDataSet& d) {
      d.FieldByName("Twice")->SetAsInteger(d.FieldByName("Amount")->AsInteger() * 2);
    };
  }
  TKOLVEXTable* accounts = nullptr;
  TKOLVEXTable* entries = nullptr;
};

TEST_F(LinkedTablesTest, CalculatedAndLookupFieldsFollowScrollingAndEdits) {
  AddFields();
  entries->Open();
  const std::vector<std::tuple<int, int, int>> rows = {{1, 2, 100}, {2, 1, 50}, {3, 3, 70}, {4, 2, 10}};
  for (auto [no, account, amount] : rows)
    entries->AppendRecord({db::Variant(no), db::Variant(account), db::Variant(amount)});
  const char* names[] = {"", "現金", "預金", "会費"};
  auto check = [&](int row) {
    auto [no, account, amount] = rows[row];
    EXPECT_EQ(entries->FieldByName("No")->AsInteger(), no);
    EXPECT_EQ(entries->FieldByName("AccountName")->AsString(), names[account]) << no;
    EXPECT_EQ(entries->FieldByName("Twice")->AsInteger(), amount * 2) << no;
  };
  entries->First();
  for (int row = 0; row < 4; ++row, entries->Next()) check(row);
  EXPECT_TRUE(entries->Eof());
  entries->Last();
  for (int row = 3; row >= 0; --row, entries->Prior()) check(row);
  EXPECT_TRUE(entries->Bof());

  entries->First();
  entries->Next();
  entries->Edit();
  entries->FieldByName("Account")->SetAsInteger(3);
  entries->FieldByName("Amount")->SetAsInteger(99);
  // Recomputed while editing, before the post.
  EXPECT_EQ(entries->FieldByName("AccountName")->AsString(), "会費");
  EXPECT_EQ(entries->FieldByName("Twice")->AsInteger(), 198);
  entries->Post();
  EXPECT_EQ(entries->FieldByName("No")->AsInteger(), 2);
  EXPECT_EQ(entries->FieldByName("AccountName")->AsString(), "会費");
  EXPECT_EQ(entries->FieldByName("Twice")->AsInteger(), 198);
  entries->Last();
  entries->First();
  entries->Next();
  EXPECT_EQ(entries->FieldByName("Twice")->AsInteger(), 198);
}

TEST_F(LinkedTablesTest, IndexFieldNamesUsesALongerIndexAndKeepsTheRecord) {
  entries->Open();
  const std::vector<std::tuple<int, int, int>> rows = {{1, 2, 100}, {2, 1, 50}, {3, 2, 70}, {4, 1, 60}};
  for (auto [no, account, amount] : rows)
    entries->AppendRecord({db::Variant(no), db::Variant(account), db::Variant(amount)});
  entries->First();
  entries->Next();
  entries->Next();  // No 3
  entries->SetIndexFieldNames("Account;Amount");
  EXPECT_EQ(entries->GetIndexFieldNames(), "Account;Amount");
  EXPECT_EQ(entries->FieldByName("No")->AsInteger(), 3);
  std::vector<int> order;
  for (entries->First(); !entries->Eof(); entries->Next())
    order.push_back(entries->FieldByName("No")->AsInteger());
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));

  // A list no index serves: refused, the old index stays active.
  entries->First();
  EXPECT_EQ(ErrorOf([&] { entries->SetIndexFieldNames("Memo"); }),
            "項目 'Memo' のインデックスを持っていません");
  EXPECT_EQ(entries->GetIndexFieldNames(), "Account;Amount");
  order.clear();
  for (entries->First(); !entries->Eof(); entries->Next())
    order.push_back(entries->FieldByName("No")->AsInteger());
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));

  // A closed table finds out when it opens.
  entries->Close();
  entries->SetIndexFieldNames("Memo");
  EXPECT_EQ(ErrorOf([&] { entries->Open(); }), "項目 'Memo' のインデックスを持っていません");
  EXPECT_FALSE(entries->Active());
}

TEST_F(TableTest, BadInputIsRefusedWithItsMessage) {
  TKOLVEXTable& t = NewTable("kinds");
  DefineKinds(t);
  testing_tables::CreateTableFromDefs(*books, t);
  t.Open();
  t.AppendRecord({db::Variant(), db::Variant("a")});
  t.Close();

  TKOLVEXTable& readOnly = NewTable("kinds");
  readOnly.SetReadOnly(true);
  readOnly.Open();
  TKOLVEXTable& nameless = NewTable("");
  // The cursor is made before the index is chosen: a failed choice must free it.
  TKOLVEXTable& badIndex = NewTable("kinds");
  badIndex.SetIndexName("Nothing");
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"write in browse state", [&] { readOnly.FieldByName("Name")->SetAsString("x"); },
       "Dataset is not in edit or insert mode"},
      {"edit a read-only table", [&] { readOnly.Edit(); }, "Cannot modify a read-only dataset"},
      {"open without a table name", [&] { nameless.Open(); }, "Missing table name"},
      {"index that does not exist", [&] { readOnly.SetIndexName("Nothing"); },
       "KOLVEX Engine Error # 10022"},
      {"open on an index that does not exist", [&] { badIndex.Open(); },
       "KOLVEX Engine Error # 10022"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.body);
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.what << ": " << error;
  }
  EXPECT_EQ(readOnly.FieldByName("Name")->AsString(), "a");
  EXPECT_FALSE(nameless.Active());
  EXPECT_FALSE(badIndex.Active());
  badIndex.SetIndexName("");
  badIndex.Open();
  EXPECT_EQ(badIndex.FieldByName("Name")->AsString(), "a");
}

// A table whose files could not be written when it was opened is open read-only for
// that opening only: opened again once the rights are back, it may be written. The
// component kept the engine's answer as its own ReadOnly, so every later opening was
// read-only until the program ended. One asked to be read-only stays so.
TEST_F(TableTest, AReadOnlyOpeningLastsUntilTheTableIsOpenedAgain) {
  namespace fs = std::filesystem;
  TKOLVEXTable& t = NewTable("kinds");
  DefineKinds(t);
  testing_tables::CreateTableFromDefs(*books, t);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir.str()))
    if (e.path().stem() == "kinds") files.push_back(e.path());
  ASSERT_FALSE(files.empty());
  auto rights = [&](fs::perms p) {
    for (const fs::path& f : files) fs::permissions(f, p);
  };
  rights(fs::perms(0444));
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_NE(ErrorOf([&] { t.Append(); }).find(db::SDataSetReadOnly), std::string::npos);
  t.Close();
  rights(fs::perms(0644));
  t.Open();
  ASSERT_TRUE(t.CanModify()) << "the rights given back reach the next opening";
  t.Append();
  t.FieldByName("Name")->SetAsString("back");
  t.Post();
  t.Close();

  TKOLVEXTable& asked = NewTable("kinds");
  asked.SetReadOnly(true);
  asked.Open();
  EXPECT_FALSE(asked.CanModify());
  EXPECT_EQ(asked.RecordCount(), 1);
  asked.Close();
  asked.Open();
  EXPECT_FALSE(asked.CanModify()) << "a table asked to be read-only stays so";
}

TEST_F(TableTest, ClosedTableAnswersFromItsFilesWithoutKeepingTheDatabase) {
  TKOLVEXTable& t = NewTable("kinds");
  DefineKinds(t);
  testing_tables::CreateTableFromDefs(*books, t);

  // A table given by path opens a temporary database of that folder for each question.
  session->SetKeepConnections(false);
  TKOLVEXTable& byPath = NewTable(dir.str() + "kinds");
  EXPECT_EQ(byPath.GetDatabaseName(), dir.str());
  EXPECT_EQ(byPath.GetTableName(), "kinds");
  EXPECT_TRUE(byPath.Exists());
  EXPECT_EQ(byPath.VersionNum(), "4.00");
  EXPECT_EQ(byPath.UserMajorVersion(), 1);
  EXPECT_EQ(byPath.IndexPageSize(), 4096);
  EXPECT_EQ(byPath.TextIndexFields(), "");
  EXPECT_GT(byPath.TextIndexStopWords()->Count(), 0);
  EXPECT_NE(byPath.TextIndexSpaceChars().find(' '), std::string::npos);
  EXPECT_NE(byPath.TextIndexIncludeChars().find('a'), std::string::npos);
  EXPECT_FALSE(byPath.Active());
  EXPECT_EQ(byPath.Database(), nullptr);
  EXPECT_EQ(session->FindDatabase(dir.str()), nullptr);

  // A database that does not keep its connection is disconnected after the answer.
  books->Close();
  books->SetKeepConnection(false);
  TKOLVEXTable& missing = NewTable("nothing");
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(books->Connected());
  EXPECT_TRUE(NewTable("kinds").Exists());
  EXPECT_FALSE(books->Connected());
  EXPECT_FALSE(NewTable("").Exists());

  // Field and index definitions of a closed table come from its files too.
  TKOLVEXTable& closed = NewTable("kinds");
  closed.FieldDefs().Update();
  ASSERT_EQ(closed.FieldDefs().Count(), 11);
  EXPECT_EQ(closed.FieldDefs()[1]->Name(), "Name");
  EXPECT_EQ(closed.FieldDefs()[1]->Size(), 10);
  EXPECT_EQ(closed.FieldDefs()[0]->DataType(), db::ftAutoInc);
  db::TStringList names;
  closed.GetIndexNames(names);
  EXPECT_EQ(closed.IndexDefs().Count(), 1);
  EXPECT_EQ(closed.IndexDefs()[0]->Fields(), "ID");
  EXPECT_TRUE(closed.IndexDefs()[0]->Options().Contains(db::ixPrimary));
  EXPECT_FALSE(books->Connected());
  // Read from the table, the definitions are not the user's to store; a change is.
  EXPECT_FALSE(closed.GetStoreDefs());
  closed.IndexDefs().Add("ByName", "Name", {});
  EXPECT_TRUE(closed.GetStoreDefs());
}

// Two processes on one table: an edit reaches the other after Refresh; a held record
// lock refuses the other's edit until released; a duplicate key leaves the table as it
// was. The child is started before this process opens anything in the folder, so that
// the two share no open file.
struct SharedTableSide {
  explicit SharedTableSide(const std::string& Folder) {
    session.SetSessionName("Side");
    session.SetLockWaitTime(5);
    session.SetLockRetryCount(2);
    session.SetLockProtocol(lpPessimistic);
    // The database joins the session under the session's name: named first.
    database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(Folder);
    table.SetSessionName("Side");
    table.SetDatabaseName("Shared");
    table.SetTableName("accounts");
  }
  ~SharedTableSide() {
    table.Close();
    database.reset();
  }
  TKOLVEXSession session;
  std::unique_ptr<TKOLVEXDatabase> database;
  TKOLVEXTable table;
};

TEST(TableProcessesTest, TwoProcessesShareEditsLocksAndKeys) {
  testing_support::TempDir dir;
  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    SharedTableSide side(folder);
    TKOLVEXTable& t = side.table;
    t.FieldDefs().Add("Code", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    side.database->Open();
    testing_tables::CreateTableFromDefs(*side.database, t);
    t.Open();
    t.AppendRecord({db::Variant(1), db::Variant("one")});
    t.AppendRecord({db::Variant(2), db::Variant("two")});
    t.First();
    t.Edit();  // holds record 1
    child.ToParent();
    if (!child.FromParent()) return 1;
    t.Cancel();  // releases it
    child.ToParent();
    if (!child.FromParent()) return 2;  // the parent posted "uno"
    t.First();  // a move reads the table as committed
    if (t.FieldByName("Name")->AsString() != "uno") return 3;
    t.Refresh();
    if (t.FieldByName("Name")->AsString() != "uno") return 4;
    if (EngineCodeOf([&] { t.AppendRecord({db::Variant(2), db::Variant("dup")}); }) != KOLVEX_KEYVIOL)
      return 5;
    if (t.State() != db::dsInsert) return 6;
    t.Cancel();
    if (t.RecordCount() != 2) return 7;
    return 0;
  });
  ASSERT_TRUE(child.FromChild());

  SharedTableSide side(folder);
  TKOLVEXTable& t = side.table;
  t.Open();
  t.First();
  EXPECT_EQ(EngineCodeOf([&] { t.Edit(); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(t.State(), db::dsBrowse);
  int failures = 0;
  t.OnEditError = [&](db::TDataSet&, rtl::EDatabaseError&, db::TDataAction& Action) {
    ++failures;
    child.ToChild();  // the other lets the record go, then retry
    ASSERT_TRUE(child.FromChild());
    Action = db::daRetry;
  };
  t.Edit();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(t.State(), db::dsEdit);
  t.FieldByName("Name")->SetAsString("uno");
  t.Post();
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);

  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Last();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "two");
  EXPECT_EQ(EngineCodeOf([&] { t.AppendRecord({db::Variant(1), db::Variant("dup")}); }),
            KOLVEX_KEYVIOL);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "uno");
}

// A database named for a session that did not exist yet waits in the default session;
// the first dataset that needs it moves it into its session.
TEST(DBDataSetTest, DatabaseWaitingInTheDefaultSessionJoinsItsSession) {
  testing_support::TempDir dir;
  auto database = std::make_unique<TKOLVEXDatabase>();
  database->SetDatabaseName("Late");
  database->SetSessionName("LateSession");
  database->SetDirectory(dir.str());
  EXPECT_EQ(database->GetSession(), DefaultSession());
  {
    TKOLVEXSession session;
    session.SetSessionName("LateSession");
    TKOLVEXTable t;
    t.SetSessionName("LateSession");
    t.SetDatabaseName("Late");
    t.SetTableName("t");
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(database->GetSession(), &session);
  }
  database.reset();
  GlobalEngine()->SetActive(false);
}

}  // namespace
}  // namespace kolvex::comp
