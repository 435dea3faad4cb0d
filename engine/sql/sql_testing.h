// Test fixture of the SQL layer: a session with one database in a temporary folder,
// statements prepared on it, and the parts of a parse error the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/components/engine_instance.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/sql/query_debug.h"
#include "engine/sql/statement_manager.h"
#include "testing/temp_dir.h"

namespace kolvex {

// States of a query that tests set directly: one marked open without having run, and a
// grouped result given less memory to add its groups up in than the default.
struct TKOLVEXQueryTesting {
  static void MarkOpen(TKOLVEXQueryManager& Query) { Query.FIsOpen = true; }
  static void SetGroupMemoryBytes(TKOLVEXQueryManager& Query, size_t Bytes) {
    Query.FGroupMemoryBytes = Bytes;
  }
  // The memory an INSERT ... SELECT's rows may take before they go to its result table.
  static void SetInsertRowsMemoryBytes(TKOLVEXQueryManager& Query, size_t Bytes) {
    Query.FSubQueries.front()->FInsertRowsMemoryBytes = Bytes;
  }
};

}  // namespace kolvex

namespace kolvex::sql_testing {

// What a failed prepare raised.
struct ParseFailure {
  uint16_t code = 0;
  std::string message;  // the message part, without the code's frame
  int32_t line = 0, column = 0;
};

class SqlFixture : public testing_database::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    db = Open(dir.str());
  }

  // A statement prepared from Text (parsed only; nothing is opened).
  std::unique_ptr<TKOLVEXStatementManager> Prepare(const std::string& Text, int32_t Line = 1,
                                                   int32_t Column = 1) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->ParseStatement(Text, Line, Column);
    return statement;
  }

  // The printed form of Text's statement, or "ERROR: " and the message.
  std::string Printed(const std::string& Text) {
    try {
      return QueryDebugString(*Prepare(Text)->DataQuery());
    } catch (const EKOLVEXEngineError& e) {
      return "ERROR: " + e.ErrorMessage;
    }
  }

  // The error Text raises; code 0 when it parses.
  ParseFailure Failure(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
    ParseFailure f;
    try {
      Prepare(Text, Line, Column);
    } catch (const EKOLVEXEngineError& e) {
      f.code = e.ErrorCode;
      f.message = e.ErrorMessage;
      f.line = e.ErrorLine;
      f.column = e.ErrorColumn;
    }
    return f;
  }

  testing_support::TempDir dir;
  TKOLVEXDatabaseManager* db = nullptr;
};

}  // namespace kolvex::sql_testing
