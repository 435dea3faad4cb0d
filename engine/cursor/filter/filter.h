// TKOLVEXFilter: one filter of a cursor, an expression or a callback, with the bitmap of
// the record numbers that pass it. An expression filter builds its bitmap from the
// optimizer's levels: nodes an index serves become key ranges, the rest is evaluated
// record by record, and AND, OR and NOT combine the partial bitmaps. The cursor keeps the
// bitmap current record by record through VerifyRecord, UpdateRecord and DeleteRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/filter/filter_types.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

class TKOLVEXFilterCursor;

class TKOLVEXFilter : public TKOLVEXHandleObject {
 public:
  // A callback filter when CallbackFilterFunction is given (client data kept, no tree),
  // else an expression filter over NextToken (owned when FreeTokens; Expression is its
  // text, may be null). Starts inactive at olNone; a remote cursor's filter keeps no
  // bitmap.
  TKOLVEXFilter(TKOLVEXFilterCursor* Owner, const char* Expression, TKOLVEXExprToken* NextToken,
                bool FreeTokens, bool UseExisting, bool CalculateCosts, void* ClientFilterData,
                pKOLVEXFilterFunction CallbackFilterFunction);
  // Leaves the cursor's handle table and filter list first, then frees what it owns.
  ~TKOLVEXFilter() override;
  TKOLVEXFilter(const TKOLVEXFilter&) = delete;
  TKOLVEXFilter& operator=(const TKOLVEXFilter&) = delete;

  // Rates the tree through the cursor's optimizer and lets it reorder the AND chains
  // (rated again when it did). Nothing for a callback filter.
  void SetOptimizeLevel();
  TKOLVEXOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
  void Activate() { FIsActive = true; }
  void Deactivate() { FIsActive = false; }

  // Rebuilds the bitmap. The cursor has set its FBitCount and, for eoAND, its candidate
  // bits: the result is then right for the candidates and holds no other record.
  void Update(TKOLVEXExprOperator UpperOperator);
  // Sets the record's bit, evaluates the record and clears the bit when it fails; the
  // bitmap grows to the table's record slots first.
  bool VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer);
  void UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer) {
    VerifyRecord(RecordToUpdate, RecordBuffer);
  }
  void DeleteRecord(int32_t RecordDeleted);
  // Re-binds the constants that stand for values from outside the table (their
  // FParamExpToken) by evaluating those expressions again with the given provider.
  // RecordBuffer is handed along the walk and not read.
  void ResetFilterExpression(const uint8_t* RecordBuffer, TKOLVEXExprObject* ClientData,
                             pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID);

  TKOLVEXFilterCursor* Cursor() const { return FCursor; }
  TKOLVEXSparseBitmap* Bitmap() const { return FFilterBitmap.get(); }
  const TKOLVEXExprToken* FilterTokens() const { return FFilterTokens; }

  TKOLVEXFilterCursor* FCursor;
  bool FFreeFilterTokens = false;
  std::string FFilterExpr;
  TKOLVEXExprToken* FFilterTokens = nullptr;
  void* FClientData = nullptr;
  pKOLVEXFilterFunction FCallbackFunction = nullptr;
  std::unique_ptr<TKOLVEXSparseBitmap> FFilterBitmap;
  bool FIsActive = false;
  bool FIsCallbackFilter = false;
  TKOLVEXOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps = false;
  int32_t FRemoteID = 0;
  bool FRewritten = false;
  bool FCosts = false;

 private:
  void BuildBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node,
                   TKOLVEXExprOperator UpperOperator);
  // Each answers false, leaving the bitmap as it was, when the node cannot be served from
  // an index after all (no index, or a constant the column cannot hold since ResetFilter):
  // the caller then evaluates the node record by record.
  bool BuildNodeFromIndex(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node);
  // Both sides of an AND that each select one key range of the same index: the keys of
  // both ranges in one walk, instead of each range's records and their intersection.
  bool BuildIntersectionFromIndex(TKOLVEXSparseBitmap& Bitmap, const TKOLVEXExprToken* Left,
                                  const TKOLVEXExprToken* Right);
  bool BuildCompareBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprOperator Operator,
                          const TKOLVEXExprToken* Field, const TKOLVEXExprToken* Value,
                          uint16_t PartialLength);
  bool BuildBetweenBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprOperator Operator,
                          const TKOLVEXExprToken* Field, const TKOLVEXExprToken* Low,
                          const TKOLVEXExprToken* High);
  bool BuildTextSearchBitmap(TKOLVEXSparseBitmap& Bitmap, const TKOLVEXExprToken* Field,
                             const TKOLVEXExprToken* Search);
  void EvaluateRecords(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node,
                       TKOLVEXExprOperator UpperOperator);
  void RemoveDeletedRecords(TKOLVEXSparseBitmap& Bitmap);
  void ResetConstants(TKOLVEXExprToken* Node, const uint8_t* RecordBuffer,
                      TKOLVEXExprObject* ClientData, pKOLVEXEvaluateFieldCallback FieldCallback,
                      int32_t LocaleID);
};

}  // namespace kolvex
