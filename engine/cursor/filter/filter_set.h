// TKOLVEXCursorFilterSet: the filters of one cursor and what they are built from. It keeps
// the filter list (the TKOLVEXFilter objects, filter.h), the combined bitmap of the
// records that pass range and filters, the range bitmap, the sorted filter-key list of a
// small filtered set, and the optimizer that rates filter expressions and answers them
// from index key ranges; it scans records into bitmaps where no index serves.
//
// The set is owned by its cursor (TKOLVEXCursor::FFilterSet) and works for it, the way
// the B-tree does: it holds a reference to the cursor as TKOLVEXFilterCursor
// (filter_cursor.h) and reaches the cursor's table, active index, records and locks
// through that alone. The cursor in turn reads the combined bitmap and the filter-key
// list while it navigates. The calls on the hot paths (a record's visibility, the scans)
// are plain member calls, never virtual ones.
//
// Callers outside the engine's cursor work through the cursor's own filter operations
// (AddFilter, ActivateFilter, ...), which hand on to this set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/cursor_types.h"
#include "engine/cursor/filter/filter_types.h"
#include "engine/expr/expr_sql.h"

namespace kolvex {

class TKOLVEXFilterCursor;
class TKOLVEXFilter;
class TKOLVEXExprParser;
class TKOLVEXExprVerifier;
class TKOLVEXBitmap;
class TKOLVEXExprToken;
class TKOLVEXExprFunctionCursor;

class TKOLVEXCursorFilterSet {
  friend class TKOLVEXCursor;
  friend class TKOLVEXFilter;
  friend class TKOLVEXCursorFullText;
  friend class TKOLVEXCursorTestAccess;

 public:
  explicit TKOLVEXCursorFilterSet(TKOLVEXFilterCursor& Cursor);
  ~TKOLVEXCursorFilterSet();
  TKOLVEXCursorFilterSet(const TKOLVEXCursorFilterSet&) = delete;
  TKOLVEXCursorFilterSet& operator=(const TKOLVEXCursorFilterSet&) = delete;

  // Makes the parser and verifier of filter expressions and the handle table of the
  // filters; a local cursor also gets its (empty) filter and range bitmaps.
  void Construct(bool Local);
  // Frees every filter and both bitmaps (the cursor's Reset).
  void Reset();
  // Frees every filter and empties the list.
  void DropAllFilters();
  // Filters are in effect while any filter is active or the cursor is in physical order.
  bool FiltersInEffect() const { return FFiltersInEffect; }
  void UpdateFiltersInEffect();
  // A read lock re-evaluates callback filters on every read while any is active.
  bool HasActiveCallbackFilter() const { return FActiveCallbackFilters > 0; }
  // Forgets the combined state of a closed (or newly opened) cursor: not in effect, no
  // filtered count, no filter-key list.
  void ClearState() {
    FFiltersInEffect = false;
    FFilterRecordCount = 0;
    FFilterKeyPos = 0;
  }
  // A new client object for the callback filters.
  void SetCallbackClientData(void* NewClientData);

  // --- the filter list (filter_set.cpp) --------------------------------------------------
  // Types and checks an expression tree that arrives whole from outside (a client's
  // filter, a server's computed fields) with the filter verifier, its columns resolved
  // among the table's fields; ErrorCode with Context ending the message when it fails.
  void VerifyTreeFromOutside(TKOLVEXExprToken* Tree, uint16_t ErrorCode, const char* Context);
  // Adds an inactive filter and returns its handle: an expression (FilterExpr, parsed,
  // verified and prepared here; or the caller's prepared tree NextToken, owned when
  // FreeTokens) or else a callback. 9482 with 64 filters present; 10051 for a text that
  // does not parse or verify, is no boolean expression, or a filter with neither.
  void AddFilter(void* ClientData, const char* FilterExpr, TKOLVEXExprToken* NextToken,
                 bool FreeTokens, pKOLVEXFilterFunction FilterCallBack, bool UseExisting,
                 bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
                 int32_t& FilterHandle);
  // 10050 for a handle that names no filter of this cursor.
  TKOLVEXFilter* FindFilter(int32_t FilterHandle);
  // Handle 0: every filter. Each repositions the cursor afterwards.
  void DropFilter(int32_t FilterHandle, bool NoRemoteCall = false);
  void ActivateFilter(int32_t FilterHandle);
  void DeactivateFilter(int32_t FilterHandle);
  // Re-binds the constants of a filter that stand for outside values and evaluates it again.
  // Reposition false leaves the position as it was, for a caller that moves to the first or
  // last record before it reads anything.
  void ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer, TKOLVEXExprObject* ClientData,
                   pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID, bool Reposition = true);
  // The AND of every filter's level in list order (olNone without filters).
  TKOLVEXOptimizeLevel FilterOptimizeLevel() const;
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  int32_t FilterCount() const { return int32_t(FFilters.size()); }

  // --- bitmaps of the filters (filter_set.cpp) ----------------------------------------
  // Rebuilds one active filter's bitmap: the range's records (or every slot) as the start,
  // the earlier active filters ANDed in when it builds on them. Nothing without slots.
  void EvaluateFilter(TKOLVEXFilter& Filter);
  // Every active filter in list order.
  void EvaluateActiveFilters();
  // The active filters after Changed (all when null) that were built on the bitmaps of
  // earlier ones, built again.
  void EvaluateDependentFilters(const TKOLVEXFilter* Changed);
  // With filter objects: the filter bitmap := the range's records (or every slot) AND each
  // active filter, and the filtered count. False, doing nothing, for a cursor without any.
  bool CombineActiveFilters();
  // Every active filter tests one live record again (its bit set or cleared); true when
  // all keep it.
  bool FiltersAcceptRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  // Whether one filter keeps a record, its bitmap untouched.
  bool FilterKeepsRecord(const TKOLVEXFilter& Filter, const uint8_t* RecordBuffer);
  // Clears the record's bit in every active filter.
  void RemoveRecordFromFilters(int32_t RecordNumber);
  // A server's question about a record of a remote cursor: whether every active callback
  // filter keeps it (false without one).
  bool CallbackFiltersAccept(int32_t RecordNumber, const uint8_t* RecordBuffer);
  bool HasFilterObjects() const { return !FFilters.empty(); }
  // After a single record changed: the key list follows the threshold again (built when
  // the filtered records are few enough, dropped when they are too many).
  void KeepFilterKeysAtThreshold();
  // The cursor as the built-in functions see it behind a column (TEXTSEARCH, TEXTOCCURS,
  // LASTAUTOINC); filter expressions reach it through their column tokens.
  TKOLVEXExprFunctionCursor* FunctionCursor();
  // The field provider of filter evaluation: a column of the physical record.
  static void GetFilterFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                  TKOLVEXExprToken* FieldToken);

  // The search filter of a locate by fields that no index begins with (filter_set_search.cpp):
  // an inactive filter "field1 = value1 AND ..." over the physical fields Fields[0..
  // NumberOfFields) with the values of RecordBuffer (the last string field compared over
  // LastPartialLength bytes when not 0); returns its handle, 0 (no filter) without fields.
  int32_t AddSearchFilter(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                          const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                          uint16_t LastPartialLength);

  // --- record scans (filter_set_scan.cpp) --------------------------------------------------
  // Under eoAND only the set bits are read, else every slot 1..FBitCount after setting
  // them all; deleted records, records the callback (or else the expression) rejects and
  // records that vanish meanwhile (8708) lose their bits. Outside strict change detection
  // the table read lock is let go every max(1, records / FMaxReadLockCount) records.
  void EvaluateRecordsIntoBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Token,
                                 pKOLVEXFilterFunction Callback, void* ClientData,
                                 TKOLVEXExprOperator UpperOperator);
  // False, clearing the record's bit, when the callback (or else the expression) rejects it.
  bool EvaluateRecordIntoBitmap(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                pKOLVEXFilterFunction Callback, void* ClientData,
                                TKOLVEXExprToken* Token, TKOLVEXSparseBitmap& Bitmap);
  // Clears the bits of deleted records among the set bits.
  void RemoveDeletedFromBitmap(TKOLVEXSparseBitmap& Bitmap);

  // --- optimizer (filter_set_optimizer.cpp) --------------------------------------------------------
  // Rates every node of the tree (level and, with costs, record count and cost) and
  // answers the root's level; the active index is the same afterwards.
  TKOLVEXOptimizeLevel GetExpressionOptimizeLevel(TKOLVEXExprToken* NextToken, bool CalculateCosts);
  static TKOLVEXOptimizeLevel EvaluateAndOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                        TKOLVEXOptimizeLevel RightLevel);
  static TKOLVEXOptimizeLevel EvaluateOrOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                       TKOLVEXOptimizeLevel RightLevel);
  // Moves the cheapest conjunct of every AND chain first; true when the tree changed.
  bool RewriteExpression(TKOLVEXExprToken* NextToken, bool UseCosts);
  TKOLVEXExprToken* GetSmallestCost(TKOLVEXExprToken* UpperToken, TKOLVEXExprToken* NextToken,
                                    bool UseCosts);
  static TKOLVEXExprToken* CompareCosts(TKOLVEXExprToken* LeftToken, TKOLVEXExprToken* RightToken,
                                        bool UseCosts);
  // Makes active the smallest index (lowest position on a tie) whose first key field is
  // FieldNum and whose case rule is IsCaseInsensitive (any, with AnyIndex or for a field
  // that is no string); false, the active index unchanged, when there is none.
  bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // The position of that index (the smallest key among those leading with the field), -1.
  int32_t ChooseIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // Keys of the active index that a comparison of the column with the constant selects.
  int32_t GetOptimizationCount(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* FieldToken,
                               const TKOLVEXExprToken* ConstantToken, uint16_t PartialLength);
  // The fewest full-text keys of any searched-for word (0 when none is searched).
  int32_t GetTextSearchOptimizationCount(uint16_t FieldNum, const std::string& FieldName,
                                         const char* WordBuffer, int32_t WordBufferSize);
  // Whether an index could answer Node, and how (see TKOLVEXIndexCondition).
  bool GetIndexCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition);
  // The index whose leading key fields answer most conjuncts of the AND chain Node (at
  // least two, one of them an equality); false when none does.
  bool GetCompositeCondition(TKOLVEXExprToken* Node, TKOLVEXCompositeCondition& Composite);
  // Node's records from one range of a composite index, the conjuncts it does not answer
  // evaluated on them; false, the bitmap untouched, when no composite index serves Node.
  bool CompositeRangeToBitmap(TKOLVEXExprToken* Node, TKOLVEXSparseBitmap& Bitmap);
  // The full-text key range of every word a search text searches for, in order: a word
  // ending in "*" as a prefix, stop words left out.
  void ForEachSearchedWord(uint16_t FieldNum, const std::string& FieldName, const char* Text,
                           int32_t TextLength, const std::function<void(const TKOLVEXKeyRange&)>& Visit);

  // --- a filter answered by one key range (filter_set_optimizer.cpp) ---------------------------------
  // The live records an expression filter selects, in slot order, read straight from one
  // key range of an index instead of through its bitmap: for a filter whose whole condition
  // one range answers (one comparison or BETWEEN of an indexed column with values, or
  // equalities on an index's leading key fields with at most bounds on the field after
  // them), with the values its constants hold now. False, with nothing read, for any other
  // filter, or when those values leave the index unable to answer (a NULL compared, a
  // value the column cannot hold): its bitmap then serves. The filter need not be active.
  // Exact: the range holds exactly the records the filter keeps (no value is NULL and each
  // selects through the keys what the evaluator keeps); otherwise each record is to be
  // tested against the filter as a walk over its bitmap would.
  bool FilterRangeRecords(int32_t FilterHandle, std::vector<int32_t>& Numbers, bool& Exact);
  // A caller about to read the records FilterRangeRecords finds one after the other (a
  // single table's WHERE run again with new values) has the first one's slot read with
  // those after it in one run, as a walk in physical order reads ahead; a join looking up
  // scattered values does not.
  void SetReadAheadRangeRecords(bool Value) { FReadAheadRangeRecords = Value; }
  // A caller that can name the values it is about to re-bind by bytes of its own (a join,
  // by the stored bytes of the source columns its constants take) asks first for what an
  // exact FilterRangeRecords found for them, and keeps each exact answer under its name.
  // Answers are kept while the filter's plan and the table's update stamps stay the same
  // (a write by anyone in between forgets them all), and up to a bound.
  bool FoundRangeRecords(int32_t FilterHandle, const std::string& ValueKey, std::vector<int32_t>& Numbers);
  void KeepRangeRecords(int32_t FilterHandle, const std::string& ValueKey, const std::vector<int32_t>& Numbers);
  // A number that stays the same while what FoundRangeRecords answers for FilterHandle's
  // values stays true: the same kept plan, the table unchanged by anyone (asked under a
  // read, as a look-up would be). A caller keeping more than record numbers (a join keeping
  // its target's records by the source values) forgets them when the number changes. 0 when
  // no plan of this filter's is kept.
  uint64_t RangePlanEpoch(const TKOLVEXFilter* Filter);
  uint64_t RangePlanEpoch(int32_t FilterHandle) { return RangePlanEpoch(FindFilter(FilterHandle)); }

  // --- key ranges (filter_set_ranges.cpp) --------------------------------------------------
  // The range of the active index whose keys satisfy "first key field <Operator> value".
  // BeginKey holds the value (not-null byte, then its key bytes); for eoBETWEEN EndKey
  // holds the upper value, and each bound whose not-null byte is 0 stands for NULL. With
  // PartialLength the first PartialLength bytes of a string compare. NULL keys of a field
  // that is no string stay outside eoGT, eoLT and (with a value) eoGE and eoLE unless
  // IncludeNulls; a NULL string sorts as the empty text.
  void BuildRangeKeys(TKOLVEXExprOperator Operator, uint8_t DataType, bool IncludeNulls,
                      bool IsNull, const uint8_t* EndKey, const uint8_t* BeginKey,
                      uint16_t PartialLength, uint16_t FieldKeySize, TKOLVEXKeyRange& Range);
  // Fill a key of the active index from a 1-based byte position on with the lowest
  // (highest) bytes that sort, field by field (descending fields the other way round).
  void FillKeyLow(uint8_t* Key, uint32_t FromPosition) const;
  void FillKeyHigh(uint8_t* Key, uint32_t FromPosition) const;
  // The keys of the range, counted from the index's key counts in two descents; 0 for an
  // index without key statistics.
  int32_t CountKeyRange(const TKOLVEXKeyRange& Range);
  // Sets the record number of every key of the range (that also lies in Within, when
  // given); outside strict change detection the table read lock is let go afterwards.
  void KeyRangeToBitmap(const TKOLVEXKeyRange& Range, TKOLVEXSparseBitmap& Bitmap,
                        const TKOLVEXKeyRange* Within = nullptr);
  // The keys from BeginKey to EndKey, both whole keys and both included.
  void KeyRangeToBitmap(const uint8_t* BeginKey, const uint8_t* EndKey, TKOLVEXSparseBitmap& Bitmap);
  // -1, 0, +1: a key of the active index against one bound, over the bound's length.
  int CompareKeyToBound(const uint8_t* Key, const TKOLVEXKeyBound& Bound) const;
  // The single key range of the active index selecting what Condition keeps: a
  // comparison other than <> or a BETWEEN, its values not NULL. False for any other shape
  // (two ranges, a complement, the NULL rules, a text search).
  bool IndexConditionRange(const TKOLVEXIndexCondition& Condition, TKOLVEXKeyRange& Range);
  // The range of the active index (Composite.IndexPos) for the composite's conditions;
  // Within is set (Length or Empty) only with two bounds on the last field.
  void CompositeConditionRange(const TKOLVEXCompositeCondition& Composite, TKOLVEXKeyRange& Range,
                               TKOLVEXKeyRange& Within, bool& HasWithin);
  // The comparison key of a constant for the first key field of the active index:
  // not-null byte 1 and the value's key bytes (0 and zeros for NULL).
  void ConstantToKey(const TKOLVEXFieldDefinition& Field, const TKOLVEXExprToken* Constant,
                     uint8_t* Key) const;


  // --- visibility (filter_set_navigation.cpp) -------------------------------------------
  // The steps the filters build on: combined bitmap, range bitmap, filter-key list and the
  // test of one record. A deleted slot is never visible.
  void UpdateFilters();
  void CombineFilterBitmaps();
  void BuildFilterKeys();
  bool IsRecordVisible(int32_t RecordNumber, const uint8_t* RecordBuffer);
  // What IsRecordVisible does for each of Numbers, slots a scan read deleted (ascending),
  // a leaf of each bitmap at a time.
  void DropDeletedSlots(std::span<const int32_t> Numbers);
  void UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void DeleteRecordFromFilters(int32_t RecordNumber);
  void MoveFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                     const uint8_t* OldRecordBuffer);
  void DropFilterKey(const uint8_t* RecordBuffer);
  // Binary search of the filter-key list; the insertion place when not found.
  bool FindFilterKey(const uint8_t* Key, int32_t& Position) const;

 private:
  // The table's slots known to be free (the data file's record of them); null when none
  // are known or the cursor is remote.
  const TKOLVEXBitmap* KnownFreeSlots() const;
  // Adds slots From..To to Bitmap but those known to be free, a run at a time.
  void AddSlotsInUse(TKOLVEXSparseBitmap& Bitmap, int32_t From, int32_t To) const;
  // Takes the slots known to be free out of Bitmap without reading them.
  void DropKnownFreeSlots(TKOLVEXSparseBitmap& Bitmap) const;
  // A rated node, levels below it first (filter_set_optimizer.cpp).
  TKOLVEXOptimizeLevel RateNode(TKOLVEXExprToken* Node, bool CalculateCosts);
  void RateIndexNode(TKOLVEXExprToken* Node, const TKOLVEXIndexCondition& Condition,
                     bool CalculateCosts);
  // An AND with costs: the dearer side may be left to evaluation on the cheaper's records.
  void RateAndNode(TKOLVEXExprToken* Node);
  // An AND chain answered (wholly, or in part with the rest evaluated) by one range of a
  // composite index.
  void RateCompositeNode(TKOLVEXExprToken* Node, bool CalculateCosts);
  bool GetTextSearchCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition);
  // The rank of the first key of the active index that lies at or above Bound (strictly
  // above with Above); the key count + 1 when none does. Restart: a change was reported.
  int32_t KeyRankOfBound(const TKOLVEXKeyBound& Bound, bool Above, bool& Restart);
  bool CollectKeyRange(const TKOLVEXKeyRange& Range, const TKOLVEXKeyRange* Within,
                       std::vector<int32_t>& Numbers, bool& Restart);
  // The record numbers of the keys of the range (and of Within, when given) in key order,
  // the walk started again while others' changes are reported.
  void CollectKeyRangeNumbers(const TKOLVEXKeyRange& Range, const TKOLVEXKeyRange* Within,
                              std::vector<int32_t>& Numbers);
  // The filters' own bookkeeping (filter_set.cpp): active counts, the range bitmap,
  // the state after a change of the filter set (combined bitmap, key list, position).
  void CountActiveFilters();
  bool RangeBitmapApplies() const;
  void RebuildRangeBitmap();
  bool FilterKeysWanted() const;
  void RefreshFilterState(bool Reposition = true);
  void RemoteFilterRequest(uint16_t Code, int32_t FilterRemoteID);
  // Made on first use; deleted where it is defined (filter_set_scan.cpp).
  class FunctionLink;
  struct FunctionLinkDeleter {
    void operator()(FunctionLink* Link) const;
  };
  std::unique_ptr<FunctionLink, FunctionLinkDeleter> FFunctionLink;

  TKOLVEXFilterCursor& FCursor;
  int32_t FFilterRecordCount = 0;
  // Parser and verifier of filter expressions, both with the cursor as their owner.
  std::unique_ptr<TKOLVEXExprParser> FFilterExpressionParser;
  std::unique_ptr<TKOLVEXExprVerifier> FFilterExpressionVerifier;
  // The filters, owned by their handle table (at most 64), in the order added.
  std::unique_ptr<TKOLVEXHandleObjects> FFilterHandles;
  std::vector<TKOLVEXHandleObject*> FFilters;
  // Active filters, and active callback filters among them.
  int32_t FActiveFilters = 0;
  int32_t FActiveCallbackFilters = 0;
  bool FFiltersInEffect = false;
  std::unique_ptr<TKOLVEXSparseBitmap> FFilterBitmap;  // records passing range and filters
  int32_t FFilterKeyIndexPos = 0;
  std::vector<std::vector<uint8_t>> FFilterKeys;  // sorted keys of a small filtered set
  int32_t FFilterKeyPos = 0;
  double FFilterExecutionTime = 0;
  std::unique_ptr<TKOLVEXSparseBitmap> FRangeBitmap;
  // The record numbers of a key range being collected, kept from one re-bound join row to
  // the next so that a look-up allocates nothing once grown.
  std::vector<int32_t> FRangeNumbers;
  // The index ChangeToIndexForFields chose for a column (-1: none serves it), kept while
  // the index definitions stay the same: a join filter asks again for every source row.
  struct TIndexChoice {
    uint16_t FieldNum;
    bool CaseInsensitive, AnyIndex;
    int32_t Pos;
  };
  std::vector<TIndexChoice> FIndexChoices;
  uint64_t FIndexChoicesGeneration = 0;
  // The key range FilterRangeRecords found answering a filter, kept while that filter (the
  // filter forgets it when it goes) and the index definitions stay the same: a join asks
  // again for every source row, and only the values of the filter's constants change.
  struct TRangePlan {
    const TKOLVEXFilter* Filter = nullptr;
    uint64_t Generation = 0;
    bool Composite = false;
    uint8_t IndexPos = 0;
    TKOLVEXCompositeCondition CompositeCondition;
    TKOLVEXIndexCondition Condition;
    // The record numbers of the values already looked up (named by the caller's bytes),
    // kept while the table's update stamps (and its table manager's reload count, as the
    // stamps may come back to old values) stay those the keys were read under: the same
    // account code on many source rows descends the index once.
    std::unordered_map<std::string, std::vector<int32_t>> Found;
    size_t FoundNumbers = 0;
    int32_t DataStamp = 0, IndexStamp = 0;
    uint64_t ReloadCount = 0;
  };
  TRangePlan FRangePlan;
  uint64_t FRangePlanEpoch = 1;  // moves on whenever the plan or what it found is forgotten
  void ForgetRangePlan() {
    FRangePlan = {};
    ++FRangePlanEpoch;
  }
  bool FReadAheadRangeRecords = false;
  // Forgets what the plan found when the table changed since.
  void CheckRangePlanStamps();
  TKOLVEXKeyRange FPlanRange, FPlanWithin;  // its range for the current values
  // The conditions of the kept plan still hold for the values their constants hold now.
  bool RangePlanServes() const;
};

}  // namespace kolvex
