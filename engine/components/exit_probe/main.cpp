// A program that ends the way an application may: with an SQL statement still open on a
// table and cursors of its own opened and freed before, so that the engine's own tear-down
// at exit frees the statement's cursors. The exit test runs it (under the sanitizers in a
// sanitized build) and asks that it ends with 0 and a clean heap.
//
//   kolvex_exit_probe FOLDER
#include <cstdio>
#include <exception>
#include <string>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"

using namespace kolvex::comp;

namespace {

void Exec(const std::string& Text) {
  TKOLVEXQuery q;
  q.SetDatabaseName("Probe");
  q.SetSQLText(Text);
  q.ExecSQL();
}

// Reads every row of t through a table cursor that is freed on return: its scan buffer is
// handed on to the next cursor of the thread.
int ReadWithATable() {
  TKOLVEXTable t;
  t.SetDatabaseName("Probe");
  t.SetTableName("t");
  t.Open();
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next()) ++rows;
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvex_exit_probe FOLDER\n");
    return 2;
  }
  try {
    // Owned by the default session, which the engine frees at exit.
    auto* database = new TKOLVEXDatabase(DefaultSession());
    database->SetDatabaseName("Probe");
    database->SetDirectory(argv[1]);
    database->Open();
    Exec("CREATE TABLE t (k INTEGER, s VARCHAR(40), PRIMARY KEY (k))");
    for (int k = 0; k < 375; ++k)
      Exec("INSERT INTO t (k, s) VALUES (" + std::to_string(k) + ", 'a row of the probe table')");
    for (int n = 375; n < 3000; n *= 2) Exec("INSERT INTO t (k, s) SELECT k + " + std::to_string(n) + ", s FROM t");
    if (ReadWithATable() != 3000) return 3;
    // Kept open past main, as are a table cursor in the middle of the table.
    auto* statement = new TKOLVEXQuery(DefaultSession());
    statement->SetDatabaseName("Probe");
    statement->SetSQLText("SELECT * FROM t");
    statement->Open();
    for (int i = 0; i < 100; ++i) statement->Next();
    if (ReadWithATable() != 3000) return 3;
    auto* table = new TKOLVEXTable(DefaultSession());
    table->SetDatabaseName("Probe");
    table->SetTableName("t");
    table->Open();
    for (int i = 0; i < 100; ++i) table->Next();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kolvex_exit_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
