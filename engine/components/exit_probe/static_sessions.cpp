// A program that keeps its session components in static owners of its own, declared before
// it first uses the engine: they are destroyed after the engine's tear-down at exit, each
// with a database, a table and a statement still open. The exit test runs it (under the
// sanitizers in a sanitized build) and asks that it ends with 0 and a clean heap.
//
//   kolvex_static_sessions_probe FOLDER
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/component.h"

using namespace kolvex::comp;

namespace {

// Built before main, so destroyed after everything main builds, the engine included.
db::TComponent gOwner(nullptr);
std::unique_ptr<TKOLVEXSession> gAlone;

// A session of Owner's with the database Name over Folder, open; its components belong to
// the session.
TKOLVEXSession* OpenSession(db::TComponent* Owner, const std::string& Name, const std::string& Folder) {
  auto* session = new TKOLVEXSession(Owner);
  session->SetSessionName(Name);
  session->SetActive(true);
  auto* database = new TKOLVEXDatabase(session);
  database->SetSessionName(Name);
  database->SetDatabaseName(Name);
  database->SetDirectory(Folder);
  database->Open();
  return session;
}

void Exec(TKOLVEXSession* Session, const std::string& Name, const std::string& Text) {
  TKOLVEXQuery q(Session);
  q.SetSessionName(Name);
  q.SetDatabaseName(Name);
  q.SetSQLText(Text);
  q.ExecSQL();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvex_static_sessions_probe FOLDER\n");
    return 2;
  }
  try {
    TKOLVEXSession* kept = OpenSession(&gOwner, "Kept", argv[1]);
    Exec(kept, "Kept", "CREATE TABLE t (k INTEGER, s VARCHAR(40), PRIMARY KEY (k))");
    for (int k = 0; k < 50; ++k)
      Exec(kept, "Kept", "INSERT INTO t (k, s) VALUES (" + std::to_string(k) + ", 'a row of the probe')");
    auto* table = new TKOLVEXTable(kept);
    table->SetSessionName("Kept");
    table->SetDatabaseName("Kept");
    table->SetTableName("t");
    table->Open();
    table->Next();
    gAlone.reset(OpenSession(nullptr, "Alone", argv[1]));
    auto* statement = new TKOLVEXQuery(gAlone.get());
    statement->SetSessionName("Alone");
    statement->SetDatabaseName("Alone");
    statement->SetSQLText("SELECT * FROM t");
    statement->Open();
    statement->Next();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kolvex_static_sessions_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
