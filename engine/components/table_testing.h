// Test helpers for the dataset components: a session with the database "Books" on a
// temporary folder, and a table created on disk from a table component's FieldDefs and
// IndexDefs through the engine (as CreateTable will). Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "testing/temp_dir.h"

namespace kolvex::comp::testing_tables {

inline std::string ErrorOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline uint16_t EngineCodeOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EKOLVEXEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// Creates Table's table in its database from its FieldDefs and IndexDefs (the first
// index definition is the primary one when it has ixPrimary).
inline void CreateTableFromDefs(TKOLVEXDatabase& Db, TKOLVEXTable& Table) {
  std::vector<TKOLVEXFieldDefinition> fields;
  for (int i = 0; i < Table.FieldDefs().Count(); ++i) {
    Table.FieldDefs()[i]->SetFieldNo(i + 1);
    fields.push_back(BuildEngineFieldDefinition(*Table.FieldDefs()[i], uint16_t(i + 1)));
  }
  std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
  uint8_t secondary = 0;
  for (int i = 0; i < Table.IndexDefs().Count(); ++i) {
    TKOLVEXIndexDef* d = Table.IndexDefs()[i];
    TKOLVEXIndexDefinition e =
        BuildEngineIndexDefinition(Table.FieldDefs(), d->Name(), d->Fields(), d->Options(),
                                   d->DescFields(), d->GetCompression(), d->GetNoKeyStatistics());
    if (d->Options().Contains(db::ixPrimary)) indexes[0] = e;
    else indexes[++secondary] = e;
  }
  TKOLVEXCursor c(Db.GetHandle(), false);
  c.SetTableName(Table.GetTableName());
  c.SetExclusive(true);
  c.Structure().CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                            uint16_t(fields.size()), fields.data(), secondary, indexes.data(),
                            false);
}

class BooksFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = std::make_unique<db::TComponent>();
    session = new TKOLVEXSession(owner.get());
    session->SetSessionName("Tests");
    session->SetLockWaitTime(5);
    session->SetLockRetryCount(2);
    books = new TKOLVEXDatabase(session);
    books->SetDatabaseName("Books");
    books->SetDirectory(dir.str());
    books->Open();
  }
  void TearDown() override {
    tables.clear();
    owner.reset();
    GlobalEngine()->SetActive(false);
  }
  // Runs one statement on "Books" in the session "Tests".
  void ExecSql(const std::string& Text) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(Text);
    q.ExecSQL();
  }
  // A closed table component of the "Books" database.
  TKOLVEXTable& NewTable(const std::string& Name) {
    tables.push_back(std::make_unique<TKOLVEXTable>());
    TKOLVEXTable& t = *tables.back();
    t.SetSessionName("Tests");
    t.SetDatabaseName("Books");
    t.SetTableName(Name);
    return t;
  }

  testing_support::TempDir dir;
  std::unique_ptr<db::TComponent> owner;
  TKOLVEXSession* session = nullptr;
  TKOLVEXDatabase* books = nullptr;
  std::vector<std::unique_ptr<TKOLVEXTable>> tables;
};

}  // namespace kolvex::comp::testing_tables
