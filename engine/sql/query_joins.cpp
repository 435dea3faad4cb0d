// The join graph of a query over several tables: cartesian links in FROM order, the
// JOIN ... ON items attached to their source tables, RIGHT OUTER joins turned around,
// two-table comparisons of the WHERE clause made into inner joins, and at execution the
// choice of a smaller driver table when the joins stay as well optimized.
//
//   FROM a, b JOIN c ON ...   ──►   a ──(cartesian / WHERE join)──► b ──(inner)──► c
#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/text/plan_texts.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {


// Replaces the binary node Token by its child Keep (the other child already gone).
void ReplaceByChild(TKOLVEXExprToken*& Token, TKOLVEXExprToken* Keep) {
  // Token may be a child link inside the parent node or the root itself, so the last assignment
  // repairs whichever slot the caller passed in.
  TKOLVEXExprToken* node = Token;
  Keep->FUpperExpToken = node->FUpperExpToken;
  // Both links are cleared before the free, or freeing the node would take Keep down with it.
  node->FLeftExpToken = node->FRightExpToken = nullptr;
  ExpressionFree(node);
  Token = Keep;
}

// The evaluated operand of an IN (SELECT ...) as a key of the answers already known,
// written over Key (kept from row to row, so it allocates nothing once grown); empty for
// a value not kept that way (BLOBs, unknown types).
void SubSelectValueKey(const TKOLVEXExprToken* Value, std::string& Key) {
  Key.clear();
  if (Value == nullptr || Value->FDataType == dtBlob || Value->FDataType == dtUnknown) return;
  // Type and subtype lead the key, so equal bytes of two different types give two entries. The
  // third byte marks NULL, and a NULL key ends there at three bytes.
  Key.push_back(char(Value->FDataType));
  Key.push_back(char(Value->FSubType));
  Key.push_back(Value->FIsNull ? '\0' : '\1');
  if (Value->FIsNull || Value->FValue == nullptr) return;
  const auto* bytes = reinterpret_cast<const char*>(Value->FValue);
  const size_t size = size_t(std::max(Value->FValueBufferSize, 0));
  // A one-byte text counts up to its end, a number over the longest number's bytes (a
  // BCD's), anything else over its whole buffer (a kilobyte or more).
  size_t used = size;
  switch (Value->FDataType) {
    case dtString:
      // What lies behind the terminator may be left over from an earlier row and would split one
      // text into several keys. "AB" in a 1024-byte buffer adds 2 bytes to the 3 of the prefix. A
      // wide string keeps its whole buffer, where leftovers can cost a repeated filter but cannot
      // match a wrong answer.
      if (Value->FSubType != sdtWideString) used = strnlen(bytes, size);
      break;
    case dtDate: case dtBoolean: case dtSmallInt: case dtInteger: case dtFloat: case dtBCD:
    case dtTime: case dtTimeStamp: case dtWord: case dtLargeInt:
      used = std::min<size_t>(size, 34);
      break;
    default:
      break;
  }
  Key.append(bytes, used);
}

}  // namespace

// ===== conditions ===========================================================================

void TKOLVEXQueryManager::AddWhereCondition(TKOLVEXExprToken* Token) {
  // The condition becomes part of a new tree, so its link to the old parent is cut before it is
  // ANDed on.
  Token->FUpperExpToken = nullptr;
  ExpressionAddAnd(FWhereExpressionTokens, Token);
  FHasWhereExpression = true;
}

// MoveWhereStep hands over here the conditions it takes out of WHERE without making them a join.
// They are ANDed together, which is why only whole conjuncts may be passed in.
void TKOLVEXQueryManager::AddScanCondition(TKOLVEXExprToken* Token) {
  Token->FUpperExpToken = nullptr;
  ExpressionAddAnd(FScanExpressionTokens, Token);
  FHasScanExpressions = true;
}

// Searches the tree for a comparison or function call whose operands draw on different tables, and
// stops at the first one. MoveWhereStep asks this before it descends below a NOT or an OR, since a
// join condition found there cannot be lifted out alone.
bool TKOLVEXQueryManager::ContainsJoinCondition(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return false;
  if (IsJoinAndOr(Token)) return ContainsJoinCondition(Token->FLeftExpToken) || ContainsJoinCondition(Token->FRightExpToken);
  if (Token->FTokenType == etUNARY) return ContainsJoinCondition(Token->FLeftExpToken);
  std::string a, b, merged;
  if (IsJoinComparison(Token)) {
    if (!ExpressionContainsField(Token->FLeftExpToken) || !ExpressionContainsField(Token->FRightExpToken))
      return false;
    GetConditionTables(a, Token->FLeftExpToken);
    GetConditionTables(b, Token->FRightExpToken);
    return MergeConditionTables(a, b, merged);
  }
  if (Token->FTokenType == etEXTBINARY || Token->FTokenType == etFUNC) {
    TKOLVEXExprToken* first = Token->GetArgumentExpToken(0);
    if (first == nullptr || !ExpressionContainsField(first)) return false;
    GetConditionTables(a, first);
    // LIKE and NOT LIKE compare their first two arguments and ignore a third: with three arguments
    // last is 2, so the loop looks at argument 1 and ends.
    const int32_t last = Token->FTokenOperator == eoLIKE || Token->FTokenOperator == eoNOTLIKE
                             ? std::min(2, Token->ArgumentCount())
                             : Token->ArgumentCount();
    for (int32_t i = 1; i < last; ++i) {
      TKOLVEXExprToken* argument = Token->GetArgumentExpToken(i);
      if (argument == nullptr || !ExpressionContainsField(argument)) continue;
      GetConditionTables(b, argument);
      if (MergeConditionTables(a, b, merged)) return true;
    }
  }
  return false;
}

// ===== IN (SELECT ...) =========================================================================

TKOLVEXExprToken* TKOLVEXQueryManager::BuildSubSelectFilterTree(TKOLVEXExprToken* Node) {
  // Builds "column = value" by hand from the two arguments of the IN node. The value is folded to
  // a constant of the column's type, because the filter runs on the result cursor, where the outer
  // row's columns do not exist.
  TKOLVEXExprToken* value = Node->GetArgumentExpToken(0);
  TKOLVEXExprToken* column = Node->GetArgumentExpToken(1);
  if (value == nullptr || column == nullptr) ExecuteError("Internal error: table filter error");
  TKOLVEXExprTree tree(new TKOLVEXExprToken());
  tree->FTokenType = etBINARY;
  tree->FTokenOperator = eoEQ;
  tree->FTokenLiteral = "=";
  tree->FDataType = dtBoolean;
  tree->SetDataSize(2);
  // The column is copied because the new tree owns its nodes while Node keeps its own arguments.
  tree->FLeftExpToken = ExpressionCopy(column);
  // The column reads the filtered result's own record.
  tree->FLeftExpToken->FDataSource = nullptr;
  tree->FLeftExpToken->FSourceObject = nullptr;
  tree->FRightExpToken = ExpressionFoldConstant(column, value, nullptr, this, &EvaluateSourceField, FLocaleID);
  // The constant keeps a link to the outer expression it was computed from, which still belongs to
  // Node. Node must therefore live as long as that link is followed.
  tree->FRightExpToken->FParamExpToken = value;
  tree->FLeftExpToken->FUpperExpToken = tree->FRightExpToken->FUpperExpToken = tree.get();
  // Ownership leaves the smart pointer only here, so an exception thrown while building still
  // frees the partial tree.
  return tree.release();
}

// Prepares the answer for the current outer row in one of three ways: a remembered answer, a reset
// of the existing filter to the new value, or the first creation of the filter. It must run before
// SubSelectRecordCount, which relies on the key and the known flag set here.
void TKOLVEXQueryManager::BuildSubSelectFilter(TKOLVEXExprToken* Node) {
  TKOLVEXCursor& cursor = *FResultCursor;
  // The outer rows repeat few values: each value filters the result once per run.
  SubSelectValueKey(Node->GetArgumentExpToken(0), FSubSelectAsked);
  FSubSelectKnown = false;
  // Remembered answers count only while a filter exists, so the first call after the handle was 0
  // goes on to build one.
  if (FSubSelectFilterHandle != 0 && !FSubSelectAsked.empty()) {
    const auto known = FSubSelectAnswers.find(FSubSelectAsked);
    if (known != FSubSelectAnswers.end()) {
      FSubSelectKnown = true;
      FSubSelectAnswer = known->second;
      return;
    }
  }
  if (FSubSelectFilterHandle != 0) {
    // Only the count of the result's rows is asked, not a position in them.
    cursor.FilterSet().ResetFilter(FSubSelectFilterHandle, nullptr, this, &EvaluateSourceField,
                                   FLocaleID, false);
    return;
  }
  int32_t handle = 0;
  cursor.FilterSet().AddFilter(this, nullptr, BuildSubSelectFilterTree(Node), true, nullptr, true,
                               true, false, false, handle);
  FSubSelectFilterHandle = handle;
  // The plan text is written where the filter is created, so it appears once and not for each
  // outer row.
  if (Plan() != nullptr) {
    const TKOLVEXFilter& filter = *cursor.FilterSet().FindFilter(handle);
    AddPlanLine("Sub-Query Execution");
    AddPlanLine("-------------------");
    AddPlanLine();
    AddPlanLine("The expression:");
    AddPlanLine();
    AddPlanLine(ExpressionToText(Node));
    AddPlanLine();
    AddPlanLine(std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                OptimizeLevelName(filter.FOptimizeLevel) + " and is estimated to cost " +
                std::to_string(filter.FFilterTokens != nullptr ? filter.FFilterTokens->FOptimizeCost : 0) +
                " bytes per candidate row");
    AddPlanLine();
  }
  cursor.FilterSet().ActivateFilter(handle);
}

// The result is good for a test against zero, not as a true count. If three rows match, the first
// call for a value returns 3, and a repeat of that value returns 1 from the remembered answer.
// Values with an empty key are counted anew each time.
int64_t TKOLVEXQueryManager::SubSelectRecordCount() {
  if (FSubSelectKnown) return FSubSelectAnswer ? 1 : 0;
  const int64_t count = FResultCursor->RecordCount();
  if (!FSubSelectAsked.empty()) FSubSelectAnswers[FSubSelectAsked] = count > 0;
  return count;
}

// ===== relations ==============================================================================

TKOLVEXSourceTable* TKOLVEXQueryManager::FindJoinParent(TKOLVEXJoinType JoinType,
                                                        const TKOLVEXSourceTable* Table) const {
  for (const auto& source : FSourceTables)
    for (const auto& join : source->FJoins)
      if (join->FJoinType == JoinType && join->FTargetTable == Table) return source.get();
  return nullptr;
}

bool TKOLVEXQueryManager::IsUnderJoinOfType(TKOLVEXJoinType JoinType,
                                            const TKOLVEXSourceTable* Table) const {
  // Climbs from Table through inner joins and looks at each stop for a parent of the wanted type.
  // With a LEFT OUTER b and b INNER c, c has no left outer parent itself, but its inner parent b
  // has, so the answer for c is true. The guard ends the climb if the links should run in a
  // circle.
  for (size_t guard = 0; Table != nullptr && guard <= FSourceTables.size(); ++guard) {
    if (FindJoinParent(JoinType, Table) != nullptr) return true;
    Table = FindJoinParent(jtInner, Table);
  }
  return false;
}

TKOLVEXSourceTable* TKOLVEXQueryManager::FindJoinRoot(TKOLVEXSourceTable* Table) const {
  // Cartesian links are not followed, so a table tied to the others by nothing else is its own
  // root. Where several parents exist, inner goes before left outer and left outer before right
  // outer.
  for (size_t guard = 0; guard <= FSourceTables.size(); ++guard) {
    TKOLVEXSourceTable* parent = FindJoinParent(jtInner, Table);
    if (parent == nullptr) parent = FindJoinParent(jtLeftOuter, Table);
    if (parent == nullptr) parent = FindJoinParent(jtRightOuter, Table);
    if (parent == nullptr) break;
    Table = parent;
  }
  return Table;
}

bool TKOLVEXQueryManager::IsReachableByJoins(const TKOLVEXSourceTable* S,
                                             const TKOLVEXSourceTable* T) const {
  // Descends depth first through the real joins and skips cartesian links. It relies on those
  // joins forming no circle, as the recursion has no other end.
  for (const auto& join : S->FJoins) {
    if (join->FJoinType == jtNone) continue;
    if (join->FTargetTable == T || IsReachableByJoins(join->FTargetTable, T)) return true;
  }
  return false;
}

bool TKOLVEXQueryManager::IsTargetOfOtherJoin(const TKOLVEXJoin* Join,
                                              const TKOLVEXSourceTable* Target) const {
  // Cartesian links do not count as rivals. That lets RemoveDuplicateJoinTargets drop a cartesian
  // link when its target also has a real join, while the real join stays.
  for (const auto& source : FSourceTables)
    for (const auto& join : source->FJoins)
      if (join.get() != Join && join->FJoinType != jtNone && join->FTargetTable == Target) return true;
  return false;
}

// ===== building the graph =======================================================================

void TKOLVEXQueryManager::AddCartesianJoins() {
  // Chains a, b, c as a to b and b to c, so each table but the first has a source even without a
  // condition. Real joins added later displace these links. Writing the bound as i + 1 keeps an
  // empty list from wrapping the unsigned size.
  for (size_t i = 0; i + 1 < FSourceTables.size(); ++i)
    FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1].get());
}

// Finds the table, other than Target, from which the join has to start, or null if the condition
// ties Target to no other table. It may turn a comparison around on the way, so the condition can
// differ after the call.
TKOLVEXSourceTable* TKOLVEXQueryManager::FindJoinSource(TKOLVEXExprToken* Condition,
                                                        TKOLVEXSourceTable* Target) {
  if (Condition == nullptr) return nullptr;
  auto tableOf = [&](TKOLVEXExprToken* Side) -> TKOLVEXSourceTable* {
    // One column stands for the whole side: further tables on the same side are not seen here, and
    // AttachJoinExpressions catches those that come too late in the order.
    TKOLVEXExprToken* field = ExpressionFirstField(Side);
    if (field == nullptr) return nullptr;
    uint16_t number = 0;
    return FindSourceTable(field->FSourceAlias, field->FFieldName, number, false);
  };
  if (IsJoinAndOr(Condition)) {
    TKOLVEXSourceTable* l = FindJoinSource(Condition->FLeftExpToken, Target);
    TKOLVEXSourceTable* r = FindJoinSource(Condition->FRightExpToken, Target);
    // The later of the two sources wins, because both must have been read before Target. For c ON
    // a.x = c.x AND b.y = c.y with a at order 1 and b at 2, the join hangs on b.
    if (l != nullptr && r != nullptr) return l->FJoinOrder > r->FJoinOrder ? l : r;
    return l != nullptr ? l : r;
  }
  if (IsJoinComparison(Condition)) {
    const bool left = ExpressionContainsField(Condition->FLeftExpToken);
    const bool right = ExpressionContainsField(Condition->FRightExpToken);
    if (left && right) {
      TKOLVEXSourceTable* l = tableOf(Condition->FLeftExpToken);
      TKOLVEXSourceTable* r = tableOf(Condition->FRightExpToken);
      if (l != nullptr && l != Target) return l;
      if (r == nullptr || r == Target) return nullptr;
      // Puts the source's column on the left: c.x = a.x for target c becomes a.x = c.x, and a is
      // returned.
      if (l == Target) ExpressionFlipCompare(Condition);
      return r;
    }
    TKOLVEXExprToken* side = left ? Condition->FLeftExpToken : Condition->FRightExpToken;
    if (!left && !right) return nullptr;
    // A bare column against a constant, such as c.x = 5, joins nothing. Any other expression may
    // hold a join inside, as in (a.x = c.x) = TRUE, and is searched further.
    if (side->FTokenType == etFIELD) return nullptr;
    return FindJoinSource(side, Target);
  }
  if (Condition->FTokenType == etBINARY) return nullptr;
  if (Condition->FTokenType == etUNARY) return FindJoinSource(Condition->FLeftExpToken, Target);
  if ((Condition->FTokenType == etEXTBINARY || Condition->FTokenType == etFUNC) &&
      ExpressionContainsField(Condition->GetArgumentExpToken(0))) {
    TKOLVEXSourceTable* c = tableOf(Condition->GetArgumentExpToken(0));
    for (int32_t i = 1; i < Condition->ArgumentCount(); ++i) {
      TKOLVEXExprToken* argument = Condition->GetArgumentExpToken(i);
      if (argument == nullptr || !ExpressionContainsField(argument)) continue;
      // The first argument's table is taken unless it is Target itself; then the other argument's
      // table serves. For target c, both a.x LIKE c.y and c.y LIKE a.x lead to a.
      if (c != nullptr && c != Target) return c;
      TKOLVEXSourceTable* a = tableOf(argument);
      if (a != nullptr && a != Target) return a;
    }
  }
  return nullptr;
}

namespace {
// The highest join order among the tables of a condition's columns.
uint16_t HighestJoinOrder(TKOLVEXQueryManager& Query, const TKOLVEXExprToken* Token) {
  // A tree without resolvable columns gives 0, which lies below the numbering from 1 and so passes
  // the order check of the caller.
  if (Token == nullptr) return 0;
  uint16_t high = 0;
  if (Token->FTokenType == etFIELD) {
    uint16_t number = 0;
    if (TKOLVEXSourceTable* t = Query.FindSourceTable(Token->FSourceAlias, Token->FFieldName, number, false))
      high = t->FJoinOrder;
  }
  high = std::max(high, HighestJoinOrder(Query, Token->FLeftExpToken));
  high = std::max(high, HighestJoinOrder(Query, Token->FRightExpToken));
  for (const TKOLVEXExprToken* argument : Token->FArgumentExpTokens)
    high = std::max(high, HighestJoinOrder(Query, argument));
  return high;
}
}  // namespace

void TKOLVEXQueryManager::AttachJoinExpressions(bool AllowUnknownTypes) {
  for (auto& item : FJoinExpressions) {
    TKOLVEXExprToken* condition = item->FJoinTokens.get();
    TKOLVEXSourceTable* target = item->FTargetTable;
    TKOLVEXExprVerifier& verifier = Verifier();
    // The callback resolves the columns during verification, so it has to be set before the
    // condition is verified.
    verifier.SetFieldCallback(this, &VerifyQueryField);
    verifier.VerifyExpression(condition, true, AllowUnknownTypes);
    verifier.CheckBooleanTypes(condition, AllowUnknownTypes);
    TKOLVEXSourceTable* source = FindJoinSource(condition, target);
    if (source == nullptr)
      verifier.GeneralError(target->FLine, target->FColumn,
                            "JOIN clause expression for table " + target->FAliasName + " is invalid");
    // The source must stand before the target, and no column may come from a table after it. With
    // a, b, c in FROM order, b ON a.x = c.x finds source a at order 1, but c at order 3 exceeds
    // b's 2 and raises the error.
    if (source->FJoinOrder >= target->FJoinOrder || HighestJoinOrder(*this, condition) > target->FJoinOrder)
      verifier.GeneralError(target->FLine, target->FColumn,
                            "Table correlation name " + source->FAliasName +
                                " in JOIN clause expression is invalid");
    // The cartesian link to the same target remains beside the new join for now;
    // RemoveDuplicateJoinTargets takes it out later.
    source->AddJoin(item->FJoinType, condition, target);
    (void)item->FJoinTokens.release();  // the join owns it now
  }
}

// Without Insert the two tables trade places: in a, b, c the call for a and c gives c, b, a. With
// Insert, B is put directly before A and the rest keeps its order: c, a, b.
void TKOLVEXQueryManager::MoveSourceTable(TKOLVEXSourceTable* A, TKOLVEXSourceTable* B, bool Insert) {
  auto find = [&](TKOLVEXSourceTable* T) {
    return std::find_if(FSourceTables.begin(), FSourceTables.end(), [&](auto& p) { return p.get() == T; });
  };
  auto a = find(A), b = find(B);
  if (a == FSourceTables.end() || b == FSourceTables.end())
    ExecuteError("Internal error: join optimization error");
  if (!Insert) {
    std::iter_swap(a, b);
    return;
  }
  // The pointer is moved out first, so the erase removes an empty slot instead of destroying the
  // table. A is then searched again, since the erase may have shifted it.
  std::unique_ptr<TKOLVEXSourceTable> moving = std::move(*b);
  FSourceTables.erase(b);
  FSourceTables.insert(find(A), std::move(moving));
}

// Makes Table the root of its join chain by turning each link above it. For a to b to c and Table
// c, the recursion first turns a to b into b to a, then this level turns b to c into c to b, which
// leaves c to b to a.
void TKOLVEXQueryManager::RerootJoins(TKOLVEXJoinType JoinType, TKOLVEXSourceTable* Table) {
  TKOLVEXSourceTable* parent = FindJoinParent(JoinType, Table);
  // A chain may mix join types. Without a parent of the asked type, a right outer search tries an
  // inner parent next, and both end with the cartesian link.
  if (parent == nullptr && JoinType == jtRightOuter) parent = FindJoinParent(jtInner, Table);
  if (parent == nullptr) parent = FindJoinParent(jtNone, Table);
  if (parent == nullptr) return;
  // The parent must already be free of its own source before it becomes a target, or it would end
  // up with two.
  RerootJoins(JoinType, parent);
  auto it = std::find_if(parent->FJoins.begin(), parent->FJoins.end(),
                         [&](auto& j) { return j->FTargetTable == Table; });
  if (it == parent->FJoins.end()) ExecuteError("Internal error: join optimization error");
  // Taken before the erase, while the link to Table still counts: true means the parent also feeds
  // other tables, which must stay behind it. Then Table is inserted before the parent instead of
  // trading places with it.
  const bool several = parent->FJoins.size() > 1;
  std::unique_ptr<TKOLVEXJoin> join = std::move(*it);
  parent->FJoins.erase(it);
  join->FSourceTable = Table;
  join->FTargetTable = parent;
  join->FlipJoinTokens();
  // Turned around, b RIGHT OUTER c is the same as c LEFT OUTER b. The type is settled before Table
  // is asked for the join's position.
  if (join->FJoinType == jtRightOuter) join->FJoinType = jtLeftOuter;
  const int32_t at = Table->GetJoinPosition(join.get());
  Table->FJoins.insert(Table->FJoins.begin() + at, std::move(join));
  MoveSourceTable(parent, Table, several);
  // Table's other targets are also brought in front of the old parent, which keeps them close
  // behind their source in reading order.
  if (several)
    for (auto& other : Table->FJoins)
      if (other->FTargetTable != parent) MoveSourceTable(parent, other->FTargetTable, true);
}

void TKOLVEXQueryManager::ResolveRightOuterJoins() {
  // Rerooting reorders FSourceTables and so invalidates the running iteration. Each change
  // therefore breaks out and starts over, until no table is left under a right outer join.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& table : FSourceTables) {
      TKOLVEXSourceTable* a = table.get();
      if (!IsUnderJoinOfType(jtRightOuter, a)) continue;
      // A statement that changes data must keep its master table as the root, and turning this
      // join would make that table a target.
      if (FQueryType != qtSelect && FindJoinRoot(a) == MasterSourceTable())
        Verifier().GeneralError(a->FLine, a->FColumn,
                                a->FTableName + " table cannot be the target of a RIGHT OUTER JOIN");
      RerootJoins(jtRightOuter, a);
      NumberSourceTablesByPosition();
      changed = true;
      break;
    }
  }
}

// Returns true when the condition has left the WHERE tree and its slot is empty, false when
// something stays. Token is the slot itself, so removing or replacing a node updates the parent
// directly. Conditions go to a join, go to the scan conditions, or remain.
bool TKOLVEXQueryManager::MoveWhereStep(TKOLVEXExprToken*& Token, bool NoWhereJoins) {
  TKOLVEXExprToken* token = Token;
  std::string tables;
  auto toScan = [&] {
    AddScanCondition(token);
    Token = nullptr;
    return true;
  };
  if (token->FTokenType == etUNARY && token->FTokenOperator == eoNOT) {
    if (!GetConditionTables(tables, token) && !ContainsJoinCondition(token->FLeftExpToken)) {
      token->FLeftExpToken->FUpperExpToken = token;
      MoveWhereStep(token->FLeftExpToken, NoWhereJoins);
      if (token->FLeftExpToken == nullptr) {
        // A NOT whose operand has moved away has nothing left to negate and goes too.
        ExpressionFree(Token);
        return true;
      }
      return false;
    }
    return toScan();
  }
  if (IsJoinAndOr(token)) {
    // The branches of an OR cannot be moved separately: a branch taken out would be ANDed with the
    // rest and change the result. If it joins tables, the OR moves as a whole.
    if (token->FTokenOperator == eoOR &&
        (GetConditionTables(tables, token) || ContainsJoinCondition(token->FLeftExpToken) ||
         ContainsJoinCondition(token->FRightExpToken)))
      return toScan();
    token->FLeftExpToken->FUpperExpToken = token->FRightExpToken->FUpperExpToken = token;
    const bool l = MoveWhereStep(token->FLeftExpToken, NoWhereJoins);
    const bool r = MoveWhereStep(token->FRightExpToken, NoWhereJoins);
    if (l && r) {
      ExpressionFree(Token);
      return true;
    }
    // The two tests cannot both hold, since that case returned above. The surviving operand takes
    // the place of the AND or OR node.
    if (l) ReplaceByChild(Token, token->FRightExpToken);
    if (r) ReplaceByChild(Token, token->FLeftExpToken);
    return false;
  }
  if (IsJoinComparison(token)) {
    const bool left = ExpressionContainsField(token->FLeftExpToken);
    const bool right = ExpressionContainsField(token->FRightExpToken);
    if (left && right) {
      if (GetConditionTables(tables, token)) return toScan();
      std::string l, r, merged;
      GetConditionTables(l, token->FLeftExpToken);
      GetConditionTables(r, token->FRightExpToken);
      if (!MergeConditionTables(l, r, merged)) return false;
      if (NoWhereJoins) return toScan();
      // A ';' in the list means that this side draws on several tables, so no single one can be an
      // end of the join.
      TKOLVEXSourceTable* s = l.find(';') == std::string::npos ? FindSourceTableByAlias(l) : nullptr;
      TKOLVEXSourceTable* t = r.find(';') == std::string::npos ? FindSourceTableByAlias(r) : nullptr;
      if (s == nullptr || t == nullptr)
        Verifier().GeneralError(token, "Internal error: cannot validate table correlation names involved in join");
      // The earlier table becomes the source. For b.x = a.x with a at order 1, the comparison is
      // turned to a.x = b.x and s is a.
      if (t->FJoinOrder < s->FJoinOrder) {
        ExpressionFlipCompare(token);
        std::swap(s, t);
      }
      auto exchange = [&] {
        ExpressionFlipCompare(token);
        std::swap(s, t);
      };
      bool add = false;
      if (s->IsJoinedTo(jtInner, t)) {
        add = true;
      } else if (s->IsJoinedTo(jtLeftOuter, t) || t->IsJoinedTo(jtLeftOuter, s)) {
        // A WHERE comparison is tested after an outer join has supplied its NULL rows. Merged into
        // the join condition it would keep rows that WHERE must reject, so it is tested on the
        // joined row.
        return toScan();
      } else if (t->IsJoinedTo(jtInner, s)) {
        // An inner join already runs from t to s, so the comparison follows its direction instead
        // of opening a second link the opposite way.
        exchange();
        add = true;
      } else if (FindJoinParent(jtInner, t) == nullptr) {
        add = true;
      } else if (IsReachableByJoins(s, t) || FindJoinParent(jtInner, s) != nullptr) {
        // The target has an inner source already, and s either leads to it or has a source of its
        // own. Neither end can take another source, so the comparison becomes a filter.
        return toScan();
      } else {
        // Here t has an inner source but s has none. Normally s becomes the target: with a, b, c
        // at 1, 2, 3 and a.x = c.x joined, b.y = c.y turns into c to b, and b gets order 4. When a
        // data-changing statement has s at order 1, s must stay the source, so t's chain is
        // rerooted to free t instead.
        if (FQueryType != qtSelect && s->FJoinOrder == 1) {
          RerootJoins(jtInner, t);
          NumberSourceTablesByPosition();
        } else {
          exchange();
          t->FJoinOrder = uint16_t(s->FJoinOrder + 1);
          t->BumpJoinOrders();
        }
        add = true;
      }
      if (add) {
        if (ExpressionContainsConstant(token->FRightExpToken)) return toScan();
        token->FUpperExpToken = nullptr;
        s->AddJoin(jtInner, token, t);
        // Tells PrepareJoins that WHERE added joins, which brings on its second round of verifying
        // and reducing.
        FJoinedResult = true;
        Token = nullptr;
        return true;
      }
      return false;
    }
    if (left != right) {
      // Brings the column to the left before the tables are judged, so 5 = a.x is kept as a.x = 5.
      if (!left) ExpressionFlipCompare(token);
      if (GetConditionTables(tables, token)) return toScan();
    }
    return false;
  }
  if (token->FTokenType == etEXTBINARY || token->FTokenType == etFUNC)
    return GetConditionTables(tables, token) ? toScan() : false;
  return false;
}

void TKOLVEXQueryManager::MoveWhereJoins(bool NoWhereJoins) {
  if (FWhereExpressionTokens == nullptr) return;
  FWhereExpressionTokens->FUpperExpToken = nullptr;
  WithTreeRoot(FWhereExpressionTokens,
               [&](TKOLVEXExprToken*& Root) { MoveWhereStep(Root, NoWhereJoins); });
  // The step may have moved every condition out, so the flag is taken again from what remains.
  FHasWhereExpression = FWhereExpressionTokens != nullptr;
}

void TKOLVEXQueryManager::SortSourceTablesByJoinOrder() {
  // Moved tables can share a number with others; the stable sort keeps such tables in their
  // present order.
  std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                   [](const auto& a, const auto& b) { return a->FJoinOrder < b->FJoinOrder; });
}

void TKOLVEXQueryManager::NumberSourceTablesByPosition() {
  for (size_t i = 0; i < FSourceTables.size(); ++i) FSourceTables[i]->FJoinOrder = uint16_t(i + 1);
}

void TKOLVEXQueryManager::RemoveDuplicateJoinTargets() {
  for (auto& source : FSourceTables) {
    // Runs backward so that an erase does not shift the entries still to be visited.
    for (int32_t i = int32_t(source->FJoins.size()) - 1; i >= 0; --i) {
      TKOLVEXJoin* join = source->FJoins[size_t(i)].get();
      if (IsTargetOfOtherJoin(join, join->FTargetTable)) {
        // Two real joins onto one target are an error, reported at the condition if there is one.
        // A surplus cartesian link is dropped silently.
        if (join->FJoinType != jtNone) {
          const TKOLVEXExprToken* at = join->FJoinTokens;
          const int32_t line = at != nullptr ? at->FLine : join->FTargetTable->FLine;
          const int32_t column = at != nullptr ? at->FColumn : join->FTargetTable->FColumn;
          Verifier().GeneralError(line, column,
                                  "Table correlation name " + join->FTargetTable->FAliasName +
                                      " is the target of multiple join conditions in the WHERE or JOIN clause");
        }
        source->FJoins.erase(source->FJoins.begin() + i);
      } else if (join->FJoinType == jtNone && join->FTargetTable->FJoinOrder == 1) {
        // The table at order 1 is read first and has no source, so a link to it left over from the
        // FROM order goes. This needs the final numbers.
        source->FJoins.erase(source->FJoins.begin() + i);
      }
    }
  }
}

void TKOLVEXQueryManager::VerifyAllJoins(bool AllowUnknownTypes) {
  for (auto& table : FSourceTables) table->VerifyJoins(AllowUnknownTypes);
}

void TKOLVEXQueryManager::ReduceAllJoins() {
  for (auto& table : FSourceTables) table->ReduceJoins();
}

void TKOLVEXQueryManager::ForgetJoinFilters() {
  for (auto& table : FSourceTables)
    for (auto& join : table->FJoins) join->ForgetFilter();
}

// The order of steps matters. Right outer joins are turned before WHERE is searched, because that
// search depends on join orders and left outer links. Sorting comes before numbering, and both
// come before the duplicates are removed.
void TKOLVEXQueryManager::PrepareJoins() {
  AddCartesianJoins();
  AttachJoinExpressions(true);
  ResolveRightOuterJoins();
  if (FWhereExpressionTokens != nullptr) {
    VerifyWhereExpression();
    MoveWhereJoins(FNoWhereJoins);
  }
  SortSourceTablesByJoinOrder();
  NumberSourceTablesByPosition();
  RemoveDuplicateJoinTargets();
  if (FJoinedResult) {
    VerifyAllJoins(true);
    ReduceAllJoins();
    // WHERE is tested again because the first pass may have emptied it.
    if (FWhereExpressionTokens != nullptr) MoveWhereJoins(FNoWhereJoins);
  }
}

// ===== join ordering ==============================================================================

TKOLVEXOptimizeLevel TKOLVEXQueryManager::GetJoinsOptimizeLevel() {
  // Starts from the best level and lets each join condition lower it as one operand of an AND, so
  // a query without join conditions rates olFull. Each join's own level is also stored on the
  // join, for the order now in force.
  TKOLVEXOptimizeLevel level = olFull;
  for (auto& table : FSourceTables)
    for (auto& join : table->FJoins) {
      if (join->FJoinTokens == nullptr) continue;
      TKOLVEXExprTree tree(join->BuildNextJoinFilter(join->FJoinTokens));
      join->FJoinOptimizeLevel =
          join->FTargetTable->FCursor->FilterSet().GetExpressionOptimizeLevel(tree.get(), false);
      level = TKOLVEXCursorFilterSet::EvaluateAndOptimizeLevels(level, join->FJoinOptimizeLevel);
    }
  return level;
}

// Picks the table with the fewest records among those that may become the driver, and says whether
// it beats the present one. With a driver of 10000 rows and candidates of 500 and 20, the 20-row
// table wins. Winner can be set even when the answer is false.
bool TKOLVEXQueryManager::BetterDriverTableExists(TKOLVEXSourceTable*& Winner) {
  Winner = nullptr;
  if (FNoJoinOptimizations) return false;
  for (auto& table : FSourceTables)
    if (table->FJoinScanTokens != nullptr) return false;
  int32_t best = 0;
  for (auto& table : FSourceTables) {
    TKOLVEXSourceTable* t = table.get();
    TKOLVEXSourceTable* parent = FindJoinParent(jtInner, t);
    // Only a table with an inner source can be brought to the front, since inner joins can be
    // turned freely. Below a left outer join the turn would change which rows get NULLs.
    if (parent == nullptr || IsUnderJoinOfType(jtLeftOuter, parent)) continue;
    if (std::find(FLastSmallestTable.begin(), FLastSmallestTable.end(), t) != FLastSmallestTable.end())
      continue;
    // A data-changing statement keeps its master table in front, so tables in that table's join
    // tree are passed over.
    if (FQueryType != qtSelect && (t == MasterSourceTable() || FindJoinRoot(t) == MasterSourceTable()))
      continue;
    const int32_t count = t->FCursor->RecordCount();
    if (Winner == nullptr || count < best) {
      Winner = t;
      best = count;
    }
  }
  return Winner != nullptr && Winner != MasterSourceTable() &&
         best < MasterSourceTable()->FCursor->RecordCount();
}

bool TKOLVEXQueryManager::TryDriverTable() {
  TKOLVEXSourceTable* winner = nullptr;
  if (!BetterDriverTableExists(winner)) return false;
  RerootJoins(jtInner, winner);
  NumberSourceTablesByPosition();
  return true;
}

std::string TKOLVEXQueryManager::JoinDescription() const {
  const TKOLVEXSourceTable& driver = *MasterSourceTable();
  std::string text = "The driver table is the " + driver.FTableName + " table (" + driver.FAliasName + ")";
  for (const auto& source : FSourceTables)
    for (const auto& join : source->FJoins) {
      const TKOLVEXSourceTable& target = *join->FTargetTable;
      text += "\r\n\r\nThe " + source->FTableName + " table (" + source->FAliasName + ") is joined to the " +
              target.FTableName + " table (" + target.FAliasName + ") with ";
      // A cartesian link whose target has scan conditions is not described as cartesian: below it
      // is shown as an inner join with those conditions.
      if (join->FJoinType == jtNone && target.FJoinScanTokens == nullptr) {
        text += "a CARTESIAN JOIN";
        continue;
      }
      text += "the " + JoinTypeName(join->FJoinType == jtNone ? jtInner : join->FJoinType) +
              " expression:\r\n\r\n";
      if (join->FJoinTokens != nullptr) {
        text += ExpressionToText(join->FJoinTokens);
        if (target.FJoinScanTokens != nullptr) text += " AND " + ExpressionToText(target.FJoinScanTokens.get());
      } else if (target.FJoinScanTokens != nullptr) {
        text += ExpressionToText(target.FJoinScanTokens.get());
      }
    }
  return text;
}

void TKOLVEXQueryManager::OptimizeJoins() {
  const TKOLVEXOptimizeLevel before = GetJoinsOptimizeLevel();
  if (Plan() != nullptr) {
    AddPlanLine("Join Ordering");
    AddPlanLine("-------------");
    AddPlanLine();
    AddPlanLine(JoinDescription());
    AddPlanLine();
    if (!FNoJoinOptimizations) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer "
                  "to leave the joins in their declared order");
      AddPlanLine();
    }
  }
  FLastSmallestTable.clear();
  bool accepted = false;
  // Tries one new driver per round, at most as many rounds as there are tables, and stops at the
  // first order that passes the checks.
  for (size_t n = 0; n < FSourceTables.size() && !FNoJoinOptimizations; ++n) {
    TKOLVEXSourceTable* winner = nullptr;
    if (!BetterDriverTableExists(winner)) break;
    TKOLVEXSourceTable* driver = MasterSourceTable();
    TryDriverTable();
    // Remembers the driver just tried, so a rejected one is not picked again in the next round.
    FLastSmallestTable.push_back(MasterSourceTable());
    const TKOLVEXOptimizeLevel after = GetJoinsOptimizeLevel();
    bool ordered = true;
    for (auto& table : FSourceTables)
      for (auto& join : table->FJoins)
        if (join->FJoinTokens != nullptr) {
          std::string tables;
          // Every column of the condition must come from a table read before its target.
          struct Walk {
            // The limit is inclusive because the target's own columns belong to the condition. A
            // column whose data source is not a source table passes.
            static bool Ok(const TKOLVEXExprToken* T, uint16_t Limit) {
              if (T == nullptr) return true;
              if (T->FTokenType == etFIELD) {
                auto* s = dynamic_cast<TKOLVEXSourceTable*>(T->FDataSource);
                if (s != nullptr && s->FJoinOrder > Limit) return false;
              }
              if (!Ok(T->FLeftExpToken, Limit) || !Ok(T->FRightExpToken, Limit)) return false;
              for (const TKOLVEXExprToken* a : T->FArgumentExpTokens)
                if (!Ok(a, Limit)) return false;
              return true;
            }
          };
          if (!Walk::Ok(join->FJoinTokens, join->FTargetTable->FJoinOrder)) ordered = false;
        }
    // A full level must stay full, and a partial one may rise but not fall to none; from none, any
    // level will do. Going from olPartial to olNone fails the second test, so that order is
    // undone.
    if ((before != olFull || after == olFull) && (before != olPartial || after != olNone) && ordered) {
      accepted = true;
      break;
    }
    // Rerooting at the former driver turns the same inner links back, and the next round starts
    // with that driver in front again.
    RerootJoins(jtInner, driver);
    NumberSourceTablesByPosition();
  }
  if (Plan() == nullptr) return;
  if (accepted) {
    AddPlanLine("Optimized Join Ordering");
    AddPlanLine("-----------------------");
    AddPlanLine();
    AddPlanLine(JoinDescription());
    AddPlanLine();
  } else if (FNoJoinOptimizations) {
    AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the "
                "NOJOINOPTIMIZE clause");
    AddPlanLine();
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    AddPlanLine();
  }
}

}  // namespace kolvex
