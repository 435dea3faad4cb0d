// The filters of a cursor: adding (parse, verify, prepare, rate), finding, dropping,
// activating and deactivating them, re-binding a filter's outside values, building each
// active filter's bitmap from the range and the filters before it, combining the active
// bitmaps into the cursor's filter bitmap, and the upkeep of single records.
//
// Order of the list: a filter that builds on the bitmaps of earlier ones (UseExisting)
// always comes after every filter that does not, so that whatever it builds on is ready
// when its own turn comes.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/filter/filter.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex {

namespace {

// AddFilter checks the list against this before it builds anything, and Construct sizes the handle
// table with it, so one number governs both. With 63 filters present another is accepted, with 64
// it is refused.
inline constexpr int32_t MaxCursorFilters = 64;
inline constexpr const char* FilterContext = "filter expression";
// Servers of this engine version and older number the token types the old way.
inline constexpr int64_t OldTokenTypesVersion = 40500;
// Servers from this version on report the activation's execution time.
inline constexpr int64_t FilterTimeVersion = 40600;

// The verifier's view of the table: a column is a physical field of the table.
bool VerifyFilterField(TKOLVEXExprObject* ClientData, TKOLVEXExprToken* FieldToken) {
  // The cast relies on every registration of this callback in the set passing the cursor itself as
  // client data.
  auto& cursor = *static_cast<TKOLVEXFilterCursor*>(ClientData);
  const auto& fields = cursor.TableFields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TKOLVEXFieldDefinition& field = fields[i];
    if (!SameTextIgnoringCase(field.FieldName, FieldToken->FFieldName)) continue;
    // Field numbers count from 1, so the definition at index 0 becomes field 1. The type, size and
    // decimals copied with it are what the verifier's type checks then work on.
    FieldToken->FFieldNumber = static_cast<uint16_t>(i + 1);
    FieldToken->FDataType = field.DataType;
    FieldToken->FSubType = field.SubType;
    FieldToken->SetDataSize(field.DataSize);
    FieldToken->FDataDecimals = field.DataDecimals;
    return true;
  }
  // The token is left untouched when no field has the name; the verifier learns of the failure
  // from the result alone.
  return false;
}

// The test relies on the declaration order of the operators: whatever stands from eoEQ through
// eoLE counts as a comparison, so an operator inserted between them would count too.
bool IsComparison(const TKOLVEXExprToken* Token) {
  return Token != nullptr && Token->FTokenType == etBINARY && Token->FTokenOperator >= eoEQ &&
         Token->FTokenOperator <= eoLE;
}

// A comparison written with the constant first ("5 < x", possibly under NOT) is turned
// round so that the column stands on the left, where the optimizer looks for it.
void PutColumnLeft(TKOLVEXExprToken* Root) {
  TKOLVEXExprToken* node = Root;
  // One NOT at the root is looked through and nothing deeper. Comparisons below an AND or OR keep
  // the order they were written in.
  if (node != nullptr && node->FTokenType == etUNARY && node->FTokenOperator == eoNOT)
    node = node->FLeftExpToken;
  // Both conditions are needed: "5 < x" qualifies, while "x < y" (a column on the left already)
  // and "1 = 1" (no column at all) stay as they are.
  if (IsComparison(node) && !ExpressionContainsField(node->FLeftExpToken) &&
      ExpressionContainsField(node->FRightExpToken))
    ExpressionFlipCompare(node);
}

// An unchecked downcast. It holds because AddFilter, which fills the list and the handle table
// here, puts only TKOLVEXFilter objects into them.
TKOLVEXFilter* AsFilter(TKOLVEXHandleObject* Object) { return static_cast<TKOLVEXFilter*>(Object); }

}  // namespace

// --- the set ----------------------------------------------------------------------------------

TKOLVEXCursorFilterSet::TKOLVEXCursorFilterSet(TKOLVEXFilterCursor& Cursor) : FCursor(Cursor) {}

// Defaulted here and not in the header, where the parser and verifier are only forward declared
// and unique_ptr could not delete them.
TKOLVEXCursorFilterSet::~TKOLVEXCursorFilterSet() = default;

void TKOLVEXCursorFilterSet::Construct(bool Local) {
  // Otherwise both bitmaps stay null, which RebuildRangeBitmap and CombineActiveFilters take as
  // having nothing to do.
  if (Local) {
    FFilterBitmap = std::make_unique<TKOLVEXSparseBitmap>();
    FRangeBitmap = std::make_unique<TKOLVEXSparseBitmap>();
  }
  FFilterHandles = std::make_unique<TKOLVEXHandleObjects>(MaxCursorFilters, false);
  FFilterExpressionParser = std::make_unique<TKOLVEXExprParser>(&FCursor);
  FFilterExpressionVerifier = std::make_unique<TKOLVEXExprVerifier>(&FCursor);
}

void TKOLVEXCursorFilterSet::Reset() {
  FFilterBitmap.reset();
  FRangeBitmap.reset();
  FFilterKeys.clear();
  // The handle table owns the filters and FFilters holds bare pointers, so clearing the list alone
  // would free nothing. The table is null when Construct has not run.
  if (FFilterHandles) FFilterHandles->FreeObjects();
  FFilters.clear();
  FActiveCallbackFilters = 0;
}

// Leaves the in-effect flag and the combined bitmap as they were; DropFilter brings them up to
// date after calling this.
void TKOLVEXCursorFilterSet::DropAllFilters() {
  if (FFilterHandles) FFilterHandles->FreeObjects();
  FFilters.clear();
  FActiveFilters = 0;
  FActiveCallbackFilters = 0;
}

// Nothing is evaluated again: bitmaps already built stay, and a callback meets the new object the
// next time it is called. Expression filters are passed over.
void TKOLVEXCursorFilterSet::SetCallbackClientData(void* NewClientData) {
  for (TKOLVEXHandleObject* object : FFilters)
    if (auto* filter = dynamic_cast<TKOLVEXFilter*>(object); filter != nullptr && filter->FIsCallbackFilter)
      filter->FClientData = NewClientData;
}

// --- the list ---------------------------------------------------------------------------------

void TKOLVEXCursorFilterSet::VerifyTreeFromOutside(TKOLVEXExprToken* Tree, uint16_t ErrorCode,
                                                   const char* Context) {
  if (Tree == nullptr) return;
  TKOLVEXExprVerifier& verifier = *FFilterExpressionVerifier;
  // The verifier is shared with AddFilter, so the error code, names and context are set before
  // each use; otherwise a failure would be reported with those of the previous caller.
  verifier.FErrorCode = ErrorCode;
  verifier.FErrorDBName = FCursor.ProperDatabaseName();
  verifier.FErrorTableName = FCursor.ProperTableName();
  verifier.FErrorContext = Context;
  verifier.SetFieldCallback(&FCursor, &VerifyFilterField);
  verifier.VerifyExpression(Tree, false, true);
}

// The text is looked at first, then the tree, and the callback serves only when neither is given.
// The filter is built and checked, then registered with the server or rated, and only then entered
// in the handle table and the list. An exception before that point leaves the list as it was and
// the returned handle 0.
void TKOLVEXCursorFilterSet::AddFilter(void* ClientData, const char* FilterExpr, TKOLVEXExprToken* NextToken,
                                       bool FreeTokens, pKOLVEXFilterFunction FilterCallBack, bool UseExisting,
                                       bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
                                       int32_t& FilterHandle) {
  FilterHandle = 0;
  if (int32_t(FFilters.size()) >= MaxCursorFilters) {
    // A tree handed over with FreeTokens is the filter's, also when none is made.
    if (FreeTokens) ExpressionFree(NextToken);
    FCursor.RaiseCursorError(KOLVEX_INTERNALLIMIT);
  }
  const bool hasText = FilterExpr != nullptr && FilterExpr[0] != 0;
  std::unique_ptr<TKOLVEXFilter> filter;
  if (hasText || NextToken != nullptr) {
    TKOLVEXExprToken* tree = NextToken;
    bool owned = FreeTokens;
    if (hasText) {
      TKOLVEXExprParser& parser = *FFilterExpressionParser;
      parser.FErrorCode = KOLVEX_INVALIDFILTER;
      parser.FErrorDBName = FCursor.ProperDatabaseName();
      parser.FErrorTableName = FCursor.ProperTableName();
      parser.FErrorContext = FilterContext;
      TKOLVEXExprTree parsed(parser.ParseFilter(FilterExpr));
      TKOLVEXExprVerifier& verifier = *FFilterExpressionVerifier;
      verifier.FErrorCode = KOLVEX_INVALIDFILTER;
      verifier.FErrorDBName = FCursor.ProperDatabaseName();
      verifier.FErrorTableName = FCursor.ProperTableName();
      verifier.FErrorContext = FilterContext;
      verifier.SetFieldCallback(&FCursor, &VerifyFilterField);
      // Read before verification, since the verifier may rewrite the root in place and the
      // comparison below needs its earlier shape.
      const TKOLVEXExprTokenType kind = parsed->FTokenType;
      const TKOLVEXExprOperator op = parsed->FTokenOperator;
      verifier.VerifyExpression(parsed.get(), true, true);
      // The verifier turns a whole number standing as the condition into "value = TRUE";
      // a filter must be a condition of its own, so the type it had before counts.
      const bool transformed = parsed->FTokenType != kind || parsed->FTokenOperator != op;
      // For the text "n" over an integer column the root becomes "n = TRUE": its shape differs, so
      // the left side n is tested, is no boolean, and the filter is refused. "n = 1" keeps its
      // shape and its root is tested itself.
      const TKOLVEXExprToken* condition =
          transformed && parsed->FLeftExpToken != nullptr ? parsed->FLeftExpToken : parsed.get();
      if (condition->FDataType != dtBoolean)
        verifier.GeneralError(parsed.get(), "filter expression must be a boolean expression");
      PutColumnLeft(parsed.get());
      // The prepared tree is separate from the parsed one, which is freed when this block ends.
      TKOLVEXExprTree prepared(ExpressionPrepareFilter(parsed.get(), &FCursor, &TKOLVEXCursorFilterSet::GetFilterFieldValue,
                                                       FCursor.FLocaleID, CaseInsensitive, NoPartialMatch));
      if (!prepared) verifier.GeneralError(parsed.get(), "invalid filter specified");
      // From here until the filter is constructed no smart pointer holds the tree; the flag set
      // next tells the handler further down to free it on failure.
      tree = prepared.release();
      owned = true;
    }
    if (!hasText) {
      // A tree handed in whole (a client's filter on the server) is checked as the text's
      // is before anything evaluates it; a refused tree given to the filter is freed.
      try {
        VerifyTreeFromOutside(tree, KOLVEX_INVALIDFILTER, FilterContext);
      } catch (...) {
        if (owned) ExpressionFree(tree);
        throw;
      }
    }
    try {
      // An expression filter gets neither callback nor client data, even when the caller passed
      // them. Ownership of the tree passes on only when construction succeeds, so a throw here
      // still frees an owned tree in the handler.
      filter = std::make_unique<TKOLVEXFilter>(&FCursor, FilterExpr, tree, owned, UseExisting, CalculateCosts,
                                               nullptr, nullptr);
    } catch (...) {
      if (owned) ExpressionFree(tree);
      throw;
    }
  } else {
    // With no text, no tree and no callback there is nothing that could decide about a record.
    if (FilterCallBack == nullptr) {
      ErrorContext context;
      context.DatabaseName = FCursor.ProperDatabaseName();
      context.TableName = FCursor.ProperTableName();
      context.Message = "invalid filter specified";
      GetEngineManager()->RaiseError(KOLVEX_INVALIDFILTER, context);
    }
    filter = std::make_unique<TKOLVEXFilter>(&FCursor, nullptr, nullptr, false, UseExisting, false, ClientData,
                                             FilterCallBack);
  }

  // The server keeps its own counterpart of the filter. FRemoteID is its name there, and later
  // activate, deactivate and drop requests send that in place of the local handle.
  if (FCursor.IsRemote()) {
    if (filter->FIsCallbackFilter) {
      // No function can travel to the server, so the request carries no parameters; the callback
      // itself stays on this side.
      FCursor.Remote().RemoteCall(REQUEST_ADDCALLBACKFILTER, nullptr,
                                  [&] { filter->FRemoteID = FCursor.Remote().UnpackInt32(); });
    } else {
      FCursor.Remote().RemoteCall(
          REQUEST_ADDEXPRFILTER,
          [&] {
            TKOLVEXExprTree copy;
            TKOLVEXExprToken* packed = filter->FFilterTokens;
            // The renumbering is done on a copy because the filter goes on using its own tokens
            // with the current numbering. The copy is declared outside this block so that it lives
            // until it has been packed.
            if (FCursor.RemoteEngineVersion() <= OldTokenTypesVersion) {
              copy.reset(ExpressionCopy(packed));
              ExpressionToOldTokenTypes(copy.get());
              packed = copy.get();
            }
            std::vector<uint8_t> buffer;
            const int32_t size = ExpressionPack(packed, buffer);
            FCursor.Remote().PackInt32(size);
            FCursor.Remote().PackValue(buffer.data(), size);
            FCursor.Remote().PackBool(true);
          },
          [&] {
            filter->FRemoteID = FCursor.Remote().UnpackInt32();
            // A byte above olFull is cut down to olFull, so that a larger number from the server
            // does not become a level the enum lacks.
            filter->FOptimizeLevel = static_cast<TKOLVEXOptimizeLevel>(
                std::min<uint8_t>(FCursor.Remote().UnpackByte(), olFull));
          });
    }
  } else if (FCursor.FIsOpen) {
    // Rating looks at the table and its indexes, hence the read scope. A filter added to a closed
    // cursor is not rated here.
    TCursorReadScope read(FCursor);
    filter->SetOptimizeLevel();
  }

  // Entered before the unique_ptr lets go, so that a failure in this call still frees the filter.
  FFilterHandles->AddObject(filter.get());
  TKOLVEXHandleObject* object = filter.release();
  if (!UseExisting) {
    // Keeps independent filters in front. With A and B independent and X building on others, the
    // list A, B, X becomes A, B, C, X when an independent C is added, while a further dependent Y
    // goes to the very end.
    auto at = std::find_if(FFilters.begin(), FFilters.end(),
                           [](TKOLVEXHandleObject* f) { return AsFilter(f)->FUseExistingBitmaps; });
    FFilters.insert(at, object);
  } else {
    FFilters.push_back(object);
  }
  FilterHandle = object->FHandle;
}

TKOLVEXFilter* TKOLVEXCursorFilterSet::FindFilter(int32_t FilterHandle) {
  // A handle table that has not been made yet counts as holding no filter, so the caller gets the
  // same error as for an unknown handle.
  TKOLVEXHandleObject* object = FFilterHandles ? FFilterHandles->FindObject(FilterHandle) : nullptr;
  if (object == nullptr) FCursor.RaiseCursorError(KOLVEX_NOSUCHFILTER);
  return AsFilter(object);
}

void TKOLVEXCursorFilterSet::DropFilter(int32_t FilterHandle, bool NoRemoteCall) {
  TKOLVEXFilter* filter = FilterHandle != 0 ? FindFilter(FilterHandle) : nullptr;
  // Sent before the local filter is deleted, because its remote number is read from it. Number 0
  // asks the server to drop every filter, just as handle 0 does here.
  if (FCursor.IsRemote() && !NoRemoteCall) RemoteFilterRequest(REQUEST_DROPFILTER, filter != nullptr ? filter->FRemoteID : 0);
  if (filter != nullptr)
    delete filter;  // leaves the handle table and the list itself
  else
    DropAllFilters();
  CountActiveFilters();
  UpdateFiltersInEffect();
  if (FCursor.IsRemote() || !FCursor.FIsOpen) return;
  TCursorReadScope read(FCursor);
  FCursor.FBTree->RefreshRange();
  // The dropped filter no longer marks a place in the list, so null is passed and every active
  // dependent filter is rebuilt. Independent ones never held its result and keep their bitmaps.
  EvaluateDependentFilters(nullptr);
  RefreshFilterState();
}

void TKOLVEXCursorFilterSet::ActivateFilter(int32_t FilterHandle) {
  TKOLVEXFilter* filter = FilterHandle != 0 ? FindFilter(FilterHandle) : nullptr;
  if (filter != nullptr)
    filter->Activate();
  else
    for (TKOLVEXHandleObject* f : FFilters) AsFilter(f)->Activate();
  CountActiveFilters();
  UpdateFiltersInEffect();
  if (FCursor.IsRemote()) {
    RemoteFilterRequest(REQUEST_ACTIVATEFILTER, filter != nullptr ? filter->FRemoteID : 0);
    return;
  }
  if (!FCursor.FIsOpen) return;
  TCursorReadScope read(FCursor);
  // The range bitmap is built from the range's begin and end keys, so these are refreshed before
  // any evaluation.
  FCursor.FBTree->RefreshRange();
  const auto start = std::chrono::steady_clock::now();
  if (filter != nullptr) {
    RebuildRangeBitmap();
    // Dependent filters later in the list are not rebuilt: having been built without this filter
    // they lack no record because of it, and CombineActiveFilters ANDs its bitmap in anyway.
    EvaluateFilter(*filter);
  } else {
    EvaluateActiveFilters();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Cut to whole milliseconds, then given in seconds: 1234.9 ms becomes 1.234 and anything under 1
  // ms becomes 0. It covers the filter bitmaps and the range bitmap, not the combining that
  // follows.
  FFilterExecutionTime = double(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
  RefreshFilterState();
}

void TKOLVEXCursorFilterSet::DeactivateFilter(int32_t FilterHandle) {
  TKOLVEXFilter* filter = FilterHandle != 0 ? FindFilter(FilterHandle) : nullptr;
  if (filter != nullptr)
    filter->Deactivate();
  else
    for (TKOLVEXHandleObject* f : FFilters) AsFilter(f)->Deactivate();
  CountActiveFilters();
  UpdateFiltersInEffect();
  if (FCursor.IsRemote()) {
    RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, filter != nullptr ? filter->FRemoteID : 0);
    return;
  }
  if (!FCursor.FIsOpen) return;
  TCursorReadScope read(FCursor);
  FCursor.FBTree->RefreshRange();
  // If the filter switched off had rejected record 7, a dependent filter built on it lacks bit 7
  // as well, even if its own condition would keep the record. Only a rebuild brings the bit back.
  EvaluateDependentFilters(nullptr);
  RefreshFilterState();
}

void TKOLVEXCursorFilterSet::ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                         TKOLVEXExprObject* ClientData, pKOLVEXEvaluateFieldCallback FieldCallback,
                                         int32_t LocaleID, bool Reposition) {
  TKOLVEXFilter* filter = FindFilter(FilterHandle);
  // The new values are bound even when the filter is inactive or the cursor closed; an inactive
  // filter is evaluated with them once it is activated.
  filter->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  if (FCursor.IsRemote() || !FCursor.FIsOpen) return;
  TCursorReadScope read(FCursor);
  if (filter->FIsActive) {
    RebuildRangeBitmap();
    EvaluateFilter(*filter);
    // Passing the filter limits the rebuild to those after it. It has to follow the filter's own
    // evaluation, whose bitmap they are ANDed with.
    EvaluateDependentFilters(filter);
  }
  RefreshFilterState(Reposition);
}

void TKOLVEXCursorFilterSet::RemoteFilterRequest(uint16_t Code, int32_t FilterRemoteID) {
  FCursor.Remote().RemoteCall(
      Code,
      [&] {
        FCursor.Remote().PackPosition();
        FCursor.Remote().PackInt32(FilterRemoteID);
      },
      [&] {
        // The time stands in front of the cursor information and is sent only in this case.
        // Reading it otherwise would consume bytes that belong to the cursor information and shift
        // all that follows.
        if (Code == REQUEST_ACTIVATEFILTER && FCursor.RemoteEngineVersion() >= FilterTimeVersion) {
          double seconds = 0;
          FCursor.Remote().UnpackValue(&seconds, int32_t(sizeof seconds));
          FFilterExecutionTime = seconds;
        }
        FCursor.UnpackCursorInfo();
      });
}

// Counts afresh instead of adjusting by one, so activating an active filter twice, or dropping an
// inactive one, cannot put the numbers out.
void TKOLVEXCursorFilterSet::CountActiveFilters() {
  FActiveFilters = 0;
  FActiveCallbackFilters = 0;
  for (TKOLVEXHandleObject* object : FFilters) {
    const TKOLVEXFilter* filter = AsFilter(object);
    if (!filter->FIsActive) continue;
    ++FActiveFilters;
    if (filter->FIsCallbackFilter) ++FActiveCallbackFilters;
  }
}

// --- bitmaps ------------------------------------------------------------------------------------

bool TKOLVEXCursorFilterSet::RangeBitmapApplies() const {
  // A range is defined by keys, so it selects records only while the cursor moves along an index.
  // Evaluation, combining and the key list all ask here, which keeps them agreed on whether the
  // range counts.
  return FCursor.FBTree->FRangeInEffect && !FCursor.IsPhysicalNavigation() && FCursor.FBTree->HasIndex();
}

void TKOLVEXCursorFilterSet::RebuildRangeBitmap() {
  if (!FRangeBitmap) return;
  FRangeBitmap->ClearBits();
  // The size is set even when no range applies. The bitmap is then empty, which does not mean that
  // no record qualifies: readers must ask RangeBitmapApplies first.
  FRangeBitmap->FBitCount = FCursor.PhysicalRecordsUsed();
  if (RangeBitmapApplies() && FRangeBitmap->FBitCount > 0)
    KeyRangeToBitmap(FCursor.FBTree->FBeginBuffer.data(), FCursor.FBTree->FEndBuffer.data(), *FRangeBitmap);
}

void TKOLVEXCursorFilterSet::EvaluateFilter(TKOLVEXFilter& Filter) {
  TKOLVEXSparseBitmap* bitmap = Filter.Bitmap();
  if (bitmap == nullptr) return;
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  bitmap->ClearBits();
  bitmap->FBitCount = slots;
  if (slots == 0) return;
  // Tells whether the bitmap already holds a set of candidates. With a range of records 2, 5, 9
  // and an earlier filter holding 5, 9, 11, it starts as 5, 9 and Update runs under eoAND; without
  // candidates eoNOTDEFINED makes it start from every slot.
  bool underAnd = false;
  if (RangeBitmapApplies()) {
    bitmap->Assign(*FRangeBitmap);
    // Set again after each Assign so that it is the current slot count, whatever count the source
    // bitmap was built with.
    bitmap->FBitCount = slots;
    underAnd = true;
  }
  // A fully optimized filter gains nothing from earlier results and ignores them.
  // EvaluateDependentFilters skips rebuilding by the same two conditions, so the tests must be
  // changed together.
  if (Filter.FOptimizeLevel != olFull && Filter.FUseExistingBitmaps) {
    for (TKOLVEXHandleObject* object : FFilters) {
      TKOLVEXFilter* earlier = AsFilter(object);
      // Only filters before this one are used; when the whole list is evaluated, later bitmaps
      // have not been brought up to date yet.
      if (earlier == &Filter) break;
      if (!earlier->FIsActive || earlier->Bitmap() == nullptr) continue;
      if (underAnd) {
        bitmap->AndBits(*earlier->Bitmap());
      } else {
        bitmap->Assign(*earlier->Bitmap());
        bitmap->FBitCount = slots;
        underAnd = true;
      }
    }
  }
  Filter.Update(underAnd ? eoAND : eoNOTDEFINED);
}

void TKOLVEXCursorFilterSet::EvaluateDependentFilters(const TKOLVEXFilter* Changed) {
  // A filter built on the bitmaps of earlier ones holds only what passed them when it was
  // built: once one of those changes or leaves, it is built again.
  bool after = Changed == nullptr;
  // The range bitmap is built at most once per call, and not at all when no dependent filter needs
  // rebuilding.
  bool rangeReady = false;
  for (TKOLVEXHandleObject* object : FFilters) {
    TKOLVEXFilter* filter = AsFilter(object);
    if (filter == Changed) {
      after = true;
      continue;
    }
    if (!after || !filter->FIsActive || !filter->FUseExistingBitmaps || filter->FOptimizeLevel == olFull)
      continue;
    if (!rangeReady) {
      RebuildRangeBitmap();
      rangeReady = true;
    }
    EvaluateFilter(*filter);
  }
}

void TKOLVEXCursorFilterSet::EvaluateActiveFilters() {
  RebuildRangeBitmap();
  // List order matters: each dependent filter reads the bitmaps of those before it, which this
  // loop has just finished.
  for (TKOLVEXHandleObject* object : FFilters) {
    TKOLVEXFilter* filter = AsFilter(object);
    if (filter->FIsActive) EvaluateFilter(*filter);
  }
}

bool TKOLVEXCursorFilterSet::CombineActiveFilters() {
  // The active count must be current here, which is why activation and dropping call
  // CountActiveFilters first. On false the combined bitmap and the record count are left as they
  // were.
  if (FFilters.empty() || FActiveFilters == 0 || !FFilterBitmap) return false;
  TKOLVEXSparseBitmap& combined = *FFilterBitmap;
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  if (slots == 0) {
    combined.ClearBits();
    combined.FBitCount = slots;
    FFilterRecordCount = 0;
    return true;
  }
  const bool range = RangeBitmapApplies();
  // True until some bitmap has been taken over. Without a range, filters holding 1, 3, 4 and 3, 4,
  // 8 give 3, 4 and a count of 2; with a range holding only 3 the range is the start and the
  // result is 3.
  bool first = !range;
  if (range) combined.Assign(*FRangeBitmap);
  combined.FBitCount = slots;
  for (TKOLVEXHandleObject* object : FFilters) {
    const TKOLVEXFilter* filter = AsFilter(object);
    if (!filter->FIsActive || filter->Bitmap() == nullptr) continue;
    if (first) {
      combined.Assign(*filter->Bitmap());
      combined.FBitCount = slots;
      first = false;
    } else {
      combined.AndBits(*filter->Bitmap());
    }
  }
  // The first bitmap taken over replaces every bit; only without one is the set emptied.
  if (first) combined.ClearBits();
  FFilterRecordCount = combined.TotalBitsSet();
  if (range) FFilterRecordCount = std::min(FFilterRecordCount, FCursor.TotalRecordCount());
  return true;
}

bool TKOLVEXCursorFilterSet::FiltersAcceptRecord(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  bool accepted = true;
  // Every filter sees the record, so that each bitmap is right afterwards.
  for (TKOLVEXHandleObject* object : FFilters) {
    TKOLVEXFilter* filter = AsFilter(object);
    // With no active filter the record is accepted.
    if (filter->FIsActive && !filter->VerifyRecord(RecordNumber, RecordBuffer)) accepted = false;
  }
  return accepted;
}

bool TKOLVEXCursorFilterSet::FilterKeepsRecord(const TKOLVEXFilter& Filter, const uint8_t* RecordBuffer) {
  if (Filter.FIsCallbackFilter)
    return Filter.FCallbackFunction(Filter.FClientData, FCursor.AsCursor(), FCursor.FRecordSize,
                                    GetRecordNumber(RecordBuffer), RecordBuffer);
  if (Filter.FFilterTokens == nullptr) return false;
  // The result is written into the tree's root token, so the filter's tokens change although the
  // filter is passed as const. A NULL result rejects the record, and the value pointer is tested
  // before the boolean word is read through it.
  ExpressionEvaluate(Filter.FFilterTokens, RecordBuffer, &FCursor, &GetFilterFieldValue, FCursor.FLocaleID);
  return !Filter.FFilterTokens->FIsNull && Filter.FFilterTokens->FValue != nullptr &&
         NormalizeBoolean(ReadWord(Filter.FFilterTokens->FValue)) != 0;
}

bool TKOLVEXCursorFilterSet::CallbackFiltersAccept(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  bool any = false;
  for (TKOLVEXHandleObject* object : FFilters) {
    const TKOLVEXFilter* filter = AsFilter(object);
    if (!filter->FIsActive || !filter->FIsCallbackFilter) continue;
    any = true;
    // Stopping at the first rejection is fine here, unlike in FiltersAcceptRecord, because no
    // bitmap depends on the remaining calls.
    if (!filter->FCallbackFunction(filter->FClientData, FCursor.AsCursor(), FCursor.FRecordSize, RecordNumber, RecordBuffer))
      return false;
  }
  return any;
}

void TKOLVEXCursorFilterSet::RemoveRecordFromFilters(int32_t RecordNumber) {
  for (TKOLVEXHandleObject* object : FFilters) {
    TKOLVEXFilter* filter = AsFilter(object);
    // Inactive filters can be skipped because activation rebuilds their bitmap from the start.
    if (filter->FIsActive) filter->DeleteRecord(RecordNumber);
  }
}

bool TKOLVEXCursorFilterSet::FilterKeysWanted() const {
  // The sorted key list serves navigation in index order without a range; in physical order, or
  // with a range in effect, it is not wanted.
  if (!FFiltersInEffect || FCursor.IsPhysicalNavigation() || RangeBitmapApplies() || !FCursor.FBTree->HasIndex())
    return false;
  const int64_t slots = FCursor.PhysicalRecordsUsed();
  if (slots <= 0 || FFilterRecordCount <= 0) return false;
  // The threshold is a percentage, compared without division so that nothing is rounded. With 5
  // and 1000 slots, 50 records qualify (5000 <= 5000) and 51 do not. The 64-bit product matters:
  // 32 bits would overflow above some 21 million records.
  return int64_t(FFilterRecordCount) * 100 <= int64_t(GetEngineManager()->Settings().FilterIndexThreshhold) * slots;
}

void TKOLVEXCursorFilterSet::RefreshFilterState(bool Reposition) {
  if (!FFiltersInEffect) {
    FFilterKeys.clear();
    FFilterKeyPos = 0;
  } else {
    // Without an active filter object (physical order) the slots themselves are the view.
    if (FActiveFilters == 0) UpdateFilters();
    CombineFilterBitmaps();
    BuildFilterKeys();
  }
  // Comes last because the new position depends on which records the rebuilt state shows.
  if (Reposition) FCursor.RepositionCurrentRecord();
}

void TKOLVEXCursorFilterSet::KeepFilterKeysAtThreshold() {
  if (!FilterKeysWanted()) {
    FFilterKeys.clear();
    FFilterKeyPos = 0;
  } else if (FFilterKeys.empty() || FFilterKeyIndexPos != FCursor.FBTree->FIndexPos) {
    BuildFilterKeys();
  }
}

}  // namespace kolvex
