// The statements that move an account code or a serial number, in the order they run.
#include "app/core/KamokuCodeMove.h"

#include <map>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/session.h"

namespace app {
namespace {

// Moves an account code or a serial number from one value to another by running UPDATE statements
// over the tables that hold it. Account codes go through two fixed lists, one for the data
// database the caller names and one for the work database, both carried out by RunStatements.
// Serial numbers take a separate short loop over two tables. Both paths skip tables the database
// does not have.
struct Statement {
  const char* Table;
  const char* SQL;
};

// The chart comes first: a clash on its key stops the move before anything else moved.
const std::vector<Statement> kDataStatements = {
    {"kamoku", "update kamoku Set [Code] = :Code2 where [Code] = :Code1"},
    {"Mkamoku", "update Mkamoku Set Code = :Code2 where Code = :Code1"},
    {"kamoku2", "update kamoku2 Set Code = :Code2 where Code = :Code1"},
    {"Mkamoku2", "update Mkamoku2 Set Code = :Code2 where Code = :Code1"},
    {"hojokamoku", "update hojokamoku Set kamoku_CD = :Code2 where kamoku_CD = :Code1"},
    {"Mhojokamoku", "update Mhojokamoku Set kamoku_CD = :Code2 where kamoku_CD = :Code1"},
    {"anbunwari", "update anbunwari Set [Code] = :Code2 where [Code] = :Code1"},
    {"denpyou1", "update denpyou1 Set [LCode] = :Code2 where [LCode] = :Code1"},
    {"denpyou1", "update denpyou1 Set [RCode] = :Code2 where [RCode] = :Code1"},
};

// In the SQL the bracketed [Code1] and [Code2] are columns, while :Code1 is the old code and
// :Code2 the new one. Moving 100 to 200 in a tekiyou row that holds 100 in both columns therefore
// takes both statements, one per column.
const std::vector<Statement> kWorkStatements = {
    {"tekiyou", "update tekiyou Set [Code1] = :Code2 where [Code1] = :Code1"},
    {"tekiyou", "update tekiyou Set [Code2] = :Code2 where [Code2] = :Code1"},
    {"WKTBL0", "update WKTBL0 Set [Code1] = :Code2 where [Code1] = :Code1"},
    {"WKTBL1", "update WKTBL1 Set [Code1] = :Code2 where [Code1] = :Code1"},
    {"WKTBL1", "update WKTBL1 Set [Code2] = :Code2 where [Code2] = :Code1"},
    {"Dmem", "update Dmem Set [LCode] = :Code2 where [LCode] = :Code1"},
    {"Dmem", "update Dmem Set [RCode] = :Code2 where [RCode] = :Code1"},
};

// Runs the list in order on one query object. An exception from a statement leaves the loop, so
// the ones after it do not run.
void RunStatements(const std::string& DatabaseName, const std::vector<Statement>& List,
                   const std::string& From, const std::string& To) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(DatabaseName);
  std::map<std::string, bool> exists;
  for (const Statement& s : List) {
    auto found = exists.find(s.Table);
    // A table can appear twice in a list, as denpyou1 does, so the answer is kept by name and the
    // database is asked once per table.
    if (found == exists.end()) found = exists.emplace(s.Table, TableExists(DatabaseName, s.Table)).first;
    if (!found->second) continue;
    q.Close();
    q.SetSQLText(s.SQL);
    q.ParamByName("Code1")->SetAsString(From);
    q.ParamByName("Code2")->SetAsString(To);
    ExecChangingSQL(q);
  }
  q.Close();
}

}  // namespace

const char* const kChartToolDone = "処理が終了しました。";
const char* const kCodeMoveFailed = "正常に実行できませんでした。指定した番号の重複などが考えられます。";
// The text says the account code has already changed, so it fits only a caller that runs
// MoveAccountCodeInData before MoveAccountCodeInWork.
const char* const kWorkCodesFailed =
    "科目コードは変更しましたが、摘要・定型仕訳のコードを変更できませんでした。";

void MoveAccountCodeInData(const std::string& DatabaseName, const std::string& From,
                           const std::string& To) {
  RunStatements(DatabaseName, kDataStatements, From, To);
}

void MoveAccountCodeInWork(const std::string& From, const std::string& To) {
  RunStatements("WWW", kWorkStatements, From, To);
}

void MoveSerialNumber(const std::string& DatabaseName, int From, int To) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(DatabaseName);
  for (const char* table : {"kamoku2", "Mkamoku2"}) {
    if (!TableExists(DatabaseName, table)) continue;
    q.Close();
    // A table name cannot be bound as a parameter, so it is joined into the text; it comes only
    // from the fixed list above, while both numbers are bound.
    q.SetSQLText(std::string("update ") + table + " Set [SNo] = :SNo2 where [SNo] = :SNo1");
    q.ParamByName("SNo1")->SetAsInteger(From);
    q.ParamByName("SNo2")->SetAsInteger(To);
    ExecChangingSQL(q);
  }
  q.Close();
}

}  // namespace app
