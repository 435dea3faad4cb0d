// The query component on real tables: scripts of several statements, parameters, error
// handling, a detail query following a master table, live and canned results.
#include "engine/components/query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/components/table_testing.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/rtl/exceptions.h"
#include "engine/core/os/os_files_injection.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// The detail rows of master k: k % 13 of them, Sub_No 1.. (written in reverse order so
// that only ORDER BY sorts them), Code 1..3 and an amount.
int DetailCount(int SNo) { return SNo % 13; }
int Amount(int SNo, int SubNo) { return SNo * 100 + SubNo; }
int CodeOf(int SNo, int SubNo) { return (SNo + SubNo) % 3 + 1; }

class QueryTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    TKOLVEXTable& master = NewTable("WTBL7");
    master.FieldDefs().Add("SNo", db::ftInteger);
    master.FieldDefs().Add("Title", db::ftString, 20);
    master.IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
    master.CreateTable();
    TKOLVEXTable& detail = NewTable("WTBL8");
    detail.FieldDefs().Add("SNo", db::ftInteger);
    detail.FieldDefs().Add("Sub_No", db::ftInteger);
    detail.FieldDefs().Add("Code", db::ftInteger);
    detail.FieldDefs().Add("Kingaku", db::ftInteger);
    detail.IndexDefs().Add("", "SNo;Sub_No", {db::ixPrimary, db::ixUnique});
    detail.CreateTable();
    TKOLVEXTable& accounts = NewTable("Accounts");
    accounts.FieldDefs().Add("Code", db::ftInteger);
    accounts.FieldDefs().Add("Name", db::ftString, 30);
    accounts.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    accounts.CreateTable();
    master.Open();
    detail.Open();
    accounts.Open();
    for (int k = 1; k <= 60; ++k) {
      master.AppendRecord({db::Variant(k), db::Variant("伝票" + std::to_string(k))});
      for (int s = DetailCount(k); s >= 1; --s)
        detail.AppendRecord({db::Variant(k), db::Variant(s), db::Variant(CodeOf(k, s)),
                             db::Variant(Amount(k, s))});
    }
    for (auto [code, name] : std::vector<std::pair<int, std::string>>{{1, "現金"}, {2, "預金"}, {3, "会費"}})
      accounts.AppendRecord({db::Variant(code), db::Variant(name)});
    detail.Close();
    this->master = &master;
    this->accounts = &accounts;
  }
  void TearDown() override {
    queries.clear();
    BooksFixture::TearDown();
  }
  TKOLVEXQuery& NewQuery(const std::string& SQL) {
    queries.push_back(std::make_unique<TKOLVEXQuery>());
    TKOLVEXQuery& q = *queries.back();
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(SQL);
    return q;
  }
  // The rows of WTBL8 for SNo as a scan of the table finds them, in Sub_No order.
  std::vector<int> ScanDetail(int SNo) {
    TKOLVEXTable& scan = NewTable("WTBL8");
    scan.Open();
    std::map<int, int> found;
    for (scan.First(); !scan.Eof(); scan.Next())
      if (scan.FieldByName("SNo")->AsInteger() == SNo)
        found[scan.FieldByName("Sub_No")->AsInteger()] = scan.FieldByName("Kingaku")->AsInteger();
    scan.Close();
    std::vector<int> rows;
    for (auto [sub, amount] : found) rows.push_back(sub);
    return rows;
  }
  int32_t TableCount(const std::string& Name) {
    TKOLVEXTable& t = NewTable(Name);
    t.Open();
    const int32_t n = t.RecordCount();
    t.Close();
    return n;
  }

  TKOLVEXTable* master = nullptr;
  TKOLVEXTable* accounts = nullptr;
  std::vector<std::unique_ptr<TKOLVEXQuery>> queries;
};

TEST_F(QueryTest, DetailQueryFollowsItsMasterWithLookupAndCalculatedFields) {
  // The expected rows come from one scan of the table per master.
  std::map<int, std::vector<int>> expected;
  for (int k = 1; k <= 60; ++k) expected[k] = ScanDetail(k);
  ASSERT_EQ(expected[12].size(), 12u);

  db::TDataSource source(owner.get());
  source.SetDataSet(master);
  TKOLVEXQuery& q = NewQuery(" Select * from WTBL8  Where WTBL8.SNo = :SNo Order By Sub_No ");
  ASSERT_EQ(q.ParamCount(), 1);
  for (const char* name : {"SNo", "Sub_No", "Code", "Kingaku"}) {
    auto* f = new db::TIntegerField(&q);
    f->SetFieldName(name);
    f->SetDataSet(&q);
  }
  auto* accountName = new db::TStringField(&q);
  accountName->SetFieldName("AccountName");
  accountName->SetSize(30);
  accountName->SetFieldKind(db::fkLookup);
  accountName->SetLookupDataSet(accounts);
  accountName->SetKeyFields("Code");
  accountName->SetLookupKeyFields("Code");
  accountName->SetLookupResultField("Name");
  accountName->SetDataSet(&q);
  auto* twice = new db::TIntegerField(&q);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(db::fkCalculated);
  twice->SetDataSet(&q);
  q.OnCalcFields = [](db::TDataSet& d) {
    d.FieldByName("Twice")->SetAsInteger(d.FieldByName("Kingaku")->AsInteger() * 2);
  };
  q.SetDataSource(&source);
  master->First();
  q.Open();
  const char* names[] = {"", "現金", "預金", "会費"};
  for (int move = 0; move < 210; ++move) {
    const int k = master->FieldByName("SNo")->AsInteger();
    std::vector<int> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      const int sub = q.FieldByName("Sub_No")->AsInteger();
      rows.push_back(sub);
      ASSERT_EQ(q.FieldByName("SNo")->AsInteger(), k);
      ASSERT_EQ(q.FieldByName("Twice")->AsInteger(), Amount(k, sub) * 2);
      ASSERT_EQ(q.FieldByName("AccountName")->AsString(), names[CodeOf(k, sub)]);
    }
    ASSERT_EQ(rows, expected[k]) << "master " << k << " move " << move;
    // Forwards, with a jump back now and then and a wrap at the end.
    if (move % 7 == 6) master->MoveBy(-3);
    else master->Next();
    if (master->Eof()) master->First();
  }
  // The parameter follows the master without being bound by the application.
  EXPECT_FALSE(q.ParamByName("SNo")->Bound());

  std::vector<db::TField*> m, d;
  q.GetDetailLinkFields(m, d);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->FieldName(), "SNo");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], q.FieldByName("SNo"));

  // A source fed by the query itself is refused.
  db::TDataSource own(owner.get());
  own.SetDataSet(&q);
  EXPECT_EQ(ErrorOf([&] { q.SetDataSource(&own); }), "Circular data links are not allowed");
  q.Close();
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_FALSE(q.HoldsDatabaseFor(dpStatement));
  q.SetDataSource(nullptr);
}

// A detail query run again as its master moves shows the detail table as it is at that
// run, whatever the last run kept: lines another cursor adds or deletes between two runs
// (on the voucher shown last, on the next one, on an empty one), a master row whose link
// is NULL (no rows), a voucher that does not exist, and the same voucher met again. Each
// statement answers its condition from the primary index in its own way; the last one
// also takes its order from that index.
TEST_F(QueryTest, ADetailQueryRunAgainShowsTheDetailTableAsItIsNow) {
  TKOLVEXTable& heads = NewTable("Heads");
  heads.FieldDefs().Add("Pos", db::ftInteger);
  heads.FieldDefs().Add("Ref", db::ftInteger);
  heads.IndexDefs().Add("", "Pos", {db::ixPrimary, db::ixUnique});
  heads.CreateTable();
  // Ref 0 stands for NULL; Add and Drop name the voucher another cursor adds a line to or
  // deletes the first line of, before the master moves onto the row.
  struct Step {
    int Ref, Add, Drop;
  };
  const std::vector<Step> steps = {
      {12, 0, 0},  {13, 0, 0},  {12, 12, 0}, {12, 0, 12}, {0, 0, 0},    {5, 5, 0},
      {0, 5, 0},   {5, 0, 5},   {13, 13, 13}, {26, 0, 0}, {26, 26, 0},  {99, 0, 0},
      {25, 0, 25}, {25, 25, 0}, {1, 1, 1},   {1, 0, 1},   {1, 0, 0},    {12, 0, 0}};
  heads.Open();
  for (size_t i = 0; i < steps.size(); ++i)
    heads.AppendRecord({db::Variant(int(i + 1)), steps[i].Ref ? db::Variant(steps[i].Ref) : db::Variant::Null()});
  for (const char* condition : {"WTBL8.SNo = :Ref Order By Sub_No", "WTBL8.SNo BETWEEN :Ref AND :Ref Order By Sub_No",
                                "WTBL8.SNo = :Ref Order By SNo, Sub_No"}) {
    SCOPED_TRACE(condition);
    // Each condition starts from the lines the fixture wrote.
    TKOLVEXTable& writer = NewTable("WTBL8");
    writer.Open();
    while (writer.RecordCount() > 0) {
      writer.First();
      writer.Delete();
    }
    for (int k = 1; k <= 60; ++k)
      for (int s = DetailCount(k); s >= 1; --s)
        writer.AppendRecord({db::Variant(k), db::Variant(s), db::Variant(CodeOf(k, s)), db::Variant(Amount(k, s))});
    db::TDataSource source(owner.get());
    source.SetDataSet(&heads);
    TKOLVEXQuery& q = NewQuery(std::string(" Select * from WTBL8  Where ") + condition + " ");
    q.SetDataSource(&source);
    heads.First();
    q.Open();
    int added = 100;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (i > 0) {
        if (step.Add != 0)
          writer.AppendRecord({db::Variant(step.Add), db::Variant(++added), db::Variant(1), db::Variant(added)});
        if (step.Drop != 0) {
          const std::vector<int> lines = ScanDetail(step.Drop);
          ASSERT_FALSE(lines.empty());
          ASSERT_TRUE(writer.FindKey({db::Variant(step.Drop), db::Variant(lines.front())}));
          writer.Delete();
        }
        heads.Next();
      }
      ASSERT_EQ(heads.FieldByName("Pos")->AsInteger(), int(i + 1));
      const std::vector<int> expected = step.Ref ? ScanDetail(step.Ref) : std::vector<int>{};
      std::vector<int> rows;
      for (q.First(); !q.Eof(); q.Next()) {
        ASSERT_EQ(q.FieldByName("SNo")->AsInteger(), step.Ref);
        rows.push_back(q.FieldByName("Sub_No")->AsInteger());
      }
      EXPECT_EQ(rows, expected) << "step " << i << ", voucher " << step.Ref;
      EXPECT_EQ(q.RecordCount(), int32_t(expected.size())) << "step " << i;
    }
    q.Close();
    q.SetDataSource(nullptr);
    writer.Close();
  }
}

// A detail query with default fields, run again on every move of its master, shows the
// columns and rows of its current statement: those of the first statement while it
// follows the master, then those of another statement set in its place.
TEST_F(QueryTest, ADetailQueryWithDefaultFieldsShowsTheColumnsOfItsCurrentStatement) {
  db::TDataSource source(owner.get());
  source.SetDataSet(master);
  TKOLVEXQuery& q = NewQuery(" Select SNo, Sub_No from WTBL8 Where WTBL8.SNo = :SNo Order By Sub_No ");
  q.SetDataSource(&source);
  auto columns = [&] {
    std::vector<std::string> names;
    for (int i = 0; i < q.FieldCount(); ++i) names.push_back(q.Fields()[i]->FieldName());
    return names;
  };
  struct Statement {
    const char* SQL;
    std::vector<std::string> Columns;
  };
  const Statement statements[] = {
      {" Select SNo, Sub_No from WTBL8 Where WTBL8.SNo = :SNo Order By Sub_No ", {"SNo", "Sub_No"}},
      {" Select Kingaku, Sub_No, SNo from WTBL8 Where WTBL8.SNo = :SNo Order By Sub_No ",
       {"Kingaku", "Sub_No", "SNo"}},
  };
  master->First();
  for (const Statement& statement : statements) {
    q.SetSQLText(statement.SQL);
    q.Open();
    for (int move = 0; move < 15; ++move) {
      const int k = master->FieldByName("SNo")->AsInteger();
      ASSERT_EQ(columns(), statement.Columns) << statement.SQL << " move " << move;
      ASSERT_EQ(q.FieldDefs().Count(), int(statement.Columns.size()));
      std::vector<int> rows;
      for (q.First(); !q.Eof(); q.Next()) {
        const int sub = q.FieldByName("Sub_No")->AsInteger();
        rows.push_back(sub);
        ASSERT_EQ(q.FieldByName("SNo")->AsInteger(), k);
        if (q.FindField("Kingaku") != nullptr) { ASSERT_EQ(q.FieldByName("Kingaku")->AsInteger(), Amount(k, sub)); }
      }
      ASSERT_EQ(rows, ScanDetail(k)) << statement.SQL << " master " << k;
      master->Next();
    }
  }
  q.Close();
  q.SetDataSource(nullptr);
}

TEST_F(QueryTest, LiveResultEditReachesTheTableAndAnotherProcess) {
  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Side");
    auto database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(folder);
    TKOLVEXTable t;
    t.SetSessionName("Side");
    t.SetDatabaseName("Shared");
    t.SetTableName("WTBL8");
    t.Open();
    if (!t.Locate("SNo;Sub_No", db::VarArrayOf({5, 2}), {})) return 1;
    if (t.FieldByName("Kingaku")->AsInteger() != Amount(5, 2)) return 2;
    child.ToParent();
    if (!child.FromParent()) return 3;
    t.Refresh();
    if (!t.Locate("SNo;Sub_No", db::VarArrayOf({5, 2}), {})) return 4;
    const int seen = t.FieldByName("Kingaku")->AsInteger();
    t.Close();
    database.reset();
    return seen == 777 ? 0 : 5;
  });
  ASSERT_TRUE(child.FromChild());

  TKOLVEXQuery& live = NewQuery("SELECT * FROM WTBL8 WHERE SNo = :S");
  live.SetRequestLive(true);
  live.ParamByName("S")->SetAsInteger(5);
  live.Open();
  EXPECT_TRUE(live.ResultIsLive());
  EXPECT_EQ(live.SQLStatementType(), stSelect);
  int rows = 0;
  for (live.First(); !live.Eof(); live.Next()) ++rows;
  EXPECT_EQ(rows, 5);
  ASSERT_TRUE(live.Locate("Sub_No", 2, {}));
  live.Edit();
  live.FieldByName("Kingaku")->SetAsInteger(777);
  live.Post();
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
  live.Close();

  // A canned result is a copy: deleting its rows leaves the table alone.
  TKOLVEXQuery& canned = NewQuery("SELECT SNo, Sub_No, Kingaku * 2 AS K2 FROM WTBL8 WHERE SNo = 5");
  canned.Open();
  EXPECT_FALSE(canned.ResultIsLive());
  EXPECT_EQ(canned.RecordCount(), 5);
  const int32_t before = TableCount("WTBL8");
  ASSERT_TRUE(canned.CanModify());
  canned.Delete();
  EXPECT_EQ(canned.RecordCount(), 4);
  EXPECT_EQ(TableCount("WTBL8"), before);
}

TEST_F(QueryTest, ScriptsRunEveryStatementAndSkipEmptyOnes) {
  // "A;;B": both run; the query shows B's result and then describes A again.
  TKOLVEXQuery& q = NewQuery(
      "SELECT * FROM WTBL7 WHERE SNo < :Top;;\n"
      "/* only a comment */ ;\n"
      "SELECT * FROM WTBL8 WHERE SNo = :Top");
  q.ParamByName("Top")->SetAsInteger(5);
  q.ExecSQL();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 4 + 5);
  EXPECT_EQ(q.RecordCount(), 5);
  EXPECT_EQ(q.FieldByName("Kingaku")->AsInteger(), Amount(5, 1));
  EXPECT_EQ(q.Text(), "SELECT * FROM WTBL7 WHERE SNo < ?");
  ASSERT_EQ(q.ParamCount(), 1);
  EXPECT_EQ(q.ParamByName("Top")->AsInteger(), 5);
  q.Close();
  // Closing lets go of the statement and of the database.
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_EQ(q.Database(), nullptr);

  // A one-letter statement after the last ";" runs too (and fails here, as it should).
  TKOLVEXQuery& tail = NewQuery("SELECT * FROM WTBL7;X");
  EXPECT_NE(ErrorOf([&] { tail.ExecSQL(); }), "");
  EXPECT_FALSE(tail.Active());
  EXPECT_EQ(tail.Text(), "SELECT * FROM WTBL7");

  // Run again: the script starts from its first statement each time.
  q.ParamByName("Top")->SetAsInteger(3);
  q.Open();
  EXPECT_EQ(q.RowsAffected(), 2 + 3);
  EXPECT_EQ(q.RecordCount(), 3);
}

TEST_F(QueryTest, ErrorPositionsCountFromTheScriptsStart) {
  std::string script;
  for (int i = 1; i <= 6; ++i)
    script += "SELECT SNo\n  FROM WTBL7 WHERE SNo = " + std::to_string(i) + ";\n";
  script += "-- the seventh\nSELECT SNo FROM\n   WTBL7 WHERE Nosuch = 1;\nSELECT * FROM WTBL8";
  TKOLVEXQuery& q = NewQuery(script);
  try {
    q.ExecSQL();
    FAIL() << "the seventh statement should fail";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorLine, 15) << e.what();
    EXPECT_EQ(e.ErrorColumn, 16) << e.what();
  }
}

TEST_F(QueryTest, QueryErrorHandlerContinuesRetriesOrAborts) {
  const std::string script =
      "SELECT * FROM WTBL7 WHERE SNo <= 2;\n"
      "SELECT * FROM Later;\n"
      "SELECT * FROM WTBL8 WHERE SNo = 5";
  TKOLVEXQuery& q = NewQuery(script);
  int calls = 0, after = 0;
  q.AfterExecute = [&](TKOLVEXQuery&) { ++after; };
  q.OnQueryError = [&](TKOLVEXQuery&, const std::exception&, TAbortAction& Action) {
    ++calls;
    Action = aaContinue;
  };
  q.ExecSQL();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(q.RowsAffected(), 2 + 5);
  q.Close();

  // Retry: the handler makes the missing table, and the failed statement runs again.
  calls = 0;
  q.OnQueryError = [&](TKOLVEXQuery&, const std::exception&, TAbortAction& Action) {
    ++calls;
    TKOLVEXTable& later = NewTable("Later");
    later.FieldDefs().Add("X", db::ftInteger);
    later.CreateTable();
    later.Open();
    later.AppendRecord({db::Variant(1)});
    later.Close();
    Action = aaRetry;
  };
  q.ExecSQL();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(q.RowsAffected(), 2 + 1 + 5);
  q.Close();

  // Abort: a silent abort, the later statements do not run.
  TKOLVEXQuery& a = NewQuery("SELECT * FROM WTBL7; SELECT * FROM Nowhere; SELECT * FROM WTBL8");
  int ran = 0;
  a.AfterExecute = [&](TKOLVEXQuery&) { ++ran; };
  a.OnQueryError = [](TKOLVEXQuery&, const std::exception&, TAbortAction& Action) { Action = aaAbort; };
  EXPECT_THROW(a.ExecSQL(), rtl::EAbort);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(a.Active());
}

TEST_F(QueryTest, PreparingPurposesAndOptions) {
  TKOLVEXQuery& q = NewQuery("SELECT * FROM WTBL8 WHERE SNo = :S ORDER BY Sub_No");
  EXPECT_EQ(q.SQLStatementType(), stUnknown);
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  EXPECT_TRUE(q.HoldsDatabaseFor(dpStatement));
  q.ParamByName("S")->SetAsInteger(12);
  q.SetMaxRowCount(4);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
  q.Close();
  // A prepared single statement stays prepared across runs.
  EXPECT_TRUE(q.Prepared());
  q.SetMaxRowCount(-1);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 12);
  // Not while open.
  EXPECT_EQ(ErrorOf([&] { q.UnPrepare(); }), "Cannot perform this operation on an open dataset");
  q.Close();
  q.UnPrepare();
  EXPECT_FALSE(q.HoldsDatabaseFor(dpStatement));
  EXPECT_EQ(q.StmtHandle(), nullptr);
  // A new text lets go of the prepared statement and of the database.
  q.Prepare();
  q.SetSQLText("SELECT * FROM WTBL7");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);

  // The text of a new script drops the old handle; an empty script has nothing to run.
  TKOLVEXQuery& empty = NewQuery("");
  EXPECT_EQ(ErrorOf([&] { empty.Open(); }), "No SQL statement available");
  EXPECT_FALSE(empty.HoldsDatabaseFor(dpCursor));

  // ReadOnly refuses edits of a live result and may change only while closed.
  TKOLVEXQuery& ro = NewQuery("SELECT * FROM WTBL7");
  ro.SetRequestLive(true);
  ro.SetReadOnly(true);
  ro.Open();
  EXPECT_FALSE(ro.CanModify());
  EXPECT_NE(ErrorOf([&] { ro.SetReadOnly(false); }), "");
  ro.Close();
  ro.SetReadOnly(false);
  ro.Open();
  EXPECT_TRUE(ro.CanModify());
  ro.Close();
}

TEST_F(QueryTest, ResultsSaveExportAndStream) {
  TKOLVEXQuery& q = NewQuery("SELECT SNo, Sub_No, Kingaku FROM WTBL8 WHERE SNo = 12 ORDER BY Sub_No");
  db::TMemoryStream closed;
  EXPECT_EQ(ErrorOf([&] { q.SaveToStream(closed); }), "Cannot perform this operation on a closed dataset");
  q.Open();
  // A handler for the save's progress hears it, up to the end.
  std::vector<uint16_t> percents;
  q.OnSaveProgress = [&](TKOLVEXQuery&, uint16_t Percent) { percents.push_back(Percent); };
  q.SaveToTable(dir.str(), "Saved12");
  EXPECT_EQ(TableCount("Saved12"), 12);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  const std::string file = dir.file("q.csv");
  q.ExportTable(file, ',', true, nullptr, "yyyy/mm/dd", "hh:nn:ss", '.');
  std::ifstream in(file);
  std::string header;
  std::getline(in, header);
  EXPECT_NE(header.find("Kingaku"), std::string::npos);
  // The result as a parameter value: the saved table stream, as a BLOB.
  TKOLVEXParam blob;
  blob.Assign(q);
  EXPECT_EQ(blob.DataType(), db::ftBlob);
  EXPECT_GT(blob.AsBlob().size(), 12u * 3 * 4);
  q.Close();
}

// A canned result's rows show the hashes a table of the same rows stores, though the
// result worked them out only when asked.
TEST_F(QueryTest, ACannedResultShowsTheRecordHashesOfItsSavedTable) {
  TKOLVEXQuery& q = NewQuery("SELECT SNo, Sub_No, Kingaku FROM WTBL8 WHERE SNo > 20");
  q.Open();
  q.SaveToTable(dir.str(), "SavedHashes");
  std::map<std::pair<int, int>, std::string> saved;
  TKOLVEXTable& table = NewTable("SavedHashes");
  table.Open();
  for (table.First(); !table.Eof(); table.Next())
    saved[{table.FieldByName("SNo")->AsInteger(), table.FieldByName("Sub_No")->AsInteger()}] = table.GetRecordHash();
  ASSERT_GT(saved.size(), 200u);
  size_t rows = 0;
  for (q.First(); !q.Eof(); q.Next(), ++rows) {
    const std::pair<int, int> key{q.FieldByName("SNo")->AsInteger(), q.FieldByName("Sub_No")->AsInteger()};
    EXPECT_EQ(q.GetRecordHash(), saved[key]) << key.first << "/" << key.second;
    EXPECT_NE(q.GetRecordHash(), std::string(32, '0'));
  }
  EXPECT_EQ(rows, saved.size());
  table.Close();
  q.Close();
}

TEST_F(QueryTest, DatabaseExecuteUsesItsOwnQueryAndFreesItOnFailure) {
  TKOLVEXParams params;
  params.CreateParam(db::ftInteger, "S")->SetAsInteger(12);
  EXPECT_EQ(books->Execute("SELECT * FROM WTBL8 WHERE SNo = :S", &params), 12);
  const int refs = books->GetRefCount();
  EXPECT_NE(ErrorOf([&] { books->Execute("SELECT * FROM Missing"); }), "");
  EXPECT_EQ(books->GetRefCount(), refs);
  // With the caller's query, that query is used (and stays open on a SELECT).
  TKOLVEXQuery& q = NewQuery("");
  EXPECT_EQ(books->Execute("SELECT * FROM WTBL7 WHERE SNo > 58", nullptr, &q), 2);
  EXPECT_TRUE(q.Active());
  q.Close();
}

// A result table lives in the session's private folder and ends with its query: a session
// that forces every flush to the disk, for the year's own tables, does not sync its files
// (the folder's lock file, made once for the session, may be).
TEST_F(QueryTest, AResultTableIsNeverSyncedWhereTheSessionForcesItsFlushes) {
  testing_support::TempDir scratch;
  session->SetPrivateDir(scratch.str());
  session->SetForceBufferFlush(true);
  struct Log {
    std::vector<TOSFileEvent> events;
  } log;
  OSSetFileObserver(
      [](void* Data, const TOSFileEvent& E) {
        static_cast<Log*>(Data)->events.push_back({E.Operation, E.Path, E.NewPath, E.Offset, nullptr, 0});
        return true;
      },
      &log);
  std::vector<std::pair<int, int>> sums;
  {
    TKOLVEXQuery& q = NewQuery("SELECT Code, SUM(Kingaku) AS s FROM WTBL8 GROUP BY Code ORDER BY 2 DESC");
    q.Open();
    for (; !q.Eof(); q.Next()) sums.emplace_back(q.FieldByName("Code")->AsInteger(), q.FieldByName("s")->AsInteger());
    q.Close();
  }
  master->AppendRecord({db::Variant(61), db::Variant("伝票61")});
  OSDisarmFileFaults();
  // Worked apart: each code's amounts over every detail row of the fixture.
  std::map<int, int> expected;
  for (int k = 1; k <= 60; ++k)
    for (int sub = 1; sub <= DetailCount(k); ++sub) expected[CodeOf(k, sub)] += Amount(k, sub);
  ASSERT_EQ(sums.size(), expected.size());
  for (const auto& [code, sum] : sums) EXPECT_EQ(sum, expected[code]) << code;

  const std::string priv = std::filesystem::path(scratch.str()).lexically_normal().string();
  const std::string data = std::filesystem::path(dir.str()).lexically_normal().string();
  bool resultMade = false, yearSynced = false;
  for (const TOSFileEvent& e : log.events) {
    const std::string path = std::filesystem::path(e.Path).lexically_normal().string();
    const bool inPrivate = path.starts_with(priv) && !path.ends_with(".lk$") && !path.ends_with(".lck");
    if (e.Operation == TOSFileOperation::Create && inPrivate) resultMade = true;
    if (e.Operation == TOSFileOperation::Sync && inPrivate) ADD_FAILURE() << "synced: " << path;
    if (e.Operation == TOSFileOperation::Sync && path.starts_with(data)) yearSynced = true;
  }
  EXPECT_TRUE(resultMade) << "the result was not built in the private folder";
  EXPECT_TRUE(yearSynced) << "the table's own append was not synced";
}

}  // namespace
}  // namespace kolvex::comp
