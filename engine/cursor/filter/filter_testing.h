// What the filter tests share: a table of several column types with indexes of every
// kind (ascending, descending, case-insensitive, several fields), records written and
// deleted the way the cursor's writes do, and the reference answer of a filter: its
// prepared tree evaluated on every live record, one by one. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex::testing_filters {

using testing_cursor::Field;

// The columns of the "items" table, numbered from 1.
enum : uint16_t { fID = 1, fName, fQty, fPrice, fDay, fFlag, fBig };

// One index to define: its fields with their descending flags.
struct IndexSpec {
  std::string Name;
  std::vector<std::pair<uint16_t, bool>> Fields;
  bool CaseInsensitive = false;
  bool NoKeyStatistics = false;
  uint8_t Compression = icNone;
};

inline TKOLVEXTableDefinition ItemsTable(const std::vector<IndexSpec>& Indexes, int32_t LocaleID = 0) {
  TKOLVEXTableDefinition d;
  d.LocaleID = LocaleID;
  d.Fields = {Field("ID", dtInteger),  Field("Name", dtString, 11), Field("Qty", dtSmallInt),
              Field("Price", dtFloat), Field("Day", dtDate),        Field("Flag", dtBoolean),
              Field("Big", dtLargeInt)};
  for (size_t i = 0; i < d.Fields.size(); ++i) {
    d.Fields[i].FieldNum = uint16_t(i + 1);
    SetFieldDataSize(d.Fields[i]);
  }
  AssignFieldOffsets(d.Fields);
  d.Indexes[0] = AutoPrimaryIndexDefinition();
  for (size_t i = 0; i < Indexes.size(); ++i) {
    TKOLVEXIndexDefinition& index = d.Indexes[i + 1];
    index.IndexName = Indexes[i].Name;
    for (size_t k = 0; k < Indexes[i].Fields.size(); ++k) {
      index.KeyFields[k] = Indexes[i].Fields[k].first;
      index.KeyDescendingFields[k] = Indexes[i].Fields[k].second;
    }
    index.KeyFieldCount = uint8_t(Indexes[i].Fields.size());
    index.KeyCaseInsensitive = Indexes[i].CaseInsensitive;
    index.NoKeyStatistics = Indexes[i].NoKeyStatistics;
    index.KeyCompressionType = Indexes[i].Compression;
    index.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(index.KeyFields, d.Fields)), false);
  }
  d.SecondaryIndexCount = uint8_t(Indexes.size());
  return d;
}

// One record of "items"; an empty optional is NULL.
struct Item {
  std::optional<int32_t> ID;
  std::optional<std::string> Name;
  std::optional<int16_t> Qty;
  std::optional<double> Price;
  std::optional<int32_t> Day;  // day number
  std::optional<bool> Flag;
  std::optional<int64_t> Big;
};

inline void FillItem(TKOLVEXCursor& Cursor, uint8_t* Record, const Item& It) {
  auto put = [&](uint16_t f, const auto& v) {
    if (v) {
      auto value = *v;
      Cursor.PutPhysicalField(f, Record, &value);
    } else {
      Cursor.PutPhysicalField(f, Record, nullptr);
    }
  };
  put(fID, It.ID);
  if (It.Name)
    Cursor.PutPhysicalField(fName, Record, It.Name->c_str());
  else
    Cursor.PutPhysicalField(fName, Record, nullptr);
  put(fQty, It.Qty);
  put(fPrice, It.Price);
  put(fDay, It.Day);
  if (It.Flag) {
    const uint16_t b = *It.Flag ? 1 : 0;
    Cursor.PutPhysicalField(fFlag, Record, &b);
  } else {
    Cursor.PutPhysicalField(fFlag, Record, nullptr);
  }
  put(fBig, It.Big);
}

// Deletes a record as the cursor's delete does: under the table write lock its keys leave
// every index, the live count drops and the slot joins the free chain.
inline void DeleteRaw(TKOLVEXCursor& Cursor, int32_t RecordNumber) {
  TKOLVEXTableManager& table = *Cursor.TableManager();
  Cursor.WriteLockTable();
  TKOLVEXRecord* slot = nullptr;
  ASSERT_TRUE(Cursor.GetRecord(RecordNumber, false, false, slot, 0));
  std::vector<uint8_t> record(slot->Data(), slot->Data() + table.RecordSize());
  const uint8_t active = Cursor.IndexPos();
  std::vector<uint8_t> key(KeyBufferSize);
  for (int32_t pos = 0; pos <= table.IndexCount(); ++pos) {
    Cursor.BTree().SwitchIndexPos(uint8_t(pos));
    Cursor.GetKeyValues(record.data(), key.data());
    Cursor.BTree().RemoveKey(key.data());
  }
  Cursor.BTree().SwitchIndexPos(active);
  Cursor.ReleaseRecord(slot);
  Cursor.PutRecord(slot);
  table.DecRecordCount();
  Cursor.FlushBuffers(false, false, true, true, false);
  Cursor.WriteUnlockTable();
}

// The verifier's view of the table, as a filter sees it.
inline bool VerifyColumn(TKOLVEXExprObject* ClientData, TKOLVEXExprToken* Token) {
  auto& cursor = *static_cast<TKOLVEXCursor*>(ClientData);
  for (size_t i = 0; i < cursor.TableFields().size(); ++i) {
    if (!SameTextIgnoringCase(cursor.TableFields()[i].FieldName, Token->FFieldName)) continue;
    const TKOLVEXFieldDefinition& f = cursor.TableFields()[i];
    Token->FFieldNumber = uint16_t(i + 1);
    Token->FDataType = f.DataType;
    Token->FSubType = f.SubType;
    Token->SetDataSize(f.DataSize);
    Token->FDataDecimals = f.DataDecimals;
    Token->FDataSource = &cursor;
    return true;
  }
  return false;
}

// The filter text parsed, verified and prepared as a filter is, owned by the caller.
inline TKOLVEXExprTree PrepareReference(TKOLVEXCursor& Cursor, const std::string& Text,
                                        bool CaseInsensitive = false) {
  TKOLVEXExprParser parser(&Cursor);
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorContext = "filter expression";
  TKOLVEXExprTree parsed(parser.ParseFilter(Text));
  TKOLVEXExprVerifier verifier(&Cursor);
  verifier.FErrorCode = KOLVEX_INVALIDFILTER;
  verifier.FErrorContext = "filter expression";
  verifier.SetFieldCallback(&Cursor, &VerifyColumn);
  verifier.VerifyExpression(parsed.get(), true, true);
  return TKOLVEXExprTree(ExpressionPrepareFilter(parsed.get(), &Cursor,
                                                 &TKOLVEXCursorFilterSet::GetFilterFieldValue,
                                                 Cursor.OpenLocaleID(), CaseInsensitive, false));
}

// Whether the tree holds for a record buffer.
inline bool Holds(TKOLVEXCursor& Cursor, TKOLVEXExprToken* Tree, const uint8_t* Record) {
  ExpressionEvaluate(Tree, Record, &Cursor, &TKOLVEXCursorFilterSet::GetFilterFieldValue,
                     Cursor.OpenLocaleID());
  return !Tree->FIsNull && ReadWord(Tree->FValue) != 0;
}

// Reads every slot: the live ones as (number, record).
inline std::vector<std::pair<int32_t, std::vector<uint8_t>>> LiveRecords(TKOLVEXCursor& Cursor) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> out;
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  for (int32_t n = 1; n <= slots; ++n) {
    TKOLVEXRecord* r = nullptr;
    // A first read that finds another process's change is answered by the second.
    if (!Cursor.GetRecord(n, false, false, r, 0)) {
      EXPECT_TRUE(Cursor.GetRecord(n, false, false, r, 0));
    }
    if (r->Status() != rsDeleted)
      out.emplace_back(n, std::vector<uint8_t>(r->Data(), r->Data() + Cursor.PhysicalRecordSize()));
    Cursor.PutRecord(r);
  }
  return out;
}

// The record numbers for which the prepared filter holds, evaluated record by record.
inline std::set<int32_t> Reference(TKOLVEXCursor& Cursor, const std::string& Text,
                                   bool CaseInsensitive = false) {
  TKOLVEXExprTree tree = PrepareReference(Cursor, Text, CaseInsensitive);
  std::set<int32_t> out;
  for (auto& [number, record] : LiveRecords(Cursor))
    if (Holds(Cursor, tree.get(), record.data())) out.insert(number);
  return out;
}

inline std::set<int32_t> BitsOf(const TKOLVEXSparseBitmap& Bitmap) {
  std::set<int32_t> out;
  for (int32_t n = 0; Bitmap.NextBitSet(n);) out.insert(n);
  return out;
}

}  // namespace kolvex::testing_filters
