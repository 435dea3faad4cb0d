// The filter optimizer: which nodes of a prepared filter tree an index can answer, their
// levels (olFull from index key ranges alone, olPartial with record reads, olNone record
// by record), estimated record counts and costs in bytes read, the choice of index for a
// column, and the rewrite that puts the cheapest conjunct of an AND chain first.
//
// A node is answered from an index only when the keys select exactly the records that
// evaluating it would keep. That rules out constants the column's type cannot hold (a
// folded constant keeps its own type then: smallint < 100000 must not become a range up
// to 32767), texts longer than the column's key, orderings that the evaluator does not
// define (booleans) or that a lower-cased compare would not keep, the empty text in an
// ordering, which the evaluator puts level with a NULL text while the index does not,
// and prefix compares under a collation, whose matches need not lie in one run of keys.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/core/data_types.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/index_file.h"
#include "engine/cursor/cursor_full_text.h"
#include "engine/cursor/filter/filter.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex {

namespace {

bool IsOrdering(TKOLVEXExprOperator Operator) {
  return Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE;
}

int32_t ClampCount(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, 0, std::numeric_limits<int32_t>::max()));
}

// The text of a string constant, up to its terminator and within its buffer.
size_t ConstantTextLength(const TKOLVEXExprToken& Constant) {
  const size_t room = size_t(std::max(std::min(Constant.FDataSize, Constant.FValueBufferSize), 0));
  return strnlen(reinterpret_cast<const char*>(Constant.FValue), room);
}

// Restores the cursor's active index when it ends.
class TActiveIndexKeeper {
 public:
  explicit TActiveIndexKeeper(TKOLVEXBTree& Tree) : FTree(Tree), FIndexPos(Tree.FIndexPos) {}
  ~TActiveIndexKeeper() {
    try {
      FTree.SwitchIndexPos(FIndexPos);
    } catch (...) {
      // Loading a definition the open accepted does not fail.
    }
  }
  TActiveIndexKeeper(const TActiveIndexKeeper&) = delete;
  TActiveIndexKeeper& operator=(const TActiveIndexKeeper&) = delete;

 private:
  TKOLVEXBTree& FTree;
  uint8_t FIndexPos;
};

}  // namespace

// --- which nodes an index answers ---------------------------------------------------------------

namespace {

// Whether a constant selects through the column's keys exactly what the evaluator keeps.
// Ordering: the constant is a bound of an ordering (>, <, >=, <=, BETWEEN).
bool ConstantServable(const TKOLVEXFieldDefinition& Field, const TKOLVEXExprToken* Constant,
                      bool Ordering, bool CaseInsensitive, int32_t LocaleID) {
  if (Constant == nullptr || Constant->FTokenType != etCONST) return false;
  if (Constant->FIsNull) return true;
  switch (Field.DataType) {
    case dtString: {
      if (Constant->FDataType != dtString) return false;
      const size_t length = ConstantTextLength(*Constant);
      if (Ordering && length == 0) return false;
      size_t keyed = length;
      if (CaseInsensitive) {
        keyed = LocaleUpperCase(LocaleID, std::string_view(reinterpret_cast<const char*>(Constant->FValue),
                                                           length))
                    .size();
      }
      // A key holds DataSize - 1 bytes of text: a longer constant would be cut.
      return Field.DataSize > 0 && keyed + 1 <= Field.DataSize;
    }
    case dtBoolean:
      if (Ordering) return false;
      break;
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return false;
    default:
      break;
  }
  return Constant->FDataType == Field.DataType && !Constant->FInvalidValue;
}

}  // namespace

bool TKOLVEXCursorFilterSet::GetIndexCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition) {
  if (Node == nullptr) return false;
  Condition = TKOLVEXIndexCondition{};
  // The column node of an operand: the operand itself, or the argument of UPPER or LOWER
  // in a case-insensitive node. Lower-cased texts do not keep the order of the
  // upper-cased keys, so LOWER serves equality only.
  bool lower = false;
  auto column = [&](const TKOLVEXExprToken* Operand, bool CaseInsensitive) -> const TKOLVEXExprToken* {
    if (Operand == nullptr) return nullptr;
    if (CaseInsensitive && TKOLVEXExprVerifier::ExpressionIsCaseFunctionOfField(Operand)) {
      Condition.CaseInsensitive = true;
      lower = Operand->FTokenOperator == eoLOWER;
      return Operand->GetArgumentExpToken(0);
    }
    return Operand->FTokenType == etFIELD ? Operand : nullptr;
  };
  auto fieldOf = [&](const TKOLVEXExprToken* Field) -> const TKOLVEXFieldDefinition* {
    if (Field == nullptr || Field->FFieldNumber == 0 || Field->FFieldNumber > FCursor.FTableFields.size())
      return nullptr;
    return &FCursor.FTableFields[Field->FFieldNumber - 1];
  };

  const TKOLVEXExprTokenType type = Node->FTokenType;
  const TKOLVEXExprOperator op = Node->FTokenOperator;
  if ((type == etBINARY || type == etCOMPARE) && op >= eoEQ && op <= eoLE) {
    const TKOLVEXExprToken* left = Node->FLeftExpToken;
    const TKOLVEXExprToken* right = Node->FRightExpToken;
    if (type == etBINARY && TKOLVEXExprVerifier::ExpressionIsTextSearch(left))
      return GetTextSearchCondition(Node, Condition);
    const TKOLVEXExprToken* field = column(left, Node->FCaseInsensitive);
    // A compare node ignores case itself, of the column or of UPPER or LOWER of it.
    if (type == etCOMPARE && Node->FCaseInsensitive) Condition.CaseInsensitive = true;
    const TKOLVEXFieldDefinition* def = fieldOf(field);
    if (def == nullptr) return false;
    if (type == etCOMPARE && def->DataType != dtString) return false;
    if (lower && IsOrdering(op)) return false;
    const uint16_t partial = type == etCOMPARE ? uint16_t(std::max(Node->FPartialLength, 0)) : 0;
    if (partial > 0 && partial + 1u > def->DataSize) return false;
    // Under a collation the texts sharing a prefix need not lie together in the index
    // ("Alpha" sorts between "alpha" and "alphabet"): only byte order keeps them in one run.
    if (partial > 0 && FCursor.FLocaleID != 0) return false;
    if (!ConstantServable(*def, right, IsOrdering(op), Condition.CaseInsensitive, FCursor.FLocaleID))
      return false;
    Condition.Kind = TKOLVEXIndexCondition::icCompare;
    Condition.Operator = op;
    Condition.Field = field;
    Condition.PartialLength = partial;
    Condition.Values = {right};
    return true;
  }
  if (type == etEXTBINARY && (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN)) {
    const TKOLVEXExprToken* field = column(Node->GetArgumentExpToken(0), Node->FCaseInsensitive);
    const TKOLVEXFieldDefinition* def = fieldOf(field);
    if (def == nullptr) return false;
    const bool between = op == eoBETWEEN || op == eoNOTBETWEEN;
    const int32_t count = Node->ArgumentCount();
    if (between ? count != 3 : count < 2) return false;
    if (between && lower) return false;
    for (int32_t i = 1; i < count; ++i) {
      const TKOLVEXExprToken* value = Node->GetArgumentExpToken(i);
      if (!ConstantServable(*def, value, between, Condition.CaseInsensitive, FCursor.FLocaleID)) return false;
      // Outside a NULL bound the evaluator finds every record; the index no key.
      if (op == eoNOTBETWEEN && value->FIsNull) return false;
      Condition.Values.push_back(value);
    }
    Condition.Kind = op == eoIN      ? TKOLVEXIndexCondition::icIn
                     : op == eoNOTIN ? TKOLVEXIndexCondition::icNotIn
                     : op == eoBETWEEN ? TKOLVEXIndexCondition::icBetween
                                       : TKOLVEXIndexCondition::icNotBetween;
    Condition.Operator = op;
    Condition.Field = field;
    return true;
  }
  return false;
}

bool TKOLVEXCursorFilterSet::GetTextSearchCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition) {
  // TEXTSEARCH(words IN column) = TRUE (or <> FALSE): the records whose column holds every
  // searched-for word. A comparison with FALSE asks for the others: left to evaluation.
  const TKOLVEXExprToken* search = Node->FLeftExpToken;
  const TKOLVEXExprToken* truth = Node->FRightExpToken;
  if (truth == nullptr || truth->FTokenType != etCONST || truth->FIsNull || truth->FDataType != dtBoolean)
    return false;
  const bool value = ReadWord(truth->FValue) != 0;
  if (!((Node->FTokenOperator == eoEQ && value) || (Node->FTokenOperator == eoNE && !value))) return false;
  const TKOLVEXExprToken* words = search->GetArgumentExpToken(0);
  const TKOLVEXExprToken* column = search->GetArgumentExpToken(1);
  if (words == nullptr || words->FTokenType != etCONST || words->FIsNull || words->FDataType != dtString)
    return false;
  if (column == nullptr || column->FTokenType != etFIELD || column->FFieldNumber == 0 ||
      column->FFieldNumber > FCursor.FTableFields.size() ||
      !FCursor.FullText().FieldInTextIndex(column->FFieldNumber))
    return false;
  Condition.Kind = TKOLVEXIndexCondition::icTextSearch;
  Condition.Operator = eoTEXTSEARCH;
  Condition.Field = column;
  Condition.Values = {words};
  return true;
}

// --- conjuncts over a composite index ---------------------------------------------------------

namespace {

void CollectConjuncts(TKOLVEXExprToken* Node, std::vector<TKOLVEXExprToken*>& Conjuncts) {
  if (Node != nullptr && Node->FTokenType == etBINARY && Node->FTokenOperator == eoAND &&
      Node->FLeftExpToken != nullptr && Node->FRightExpToken != nullptr) {
    CollectConjuncts(Node->FLeftExpToken, Conjuncts);
    CollectConjuncts(Node->FRightExpToken, Conjuncts);
    return;
  }
  Conjuncts.push_back(Node);
}

// A comparison whose keys form one run after equal leading fields: an ordering, a BETWEEN,
// or a prefix compare, its values not NULL.
bool IsBoundCondition(const TKOLVEXIndexCondition& Condition) {
  for (const TKOLVEXExprToken* value : Condition.Values)
    if (value == nullptr || value->FIsNull) return false;
  if (Condition.Kind == TKOLVEXIndexCondition::icBetween) return Condition.Values.size() == 2;
  if (Condition.Kind != TKOLVEXIndexCondition::icCompare || Condition.Values.size() != 1) return false;
  if (Condition.Operator == eoEQ) return Condition.PartialLength > 0;
  return IsOrdering(Condition.Operator);
}

bool IsEqualCondition(const TKOLVEXIndexCondition& Condition) {
  return Condition.Kind == TKOLVEXIndexCondition::icCompare && Condition.Operator == eoEQ &&
         Condition.PartialLength == 0 && Condition.Values.size() == 1 && Condition.Values[0] != nullptr;
}

}  // namespace

bool TKOLVEXCursorFilterSet::GetCompositeCondition(TKOLVEXExprToken* Node, TKOLVEXCompositeCondition& Composite) {
  Composite = TKOLVEXCompositeCondition{};
  if (Node == nullptr || Node->FTokenType != etBINARY || Node->FTokenOperator != eoAND ||
      FCursor.FTableManager == nullptr)
    return false;
  CollectConjuncts(Node, Composite.Conjuncts);
  const size_t n = Composite.Conjuncts.size();
  std::vector<TKOLVEXIndexCondition> conditions(n);
  std::vector<bool> servable(n, false);
  bool anyEqual = false;
  for (size_t i = 0; i < n; ++i) {
    servable[i] = GetIndexCondition(Composite.Conjuncts[i], conditions[i]) &&
                  conditions[i].Kind != TKOLVEXIndexCondition::icTextSearch;
    anyEqual = anyEqual || (servable[i] && IsEqualCondition(conditions[i]));
  }
  if (!anyEqual) return false;

  // The conjuncts an index takes, by position in the chain: equalities on its leading
  // fields, then the bounds on the field after them.
  struct TPicks {
    std::vector<size_t> Equal, Bounds;
    size_t Count() const { return Equal.size() + Bounds.size(); }
  };
  TPicks best, candidate;
  uint8_t bestPos = 0;
  uint16_t bestSize = 0;
  bool found = false;
  std::vector<bool> taken(n);
  const int32_t last = FCursor.FTableManager->IndexCount();
  for (int32_t pos = 0; pos <= last; ++pos) {
    const TKOLVEXIndexDefinition& d = FCursor.GetIndexDefinition(pos);
    // One key field answers at most its own equality.
    if (d.KeyFieldCount < 2) continue;
    candidate.Equal.clear();
    candidate.Bounds.clear();
    std::fill(taken.begin(), taken.end(), false);
    // The condition on the field that holds for this index's case rule, not yet taken.
    auto pick = [&](uint16_t FieldNum, bool Equal) -> int {
      const bool text = FCursor.FTableFields[FieldNum - 1].DataType == dtString;
      for (size_t i = 0; i < n; ++i) {
        if (!servable[i] || taken[i] || conditions[i].Field->FFieldNumber != FieldNum) continue;
        if (text && conditions[i].CaseInsensitive != d.KeyCaseInsensitive) continue;
        if (Equal ? IsEqualCondition(conditions[i]) : IsBoundCondition(conditions[i])) return int(i);
      }
      return -1;
    };
    for (uint8_t k = 0; k < d.KeyFieldCount && k < d.KeyFields.size(); ++k) {
      const uint16_t fieldNum = d.KeyFields[k];
      if (fieldNum == 0 || fieldNum > FCursor.FTableFields.size()) break;
      const int equal = pick(fieldNum, true);
      if (equal >= 0) {
        taken[size_t(equal)] = true;
        candidate.Equal.push_back(size_t(equal));
        if (conditions[size_t(equal)].Values[0]->FIsNull) break;
        continue;
      }
      for (int bounds = 0; bounds < 2; ++bounds) {
        const int bound = pick(fieldNum, false);
        if (bound < 0) break;
        taken[size_t(bound)] = true;
        candidate.Bounds.push_back(size_t(bound));
      }
      break;
    }
    if (candidate.Equal.empty() || candidate.Count() < 2) continue;
    const auto rank = [](const TPicks& p) { return std::pair(p.Count(), p.Equal.size()); };
    if (!found || rank(candidate) > rank(best) || (rank(candidate) == rank(best) && d.KeySize < bestSize)) {
      std::swap(best, candidate);
      bestPos = uint8_t(pos);
      bestSize = d.KeySize;
      found = true;
    }
  }
  if (!found) return false;
  Composite.IndexPos = bestPos;
  Composite.Covered.assign(n, false);
  for (size_t i : best.Equal) {
    Composite.Covered[i] = true;
    Composite.Equal.push_back(std::move(conditions[i]));
  }
  for (size_t i : best.Bounds) {
    Composite.Covered[i] = true;
    Composite.Bounds.push_back(std::move(conditions[i]));
  }
  return true;
}

bool TKOLVEXCursorFilterSet::CompositeRangeToBitmap(TKOLVEXExprToken* Node, TKOLVEXSparseBitmap& Bitmap) {
  TKOLVEXCompositeCondition composite;
  if (!GetCompositeCondition(Node, composite)) return false;
  TActiveIndexKeeper keeper(*FCursor.FBTree);
  FCursor.FBTree->SwitchIndexPos(composite.IndexPos);
  TKOLVEXKeyRange range, within;
  bool hasWithin = false;
  CompositeConditionRange(composite, range, within, hasWithin);
  Bitmap.ClearBits();
  KeyRangeToBitmap(range, Bitmap, hasWithin ? &within : nullptr);
  // The other conjuncts on the range's records alone.
  for (size_t i = 0; i < composite.Conjuncts.size() && Bitmap.FBitCount > 0; ++i)
    if (!composite.Covered[i]) EvaluateRecordsIntoBitmap(Bitmap, composite.Conjuncts[i], nullptr, nullptr, eoAND);
  return true;
}

bool TKOLVEXCursorFilterSet::RangePlanServes() const {
  const int32_t locale = FCursor.FLocaleID;
  auto serves = [&](const TKOLVEXIndexCondition& Condition, bool Ordering) {
    const TKOLVEXExprToken* field = Condition.Field;
    if (field == nullptr || field->FFieldNumber == 0 || field->FFieldNumber > FCursor.FTableFields.size()) return false;
    const TKOLVEXFieldDefinition& def = FCursor.FTableFields[field->FFieldNumber - 1];
    for (const TKOLVEXExprToken* value : Condition.Values)
      if (value == nullptr || value->FIsNull || !ConstantServable(def, value, Ordering, Condition.CaseInsensitive, locale))
        return false;
    return true;
  };
  const TRangePlan& plan = FRangePlan;
  if (!plan.Composite)
    return serves(plan.Condition, plan.Condition.Kind == TKOLVEXIndexCondition::icBetween ||
                                      IsOrdering(plan.Condition.Operator));
  for (const TKOLVEXIndexCondition& equal : plan.CompositeCondition.Equal)
    if (!serves(equal, false)) return false;
  for (const TKOLVEXIndexCondition& bound : plan.CompositeCondition.Bounds)
    if (!serves(bound, true)) return false;
  return true;
}

bool TKOLVEXCursorFilterSet::FilterRangeRecords(int32_t FilterHandle, std::vector<int32_t>& Numbers, bool& Exact) {
  Exact = false;
  if (FCursor.IsRemote() || !FCursor.FIsOpen || FCursor.FTableManager == nullptr) return false;
  const TKOLVEXFilter* filter = FindFilter(FilterHandle);
  TKOLVEXExprToken* node = filter->FFilterTokens;
  if (filter->FIsCallbackFilter || node == nullptr || node->FOptimizeLevel != olFull ||
      !ExpressionContainsField(node))
    return false;
  TActiveIndexKeeper keeper(*FCursor.FBTree);
  const TKOLVEXIndexFile* file = FCursor.FBTree->IndexFile();
  const uint64_t generation = file != nullptr ? file->DefinitionsGeneration() : 0;
  TRangePlan& plan = FRangePlan;
  // The conditions of the same tree with values that still serve them choose the same
  // range: the choice depends only on which conjuncts an index can serve. Whether this
  // row's values serve it is asked once: it is also what makes the range exact.
  // A kept plan whose values do not serve it now (a NULL) stays: the next row's may, and
  // what it found for earlier values still holds.
  const bool kept = generation != 0 && plan.Filter == filter && plan.Generation == generation;
  bool serves = kept && RangePlanServes();
  if (!kept) {
    ForgetRangePlan();
    if (node->FTokenType == etBINARY && node->FTokenOperator == eoAND) {
      // The same range the bitmap would be built from (CompositeRangeToBitmap), only when it
      // answers every conjunct: nothing is left to evaluate on its records.
      if (!GetCompositeCondition(node, plan.CompositeCondition) || !plan.CompositeCondition.CoversAll()) return false;
      plan.Composite = true;
      plan.IndexPos = plan.CompositeCondition.IndexPos;
    } else {
      TKOLVEXIndexCondition& condition = plan.Condition;
      if (!GetIndexCondition(node, condition) || (condition.Kind != TKOLVEXIndexCondition::icCompare &&
                                                  condition.Kind != TKOLVEXIndexCondition::icBetween))
        return false;
      if (!ChangeToIndexForFields(condition.Field->FFieldNumber, condition.CaseInsensitive, false)) return false;
      plan.IndexPos = FCursor.FBTree->FIndexPos;
    }
    plan.Filter = filter;
    plan.Generation = generation;
    serves = RangePlanServes();
  }
  // Values that are not NULL and that the index serves select through its keys exactly
  // what the evaluator keeps (ConstantServable).
  Exact = serves;
  FCursor.FBTree->SwitchIndexPos(plan.IndexPos);
  TKOLVEXKeyRange& range = FPlanRange;
  TKOLVEXKeyRange& within = FPlanWithin;
  range.Begin.Length = range.End.Length = 0;
  range.Begin.Exclusive = range.End.Exclusive = range.Empty = false;
  bool hasWithin = false;
  if (plan.Composite)
    CompositeConditionRange(plan.CompositeCondition, range, within, hasWithin);
  else if (!IndexConditionRange(plan.Condition, range))
    return false;
  Numbers.clear();
  if (range.Empty || (hasWithin && within.Empty) || !FCursor.FBTree->HasIndex()) return true;
  {
    TCursorReadScope read(FCursor);
    // The stamps the keys are read under: what KeepRangeRecords keeps next holds for them.
    CheckRangePlanStamps();
    CollectKeyRangeNumbers(range, hasWithin ? &within : nullptr, Numbers);
    if (FReadAheadRangeRecords && !Numbers.empty()) {
      // One run from the first slot to the last, when they lie close enough together that
      // reading the slots between costs less than a read of each; and on past the last as
      // far again several times over (as far as the cache's room for a run allows): the
      // lines of a detail table mostly lie voucher after voucher, so that the next runs
      // for the vouchers that follow find theirs read already.
      constexpr int64_t kRunsAhead = 8;
      const auto [low, high] = std::minmax_element(Numbers.begin(), Numbers.end());
      const int64_t span = int64_t(*high) - *low + 1;
      if (span <= int64_t(Numbers.size()) * 4) {
        const int32_t saved = FCursor.FReadAheadRecords;
        FCursor.FReadAheadRecords = int32_t(std::min<int64_t>(span * kRunsAhead, INT32_MAX));
        FCursor.FBTree->FCurRecordNumber = *low;
        TKOLVEXRecord* record = nullptr;
        try {
          if (FCursor.GetRecord(*low, true, false, record, 1)) FCursor.PutRecord(record);
        } catch (...) {
          FCursor.FReadAheadRecords = saved;
          throw;
        }
        FCursor.FReadAheadRecords = saved;
      }
    }
  }
  // The order a walk over the filter's bitmap gives.
  std::sort(Numbers.begin(), Numbers.end());
  return true;
}

bool TKOLVEXCursorFilterSet::FoundRangeRecords(int32_t FilterHandle, const std::string& ValueKey,
                                               std::vector<int32_t>& Numbers) {
  TRangePlan& plan = FRangePlan;
  if (plan.Found.empty() || FCursor.IsRemote() || !FCursor.FIsOpen || FCursor.FTableManager == nullptr ||
      plan.Filter != FindFilter(FilterHandle))
    return false;
  const TKOLVEXIndexFile* file = FCursor.FBTree->IndexFile();
  if (file == nullptr || plan.Generation != file->DefinitionsGeneration()) return false;
  // The read a look-up through the index would begin: it meets another process's writes.
  TCursorReadScope read(FCursor);
  CheckRangePlanStamps();
  const auto found = plan.Found.find(ValueKey);
  if (found == plan.Found.end()) return false;
  Numbers = found->second;
  return true;
}

uint64_t TKOLVEXCursorFilterSet::RangePlanEpoch(const TKOLVEXFilter* Filter) {
  const TRangePlan& plan = FRangePlan;
  // A plan is only ever kept for a local table (FilterRangeRecords).
  if (plan.Filter == nullptr || plan.Filter != Filter || !FCursor.FIsOpen || FCursor.FTableManager == nullptr)
    return 0;
  const TKOLVEXIndexFile* file = FCursor.FBTree->IndexFile();
  if (file == nullptr || plan.Generation != file->DefinitionsGeneration()) return 0;
  // Outside strict change detection a read begins by comparing this process's update
  // stamps and nothing else (another process's writes are met when a lock is taken): the
  // table's own stamps, compared here, already tell every change a read would see. This
  // is asked for every joined row, so the read's begin and end are left out then.
  if (!FCursor.FDatabaseManager->StrictChangeDetection()) {
    CheckRangePlanStamps();
    return FRangePlanEpoch;
  }
  TCursorReadScope read(FCursor);
  CheckRangePlanStamps();
  return FRangePlanEpoch;
}

void TKOLVEXCursorFilterSet::KeepRangeRecords(int32_t FilterHandle, const std::string& ValueKey,
                                              const std::vector<int32_t>& Numbers) {
  // Kept within bounds: a join over a large target with many distinct values reads on
  // through the index once these are reached.
  constexpr size_t kMaxFoundValues = 16384, kMaxFoundNumbers = 65536;
  TRangePlan& plan = FRangePlan;
  if (plan.Filter == nullptr || plan.Filter != FindFilter(FilterHandle) || plan.Found.size() >= kMaxFoundValues ||
      plan.FoundNumbers + Numbers.size() > kMaxFoundNumbers)
    return;
  if (plan.Found.emplace(ValueKey, Numbers).second) plan.FoundNumbers += Numbers.size();
}

void TKOLVEXCursorFilterSet::CheckRangePlanStamps() {
  TRangePlan& plan = FRangePlan;
  const int32_t data = FCursor.FTableManager->LastDataUpdateStamp();
  const int32_t index = FCursor.FTableManager->LastIndexUpdateStamp();
  const uint64_t reloads = FCursor.FTableManager->ReloadCount();
  if (data == plan.DataStamp && index == plan.IndexStamp && reloads == plan.ReloadCount) return;
  ++FRangePlanEpoch;
  plan.Found.clear();
  plan.FoundNumbers = 0;
  plan.DataStamp = data;
  plan.IndexStamp = index;
  plan.ReloadCount = reloads;
}

// --- index choice and counts ----------------------------------------------------------------------

bool TKOLVEXCursorFilterSet::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  if (FCursor.FTableManager == nullptr || FieldNum == 0 || FieldNum > FCursor.FTableFields.size()) return false;
  const TKOLVEXIndexFile* file = FCursor.FBTree->IndexFile();
  const uint64_t generation = file != nullptr ? file->DefinitionsGeneration() : 0;
  if (generation != FIndexChoicesGeneration) {
    FIndexChoices.clear();
    FIndexChoicesGeneration = generation;
  }
  if (generation != 0) {
    for (const TIndexChoice& choice : FIndexChoices) {
      if (choice.FieldNum != FieldNum || choice.CaseInsensitive != IsCaseInsensitive || choice.AnyIndex != AnyIndex)
        continue;
      if (choice.Pos < 0) return false;
      FCursor.FBTree->SwitchIndexPos(uint8_t(choice.Pos));
      return true;
    }
  }
  const int32_t chosen = ChooseIndexForFields(FieldNum, IsCaseInsensitive, AnyIndex);
  if (generation != 0 && FIndexChoices.size() < 32)
    FIndexChoices.push_back({FieldNum, IsCaseInsensitive, AnyIndex, chosen});
  if (chosen < 0) return false;
  FCursor.FBTree->SwitchIndexPos(uint8_t(chosen));
  return true;
}

int32_t TKOLVEXCursorFilterSet::ChooseIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  const bool text = FCursor.FTableFields[FieldNum - 1].DataType == dtString;
  int32_t best = -1;
  uint16_t bestSize = 0;
  const int32_t last = FCursor.FTableManager->IndexCount();
  for (int32_t pos = 0; pos <= last; ++pos) {
    const TKOLVEXIndexDefinition& d = FCursor.GetIndexDefinition(pos);
    if (d.KeyFieldCount == 0 || d.KeyFields[0] != FieldNum) continue;
    if (!AnyIndex && text && d.KeyCaseInsensitive != IsCaseInsensitive) continue;
    if (best < 0 || d.KeySize < bestSize) {
      best = pos;
      bestSize = d.KeySize;
    }
  }
  return best;
}

int32_t TKOLVEXCursorFilterSet::GetOptimizationCount(TKOLVEXExprOperator Operator,
                                                     const TKOLVEXExprToken* FieldToken,
                                                     const TKOLVEXExprToken* ConstantToken,
                                                     uint16_t PartialLength) {
  if (FieldToken == nullptr || FieldToken->FFieldNumber == 0 ||
      FieldToken->FFieldNumber > FCursor.FTableFields.size())
    return 0;
  const TKOLVEXFieldDefinition& field = FCursor.FTableFields[FieldToken->FFieldNumber - 1];
  const bool text = field.DataType == dtString;
  const bool null = ConstantToken == nullptr || ConstantToken->FIsNull;
  if (null && ((!text && (Operator == eoGT || Operator == eoLT)) || (text && Operator == eoLT)))
    return 0;
  std::array<uint8_t, KeyBufferSize> key;  // written by ConstantToKey as far as read
  ConstantToKey(field, ConstantToken, key.data());
  const uint16_t keySize = GetFieldKeySize(field);
  TKOLVEXKeyRange range;
  if (Operator == eoNE && !null) {
    if (PartialLength > 0) {
      BuildRangeKeys(eoNE, field.DataType, false, false, key.data(), key.data(), PartialLength, keySize, range);
      return std::max(FCursor.PhysicalRecordsUsed() - CountKeyRange(range), 0);
    }
    BuildRangeKeys(eoLT, field.DataType, true, false, key.data(), key.data(), 0, keySize, range);
    const int64_t below = CountKeyRange(range);
    BuildRangeKeys(eoGT, field.DataType, true, false, key.data(), key.data(), 0, keySize, range);
    return ClampCount(below + CountKeyRange(range));
  }
  BuildRangeKeys(Operator, field.DataType, false, null, key.data(), key.data(), PartialLength, keySize, range);
  return CountKeyRange(range);
}

int32_t TKOLVEXCursorFilterSet::GetTextSearchOptimizationCount(uint16_t FieldNum, const std::string& FieldName,
                                                               const char* WordBuffer, int32_t WordBufferSize) {
  int32_t fewest = -1;
  ForEachSearchedWord(FieldNum, FieldName, WordBuffer, WordBufferSize, [&](const TKOLVEXKeyRange& Range) {
    const int32_t count = CountKeyRange(Range);
    fewest = fewest < 0 ? count : std::min(fewest, count);
  });
  return std::max(fewest, 0);
}

void TKOLVEXCursorFilterSet::ForEachSearchedWord(uint16_t FieldNum, const std::string& FieldName, const char* Text,
                                                 int32_t TextLength,
                                                 const std::function<void(const TKOLVEXKeyRange&)>& Visit) {
  TKOLVEXLocaleStringList words;
  FCursor.FullText().BuildTextWordList(FCursor.FTableName, FieldName, true, false, words,
                                       TextLength, Text);
  const TKOLVEXLocaleStringList& stopWords = FCursor.FullText().TextStopWords();
  TKOLVEXKeyRange range;
  for (int i = 0; i < words.Count(); ++i) {
    std::string word = words.Strings(i);
    const bool prefix = !word.empty() && word.back() == '*';
    int at = 0;
    if (prefix)
      word.pop_back();
    else if (stopWords.Find(word, at))
      continue;
    // The key of the word: flag, field number and the word upper-cased and cut as stored.
    BuildTextKey(FieldNum, word, 0, FCursor.FLocaleID, range.Begin.Key.data());
    const size_t length = strnlen(reinterpret_cast<const char*>(range.Begin.Key.data() + TextKeyWordOffset),
                                  TextKeyWordSize);
    range.Empty = !prefix && length == 0;
    range.Begin.Length = uint32_t(TextKeyWordOffset + (prefix ? length : TextKeyWordSize));
    range.Begin.Exclusive = false;
    range.End = range.Begin;
    Visit(range);
  }
}

// --- levels and costs -------------------------------------------------------------------------------

TKOLVEXOptimizeLevel TKOLVEXCursorFilterSet::EvaluateAndOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                                       TKOLVEXOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel == olNone && RightLevel == olNone) return olNone;
  return olPartial;
}

TKOLVEXOptimizeLevel TKOLVEXCursorFilterSet::EvaluateOrOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                                      TKOLVEXOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
  return olNone;
}

TKOLVEXOptimizeLevel TKOLVEXCursorFilterSet::GetExpressionOptimizeLevel(TKOLVEXExprToken* NextToken,
                                                                        bool CalculateCosts) {
  if (NextToken == nullptr) return olNone;
  TActiveIndexKeeper keeper(*FCursor.FBTree);
  return RateNode(NextToken, CalculateCosts);
}

TKOLVEXOptimizeLevel TKOLVEXCursorFilterSet::RateNode(TKOLVEXExprToken* Node, bool CalculateCosts) {
  const int64_t records = FCursor.PhysicalRecordsUsed();
  const int64_t recordSize = FCursor.PhysicalRecordSize();
  Node->FOptimizeCount = 0;
  Node->FOptimizeCost = 0;
  if (CalculateCosts) {
    // Until something better is known: one read of the whole table.
    Node->FOptimizeCount = ClampCount(records);
    Node->FOptimizeCost = records * recordSize;
  }
  if (!ExpressionContainsField(Node)) {
    Node->FOptimizeLevel = olFull;
    return olFull;
  }
  Node->FOptimizeLevel = olNone;
  TKOLVEXIndexCondition condition;
  if (Node->FTokenType == etUNARY && Node->FTokenOperator == eoNOT) {
    TKOLVEXExprToken* operand = Node->FLeftExpToken;
    if (operand != nullptr && RateNode(operand, CalculateCosts) != olNone) {
      // The complement reads the records of its bits to drop deleted slots.
      Node->FOptimizeLevel = olPartial;
      if (CalculateCosts) {
        Node->FOptimizeCount = operand->FOptimizeCount;
        Node->FOptimizeCost = operand->FOptimizeCost + int64_t(operand->FOptimizeCount) * recordSize;
      }
    }
  } else if (Node->FTokenType == etBINARY && (Node->FTokenOperator == eoAND || Node->FTokenOperator == eoOR)) {
    TKOLVEXExprToken* left = Node->FLeftExpToken;
    TKOLVEXExprToken* right = Node->FRightExpToken;
    if (left == nullptr || right == nullptr) return olNone;
    const TKOLVEXOptimizeLevel l = RateNode(left, CalculateCosts);
    const TKOLVEXOptimizeLevel r = RateNode(right, CalculateCosts);
    if (Node->FTokenOperator == eoAND) {
      if (CalculateCosts)
        RateAndNode(Node);
      else
        Node->FOptimizeLevel = EvaluateAndOptimizeLevels(l, r);
      RateCompositeNode(Node, CalculateCosts);
    } else {
      Node->FOptimizeLevel = EvaluateOrOptimizeLevels(l, r);
      if (CalculateCosts && Node->FOptimizeLevel != olNone) {
        Node->FOptimizeCount = ClampCount(int64_t(left->FOptimizeCount) + right->FOptimizeCount);
        Node->FOptimizeCost = left->FOptimizeCost + right->FOptimizeCost;
      }
    }
  } else if (GetIndexCondition(Node, condition)) {
    RateIndexNode(Node, condition, CalculateCosts);
  }
  return Node->FOptimizeLevel;
}

void TKOLVEXCursorFilterSet::RateAndNode(TKOLVEXExprToken* Node) {
  TKOLVEXExprToken* l = Node->FLeftExpToken;
  TKOLVEXExprToken* r = Node->FRightExpToken;
  const int64_t recordSize = FCursor.PhysicalRecordSize();
  // Reading the few records of the cheaper side can cost less than the other side's own
  // range: that side is then evaluated on those records instead.
  auto demote = [&](TKOLVEXExprToken* Cheap, TKOLVEXExprToken* Dear) {
    const int64_t reading = int64_t(Cheap->FOptimizeCount) * recordSize;
    if (reading < Dear->FOptimizeCost) {
      Dear->FOptimizeLevel = olNone;
      Dear->FOptimizeCount = Cheap->FOptimizeCount;
      Dear->FOptimizeCost = reading;
    }
  };
  if (l->FOptimizeCost < r->FOptimizeCost) {
    demote(l, r);
  } else if (l->FOptimizeCost == r->FOptimizeCost) {
    Node->FOptimizeCount = std::min(l->FOptimizeCount, r->FOptimizeCount);
    Node->FOptimizeCost = l->FOptimizeCost;
    Node->FOptimizeLevel = EvaluateAndOptimizeLevels(l->FOptimizeLevel, r->FOptimizeLevel);
    return;
  } else {
    demote(r, l);
  }
  Node->FOptimizeCount = std::min(l->FOptimizeCount, r->FOptimizeCount);
  Node->FOptimizeCost = l->FOptimizeCost + r->FOptimizeCost;
  Node->FOptimizeLevel = EvaluateAndOptimizeLevels(l->FOptimizeLevel, r->FOptimizeLevel);
}

void TKOLVEXCursorFilterSet::RateCompositeNode(TKOLVEXExprToken* Node, bool CalculateCosts) {
  TKOLVEXCompositeCondition composite;
  if (!GetCompositeCondition(Node, composite)) return;
  // With conjuncts left over the range's records are read to evaluate them; an AND whose
  // conjuncts each had an index of their own stays as rated.
  const bool all = composite.CoversAll();
  if (!all && Node->FOptimizeLevel == olFull) return;
  Node->FOptimizeLevel = all ? olFull : olPartial;
  if (!CalculateCosts) return;
  FCursor.FBTree->SwitchIndexPos(composite.IndexPos);
  TKOLVEXKeyRange range, within;
  bool hasWithin = false;
  CompositeConditionRange(composite, range, within, hasWithin);
  int64_t count = CountKeyRange(range);
  if (hasWithin) count = std::min<int64_t>(count, CountKeyRange(within));
  if (FCursor.FBTree->FNoKeyStatistics) count = 0;
  const int64_t keyBytes = count * FCursor.FBTree->FKeySize;
  const double overhead = FCursor.FBTree->FKeyCompressionType != icNone ? 0.3 : 0.4;
  int64_t cost = keyBytes + static_cast<int64_t>(static_cast<double>(keyBytes) * overhead);
  if (!all) cost += count * FCursor.PhysicalRecordSize();
  Node->FOptimizeCount = ClampCount(count);
  Node->FOptimizeCost = cost;
}

void TKOLVEXCursorFilterSet::RateIndexNode(TKOLVEXExprToken* Node, const TKOLVEXIndexCondition& Condition,
                                           bool CalculateCosts) {
  const uint16_t fieldNum = Condition.Field->FFieldNumber;
  if (Condition.Kind == TKOLVEXIndexCondition::icTextSearch)
    FCursor.FBTree->SwitchIndexPos(TextIndexPosition);
  else if (!ChangeToIndexForFields(fieldNum, Condition.CaseInsensitive, false))
    return;
  const bool partial = Node->FTokenType == etCOMPARE && Condition.Kind == TKOLVEXIndexCondition::icCompare &&
                       Condition.Operator == eoNE && Condition.PartialLength > 0;
  Node->FOptimizeLevel = partial ? olPartial : olFull;
  if (!CalculateCosts) return;
  int64_t count = 0;
  switch (Condition.Kind) {
    case TKOLVEXIndexCondition::icCompare:
      count = GetOptimizationCount(Condition.Operator, Condition.Field, Condition.Values[0],
                                   Condition.PartialLength);
      break;
    case TKOLVEXIndexCondition::icIn:
    case TKOLVEXIndexCondition::icNotIn: {
      const TKOLVEXExprOperator op = Condition.Kind == TKOLVEXIndexCondition::icIn ? eoEQ : eoNE;
      for (const TKOLVEXExprToken* value : Condition.Values)
        count += GetOptimizationCount(op, Condition.Field, value, 0);
      break;
    }
    case TKOLVEXIndexCondition::icBetween:
    case TKOLVEXIndexCondition::icNotBetween:
      count = std::min(GetOptimizationCount(eoGE, Condition.Field, Condition.Values[0], 0),
                       GetOptimizationCount(eoLE, Condition.Field, Condition.Values[1], 0));
      break;
    case TKOLVEXIndexCondition::icTextSearch: {
      const TKOLVEXExprToken* words = Condition.Values[0];
      const std::string text(reinterpret_cast<const char*>(words->FValue), ConstantTextLength(*words));
      count = GetTextSearchOptimizationCount(fieldNum, Condition.Field->FFieldName, text.c_str(),
                                             int32_t(text.size()));
      break;
    }
  }
  if (FCursor.FBTree->FNoKeyStatistics) count = 0;
  const int64_t keyBytes = count * FCursor.FBTree->FKeySize;
  const double overhead = FCursor.FBTree->FKeyCompressionType != icNone ? 0.3 : 0.4;
  int64_t cost = keyBytes + static_cast<int64_t>(static_cast<double>(keyBytes) * overhead);
  if (partial) cost += count * FCursor.PhysicalRecordSize();
  Node->FOptimizeCount = ClampCount(count);
  Node->FOptimizeCost = cost;
}

// --- the AND rewrite --------------------------------------------------------------------------------

TKOLVEXExprToken* TKOLVEXCursorFilterSet::CompareCosts(TKOLVEXExprToken* LeftToken, TKOLVEXExprToken* RightToken,
                                                       bool UseCosts) {
  const TKOLVEXOptimizeLevel l = LeftToken->FOptimizeLevel, r = RightToken->FOptimizeLevel;
  if (UseCosts && LeftToken->FOptimizeCost != RightToken->FOptimizeCost) {
    const bool rightCheaper = RightToken->FOptimizeCost < LeftToken->FOptimizeCost;
    return rightCheaper && (r != olNone || l == olNone) ? RightToken : LeftToken;
  }
  if ((l == olNone && r != olNone) || (l == olPartial && r == olFull)) return RightToken;
  return LeftToken;
}

TKOLVEXExprToken* TKOLVEXCursorFilterSet::GetSmallestCost(TKOLVEXExprToken* UpperToken, TKOLVEXExprToken* NextToken,
                                                          bool UseCosts) {
  if (NextToken->FTokenType == etBINARY && NextToken->FTokenOperator == eoAND &&
      NextToken->FLeftExpToken != nullptr && NextToken->FRightExpToken != nullptr) {
    for (TKOLVEXExprToken* child : {NextToken->FLeftExpToken, NextToken->FRightExpToken}) {
      child->FUpperExpToken = NextToken;
      child->FLevel = NextToken->FLevel + 1;
    }
    TKOLVEXExprToken* l = GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts);
    TKOLVEXExprToken* r = GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts);
    return CompareCosts(l, r, UseCosts);
  }
  NextToken->FUpperExpToken = UpperToken;
  return NextToken;
}

bool TKOLVEXCursorFilterSet::RewriteExpression(TKOLVEXExprToken* NextToken, bool UseCosts) {
  if (NextToken == nullptr) return false;
  NextToken->FLevel = 1;
  if (NextToken->FTokenType != etBINARY || NextToken->FTokenOperator != eoAND ||
      NextToken->FLeftExpToken == nullptr || NextToken->FRightExpToken == nullptr)
    return false;
  // The depth of every conjunct below this node, counted from it.
  for (TKOLVEXExprToken* child : {NextToken->FLeftExpToken, NextToken->FRightExpToken}) {
    child->FUpperExpToken = NextToken;
    child->FLevel = 2;
  }
  TKOLVEXExprToken* l = GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts);
  TKOLVEXExprToken* r = GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts);
  bool changed = false;
  if (CompareCosts(l, r, UseCosts) == l) {
    if (r->FLevel < l->FLevel) {
      // The cheapest conjunct lies deeper on the left than the right side's best: they
      // change places, and the side that now holds it higher goes first.
      ExpressionExchangeNodes(l, r);
      ExpressionSwapOperands(NextToken);
      changed = true;
    }
  } else {
    if (l->FLevel < r->FLevel)
      ExpressionExchangeNodes(l, r);
    else
      ExpressionSwapOperands(NextToken);
    changed = true;
  }
  const bool left = RewriteExpression(NextToken->FLeftExpToken, UseCosts);
  const bool right = RewriteExpression(NextToken->FRightExpToken, UseCosts);
  return changed || left || right;
}

// --- the cursor's level ------------------------------------------------------------------------------

TKOLVEXOptimizeLevel TKOLVEXCursorFilterSet::FilterOptimizeLevel() const {
  bool first = true;
  TKOLVEXOptimizeLevel level = olNone;
  for (TKOLVEXHandleObject* object : FFilters) {
    const TKOLVEXOptimizeLevel l = static_cast<TKOLVEXFilter*>(object)->FOptimizeLevel;
    level = first ? l : EvaluateAndOptimizeLevels(level, l);
    first = false;
  }
  return level;
}

}  // namespace kolvex
