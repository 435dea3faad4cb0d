// A one-record table for the function and filter tests: named columns of every type that
// matters, the verifier's and the evaluator's field callbacks over them, and helpers that
// parse, verify and evaluate an expression and print its value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/rounding.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_tree.h"
#include "platform/rtl/date_time.h"

namespace kolvex::funcs_test {

struct Column {
  std::string name;
  uint8_t type, sub;
  int32_t size;
  uint8_t decimals;
  bool isNull;
  std::vector<uint8_t> value;
  TKOLVEXExprObject* source = nullptr;  // what a column token's FDataSource becomes
};

template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
inline std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline std::vector<uint8_t> Bcd(uint8_t decimals, int64_t currency) {
  std::vector<uint8_t> b(BCD_SIZE);
  CurrencyToBCD(decimals, b.data(), currency);
  return b;
}
inline int32_t Day(int y, int m, int d) {
  rtl::TDateTime date = 0;
  EXPECT_TRUE(rtl::TryEncodeDate(y, m, d, date));
  return static_cast<int32_t>(date) + rtl::DateDelta;
}

class Table : public TKOLVEXExprObject {
 public:
  Table() {
    Add("Name", dtString, 0, 21, Text("Smith"));
    Add("Empty", dtString, 0, 21, Text(""));
    AddNull("NullName", dtString, 21);
    Add("Kanji", dtString, 0, 31, Text("日本語"));
    Add("Qty", dtInteger, 0, 4, Bytes<int32_t>(42));
    AddNull("NullQty", dtInteger, 4);
    Add("Flag", dtInteger, 0, 4, Bytes<int32_t>(65536));
    Add("Small", dtSmallInt, 0, 2, Bytes<int16_t>(32767));
    Add("W", dtWord, 0, 2, Bytes<uint16_t>(0));
    Add("Big", dtLargeInt, 0, 8, Bytes<int64_t>(9000000000));
    Add("Amount", dtFloat, 0, 8, Bytes<double>(2.5));
    Add("Yen", dtFloat, sdtMoney, 8, Bytes<double>(3000000000.4));
    Add("NegYen", dtFloat, sdtMoney, 8, Bytes<double>(-3000000000.4));
    Add("Price", dtBCD, 0, 34, Bcd(2, 123400), 2);         // 12.34
    Add("NegPrice", dtBCD, 0, 34, Bcd(2, -123400), 2);     // -12.34
    Add("BigPrice", dtBCD, 0, 34, Bcd(2, 30000000000100), 2);  // 3,000,000,000.01
    Add("D", dtDate, 0, 4, Bytes<int32_t>(Day(2024, 2, 29)));
    Add("Sunday", dtDate, 0, 4, Bytes<int32_t>(Day(2023, 12, 31)));
    AddNull("NullDate", dtDate, 4);
    Add("T", dtTime, 0, 4, Bytes<int32_t>(((13 * 60 + 5) * 60 + 9) * 1000 + 7));
    Add("TS", dtTimeStamp, 0, 8,
        Bytes<double>(Day(2024, 12, 31) * 86400000.0 + ((23 * 60 + 59) * 60 + 58) * 1000.0));
    Add("B", dtBoolean, 0, 2, Bytes<uint16_t>(1));
  }

  void Add(const char* name, uint8_t type, uint8_t sub, int32_t size, std::vector<uint8_t> value,
           uint8_t decimals = 0) {
    columns.push_back({name, type, sub, size, decimals, false, std::move(value)});
  }
  void AddNull(const char* name, uint8_t type, int32_t size) {
    columns.push_back({name, type, 0, size, 0, true, std::vector<uint8_t>(static_cast<size_t>(size), 0)});
  }
  Column* Find(const std::string& name) {
    for (Column& c : columns)
      if (SameTextIgnoringCase(c.name, name)) return &c;
    return nullptr;
  }
  // Gives a column a new value, or NULL (for strings the text "").
  void SetText(const std::string& name, const char* text) {
    Column* c = Find(name);
    c->isNull = text == nullptr;
    c->value = Text(text == nullptr ? "" : text);
  }
  template <typename T>
  void Set(const std::string& name, T v) {
    Column* c = Find(name);
    c->isNull = false;
    c->value = Bytes<T>(v);
  }

  static bool Verify(TKOLVEXExprObject* client, TKOLVEXExprToken* field) {
    Table* table = static_cast<Table*>(client);
    Column* c = table->Find(field->FFieldName);
    if (c == nullptr) return false;
    field->FFieldNumber = static_cast<uint16_t>(c - table->columns.data() + 1);
    field->FDataType = c->type;
    field->FSubType = c->sub;
    field->SetDataSize(c->size);
    field->FDataDecimals = c->decimals;
    field->FDataSource = c->source;
    return true;
  }

  static void Read(TKOLVEXExprObject* client, const uint8_t*, TKOLVEXExprToken* field) {
    Column* c = static_cast<Table*>(client)->Find(field->FFieldName);
    field->SetDataSize(c->size);
    std::memset(field->FValue, 0, static_cast<size_t>(c->size));
    std::memcpy(field->FValue, c->value.data(), std::min<size_t>(c->value.size(), static_cast<size_t>(c->size)));
    field->FIsNull = c->isNull;
  }

  std::vector<Column> columns;
};

// Parses and verifies a filter text against the table.
// TransformBooleans as a cursor verifies its filters; off, a value standing alone stays
// itself.
TKOLVEXExprTree Compile(Table& table, const std::string& text, bool transformBooleans = false);
void Evaluate(Table& table, TKOLVEXExprToken* tree, int32_t locale = 0);
// The value of a node as text: NULL, a string as it is, numbers in their ANSI forms,
// BCD with its places after a "/", dates as yyyy-mm-dd, booleans as TRUE or FALSE.
std::string ValueText(const TKOLVEXExprToken* t);
// Compiles, evaluates and prints.
std::string Result(Table& table, const std::string& text, int32_t locale = 0);

}  // namespace kolvex::funcs_test
