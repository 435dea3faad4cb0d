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

#include "engine/core/blob_buffer.h"
#include "engine/core/data_file.h"
#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/engine_manager.h"
#include "engine/core/error_codes.h"
#include "engine/core/field_bytes.h"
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

// A filter expression prepared for a scan: comparisons of a numeric, date or time column
// with a constant are read straight from the record buffer, under AND, OR and NOT; any
// other part is left to the evaluator under AND and OR, whose answers it reads as the
// evaluator's AND and OR do (the stored value, not the null flag). Each compiled
// comparison answers what the evaluator's comparison answers: a NULL column holds for <>
// only, numbers compare as extended floats when either side is a float and as 64-bit
// integers otherwise, dates and times as day and millisecond counts.
class TScanProgram {
 public:
  // False when the root itself needs the evaluator (the scan then evaluates the tree).
  bool Compile(TKOLVEXCursor& Cursor, TKOLVEXExprToken* Root) {
    FNodes.clear();
    const int32_t root = Add(Cursor, Root, false);
    return root >= 0 && FNodes[size_t(root)].Kind != kEvaluate;
  }

  template <class Evaluate>
  bool Holds(const uint8_t* Record, const Evaluate& Evaluator) const {
    return Run(int32_t(FNodes.size()) - 1, Record, Evaluator);
  }

 private:
  enum TKind : uint8_t { kWhole, kFloat, kDay, kAnd, kOr, kNot, kEvaluate };
  struct TNode {
    TKind Kind = kEvaluate;
    uint8_t Operator = eoNOTDEFINED;
    uint8_t FieldType = 0;
    bool System = false;
    uint32_t Offset = 0;  // of the null byte, or of the value of a system field
    int32_t Left = -1, Right = -1;
    int64_t Whole = 0;
    long double Float = 0;
    TKOLVEXExprToken* Token = nullptr;
  };

  static bool IsWhole(uint8_t Type) {
    return Type == dtSmallInt || Type == dtInteger || Type == dtWord || Type == dtLargeInt;
  }
  static int64_t ReadWholeValue(uint8_t Type, const uint8_t* Value) {
    switch (Type) {
      case dtSmallInt: return ReadSmallInt(Value);
      case dtWord: return ReadWord(Value);
      case dtLargeInt: return ReadLargeInt(Value);
      default: return ReadInteger(Value);  // integer, date, time
    }
  }

  // The node's index, its children first; -1 when Node cannot be prepared at all. Under
  // AND and OR (Operand) a part the evaluator must answer is kept for it.
  int32_t Add(TKOLVEXCursor& Cursor, TKOLVEXExprToken* Node, bool Operand) {
    if (Node == nullptr) return -1;
    TNode n;
    n.Token = Node;
    const TKOLVEXExprOperator op = Node->FTokenOperator;
    if (Node->FTokenType == etBINARY && (op == eoAND || op == eoOR)) {
      const int32_t left = Add(Cursor, Node->FLeftExpToken, true);
      const int32_t right = Add(Cursor, Node->FRightExpToken, true);
      if (left < 0 || right < 0) return Fallback(n, Operand);
      n.Kind = op == eoAND ? kAnd : kOr;
      n.Left = left;
      n.Right = right;
    } else if (Node->FTokenType == etUNARY && op == eoNOT) {
      const int32_t operand = Add(Cursor, Node->FLeftExpToken, false);
      if (operand < 0) return Fallback(n, Operand);
      n.Kind = kNot;
      n.Left = operand;
    } else if (!CompileComparison(Cursor, Node, n)) {
      return Fallback(n, Operand);
    }
    FNodes.push_back(n);
    return int32_t(FNodes.size()) - 1;
  }

  int32_t Fallback(TNode& n, bool Operand) {
    if (!Operand) return -1;
    n.Kind = kEvaluate;
    FNodes.push_back(n);
    return int32_t(FNodes.size()) - 1;
  }

  static bool CompileComparison(TKOLVEXCursor& Cursor, const TKOLVEXExprToken* Node, TNode& n) {
    const TKOLVEXExprOperator op = Node->FTokenOperator;
    if (Node->FTokenType != etBINARY || op < eoEQ || op > eoLE) return false;
    const TKOLVEXExprToken* column = Node->FLeftExpToken;
    const TKOLVEXExprToken* constant = Node->FRightExpToken;
    if (column == nullptr || constant == nullptr || column->FTokenType != etFIELD ||
        constant->FTokenType != etCONST || constant->FIsNull || constant->FValue == nullptr)
      return false;
    if (column->FFieldNumber == 0 || column->FFieldNumber > Cursor.FTableFields.size()) return false;
    const TKOLVEXFieldDefinition& field = *Cursor.GetPhysicalFieldDefinition(column->FFieldNumber);
    const uint8_t lt = field.DataType, rt = constant->FDataType;
    if (column->FDataType != lt) return false;
    auto fits = [&](int32_t Size) { return constant->FValueBufferSize >= Size; };
    if ((IsWhole(lt) || lt == dtFloat) && (IsWhole(rt) || rt == dtFloat)) {
      if (!fits(rt == dtFloat || rt == dtLargeInt ? 8 : rt == dtInteger ? 4 : 2)) return false;
      if (lt == dtFloat || rt == dtFloat) {
        n.Kind = kFloat;
        n.Float = ValueAsFloat(rt, constant->FValue);
      } else {
        n.Kind = kWhole;
        n.Whole = ReadWholeValue(rt, constant->FValue);
      }
    } else if ((lt == dtDate || lt == dtTime) && rt == lt) {
      if (!fits(4)) return false;
      n.Kind = kDay;
      n.Whole = ReadInteger(constant->FValue);
    } else {
      return false;
    }
    n.Operator = uint8_t(op);
    n.FieldType = lt;
    n.System = field.IsSystemField();
    n.Offset = field.Offset;
    return true;
  }

  static bool Holds(uint8_t Operator, int Order) {
    switch (Operator) {
      case eoEQ: return Order == 0;
      case eoNE: return Order != 0;
      case eoGT: return Order > 0;
      case eoLT: return Order < 0;
      case eoGE: return Order >= 0;
      default: return Order <= 0;  // eoLE
    }
  }
  template <class T>
  static int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }

  template <class Evaluate>
  bool Run(int32_t Index, const uint8_t* Record, const Evaluate& Evaluator) const {
    const TNode& n = FNodes[size_t(Index)];
    switch (n.Kind) {
      case kAnd: return Run(n.Left, Record, Evaluator) && Run(n.Right, Record, Evaluator);
      case kOr: return Run(n.Left, Record, Evaluator) || Run(n.Right, Record, Evaluator);
      case kNot: return !Run(n.Left, Record, Evaluator);
      case kEvaluate:
        Evaluator(n.Token);
        return n.Token->FValue != nullptr && ReadWord(n.Token->FValue) != 0;
      default: break;
    }
    if (!n.System && Record[n.Offset] == 0) return n.Operator == eoNE;  // a NULL column
    const uint8_t* value = Record + n.Offset + (n.System ? 0 : 1);
    switch (n.Kind) {
      case kFloat: return Holds(n.Operator, Order(ValueAsFloat(n.FieldType, value), n.Float));
      case kWhole: return Holds(n.Operator, Order(ReadWholeValue(n.FieldType, value), n.Whole));
      default: return Holds(n.Operator, Order<int64_t>(ReadInteger(value), n.Whole));
    }
  }

  std::vector<TNode> FNodes;  // children before their parents; the root last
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
  // Comparisons the program answers from the record buffer need no evaluation.
  TScanProgram program;
  const bool compiled = Callback == nullptr && Token != nullptr && program.Compile(*this, Token);
  auto evaluate = [&](TKOLVEXExprToken* Part) {
    ExpressionEvaluate(Part, buffer.data(), this, &TKOLVEXCursor::GetFilterFieldValue, FLocaleID);
  };
  // The answers are put into the bitmap when the scan ends, whichever way takes fewer
  // single-bit changes: clearing the records that failed, or setting those that passed
  // in an emptied bitmap. A failure midway clears the failed ones found so far.
  std::vector<int32_t> passed, failed;
  bool done = false;
  struct TSettle {
    TKOLVEXSparseBitmap& Bitmap;
    const std::vector<int32_t>& Passed;
    const std::vector<int32_t>& Failed;
    const bool& Done;
    ~TSettle() {
      if (!Done)
        for (int32_t number : Failed) Bitmap.ClearBit(number);
    }
  } settle{Bitmap, passed, failed, done};
  for (int32_t number = 0; Bitmap.NextBitSet(number);) {
    // The physical read-ahead counts from the record being read.
    FBTree->FCurRecordNumber = number;
    // A read that meets another process's change has dropped the cache: the second one
    // goes to the file.
    TKOLVEXRecord* record = nullptr;
    bool keep = false;
    if (GetRecord(number, true, false, record, ReadForward) ||
        GetRecord(number, false, false, record, ReadForward)) {
      const bool deleted = record->Status() == rsDeleted;
      if (!deleted) std::memcpy(buffer.data(), record->Data(), stored);
      PutRecord(record);
      if (!deleted) {
        try {
          if (compiled) {
            keep = program.Holds(buffer.data(), evaluate);
          } else if (Callback != nullptr) {
            keep = Callback(ClientData, this, PhysicalRecordSize(), number, buffer.data());
          } else if (Token != nullptr) {
            evaluate(Token);
            keep = !Token->FIsNull && Token->FValue != nullptr && NormalizeBoolean(ReadWord(Token->FValue)) != 0;
          }
        } catch (const EKOLVEXEngineError& e) {
          if (e.ErrorCode != KOLVEX_KEYORRECDELETED) throw;
        }
      }
    }
    (keep ? passed : failed).push_back(number);
    cadence.Step();
  }
  if (failed.size() > 2 * passed.size()) {
    Bitmap.ClearBits();
    done = true;
    for (int32_t number : passed) Bitmap.SetBit(number);
  } else {
    for (int32_t number : failed) Bitmap.ClearBit(number);
    done = true;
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
