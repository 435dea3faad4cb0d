// Test fixture of the changing statements: small tables made through the cursor,
// statements run as the application runs them, the rows of a table read back in key
// order, and the error a statement raises.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/sql/select_testing.h"

namespace kolvex::dml_testing {

struct RunFailure {
  uint16_t code = 0;
  std::string message;
};

class DmlFixture : public select_testing::SelectFixture {
 protected:
  static TKOLVEXIndexDefinition Key(std::initializer_list<uint16_t> Fields, const char* Name = "",
                                    bool Unique = true) {
    TKOLVEXIndexDefinition d;
    d.IndexName = Name;
    d.KeyUnique = Unique;
    size_t n = 0;
    for (uint16_t f : Fields) d.KeyFields[n++] = f;
    return d;
  }

  // Runs Text and returns the rows it changed.
  int32_t Exec(const std::string& Text, const std::vector<select_testing::Param>& Params = {}) {
    return Run(Text, false, Params)->RowsAffected();
  }

  // The rows of a SELECT as text.
  std::vector<std::string> Select(const std::string& Text) {
    auto statement = Run(Text);
    return Rows(*statement->ResultCursor());
  }

  // Every row of Table in the order of its primary index.
  std::vector<std::string> Table(const std::string& Name) {
    auto cursor = Writer(Name);
    cursor->SetIndexPos(0);
    return Rows(*cursor);
  }

  // What Text raises when prepared and run (code 0 when it runs).
  RunFailure Fails(const std::string& Text) {
    RunFailure f;
    try {
      Run(Text);
    } catch (const EKOLVEXEngineError& e) {
      f.code = e.ErrorCode;
      f.message = e.ErrorMessage;
    }
    return f;
  }
};

}  // namespace kolvex::dml_testing
