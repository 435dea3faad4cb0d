// Test fixture of SELECT execution: tables made through the engine's cursor (the voucher
// table denpyou1 of the application with its "hizuke" index, and small tables of any
// layout), statements prepared and run on them, parameters packed as callers pack them,
// and result rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/bcd.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/sql/sql_testing.h"
#include "testing/child_process.h"
#include "testing/numbered_name.h"

namespace kolvex::select_testing {

// One line of denpyou1 as the test writes it (and computes its answers from).
struct Voucher {
  int32_t SNo = 0, Sub_No = 0, hizuke = 0;
  std::string Lcode, tekiyou1;
  double Lkingaku = 0, Rkingaku = 0;
  bool RkingakuNull = false;
  int16_t FlgT = 0;
};

// A parameter value as callers pack it: the definition and the bytes after the indicator.
struct Param {
  uint8_t Type = dtInteger;
  std::vector<uint8_t> Bytes;  // empty: NULL
  bool Null = false;           // indicator 0 with the bytes still written
  static Param Date(int32_t Day) {
    Param p;
    p.Type = dtDate;
    p.Bytes.resize(4);
    std::memcpy(p.Bytes.data(), &Day, 4);
    return p;
  }
  static Param Integer(int32_t Value) {
    Param p;
    p.Bytes.resize(4);
    std::memcpy(p.Bytes.data(), &Value, 4);
    return p;
  }
};

// Day numbers as stored (1 = 0001-01-01): the vouchers begin on 2023-01-01.
inline constexpr int32_t kFirstDay = 738521;

// Deletes the records of Cursor's table whose INTEGER field Field is a multiple of Every:
// holes in the runs a walk reads.
inline void DeleteEvery(TKOLVEXCursor& Cursor, uint16_t Field, int32_t Every) {
  std::vector<uint8_t> row(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(row.data()) == 0) {
    int32_t value = 0;
    bool blank = false;
    Cursor.GetField(Field, row.data(), &value, blank);
    if (!blank && value % Every == 0) Cursor.DeleteRecord(row.data());
  }
}

// A stored day number as an ANSI date literal.
inline std::string DateLiteral(int32_t Day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{} + days{Day - 719163}};
  char text[32];
  std::snprintf(text, sizeof text, "'%04d-%02u-%02u'", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return text;
}

class SelectFixture : public sql_testing::SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    session->SetPrivateDirectory(dir.str());
  }

  static TKOLVEXFieldDefinition Column(const char* Name, uint8_t Type, uint16_t Length = 0,
                                       uint8_t SubType = sdtNone) {
    TKOLVEXFieldDefinition f;
    f.FieldName = Name;
    f.DataType = Type;
    f.SubType = SubType;
    f.Length = Length;
    return f;
  }

  // Creates Table with Fields (numbered in order); Indexes[0] is the primary index
  // (empty: the automatic one), the others secondary ones.
  void CreateTable(const std::string& Table, std::vector<TKOLVEXFieldDefinition> Fields,
                   std::vector<TKOLVEXIndexDefinition> Indexes = {}) {
    for (size_t i = 0; i < Fields.size(); ++i) {
      Fields[i].FieldNum = uint16_t(i + 1);
      SetFieldDataSize(Fields[i]);
    }
    std::vector<TKOLVEXIndexDefinition> all(32);
    if (Indexes.empty()) {
      all[0] = AutoPrimaryIndexDefinition();
    } else {
      for (size_t i = 0; i < Indexes.size(); ++i) all[i] = Indexes[i];
    }
    TKOLVEXCursor cursor(db, false);
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    cursor.Structure().CreateTable(
        0, 1, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false, uint16_t(Fields.size()),
        Fields.data(), uint8_t(Indexes.empty() ? 0 : Indexes.size() - 1), all.data(), false);
  }

  // A cursor on Table for writing; the caller closes it by freeing it.
  std::unique_ptr<TKOLVEXCursor> Writer(const std::string& Table) {
    auto cursor = std::make_unique<TKOLVEXCursor>(db, false);
    cursor->SetTableName(Table);
    cursor->OpenCursor();
    return cursor;
  }

  static void Put(TKOLVEXCursor& C, std::vector<uint8_t>& Row, uint16_t Field, const void* Value) {
    C.PutField(Field, Row.data(), Value);
  }

  // denpyou1 as the application creates it, with Count lines computed by rule; the model
  // keeps every line for the tests' own answers.
  void MakeDenpyou(int32_t Count) {
    auto index = [](std::initializer_list<uint16_t> Fields, const char* Name, bool Unique) {
      TKOLVEXIndexDefinition d;
      d.IndexName = Name;
      d.KeyUnique = Unique;
      size_t n = 0;
      for (uint16_t f : Fields) d.KeyFields[n++] = f;
      return d;
    };
    CreateTable("denpyou1",
                {Column("SNo", dtInteger), Column("Sub_No", dtInteger), Column("hizuke", dtDate),
                 Column("Lcode", dtString, 5), Column("Rcode", dtString, 5),
                 Column("LHcode", dtString, 3), Column("RHcode", dtString, 3),
                 Column("Lkingaku", dtFloat, 0, sdtMoney), Column("Rkingaku", dtFloat, 0, sdtMoney),
                 Column("tekiyou1", dtString, 40), Column("tekiyou2", dtString, 40),
                 Column("LflgS", dtSmallInt), Column("RflgS", dtSmallInt), Column("FlgT", dtSmallInt),
                 Column("FlgU", dtSmallInt), Column("FlgV", dtSmallInt), Column("FlgW", dtSmallInt)},
                {index({1, 2}, "", true), index({3, 1, 2}, "hizuke", false)});
    auto writer = Writer("denpyou1");
    std::vector<uint8_t> row(writer->RecordSize());
    model.clear();
    for (int32_t i = 0; i < Count; ++i) {
      Voucher v;
      v.SNo = i / 3 + 1;
      v.Sub_No = i % 3 + 1;
      v.hizuke = kFirstDay + (i * 7) % 365;
      v.Lcode = testing_support::NumberedName("1", 100 + i % 13);
      v.tekiyou1 = "摘要" + std::to_string(i % 7);
      v.Lkingaku = (i % 100) * 12.25;
      v.RkingakuNull = i % 17 == 0;
      v.Rkingaku = (i % 50) * 3.5;
      v.FlgT = int16_t(i % 5);
      writer->InitRecord(row.data());
      Put(*writer, row, 1, &v.SNo);
      Put(*writer, row, 2, &v.Sub_No);
      Put(*writer, row, 3, &v.hizuke);
      Put(*writer, row, 4, v.Lcode.c_str());
      Put(*writer, row, 8, &v.Lkingaku);
      Put(*writer, row, 9, v.RkingakuNull ? nullptr : &v.Rkingaku);
      Put(*writer, row, 10, v.tekiyou1.c_str());
      Put(*writer, row, 14, &v.FlgT);
      writer->AppendRecord(row.data());
      model.push_back(v);
    }
  }

  // Runs Statements on the folder: through this session, or in another process with a
  // session (strict change detection or not) and database of its own. False when one
  // failed.
  bool Change(bool ByAnotherProcess, const std::vector<std::string>& Statements, bool Strict = false) {
    if (!ByAnotherProcess) {
      for (const std::string& s : Statements) Run(s);
      return true;
    }
    const std::string folder = dir.str();
    return testing_support::RunInChild([&]() -> int {
             TKOLVEXSessionManager* other = nullptr;
             GetEngineManager()->StartSession(other);
             other->SetStrictChangeDetection(Strict);
             TKOLVEXDatabaseManager* database = other->OpenDatabase("Other", folder, false, false, false);
             for (const std::string& s : Statements) {
               TKOLVEXStatementManager statement(database);
               statement.PrepareStatement(s, 1, 1);
               Execute(statement);
             }
             GetEngineManager()->CloseSession(other);
             return 0;
           }) == 0;
  }

  // Prepares and executes Text; the handle stays with the caller (its result with it).
  std::unique_ptr<TKOLVEXStatementManager> Run(const std::string& Text, bool Live = false,
                                               const std::vector<Param>& Params = {},
                                               std::string* PlanText = nullptr) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->SetWantLiveResult(Live);
    statement->PrepareStatement(Text, 1, 1);
    Execute(*statement, Params, PlanText);
    return statement;
  }

  bool Execute(TKOLVEXStatementManager& Statement, const std::vector<Param>& Params = {},
               std::string* PlanText = nullptr) {
    std::vector<TKOLVEXFieldDefinition> definitions;
    std::vector<uint8_t> buffer;
    for (const Param& p : Params) {
      TKOLVEXFieldDefinition d;
      d.DataType = p.Type;
      SetFieldDataSize(d);
      d.Offset = uint16_t(buffer.size());
      buffer.push_back(p.Bytes.empty() || p.Null ? 0 : 1);
      std::vector<uint8_t> value(d.DataSize, 0);
      std::memcpy(value.data(), p.Bytes.data(), std::min<size_t>(p.Bytes.size(), value.size()));
      buffer.insert(buffer.end(), value.begin(), value.end());
      definitions.push_back(d);
    }
    std::string plan;
    TKOLVEXCursor* result = nullptr;
    const bool completed = Statement.ExecuteStatement(
        result, uint16_t(Params.size()), definitions.data(), int32_t(definitions.size()),
        buffer.data(), buffer.size(), PlanText != nullptr, plan);
    if (PlanText != nullptr) *PlanText = plan;
    return completed;
  }

  // A value of a result row as text: integers and dates in decimal, floats with up to 15
  // significant digits, texts as they are, NULL as "NULL".
  static std::string ValueText(TKOLVEXCursor& C, uint16_t Field, const uint8_t* Row) {
    const TKOLVEXFieldDefinition& d = *C.GetFieldDefinition(Field);
    std::vector<uint8_t> value(std::max<size_t>(d.DataSize, 8) + 1, 0);
    bool blank = false;
    C.GetField(Field, Row, value.data(), blank);
    if (blank) return "NULL";
    char text[64];
    switch (d.DataType) {
      case dtString: return std::string(reinterpret_cast<const char*>(value.data()));
      case dtSmallInt: return std::to_string(ReadSmallInt(value.data()));
      case dtWord: case dtBoolean: return std::to_string(ReadWord(value.data()));
      case dtInteger: case dtDate: case dtTime: return std::to_string(ReadInteger(value.data()));
      case dtLargeInt: return std::to_string(ReadLargeInt(value.data()));
      case dtFloat:
        std::snprintf(text, sizeof text, "%.15g", ReadFloat(value.data()));
        return text;
      case dtBCD: {
        // Every stored digit: integer part without leading zeros, all decimal places.
        TBcd bcd;
        ReadBcd(value.data(), bcd);
        const unsigned places = BcdPlaces(bcd);
        std::string whole, fraction;
        for (unsigned i = 0; i < bcd.Precision; ++i) {
          const char digit = char('0' + BcdDigit(bcd, i));
          if (i + places < bcd.Precision) {
            if (!whole.empty() || digit != '0') whole += digit;
          } else {
            fraction += digit;
          }
        }
        return std::string(BcdIsNegative(bcd) ? "-" : "") + (whole.empty() ? "0" : whole) +
               (fraction.empty() ? "" : "." + fraction);
      }
      case dtBlob: {
        std::vector<uint8_t> copy(Row, Row + C.RecordSize());
        int32_t size = 0, read = 0;
        C.Blobs().OpenBlob(Field, copy.data(), 1, false, false, size);
        std::string content(size_t(std::max(size, 0)), '\0');
        if (size > 0) C.Blobs().GetBlob(Field, copy.data(), 0, content.data(), size, read, false);
        C.Blobs().FreeBlob(Field, copy.data(), false, false);
        return content;
      }
      default: return "?";
    }
  }

  // Every visible row of the cursor from its start, its visible columns joined by "|".
  static std::vector<std::string> Rows(TKOLVEXCursor& C) {
    std::vector<std::string> rows;
    std::vector<uint8_t> row(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(row.data()) == 0) {
      std::string line;
      for (uint16_t f = 1; f <= C.FieldCount(); ++f) {
        if (C.GetFieldDefinition(f)->Hidden) continue;
        if (!line.empty()) line += "|";
        line += ValueText(C, f, row.data());
      }
      rows.push_back(line);
    }
    return rows;
  }

  static std::string Number(double Value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", Value);
    return text;
  }

  std::vector<Voucher> model;
};

}  // namespace kolvex::select_testing
