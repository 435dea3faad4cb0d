// Joins of the nested-loop execution: the target filter built from a join condition with
// the other tables' columns folded into re-bindable constants, the per-row initialization
// of a join, and the reduction of a condition to what the filter must carry.
#include "engine/sql/join.h"

#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/text/plan_texts.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"

namespace kolvex {

bool IsJoinComparison(const TKOLVEXExprToken* Token) {
  // The range test relies on eoEQ to eoLE standing together in the operator enumeration: an
  // operator inserted between them would count as a comparison here and in the callers below.
  return Token != nullptr && (Token->FTokenType == etBINARY || Token->FTokenType == etCOMPARE) &&
         Token->FTokenOperator >= eoEQ && Token->FTokenOperator <= eoLE;
}

bool IsJoinAndOr(const TKOLVEXExprToken* Token) {
  return Token != nullptr && Token->FTokenType == etBINARY &&
         (Token->FTokenOperator == eoAND || Token->FTokenOperator == eoOR);
}

namespace {

// The source table of the first column of Token, or nullptr.
TKOLVEXSourceTable* FirstFieldTable(TKOLVEXExprToken* Token) {
  TKOLVEXExprToken* field = ExpressionFirstField(Token);
  return field != nullptr ? dynamic_cast<TKOLVEXSourceTable*>(field->FDataSource) : nullptr;
}

// The columns of a filter's tree read the filtered cursor's own record; folded constants
// keep their sub-trees (parameter links) over the other tables.
void ClearTargetSources(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etFIELD) Token->FDataSource = nullptr;
  ClearTargetSources(Token->FLeftExpToken);
  ClearTargetSources(Token->FRightExpToken);
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) ClearTargetSources(argument);
}

// A new node with Token's attributes and no children.
TKOLVEXExprToken* BareCopy(const TKOLVEXExprToken& Token) {
  auto* node = new TKOLVEXExprToken();
  node->Copy(Token);
  // The links are cleared after Copy so that the new node shares no children with Token. The
  // caller attaches freshly built ones, and the two trees can then be freed independently.
  node->FLeftExpToken = node->FRightExpToken = nullptr;
  node->FArgumentExpTokens.clear();
  node->FUpperExpToken = nullptr;
  return node;
}

// UPPER(col) or LOWER(col) of one column.
bool IsCaseFunctionOfColumn(const TKOLVEXExprToken* Token, TKOLVEXExprOperator& Function) {
  if (Token == nullptr || Token->FTokenType != etFUNC ||
      (Token->FTokenOperator != eoUPPER && Token->FTokenOperator != eoLOWER))
    return false;
  // The argument must be a bare column: UPPER(a.name) qualifies, a function over a longer
  // expression does not, and Function then keeps the caller's value.
  const TKOLVEXExprToken* argument = Token->GetArgumentExpToken(0);
  if (argument == nullptr || argument->FTokenType != etFIELD) return false;
  Function = Token->FTokenOperator;
  return true;
}

}  // namespace

TKOLVEXJoin::~TKOLVEXJoin() {
  // A handle of 0 means no filter was built or it was already forgotten. An exception that left a
  // destructor would end the program, so a failed drop is swallowed.
  if (FJoinFilterHandle != 0 && FTargetTable != nullptr && FTargetTable->FCursor != nullptr) {
    try {
      FTargetTable->FCursor->FilterSet().DropFilter(FJoinFilterHandle);
    } catch (...) {
    }
  }
  // Freed after the filter is dropped, because the filter's constants point into this tree through
  // FParamExpToken.
  ExpressionFree(FJoinTokens);
}

// Drops nothing itself. It returns the join to its state before the first build, so that the next
// BuildJoinFilter adds a new filter and MakeSourceKey works out its columns again. A handle kept
// past this point would name a filter that no longer exists.
void TKOLVEXJoin::ForgetFilter() {
  FJoinFilterHandle = 0;
  FJoinFilter = nullptr;
  FScanTokensGenerated = false;
  FSourceKeyState = TSourceKeyState::Unknown;
  FSourceKeyFields.clear();
  if (FTargetTable != nullptr) FTargetTable->StopKeyRangeReads();
}

void TKOLVEXJoin::AddJoinTokens(TKOLVEXJoinType JoinType, TKOLVEXExprToken* NextJoinToken) {
  // The type is taken even when no condition comes with it, so the last call decides the join
  // type.
  FJoinType = JoinType;
  if (NextJoinToken == nullptr) return;
  ExpressionAddAnd(FJoinTokens, NextJoinToken);
}

namespace {
// Stops at a comparison and does not enter its operands. Nodes other than comparisons, unary
// nodes, AND and OR are left as they are.
void FlipAll(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  if (IsJoinComparison(Token)) {
    ExpressionFlipCompare(Token);
  } else if (Token->FTokenType == etUNARY) {
    FlipAll(Token->FLeftExpToken);
  } else if (IsJoinAndOr(Token)) {
    FlipAll(Token->FLeftExpToken);
    FlipAll(Token->FRightExpToken);
  }
}

// A side counts as belonging to the table of its first column. Unary nodes, AND and OR are
// searched through; other nodes answer false.
bool ComparesTable(TKOLVEXExprToken* Token, const TKOLVEXSourceTable* Parent) {
  if (Token == nullptr) return false;
  if (IsJoinComparison(Token))
    return FirstFieldTable(Token->FLeftExpToken) == Parent ||
           FirstFieldTable(Token->FRightExpToken) == Parent;
  if (Token->FTokenType == etUNARY) return ComparesTable(Token->FLeftExpToken, Parent);
  if (IsJoinAndOr(Token))
    return ComparesTable(Token->FLeftExpToken, Parent) || ComparesTable(Token->FRightExpToken, Parent);
  return false;
}
}  // namespace

void TKOLVEXJoin::FlipJoinTokens() { FlipAll(FJoinTokens); }

bool TKOLVEXJoin::DependsUpon(const TKOLVEXSourceTable* ParentTable) const {
  if (ComparesTable(FJoinTokens, ParentTable)) return true;
  // The target's own joins are asked in turn. With joins a to b and b to c, the join a to b
  // depends on d when the condition between b and c compares a column of d.
  for (const auto& join : FTargetTable->FJoins)
    if (join->DependsUpon(ParentTable)) return true;
  return false;
}

// ===== the filter ======================================================================

TKOLVEXExprToken* TKOLVEXJoin::BuildNextJoinFilter(TKOLVEXExprToken* NextToken) {
  TKOLVEXQueryManager& query = *FSourceTable->FQueryManager;
  // Evaluates Expression over the current source records and yields a constant node. Reference is
  // the operand the constant is folded for: the target's side where there is one, otherwise the
  // left operand or first argument.
  auto fold = [&](const TKOLVEXExprToken* Reference, TKOLVEXExprToken* Expression) {
    return ExpressionFoldConstant(Reference, Expression, nullptr, &query,
                                  &TKOLVEXQueryManager::EvaluateSourceField, query.LocaleID());
  };
  auto filterForm = [&](TKOLVEXExprToken* Token, bool NoPartialMatch) {
    TKOLVEXExprToken* tree = ExpressionPrepareFilter(Token, &query, &TKOLVEXQueryManager::EvaluateSourceField,
                                                     query.LocaleID(), false, NoPartialMatch);
    if (tree == nullptr) query.ExecuteError("Internal error: table filter error");
    return tree;
  };
  TKOLVEXExprToken* token = NextToken;
  // A unary node without columns skips this branch and is prepared whole by the last line of the
  // method.
  if (token->FTokenType == etUNARY && ExpressionContainsField(token->FLeftExpToken)) {
    TKOLVEXExprToken* node = BareCopy(*token);
    node->FLeftExpToken = BuildNextJoinFilter(token->FLeftExpToken);
    node->FLeftExpToken->FUpperExpToken = node;
    return node;
  }
  // Both branches are rebuilt as new nodes, so FJoinTokens stays the source from which values are
  // read again for later rows.
  if (token->FTokenType == etBINARY && !IsJoinComparison(token)) {
    TKOLVEXExprToken* node = BareCopy(*token);
    node->FLeftExpToken = BuildNextJoinFilter(token->FLeftExpToken);
    node->FLeftExpToken->FUpperExpToken = node;
    node->FRightExpToken = BuildNextJoinFilter(token->FRightExpToken);
    node->FRightExpToken->FUpperExpToken = node;
    return node;
  }
  if (IsJoinComparison(token)) {
    const bool left = ExpressionContainsField(token->FLeftExpToken);
    const bool right = ExpressionContainsField(token->FRightExpToken);
    // Columns on both sides give three cases: both on the target, where the comparison is prepared
    // as it stands; the target on the right, where the left side becomes a constant; and the rest,
    // where both sides become constants. A target column is therefore expected on the right;
    // FlipJoinTokens exchanges the sides.
    if (left && right) {
      const bool leftTarget = FirstFieldTable(token->FLeftExpToken) == FTargetTable;
      const bool rightTarget = FirstFieldTable(token->FRightExpToken) == FTargetTable;
      if (leftTarget && rightTarget) return filterForm(token, true);
      if (rightTarget) {
        TKOLVEXExprToken* node = BareCopy(*token);
        node->FLeftExpToken = filterForm(token->FRightExpToken, true);
        node->FRightExpToken = fold(token->FRightExpToken, token->FLeftExpToken);
        // Links the constant to the expression it came from. Re-binding reads the next row's value
        // through this link, and CollectSourceColumns finds the source columns by it; without it
        // the constant would keep the first row's value.
        node->FRightExpToken->FParamExpToken = token->FLeftExpToken;
        node->FLeftExpToken->FUpperExpToken = node->FRightExpToken->FUpperExpToken = node;
        // The operands have changed places, so the operator must turn too: a.x < b.y with target b
        // becomes b.y > constant.
        ExpressionMirrorOperator(node);
        TKOLVEXExprOperator a = eoNOTDEFINED, b = eoNOTDEFINED;
        // Needs the same function over a plain column on both sides: UPPER(a.n) = UPPER(b.n) sets
        // the flag, while UPPER(a.n) = LOWER(b.n) does not.
        if (IsCaseFunctionOfColumn(token->FLeftExpToken, a) &&
            IsCaseFunctionOfColumn(token->FRightExpToken, b) && a == b)
          node->FCaseInsensitive = true;
        return node;
      }
      // A comparison between other tables is the same for all target records, so it becomes
      // constant against constant and is evaluated anew when the filter is re-bound.
      TKOLVEXExprToken* node = BareCopy(*token);
      node->FLeftExpToken = fold(token->FLeftExpToken, token->FLeftExpToken);
      node->FLeftExpToken->FParamExpToken = token->FLeftExpToken;
      node->FRightExpToken = fold(token->FLeftExpToken, token->FRightExpToken);
      node->FRightExpToken->FParamExpToken = token->FRightExpToken;
      node->FLeftExpToken->FUpperExpToken = node->FRightExpToken->FUpperExpToken = node;
      return node;
    }
    if (left || right) {
      // Puts the column on the left, as the test below expects. This changes the join condition
      // itself and not a copy, so a later pass finds it already turned.
      if (!left) ExpressionFlipCompare(token);
      if (FirstFieldTable(token->FLeftExpToken) != FTargetTable) {
        TKOLVEXExprToken* node = BareCopy(*token);
        node->FLeftExpToken = fold(token->FLeftExpToken, token->FLeftExpToken);
        node->FLeftExpToken->FParamExpToken = token->FLeftExpToken;
        // This side holds no column, so it needs no FParamExpToken link: its value does not follow
        // the source row.
        node->FRightExpToken = fold(token->FLeftExpToken, token->FRightExpToken);
        node->FLeftExpToken->FUpperExpToken = node->FRightExpToken->FUpperExpToken = node;
        return node;
      }
    }
    return filterForm(token, false);
  }
  // When the first argument reads another table, the node says nothing about the target's record,
  // and all its arguments are folded.
  if (token->FTokenType == etEXTBINARY && token->ArgumentCount() > 0 &&
      ExpressionContainsField(token->GetArgumentExpToken(0)) &&
      FirstFieldTable(token->GetArgumentExpToken(0)) != FTargetTable) {
    TKOLVEXExprToken* node = BareCopy(*token);
    TKOLVEXExprToken* first = token->GetArgumentExpToken(0);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
      TKOLVEXExprToken* argument = token->GetArgumentExpToken(i);
      TKOLVEXExprToken* folded = argument != nullptr ? fold(first, argument) : nullptr;
      if (folded != nullptr) {
        // Arguments with a column are linked for re-binding; the others keep the value folded
        // here. An absent argument stays null in its place.
        if (ExpressionContainsField(argument)) folded->FParamExpToken = argument;
        folded->FUpperExpToken = node;
      }
      node->SetArgumentExpToken(i, folded);
    }
    return node;
  }
  return filterForm(token, false);
}

void TKOLVEXJoin::BuildJoinFilter() {
  // Without a condition there is no filter, and the target's rows are read unrestricted by this
  // join.
  if (FJoinTokens == nullptr) return;
  TKOLVEXQueryManager& query = *FSourceTable->FQueryManager;
  TKOLVEXCursor& cursor = *FTargetTable->FCursor;
  TKOLVEXCursorFilterSet& filters = cursor.FilterSet();
  if (FJoinFilterHandle != 0) {
    if (FTargetTable->KeyRangeReadsAllowed()) {
      // The filter's constants take this row's values; when one key range of an index
      // then answers the filter, the target reads that range's records and the filter
      // stays inactive, its bitmap never built. Otherwise the bitmap serves this row.
      // Values met before, while the table is unchanged, have their records read from
      // memory.
      if (FJoinFilter == nullptr) FJoinFilter = filters.FindFilter(FJoinFilterHandle);
      TKOLVEXFilter& filter = *FJoinFilter;
      const bool keyed = MakeSourceKey(filter.FFilterTokens);
      // Epoch 0 means that remembered records may not be used for this row: there is no key, the
      // target does not allow it, or the filter set gives no epoch. Both the look-up and the
      // storing below test for it.
      const uint64_t epoch = keyed && FTargetTable->MemoAllowed() ? filters.RangePlanEpoch(&filter) : 0;
      if (epoch != 0 && FTargetTable->ReadMemoRecords(FJoinFilterHandle, epoch, FSourceKey)) {
        if (filter.FIsActive) filters.DeactivateFilter(FJoinFilterHandle);
        return;
      }
      // The filter stops counting before the range's records are read: its bitmap is
      // that of an earlier row's values.
      if (keyed && FTargetTable->ReadFoundKeyRange(FJoinFilterHandle, FSourceKey)) {
        if (filter.FIsActive) filters.DeactivateFilter(FJoinFilterHandle);
        if (epoch != 0) FTargetTable->MemoizeKeyRange(FJoinFilterHandle, epoch, FSourceKey);
        return;
      }
      // Puts the current values into the filter's constants. It must come before
      // StartKeyRangeReads, which would otherwise look for a range of an earlier row's values.
      filter.ResetFilterExpression(nullptr, &query, &TKOLVEXQueryManager::EvaluateSourceField, query.LocaleID());
      if (FTargetTable->StartKeyRangeReads(FJoinFilterHandle)) {
        if (keyed) FTargetTable->KeepKeyRange(FJoinFilterHandle, FSourceKey);
        if (filter.FIsActive) filters.DeactivateFilter(FJoinFilterHandle);
        if (epoch != 0) FTargetTable->MemoizeKeyRange(FJoinFilterHandle, epoch, FSourceKey);
        return;
      }
      // The constants were already re-bound above, so an inactive filter only has to be activated.
      // An active one still holds the result of earlier values and goes on to ResetFilter.
      if (!filter.FIsActive) {
        filters.ActivateFilter(FJoinFilterHandle);
        return;
      }
    }
    // Every caller moves the target to its first or last partner next: finding its old
    // place under the new values first would be wasted.
    filters.ResetFilter(FJoinFilterHandle, nullptr, &query, &TKOLVEXQueryManager::EvaluateSourceField,
                        query.LocaleID(), false);
    return;
  }
  // The tree is owned here until release() hands it to AddFilter, so an exception before that
  // frees it.
  TKOLVEXExprTree tree(BuildNextJoinFilter(FJoinTokens));
  ClearTargetSources(tree.get());
  int32_t handle = 0;
  filters.AddFilter(&query, nullptr, tree.release(), true, nullptr, true,
                               query.JoinOptimizeCosts(), false, false, handle);
  FJoinFilterHandle = handle;
  FJoinFilter = filters.FindFilter(handle);
  // Reached on the first build only, since the re-binding path has returned by now. The plan thus
  // describes the filter once and not for each source row.
  if (query.Plan() != nullptr) {
    if (ExpressionContainsTextSearch(FJoinTokens)) {
      query.AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show "
                        "zero (0) for any I/O costs");
      query.AddPlanLine();
    }
    if (ExpressionContainsNot(FJoinTokens)) {
      query.AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be "
                        "partially-optimized due to the need for an additional record scan to remove "
                        "deleted records");
      query.AddPlanLine();
    }
    const TKOLVEXFilter& filter = *FJoinFilter;
    std::string line = std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                       OptimizeLevelName(filter.FOptimizeLevel);
    if (query.JoinOptimizeCosts())
      line += " and is estimated to cost " +
              std::to_string(filter.FFilterTokens != nullptr ? filter.FFilterTokens->FOptimizeCost : 0) +
              " bytes per candidate row";
    query.AddPlanLine("The expression:");
    query.AddPlanLine();
    query.AddPlanLine(ExpressionToText(FJoinTokens));
    query.AddPlanLine();
    query.AddPlanLine(line);
    query.AddPlanLine();
  }
  // The first row also tries a key range before the filter is activated, so a join answered by an
  // index never builds a bitmap. The range is kept under its key for a later row with equal
  // values.
  if (FTargetTable->KeyRangeReadsAllowed() && FTargetTable->StartKeyRangeReads(handle)) {
    if (MakeSourceKey(FJoinFilter->FFilterTokens)) FTargetTable->KeepKeyRange(handle, FSourceKey);
    return;
  }
  filters.ActivateFilter(handle);
}

namespace {

// The constants of a filter that take a source column's value, each as its column; false
// when one takes anything else (an expression, a column of no source table).
bool CollectSourceColumns(const TKOLVEXExprToken* Token, std::vector<const TKOLVEXExprToken*>& Columns) {
  if (Token == nullptr) return true;
  // Constants without a link keep their value from row to row and need no place in the key. For
  // b.id = <a.id> AND b.kind = 3 only a.id is collected; a constant taken from a.id + 1 makes the
  // whole filter unusable for a key.
  if (Token->FTokenType == etCONST && Token->FParamExpToken != nullptr) {
    const TKOLVEXExprToken* param = Token->FParamExpToken;
    if (param->FTokenType != etFIELD || param->FFieldNumber == 0 ||
        dynamic_cast<TKOLVEXSourceTable*>(param->FDataSource) == nullptr)
      return false;
    Columns.push_back(param);
    return true;
  }
  if (!CollectSourceColumns(Token->FLeftExpToken, Columns) || !CollectSourceColumns(Token->FRightExpToken, Columns))
    return false;
  for (const TKOLVEXExprToken* argument : Token->FArgumentExpTokens)
    if (!CollectSourceColumns(argument, Columns)) return false;
  return true;
}

}  // namespace

namespace {

// The first and the last sizeof(T) bytes of Size (sizeof(T) to twice as many).
template <typename T>
inline void CopyEnds(char* To, const uint8_t* From, size_t Size) {
  // Both loads come before the stores, and the two pieces may overlap. With an 8-byte T and Size
  // 11 they cover bytes 0 to 7 and 3 to 10; bytes 3 to 7 are written twice with the same values.
  T a, b;
  std::memcpy(&a, From, sizeof a);
  std::memcpy(&b, From + Size - sizeof b, sizeof b);
  std::memcpy(To, &a, sizeof a);
  std::memcpy(To + Size - sizeof b, &b, sizeof b);
}

// The bytes of a column's value: a code or a number of a few bytes, copied by two loads
// that may overlap rather than by a call.
inline void CopyValueBytes(char* To, const uint8_t* From, size_t Size) {
  // The tests run from large to small, so that Size lies between sizeof(T) and twice that in each
  // CopyEnds call. Size 0 copies nothing.
  if (Size > 16)
    std::memcpy(To, From, Size);
  else if (Size >= 8)
    CopyEnds<uint64_t>(To, From, Size);
  else if (Size >= 4)
    CopyEnds<uint32_t>(To, From, Size);
  else if (Size >= 2)
    CopyEnds<uint16_t>(To, From, Size);
  else if (Size == 1)
    *To = char(*From);
}

}  // namespace

bool TKOLVEXJoin::MakeSourceKey(const TKOLVEXExprToken* FilterTokens) {
  if (FSourceKeyState == TSourceKeyState::Unknown) {
    std::vector<const TKOLVEXExprToken*> columns;
    FSourceKeyFields.clear();
    // Set before the columns are examined, so that a failure is remembered and not worked out
    // again for each row; ForgetFilter returns the state to Unknown.
    FSourceKeyState = TSourceKeyState::Unusable;
    // With no source column the key would be empty and would tell no values apart, so such a
    // filter is refused.
    bool usable = CollectSourceColumns(FilterTokens, columns) && !columns.empty();
    for (const TKOLVEXExprToken* column : columns) {
      // The static cast holds because CollectSourceColumns adds a column only after a dynamic_cast
      // of its source succeeded.
      auto* table = static_cast<TKOLVEXSourceTable*>(column->FDataSource);
      if (!usable || table->FCursor == nullptr) {
        usable = false;
        break;
      }
      // BLOBs are read from outside the record; system fields have no flag byte.
      const TKOLVEXFieldDefinition& field = *table->FCursor->GetPhysicalFieldDefinition(column->FFieldNumber);
      usable = !field.IsSystemField() && field.DataType != dtBlob;
      FSourceKeyFields.push_back({table, field.Offset, field.DataSize});
    }
    if (usable) {
      FSourceKeyState = TSourceKeyState::Usable;
      FSourceKeyLength = 0;
      // One marker byte goes before each value: columns of 4 and 20 bytes give a key of 5 + 21 =
      // 26 bytes.
      for (const TSourceKeyField& column : FSourceKeyFields) FSourceKeyLength += 1 + column.DataSize;
      FSourceKey.assign(FSourceKeyLength, '\0');
    }
  }
  if (FSourceKeyState != TSourceKeyState::Usable) return false;
  // Each column as the re-binding reads it (EvaluateSourceField): NULL by its flag alone,
  // a value by its stored bytes.
  // Written in place, every column at its own place (a NULL's bytes zero): this runs for
  // every joined row, and the name keeps its length from row to row.
  char* key = FSourceKey.data();
  for (const TSourceKeyField& column : FSourceKeyFields) {
    const std::vector<uint8_t>& record = column.Table->FCurRecordBuffer;
    const size_t size = column.DataSize;
    // The marker keeps three cases apart that share zeroed value bytes. For a 4-byte column, no
    // current record gives 2,0,0,0,0, a stored zero gives 1,0,0,0,0 and NULL gives 0,0,0,0,0.
    if (record.empty()) {
      *key++ = '\2';
      std::memset(key, 0, size);
    } else {
      // The flag byte and the value must lie inside the record. On failure the key is already
      // partly overwritten, so FSourceKey counts only after a true result.
      if (size_t(column.Offset) + 1 + size > record.size()) return false;
      const uint8_t* at = record.data() + column.Offset;
      if (*at != 0) {
        *key++ = '\1';
        CopyValueBytes(key, at + 1, size);
      } else {
        *key++ = '\0';
        std::memset(key, 0, size);
      }
    }
    // Advances by the column's full width even for a NULL, so bytes of one column cannot be taken
    // for those of the next.
    key += size;
  }
  return true;
}

void TKOLVEXJoin::PrefetchTarget(int Stage) {
  // Only once the filter is built and its values known to name a look-up; the key is made
  // again by the look-up itself.
  if (FJoinFilter == nullptr || FSourceKeyState != TSourceKeyState::Usable || !FTargetTable->MemoAllowed()) return;
  if (Stage == 0) {
    // Zero marks that no look-up was prepared. It is set before the key is made, so a failed key
    // makes the later stages return at once instead of using an earlier row's hash. Stage 0 must
    // therefore come first for each source row.
    FPrefetchHash = 0;
    if (!MakeSourceKey(FJoinFilter->FFilterTokens)) return;
  } else if (FPrefetchHash == 0) {
    return;
  }
  FTargetTable->PrefetchMemo(FSourceKey, Stage, FPrefetchHash);
}

bool TKOLVEXJoin::InitializeJoin(bool FromEnd) {
  // The filter must carry the current source values before the first or last target record is read
  // below.
  BuildJoinFilter();
  TKOLVEXQueryManager& query = *FSourceTable->FQueryManager;
  // This method runs for each source row; the flag keeps the text from being added to the plan
  // again until ForgetFilter clears it.
  if (FTargetTable->FJoinScanTokens != nullptr && !FScanTokensGenerated && query.Plan() != nullptr) {
    query.AddPlanLine("The expression:");
    query.AddPlanLine();
    query.AddPlanLine(ExpressionToText(FTargetTable->FJoinScanTokens.get()));
    query.AddPlanLine();
    query.AddPlanLine("is UN-OPTIMIZED");
    query.AddPlanLine();
    FScanTokensGenerated = true;
  }
  const bool found = FromEnd ? FTargetTable->LastRecordRead(FJoinType) : FTargetTable->FirstRecordRead(FJoinType);
  // A left outer join succeeds without a partner, so its source row is kept; for other join types
  // a missing partner makes the result false.
  return found || FJoinType == jtLeftOuter;
}

// ===== reduction =========================================================================

bool TKOLVEXJoin::NoneLevel(TKOLVEXExprToken* Token) {
  TKOLVEXQueryManager& query = *FSourceTable->FQueryManager;
  // Prepares a trial form of the condition, asks the target's filter set how well it could be
  // optimized and discards the tree on return. No filter is added.
  TKOLVEXExprTree tree(ExpressionPrepareFilter(Token, &query, &TKOLVEXQueryManager::EvaluateSourceField,
                                               query.LocaleID(), false, false));
  // A condition with no filter form gains nothing from an index and counts as not optimized.
  if (!tree) return true;
  ClearTargetSources(tree.get());
  return FTargetTable->FCursor->FilterSet().GetExpressionOptimizeLevel(tree.get(), false) == olNone;
}

void TKOLVEXJoin::MoveToScan(TKOLVEXExprToken* Token) {
  // The condition becomes part of another tree, so its link to the old parent is cut first.
  Token->FUpperExpToken = nullptr;
  ExpressionAddAnd(FTargetTable->FJoinScanTokens, Token);
}

// Returns true when Token has left the condition. False means that something remains at this
// place, though perhaps with its sides exchanged or a branch removed.
bool TKOLVEXJoin::ReduceStep(TKOLVEXExprToken*& Token, bool UnderOr, bool AtRoot) {
  TKOLVEXQueryManager& query = *FSourceTable->FQueryManager;
  std::string tables;
  TKOLVEXExprToken* token = Token;
  auto toWhere = [&] {
    token->FUpperExpToken = nullptr;
    query.AddWhereCondition(token);
    Token = nullptr;
    return true;
  };
  auto toScan = [&] {
    MoveToScan(token);
    Token = nullptr;
    return true;
  };
  // A single-table condition: where it goes by the join type.
  auto single = [&]() -> bool {
    // A part below an OR must stay: taking b.k = 3 out of (b.k = 3 OR a.x = b.x) into the WHERE
    // clause would demand what was only an alternative.
    if (FJoinType == jtInner) return UnderOr ? false : toWhere();
    // A left outer join keeps its single-table conditions out of the WHERE clause, where they
    // would remove source rows that have no partner. They go to the target's per-record test when
    // they are the whole condition and no index helps.
    if (FJoinType == jtLeftOuter && !UnderOr && AtRoot && NoneLevel(token)) return toScan();
    return false;
  };
  if (token->FTokenType == etUNARY) {
    if (token->FTokenOperator != eoNOT) return false;
    if (query.GetConditionTables(tables, token)) return toScan();
    if (FJoinType == jtInner) return UnderOr ? false : toWhere();
    if (FJoinType == jtLeftOuter) return (!UnderOr && AtRoot && NoneLevel(token)) ? toScan() : false;
    ReduceStep(token->FLeftExpToken, UnderOr, false);
    if (token->FLeftExpToken == nullptr) {
      ExpressionFree(Token);
      return true;
    }
    return false;
  }
  if (IsJoinComparison(token)) {
    const bool left = ExpressionContainsField(token->FLeftExpToken);
    const bool right = ExpressionContainsField(token->FRightExpToken);
    if (left && right) return query.GetConditionTables(tables, token) ? toScan() : false;
    if (!left && !right) return false;
    if (!left) ExpressionFlipCompare(token);
    if (query.GetConditionTables(tables, token)) return toScan();
    return single();
  }
  if (IsJoinAndOr(token)) {
    if (token->FTokenOperator == eoOR && query.GetConditionTables(tables, token)) return toScan();
    // A branch pair without any join condition is moved or kept as one piece for inner and left
    // outer joins.
    if (!query.ContainsJoinCondition(token->FLeftExpToken) &&
        !query.ContainsJoinCondition(token->FRightExpToken)) {
      if (FJoinType == jtInner || FJoinType == jtLeftOuter) return single();
    }
    // Once below an OR, deeper ANDs inherit the mark, so that no part of an alternative is moved
    // to the WHERE clause.
    const bool orBelow = UnderOr || token->FTokenOperator == eoOR;
    const bool l = ReduceStep(token->FLeftExpToken, orBelow, false);
    const bool r = ReduceStep(token->FRightExpToken, orBelow, false);
    if (l && r) {
      ExpressionFree(Token);
      return true;
    }
    if (l || r) {
      // The remaining branch takes the node's place. For an inner join, a.id = b.id AND b.kind = 3
      // sends the second part to the WHERE clause and leaves a.id = b.id alone as the condition.
      TKOLVEXExprToken* keep = l ? token->FRightExpToken : token->FLeftExpToken;
      keep->FUpperExpToken = token->FUpperExpToken;
      // Both links are cut before the node is freed, so that the branch being kept is not freed
      // with it.
      token->FLeftExpToken = token->FRightExpToken = nullptr;
      ExpressionFree(token);
      Token = keep;
    }
    return false;
  }
  if (token->FTokenType == etEXTBINARY || token->FTokenType == etFUNC) {
    if (query.GetConditionTables(tables, token)) return toScan();
    return single();
  }
  return false;
}

void TKOLVEXJoin::ReduceJoinExpression() {
  if (FJoinTokens == nullptr) return;
  FJoinTokens->FUpperExpToken = nullptr;
  // Token is passed by reference, so a condition moved out whole leaves FJoinTokens null, and
  // BuildJoinFilter then builds no filter.
  ReduceStep(FJoinTokens, false, true);
}

}  // namespace kolvex
