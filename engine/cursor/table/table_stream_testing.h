// What the bulk-data tests share: a table of every kind of value ("mixed"), rows appended
// through the cursor's append, and a dump of a cursor's records that two tables can be
// compared by. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/rounding.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex::testing_bulk {

using testing_cursor::Field;

// "mixed": ID integer (unique primary), Name string(40), Day date, At time, Stamp
// timestamp, Amount money, Ratio float, Price BCD(10,2), Flag boolean, Big largeint,
// Memo BLOB; Count integer with the default 7.
inline TKOLVEXTableDefinition MixedTable() {
  TKOLVEXTableDefinition d;
  d.Fields = {Field("ID", dtInteger),      Field("Name", dtString, 40),
              Field("Day", dtDate),        Field("At", dtTime),
              Field("Stamp", dtTimeStamp), Field("Amount", dtFloat, 0, sdtMoney),
              Field("Ratio", dtFloat),     Field("Price", dtBCD),
              Field("Flag", dtBoolean),    Field("Big", dtLargeInt),
              Field("Memo", dtBlob, 0, sdtMemo), Field("Count", dtInteger)};
  d.Fields[7].Decimals = 2;
  d.Fields[11].Default = "7";
  for (size_t i = 0; i < d.Fields.size(); ++i) {
    d.Fields[i].FieldNum = uint16_t(i + 1);
    SetFieldDataSize(d.Fields[i]);
    SetFieldDataDecimals(d.Fields[i]);
  }
  AssignFieldOffsets(d.Fields);
  TKOLVEXIndexDefinition& primary = d.Indexes[0];
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(primary.KeyFields, d.Fields)), true);
  d.BlobBlockSize = 128;
  return d;
}

// One row of "mixed"; an empty optional is NULL.
struct MixedRow {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<int32_t> Day;
  std::optional<int32_t> At;
  std::optional<double> Stamp;
  std::optional<double> Amount;
  std::optional<double> Ratio;
  std::optional<int64_t> Price;  // x 10,000
  std::optional<bool> Flag;
  std::optional<int64_t> Big;
  std::optional<std::string> Memo;
};

// Appends a row through the cursor's append.
inline void AppendMixed(TKOLVEXCursor& C, const MixedRow& Row) {
  std::vector<uint8_t> r(C.RecordSize(), 0);
  C.InitRecord(r.data());
  uint8_t v[64] = {};
  C.PutField(1, r.data(), &Row.Id);
  if (Row.Name) C.PutField(2, r.data(), Row.Name->c_str());
  if (Row.Day) C.PutField(3, r.data(), &*Row.Day);
  if (Row.At) C.PutField(4, r.data(), &*Row.At);
  auto putDouble = [&](uint16_t N, const std::optional<double>& D) {
    if (!D) return;
    PutLEDouble(v, *D);
    C.PutField(N, r.data(), v);
  };
  putDouble(5, Row.Stamp);
  putDouble(6, Row.Amount);
  putDouble(7, Row.Ratio);
  if (Row.Price) {
    CurrencyToBCD(2, v, *Row.Price);
    C.PutField(8, r.data(), v);
  }
  if (Row.Flag) {
    const uint16_t flag = *Row.Flag ? 1 : 0;
    C.PutField(9, r.data(), &flag);
  }
  if (Row.Big) C.PutField(10, r.data(), &*Row.Big);
  if (Row.Memo) {
    int32_t size = 0;
    C.Blobs().OpenBlob(11, r.data(), bomReadWrite, false, false, size);
    C.Blobs().PutBlob(11, r.data(), 0, Row.Memo->data(), int32_t(Row.Memo->size()), false);
  }
  C.AppendRecord(r.data());
}

// Rows with every kind of value, NULLs, quotes, delimiters and text of several scripts.
inline std::vector<MixedRow> SampleRows() {
  std::vector<MixedRow> rows;
  MixedRow a;
  a.Id = 1;
  a.Name = "Say \"hello\"; it's 7,5";
  a.Day = 735000;
  a.At = (13 * 3600 + 5 * 60 + 9) * 1000;
  a.Stamp = 735000.0 * 86400000.0 + (8 * 3600 + 30 * 60) * 1000.0;
  a.Amount = 1234567.0;
  a.Ratio = -0.125;
  a.Price = 1234550;  // 123.455 -> 123.46 at two places
  a.Flag = true;
  a.Big = 9007199254740993LL;
  a.Memo = std::string("line one\r\nline two");
  rows.push_back(a);
  MixedRow b;
  b.Id = 2;
  b.Name = "宗教法人 東京寺";
  b.Day = 1;
  b.At = 0;
  b.Amount = -50.0;
  b.Ratio = 3.5;
  b.Price = 0;
  b.Flag = false;
  b.Big = -1;
  rows.push_back(b);
  MixedRow c;  // NULL everywhere but the key
  c.Id = 3;
  rows.push_back(c);
  return rows;
}

// One line per record: each field as NULL, its value bytes in hex, or (BLOB) its text.
inline std::vector<std::string> DumpRecords(TKOLVEXCursor& C, bool WithBlobs = true) {
  std::vector<std::string> lines;
  std::vector<uint8_t> r(C.RecordSize());
  C.SetToBegin();
  while (C.GetNextRecord(r.data()) == 0) {
    std::string line;
    for (uint16_t n = 1; n <= C.FieldCount(); ++n) {
      const TKOLVEXFieldDefinition& f = *C.GetFieldDefinition(n);
      bool blank = true;
      C.GetField(n, r.data(), nullptr, blank);
      line += f.FieldName + "=";
      if (blank) {
        line += "NULL|";
        continue;
      }
      if (f.DataType == dtBlob) {
        if (!WithBlobs) {
          line += "BLOB|";
          continue;
        }
        int32_t size = 0;
        C.Blobs().OpenBlob(n, r.data(), bomRead, false, true, size);
        std::string text(size_t(size), '\0');
        int32_t got = 0;
        if (size > 0) C.Blobs().GetBlob(n, r.data(), 0, text.data(), size, got, false);
        C.Blobs().FreeBlob(n, r.data(), false, true);
        line += "'" + text + "'|";
        continue;
      }
      std::vector<uint8_t> v(f.DataSize);
      C.GetField(n, r.data(), v.data(), blank);
      for (uint8_t b : v) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        line += hex;
      }
      line += "|";
    }
    lines.push_back(line);
  }
  return lines;
}

// The definitions of the named logical fields of a cursor, in order.
inline TKOLVEXTextColumns Columns(TKOLVEXCursor& C, const std::vector<std::string>& Names) {
  TKOLVEXTextColumns columns;
  for (const std::string& name : Names)
    columns.push_back(name.empty() ? nullptr : C.GetFieldDefinitionByName(name));
  return columns;
}

// The engine error a call raises (code 0 when none), for its message and position.
inline EKOLVEXEngineError Raised(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EKOLVEXEngineError& e) {
    return e;
  }
  return EKOLVEXEngineError(0);
}

}  // namespace kolvex::testing_bulk
