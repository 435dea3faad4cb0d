// The record scans of filtering: reading records slot by slot and keeping in a bitmap
// those a callback or an expression accepts, dropping deleted slots from a bitmap, and
// the field provider through which filter expressions read a record's columns.
//
// A long scan lets go of the table read lock every so many records (outside strict
// change detection) so that writers of other processes are not held off; a record
// another process deleted meanwhile fails its evaluation with 8708 and is left out.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor_blob.h"
#include "engine/cursor/cursor_field_token.h"
#include "engine/cursor/cursor_full_text.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_functions_custom.h"

namespace kolvex {

namespace {

// Switches the cursor to physical order for a scan and back when it ends.
class TPhysicalScan {
 public:
  explicit TPhysicalScan(TKOLVEXFilterCursor& Cursor) : FCursor(Cursor), FIndexPos(Cursor.IndexPos()) {
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
  }
  ~TPhysicalScan() {
    try {
      FCursor.SwitchIndexPos(FIndexPos);
    } catch (...) {
      // Loading a definition the open accepted does not fail.
    }
    FCursor.FilterSet().UpdateFiltersInEffect();
  }
  TPhysicalScan(const TPhysicalScan&) = delete;
  TPhysicalScan& operator=(const TPhysicalScan&) = delete;

 private:
  TKOLVEXFilterCursor& FCursor;
  uint8_t FIndexPos;
};

// The members of a bitmap in runs, for a scan that reads each record once: members that
// lie close together (no gap wider than a quarter of a run) within one run's span are read
// from the data file in one read past the cache, so the scan neither evicts what the
// cache holds nor pays a cache lookup per record. Each run is read under one read lock
// and one check of the header for others' changes, let go when the next run starts and
// at the end (outside strict change detection, which holds the lock for the whole read),
// so that writers of other processes are not held off by a long scan.
class TScanRuns {
 public:
  TScanRuns(TKOLVEXFilterCursor& Cursor, const TKOLVEXSparseBitmap& Bitmap)
      : FCursor(Cursor),
        FBitmap(Bitmap),
        FData(Cursor.TableManager()->DataFile()),
        FStrict(Cursor.DatabaseManager()->StrictChangeDetection()) {
    const int32_t length = std::max<int32_t>(FData.RecordLength(), 1);
    FSpan = std::max<int32_t>(1, kRunBytes / length);
    FMembers.resize(size_t(FSpan));
  }
  ~TScanRuns() { Unlock(); }
  TScanRuns(const TScanRuns&) = delete;
  TScanRuns& operator=(const TScanRuns&) = delete;

  // The next run, read; false when no member is left.
  bool Next() {
    Unlock();
    FCount = 0;
    int32_t first = FLast;
    if (!FBitmap.NextBitSet(first)) return false;
    // The lock first: a change by another process noticed now may have changed the
    // number of slots.
    if (!FStrict) {
      FCursor.ReadLockAndDetectChanges();
      FLocked = true;
    }
    const int32_t slots = FData.BlocksInUse();
    if (first > slots) return false;
    FMembers[0] = first;
    const int64_t limit = std::min<int64_t>(int64_t(first) + FSpan - 1, slots);
    FCount = 1 + FBitmap.NextMembers(first, int32_t(limit), FMembers.data() + 1, FSpan - 1);
    const int32_t maxGap = FSpan / 4;
    for (int32_t i = 1; i < FCount; ++i) {
      if (FMembers[size_t(i)] - FMembers[size_t(i) - 1] - 1 > maxGap) {
        FCount = i;
        break;
      }
    }
    FFirst = first;
    FLast = FMembers[size_t(FCount) - 1];
    FData.ReadRecordsForScan(FFirst, FLast - FFirst + 1, FStaging);
    return true;
  }

  int32_t Count() const { return FCount; }
  int32_t Number(int32_t i) const { return FMembers[size_t(i)]; }
  const uint8_t* Record(int32_t i) const {
    return FStaging.data() + size_t(FMembers[size_t(i)] - FFirst) * FData.RecordLength();
  }

 private:
  // About as much as one read of the cache's read-ahead brings in: large enough that a
  // scan costs few system reads, small enough to stay out of the way of the cache.
  static constexpr int32_t kRunBytes = 64 * 1024;

  void Unlock() {
    if (!FLocked) return;
    FLocked = false;
    FCursor.ReadUnlockTable();
  }

  TKOLVEXFilterCursor& FCursor;
  const TKOLVEXSparseBitmap& FBitmap;
  TKOLVEXDataFile& FData;
  bool FStrict;
  bool FLocked = false;
  int32_t FSpan = 1;
  int32_t FFirst = 0, FLast = 0, FCount = 0;
  std::vector<int32_t> FMembers;
  std::vector<uint8_t> FStaging;
};

// A filter expression prepared for a scan: comparisons of a numeric, date, time or text
// column with a constant, and LIKE of a text column with a constant pattern, are read
// straight from the record buffer, under AND, OR and NOT; any other part is left to the
// evaluator under AND and OR, whose answers it reads as the evaluator's AND and OR do (the
// stored value, not the null flag). Each compiled comparison answers what the evaluator's
// comparison answers: a NULL number, date or time holds for <> only, numbers compare as
// extended floats when either side is a float and as 64-bit integers otherwise, dates and
// times as day and millisecond counts; a NULL text is unequal to every constant and orders
// as the empty text, texts compare in byte order under locale 0 and by the table's
// collation otherwise, and a NULL text never matches a pattern.
class TScanProgram {
 public:
  // False when the root itself needs the evaluator (the scan then evaluates the tree).
  bool Compile(TKOLVEXFilterCursor& Cursor, TKOLVEXExprToken* Root) {
    FNodes.clear();
    const int32_t root = Add(Cursor, Root, false);
    return root >= 0 && FNodes[size_t(root)].Kind != kEvaluate;
  }

  // True when some part is left to the evaluator, which reads the scan's record buffer.
  bool UsesEvaluator() const {
    for (const TNode& n : FNodes)
      if (n.Kind == kEvaluate) return true;
    return false;
  }

  template <class Evaluate>
  bool Holds(const uint8_t* Record, const Evaluate& Evaluator) const {
    return Run(int32_t(FNodes.size()) - 1, Record, Evaluator);
  }

 private:
  enum TKind : uint8_t { kWhole, kFloat, kDay, kText, kLike, kAnd, kOr, kNot, kEvaluate };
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
    // Texts: the constant or pattern, the field's size, the locale, NOT LIKE, and whether
    // the pattern is a plain prefix followed by one "%" (Text then holds the prefix).
    std::string Text;
    uint32_t DataSize = 0;
    int32_t LocaleID = 0;
    bool Negate = false;
    bool Prefix = false;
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
  int32_t Add(TKOLVEXFilterCursor& Cursor, TKOLVEXExprToken* Node, bool Operand) {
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
    } else if (!CompileComparison(Cursor, Node, n) && !CompileLike(Cursor, Node, n)) {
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

  static bool CompileComparison(TKOLVEXFilterCursor& Cursor, const TKOLVEXExprToken* Node, TNode& n) {
    const TKOLVEXExprOperator op = Node->FTokenOperator;
    if (Node->FTokenType != etBINARY || op < eoEQ || op > eoLE) return false;
    const TKOLVEXExprToken* column = Node->FLeftExpToken;
    const TKOLVEXExprToken* constant = Node->FRightExpToken;
    if (column == nullptr || constant == nullptr || column->FTokenType != etFIELD ||
        constant->FTokenType != etCONST || constant->FIsNull || constant->FValue == nullptr)
      return false;
    if (column->FFieldNumber == 0 || column->FFieldNumber > Cursor.TableFields().size()) return false;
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
    } else if (lt == dtString && rt == dtString && !field.IsSystemField()) {
      n.Kind = kText;
      n.Text = ConstantText(*constant);
      n.DataSize = field.DataSize;
      n.LocaleID = Cursor.OpenLocaleID();
    } else {
      return false;
    }
    n.Operator = uint8_t(op);
    n.FieldType = lt;
    n.System = field.IsSystemField();
    n.Offset = field.Offset;
    return true;
  }

  static std::string ConstantText(const TKOLVEXExprToken& Constant) {
    const size_t room = size_t(std::max(Constant.FValueBufferSize, 0));
    const char* text = reinterpret_cast<const char*>(Constant.FValue);
    return std::string(text, strnlen(text, room));
  }

  // value LIKE 'pattern' and NOT LIKE without an escape, on a text column.
  static bool CompileLike(TKOLVEXFilterCursor& Cursor, const TKOLVEXExprToken* Node, TNode& n) {
    const TKOLVEXExprOperator op = Node->FTokenOperator;
    if (Node->FTokenType != etEXTBINARY || (op != eoLIKE && op != eoNOTLIKE) || Node->ArgumentCount() != 2)
      return false;
    const TKOLVEXExprToken* column = Node->GetArgumentExpToken(0);
    const TKOLVEXExprToken* pattern = Node->GetArgumentExpToken(1);
    if (column == nullptr || pattern == nullptr || column->FTokenType != etFIELD ||
        pattern->FTokenType != etCONST || pattern->FIsNull || pattern->FValue == nullptr ||
        pattern->FDataType != dtString || column->FDataType != dtString)
      return false;
    if (column->FFieldNumber == 0 || column->FFieldNumber > Cursor.TableFields().size()) return false;
    const TKOLVEXFieldDefinition& field = *Cursor.GetPhysicalFieldDefinition(column->FFieldNumber);
    if (field.DataType != dtString || field.IsSystemField()) return false;
    n.Kind = kLike;
    n.Operator = uint8_t(op);
    n.Negate = op == eoNOTLIKE;
    n.Offset = field.Offset;
    n.DataSize = field.DataSize;
    n.LocaleID = Cursor.OpenLocaleID();
    n.Text = ConstantText(*pattern);
    // Under locale 0 a prefix and one "%" match byte for byte, as the evaluator's
    // character compare does there.
    const size_t wild = n.Text.find_first_of("%_");
    if (n.LocaleID == 0 && wild != std::string::npos && wild + 1 == n.Text.size() && n.Text[wild] == '%') {
      n.Prefix = true;
      n.Text.resize(wild);
    }
    return true;
  }

  // The text of a non-NULL text column: its bytes up to the terminator within the field.
  static std::string_view FieldText(const TNode& n, const uint8_t* Value) {
    const char* text = reinterpret_cast<const char*>(Value);
    return std::string_view(text, strnlen(text, n.DataSize));
  }

  // A zero-terminated copy of Text when the field holds no terminator of its own.
  const char* Terminated(const TNode& n, std::string_view Text) const {
    if (Text.size() < n.DataSize) return Text.data();  // the field's own terminator follows
    FScratch.assign(Text.data(), Text.size());
    return FScratch.c_str();
  }

  int CompareText(const TNode& n, std::string_view Value) const {
    if (n.LocaleID == 0) {
      // Byte order: what the evaluator's compare of two terminated texts gives.
      const size_t common = std::min(Value.size(), n.Text.size());
      const int c = common == 0 ? 0 : std::memcmp(Value.data(), n.Text.data(), common);
      if (c != 0) return c < 0 ? -1 : 1;
      return Value.size() < n.Text.size() ? -1 : (Value.size() > n.Text.size() ? 1 : 0);
    }
    if (Value.empty()) return CompareLocaleStrings(n.LocaleID, "", n.Text.c_str(), 0, false);
    return CompareLocaleStrings(n.LocaleID, Terminated(n, Value), n.Text.c_str(), 0, false);
  }

  bool TextHolds(const TNode& n, const uint8_t* Record) const {
    const bool null = Record[n.Offset] == 0;
    if (n.Kind == kLike) {
      if (null) return n.Negate;
      const std::string_view value = FieldText(n, Record + n.Offset + 1);
      bool match;
      if (n.Prefix)
        match = value.size() >= n.Text.size() && std::memcmp(value.data(), n.Text.data(), n.Text.size()) == 0;
      else
        match = LikeMatch(n.LocaleID, value.empty() ? "" : Terminated(n, value), n.Text.c_str(), {});
      return match != n.Negate;
    }
    if (null) {
      if (n.Operator == eoEQ) return false;
      if (n.Operator == eoNE) return true;
      return Holds(n.Operator, CompareText(n, std::string_view()));
    }
    return Holds(n.Operator, CompareText(n, FieldText(n, Record + n.Offset + 1)));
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
    if (n.Kind == kText || n.Kind == kLike) return TextHolds(n, Record);
    if (!n.System && Record[n.Offset] == 0) return n.Operator == eoNE;  // a NULL column
    const uint8_t* value = Record + n.Offset + (n.System ? 0 : 1);
    switch (n.Kind) {
      case kFloat: return Holds(n.Operator, Order(ValueAsFloat(n.FieldType, value), n.Float));
      case kWhole: return Holds(n.Operator, Order(ReadWholeValue(n.FieldType, value), n.Whole));
      default: return Holds(n.Operator, Order<int64_t>(ReadInteger(value), n.Whole));
    }
  }

  std::vector<TNode> FNodes;  // children before their parents; the root last
  mutable std::string FScratch;
};

}  // namespace

// What TEXTSEARCH, TEXTOCCURS and LASTAUTOINC ask of the cursor behind a column: the
// functions find it through the column token's data source.
class TKOLVEXCursorFilterSet::FunctionLink final : public TKOLVEXExprObject, public TKOLVEXExprFunctionCursor {
 public:
  explicit FunctionLink(TKOLVEXFilterCursor& Cursor) : FCursor(Cursor) {}
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* Words, int32_t WordsLength,
                  const char* ColumnText, int32_t ColumnSize) override {
    return FCursor.FullText().TextSearch(FieldNum, FieldName, Words, WordsLength, ColumnText,
                                         ColumnSize);
  }
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* Words,
                     int32_t WordsLength, const char* ColumnText, int32_t ColumnSize) override {
    return FCursor.FullText().TextOccurs(FieldNum, FieldName, Words, WordsLength, ColumnText,
                                         ColumnSize);
  }
  int32_t LastAutoIncID() override { return FCursor.LastAutoIncID(); }
  std::string FunctionTableName() const override { return FCursor.TableName(); }

 private:
  TKOLVEXFilterCursor& FCursor;
};

void TKOLVEXCursorFilterSet::FunctionLinkDeleter::operator()(FunctionLink* Link) const { delete Link; }

TKOLVEXExprFunctionCursor* TKOLVEXCursorFilterSet::FunctionCursor() {
  if (!FFunctionLink) FFunctionLink.reset(new FunctionLink(FCursor));
  return FFunctionLink.get();
}

bool TKOLVEXCursorFilterSet::EvaluateRecordIntoBitmap(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                                      pKOLVEXFilterFunction Callback, void* ClientData,
                                                      TKOLVEXExprToken* Token, TKOLVEXSparseBitmap& Bitmap) {
  bool keep = false;
  if (Callback != nullptr) {
    keep = Callback(ClientData, FCursor.AsCursor(), FCursor.PhysicalRecordSize(), RecordNumber, RecordBuffer);
  } else if (Token != nullptr) {
    ExpressionEvaluate(Token, RecordBuffer, &FCursor, &TKOLVEXCursorFilterSet::GetFilterFieldValue, FCursor.FLocaleID);
    keep = !Token->FIsNull && Token->FValue != nullptr && NormalizeBoolean(ReadWord(Token->FValue)) != 0;
  }
  if (!keep) Bitmap.ClearBit(RecordNumber);
  return keep;
}

void TKOLVEXCursorFilterSet::EvaluateRecordsIntoBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Token,
                                                       pKOLVEXFilterFunction Callback, void* ClientData,
                                                       TKOLVEXExprOperator UpperOperator) {
  if (Bitmap.FBitCount <= 0) return;
  TPhysicalScan scan(FCursor);
  // Every slot in use is a candidate; slots known to be free are not read.
  if (UpperOperator != eoAND) {
    Bitmap.ClearBits();
    AddSlotsInUse(Bitmap, 1, Bitmap.FBitCount);
  }
  const size_t stored = size_t(FCursor.PhysicalRecordSize());
  std::vector<uint8_t> buffer(std::max<size_t>(FCursor.FRecordSize, stored));
  // Comparisons the program answers from the record bytes need no evaluation, nor a copy
  // of the record when nothing in it is left to the evaluator.
  TScanProgram program;
  const bool compiled = Callback == nullptr && Token != nullptr && program.Compile(FCursor, Token);
  const bool inPlace = compiled && !program.UsesEvaluator();
  auto evaluate = [&](TKOLVEXExprToken* Part) {
    ExpressionEvaluate(Part, buffer.data(), &FCursor, &TKOLVEXCursorFilterSet::GetFilterFieldValue, FCursor.FLocaleID);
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
  TScanRuns runs(FCursor, Bitmap);
  while (runs.Next()) {
    for (int32_t i = 0; i < runs.Count(); ++i) {
      const int32_t number = runs.Number(i);
      const uint8_t* record = runs.Record(i);
      bool keep = false;
      if (record[RecordStatusOffset] != rsDeleted) {
        try {
          if (inPlace) {
            keep = program.Holds(record, evaluate);
          } else {
            std::memcpy(buffer.data(), record, stored);
            if (compiled) {
              keep = program.Holds(buffer.data(), evaluate);
            } else if (Callback != nullptr) {
              keep = Callback(ClientData, FCursor.AsCursor(), FCursor.PhysicalRecordSize(), number, buffer.data());
            } else if (Token != nullptr) {
              evaluate(Token);
              keep = !Token->FIsNull && Token->FValue != nullptr &&
                     NormalizeBoolean(ReadWord(Token->FValue)) != 0;
            }
          }
        } catch (const EKOLVEXEngineError& e) {
          if (e.ErrorCode != KOLVEX_KEYORRECDELETED) throw;
        }
      }
      (keep ? passed : failed).push_back(number);
    }
  }
  if (failed.size() > 2 * passed.size()) {
    Bitmap.ClearBits();
    done = true;
    for (int32_t number : passed) Bitmap.SetBit(number);
  } else {
    for (int32_t number : failed) Bitmap.ClearBit(number);
    done = true;
  }
}

void TKOLVEXCursorFilterSet::RemoveDeletedFromBitmap(TKOLVEXSparseBitmap& Bitmap) {
  if (Bitmap.FBitCount <= 0) return;
  DropKnownFreeSlots(Bitmap);
  TPhysicalScan scan(FCursor);
  std::vector<int32_t> deleted;
  {
    TScanRuns runs(FCursor, Bitmap);
    while (runs.Next())
      for (int32_t i = 0; i < runs.Count(); ++i)
        if (runs.Record(i)[RecordStatusOffset] == rsDeleted) deleted.push_back(runs.Number(i));
  }
  for (int32_t number : deleted) Bitmap.ClearBit(number);
}

void TKOLVEXCursorFilterSet::GetFilterFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                                 TKOLVEXExprToken* FieldToken) {
  TKOLVEXFilterCursor& cursor = *static_cast<TKOLVEXFilterCursor*>(ClientData);
  if (FieldToken->FDataSource == nullptr || FieldToken->FDataSource == &cursor) {
    cursor.FilterSet().FunctionCursor();
    FieldToken->FDataSource = cursor.FilterSet().FFunctionLink.get();
  }
  const TKOLVEXFieldDefinition& field = *cursor.GetPhysicalFieldDefinition(FieldToken->FFieldNumber);
  const bool blank = IsFieldBlank(RecordData, field);
  const uint8_t* value = FieldValuePtr(RecordData, field);
  std::vector<uint8_t> content;
  if (field.DataType == dtBlob) {
    const int32_t reference = GetLEInt32(value);
    if (!blank && reference < 0) {
      // A value still open in this cursor (a record being written): its buffer holds it.
      const TKOLVEXBlobBuffer& open = *cursor.Blobs().FindBlobBuffer(-reference);
      content.assign(open.Data(), open.Data() + open.Size());
    } else if (!blank) {
      cursor.ReadStoredBlob(field, RecordData, content);
    }
  }
  LoadFieldToken(*FieldToken, field, value, blank, content);
}

}  // namespace kolvex
