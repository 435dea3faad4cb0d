// The record scans of filtering: reading records slot by slot and keeping in a bitmap
// those a callback or an expression accepts, dropping deleted slots from a bitmap, and
// the field provider through which filter expressions read a record's columns.
//
// A long scan lets go of the table read lock every so many records (outside strict
// change detection) so that writers of other processes are not held off; a record
// another process deleted meanwhile fails its evaluation with 8708 and is left out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/core/blob_buffer.h"
#include "engine/core/data_file.h"
#include "engine/core/field_bytes.h"
#include "engine/core/data_types.h"
#include "engine/core/engine_manager.h"
#include "engine/core/error_codes.h"
#include "engine/core/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_field_token.h"
#include "engine/expr/expr_functions_custom.h"

namespace kolvex {

namespace {

inline constexpr uint8_t ReadForward = 1;

// Switches the cursor to physical order for a scan and back when it ends.
class TPhysicalScan {
 public:
  explicit TPhysicalScan(TKOLVEXCursor& Cursor) : FCursor(Cursor), FIndexPos(Cursor.IndexPos()) {
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
  }
  ~TPhysicalScan() {
    try {
      FCursor.SwitchIndexPos(FIndexPos);
    } catch (...) {
      // Loading a definition the open accepted does not fail.
    }
    FCursor.UpdateFiltersInEffect();
  }
  TPhysicalScan(const TPhysicalScan&) = delete;
  TPhysicalScan& operator=(const TPhysicalScan&) = delete;

 private:
  TKOLVEXCursor& FCursor;
  uint8_t FIndexPos;
};

// Lets go of the table read lock every Every records, and at the end.
class TReadLockCadence {
 public:
  TReadLockCadence(TKOLVEXCursor& Cursor, int32_t Records)
      : FCursor(Cursor), FStrict(Cursor.DatabaseManager()->StrictChangeDetection()) {
    const int32_t most = std::max<int32_t>(GetEngineManager()->FMaxReadLockCount, 1);
    FEvery = std::max(1, Records / most);
  }
  void Step() {
    if (!FStrict && ++FCount % FEvery == 0) FCursor.ReadUnlockTable();
  }
  void Finish() {
    if (!FStrict) FCursor.ReadUnlockTable();
  }

 private:
  TKOLVEXCursor& FCursor;
  bool FStrict;
  int32_t FEvery = 1;
  int32_t FCount = 0;
};

}  // namespace

// What TEXTSEARCH, TEXTOCCURS and LASTAUTOINC ask of the cursor behind a column: the
// functions find it through the column token's data source.
class TKOLVEXCursor::FunctionLink final : public TKOLVEXExprObject, public TKOLVEXExprFunctionCursor {
 public:
  explicit FunctionLink(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* Words, int32_t WordsLength,
                  const char* ColumnText, int32_t ColumnSize) override {
    return FCursor.TextSearch(FieldNum, FieldName, Words, WordsLength, ColumnText, ColumnSize);
  }
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* Words,
                     int32_t WordsLength, const char* ColumnText, int32_t ColumnSize) override {
    return FCursor.TextOccurs(FieldNum, FieldName, Words, WordsLength, ColumnText, ColumnSize);
  }
  int32_t LastAutoIncID() override { return FCursor.LastAutoIncID(); }
  std::string FunctionTableName() const override { return FCursor.TableName(); }

 private:
  TKOLVEXCursor& FCursor;
};

void TKOLVEXCursor::FunctionLinkDeleter::operator()(FunctionLink* Link) const { delete Link; }

TKOLVEXExprFunctionCursor* TKOLVEXCursor::FunctionCursor() {
  if (!FFunctionLink) FFunctionLink.reset(new FunctionLink(*this));
  return FFunctionLink.get();
}

bool TKOLVEXCursor::EvaluateRecordIntoBitmap(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                             pKOLVEXFilterFunction Callback, void* ClientData,
                                             TKOLVEXExprToken* Token, TKOLVEXSparseBitmap& Bitmap) {
  bool keep = false;
  if (Callback != nullptr) {
    keep = Callback(ClientData, this, PhysicalRecordSize(), RecordNumber, RecordBuffer);
  } else if (Token != nullptr) {
    ExpressionEvaluate(Token, RecordBuffer, this, &TKOLVEXCursor::GetFilterFieldValue, FLocaleID);
    keep = !Token->FIsNull && Token->FValue != nullptr && NormalizeBoolean(ReadWord(Token->FValue)) != 0;
  }
  if (!keep) Bitmap.ClearBit(RecordNumber);
  return keep;
}

void TKOLVEXCursor::EvaluateRecordsIntoBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Token,
                                              pKOLVEXFilterFunction Callback, void* ClientData,
                                              TKOLVEXExprOperator UpperOperator) {
  if (Bitmap.FBitCount <= 0) return;
  TPhysicalScan scan(*this);
  if (UpperOperator != eoAND) Bitmap.SetBits();
  TReadLockCadence cadence(*this, Bitmap.TotalBitsSet());
  const size_t stored = size_t(PhysicalRecordSize());
  std::vector<uint8_t> buffer(std::max<size_t>(FRecordSize, stored));
  const int32_t savedRecordNumber = FBTree->FCurRecordNumber;
  struct TRestore {
    TKOLVEXCursor& Cursor;
    int32_t Value;
    ~TRestore() {
      Cursor.FBTree->FCurRecordNumber = Value;
      Cursor.FScanBitmap = nullptr;
    }
  } restore{*this, savedRecordNumber};
  // The cache reads ahead the records the scan still has to evaluate.
  FScanBitmap = &Bitmap;
  for (int32_t number = 0; Bitmap.NextBitSet(number);) {
    // The physical read-ahead counts from the record being read.
    FBTree->FCurRecordNumber = number;
    // A read that meets another process's change has dropped the cache: the second one
    // goes to the file.
    TKOLVEXRecord* record = nullptr;
    if (!GetRecord(number, true, false, record, ReadForward) &&
        !GetRecord(number, false, false, record, ReadForward)) {
      Bitmap.ClearBit(number);
      cadence.Step();
      continue;
    }
    const bool deleted = record->Status() == rsDeleted;
    if (!deleted) std::memcpy(buffer.data(), record->Data(), stored);
    PutRecord(record);
    if (deleted) {
      Bitmap.ClearBit(number);
    } else {
      try {
        EvaluateRecordIntoBitmap(buffer.data(), number, Callback, ClientData, Token, Bitmap);
      } catch (const EKOLVEXEngineError& e) {
        if (e.ErrorCode != KOLVEX_KEYORRECDELETED) throw;
        Bitmap.ClearBit(number);
      }
    }
    cadence.Step();
  }
  cadence.Finish();
}

void TKOLVEXCursor::RemoveDeletedFromBitmap(TKOLVEXSparseBitmap& Bitmap) {
  if (Bitmap.FBitCount <= 0) return;
  TPhysicalScan scan(*this);
  TReadLockCadence cadence(*this, Bitmap.TotalBitsSet());
  for (int32_t number = 0; Bitmap.NextBitSet(number);) {
    TKOLVEXRecord* record = nullptr;
    if (!GetRecord(number, true, false, record, ReadForward) &&
        !GetRecord(number, false, false, record, ReadForward)) {
      Bitmap.ClearBit(number);
    } else {
      if (record->Status() == rsDeleted) Bitmap.ClearBit(number);
      PutRecord(record);
    }
    cadence.Step();
  }
  cadence.Finish();
}

void TKOLVEXCursor::GetFilterFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                        TKOLVEXExprToken* FieldToken) {
  TKOLVEXCursor& cursor = *static_cast<TKOLVEXCursor*>(ClientData);
  if (FieldToken->FDataSource == nullptr || FieldToken->FDataSource == &cursor) {
    cursor.FunctionCursor();
    FieldToken->FDataSource = cursor.FFunctionLink.get();
  }
  const TKOLVEXFieldDefinition& field = *cursor.GetPhysicalFieldDefinition(FieldToken->FFieldNumber);
  const bool blank = IsFieldBlank(RecordData, field);
  const uint8_t* value = FieldValuePtr(RecordData, field);
  std::vector<uint8_t> content;
  if (field.DataType == dtBlob) {
    const int32_t reference = GetLEInt32(value);
    if (!blank && reference < 0) {
      // A value still open in this cursor (a record being written): its buffer holds it.
      const TKOLVEXBlobBuffer& open = *cursor.FindBlobBuffer(-reference);
      content.assign(open.Data(), open.Data() + open.Size());
    } else if (!blank) {
      cursor.ReadStoredBlob(field, RecordData, content);
    }
  }
  LoadFieldToken(*FieldToken, field, value, blank, content);
}

}  // namespace kolvex
