// One join of the nested-loop execution: from a source table to a target table, with the
// condition that becomes a filter on the target's cursor. The filter is built once per
// execution and afterwards only re-bound to the source's current values, so an index on
// the join key serves every look-up.
//
//   source row ──► BuildJoinFilter ──► target cursor filter (ResetFilter per source row)
//                                   └─► target's FirstRecordRead (its own joins in turn)
//
// Where one key range of an index answers the whole filter (equalities on an index's
// leading key fields, the usual join on a key), the target reads that range's records for
// each source row instead, and the filter's bitmap is never built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/text/plan_types.h"
#include "engine/sql/query_types.h"

namespace kolvex {

class TKOLVEXExprToken;
class TKOLVEXFilter;
class TKOLVEXSourceTable;

// A comparison node (=, <>, <, >, <=, >=) and an AND or OR node of a join condition.
bool IsJoinComparison(const TKOLVEXExprToken* Token);
bool IsJoinAndOr(const TKOLVEXExprToken* Token);

class TKOLVEXJoin {
 public:
  TKOLVEXJoin(TKOLVEXSourceTable* Owner, TKOLVEXSourceTable* TargetTable,
              TKOLVEXExprToken* NextJoinToken, TKOLVEXJoinType JoinType)
      : FSourceTable(Owner), FTargetTable(TargetTable), FJoinType(JoinType),
        FJoinTokens(NextJoinToken) {}
  // Drops the filter from the target's cursor and frees the condition.
  ~TKOLVEXJoin();
  TKOLVEXJoin(const TKOLVEXJoin&) = delete;
  TKOLVEXJoin& operator=(const TKOLVEXJoin&) = delete;

  TKOLVEXJoinType JoinType() const { return FJoinType; }
  TKOLVEXSourceTable* TargetTable() const { return FTargetTable; }
  TKOLVEXExprToken* JoinTokens() const { return FJoinTokens; }

  // ANDs NextJoinToken (owned from now on) into the condition; the join takes JoinType.
  void AddJoinTokens(TKOLVEXJoinType JoinType, TKOLVEXExprToken* NextJoinToken);
  // Exchanges the sides of every comparison under AND, OR and unary nodes.
  void FlipJoinTokens();
  // The condition compares a column of ParentTable, or a join of the target does.
  bool DependsUpon(const TKOLVEXSourceTable* ParentTable) const;
  // Moves out of the condition what the target's filter need not carry: single-table
  // conditions of inner joins to the WHERE clause, conditions over other tables to the
  // target's per-record test.
  void ReduceJoinExpression();
  // Builds or re-binds the filter on the target, then reads the target's first row (its
  // last, FromEnd, for rows read backward).
  bool InitializeJoin(bool FromEnd = false);
  void BuildJoinFilter();
  // The filter form of NextToken for the current source rows (a new tree).
  TKOLVEXExprToken* BuildNextJoinFilter(TKOLVEXExprToken* NextToken);
  // The filter is gone from the cursor (every filter is dropped before an execution).
  void ForgetFilter();
  // For a target read from memory: asks for what the look-up of the current source row's
  // values will read (TKOLVEXSourceTable::PrefetchMemo), before the joins of the row run.
  void PrefetchTarget(int Stage);

  TKOLVEXSourceTable* FSourceTable;  // not owned
  TKOLVEXSourceTable* FTargetTable;  // not owned
  TKOLVEXJoinType FJoinType;
  TKOLVEXExprToken* FJoinTokens;  // owned
  int32_t FJoinFilterHandle = 0;
  TKOLVEXFilter* FJoinFilter = nullptr;  // the filter of FJoinFilterHandle, owned by the target's filter set
  TKOLVEXOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;

 private:
  // The source columns whose values the filter's constants take, as their tables and the
  // place of their bytes in the tables' records; those bytes name a look-up, so that values
  // met on an earlier source row are answered without re-binding the filter. Worked out
  // once per filter (a table's columns stay put while a statement runs); unusable when a
  // constant takes anything but a plain column.
  struct TSourceKeyField {
    TKOLVEXSourceTable* Table;
    uint16_t Offset, DataSize;  // of the flag byte, and of the value after it
  };
  std::vector<TSourceKeyField> FSourceKeyFields;
  enum class TSourceKeyState : uint8_t { Unknown, Usable, Unusable } FSourceKeyState = TSourceKeyState::Unknown;
  std::string FSourceKey;  // FSourceKeyLength bytes once usable
  size_t FSourceKeyLength = 0;
  // Sets FSourceKey for the current source rows; false when the filter's values cannot be
  // named so.
  bool MakeSourceKey(const TKOLVEXExprToken* FilterTokens);
  uint64_t FPrefetchHash = 0;  // of the values PrefetchTarget's first stage asked for

  // One step of the reduction; true when Token was removed from the condition.
  bool ReduceStep(TKOLVEXExprToken*& Token, bool UnderOr, bool AtRoot);
  bool NoneLevel(TKOLVEXExprToken* Token);
  void MoveToScan(TKOLVEXExprToken* Token);
};

}  // namespace kolvex
