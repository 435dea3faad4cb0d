// The two engine filters of a TKOLVEXDataSet: one built from the Filter text, one that
// asks OnFilterRecord about each record. Their handles live as long as the cursor; they
// are active while Filtered or the internal filtering of FindFirst..FindLast is on.
// Also the suspension of filters and ranges used by cached updates.
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/engine_instance.h"
#include "engine/cursor/btree/btree.h"
#include "engine/cursor/filter/filter_types.h"

namespace kolvex::comp {

// Keeps two filter handles, FExprFilter and FFuncFilter, in step with the dataset's filter
// properties; zero means no filter. On an active, filtered dataset the property setters build a
// new filter, let ReplaceFilter swap it in and go to the first record; otherwise they mostly just
// store the value for ActivateFilters to use later. FindRecord turns filtering on around a single
// step of the cursor. The remaining methods move off an edited record that left the view, and
// carry filters and key buffers across a change of cursor.
int32_t TKOLVEXDataSet::AddExpressionFilter(const std::string& Text, db::TFilterOptions Options) {
  int32_t handle = 0;
  FHandle->FilterSet().AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, true,
                                 Options.Contains(db::foCaseInsensitive),
                                 Options.Contains(db::foNoPartialCompare), handle);
  return handle;
}

// The filter keeps only the dataset pointer, not the handler, so OnFilterRecord is looked up anew
// for each record tested.
int32_t TKOLVEXDataSet::AddCallbackFilter() {
  int32_t handle = 0;
  FHandle->FilterSet().AddFilter(
      this, nullptr, nullptr, false,
      [](void* ClientData, TKOLVEXCursor*, int32_t, int32_t RecordNumber,
         const uint8_t* RecordBuffer) {
        return FilterRecordCallback(ClientData, RecordNumber, RecordBuffer);
      },
      true, true, false, false, handle);
  return handle;
}

// Callers build the new filter before this runs, so when an expression fails to build, the old
// filter is still in place. A NewHandle of 0 only drops the old one.
void TKOLVEXDataSet::ReplaceFilter(int32_t& Handle, int32_t NewHandle) {
  if (Handle != 0 && FHandle) FHandle->FilterSet().DropFilter(Handle);
  Handle = NewHandle;
  if (Filtered() || FInternalFiltered) {
    CursorPosChanged();
    if (Handle != 0) FHandle->FilterSet().ActivateFilter(Handle);
  }
}

// Filtered or FInternalFiltered must be set before the call, because ReplaceFilter activates a
// filter only when one of them is true. Filters left from an earlier activation are dropped and
// built again.
void TKOLVEXDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  if (FHandle == nullptr) return;
  if (!Filter().empty()) {
    ReplaceFilter(FExprFilter, AddExpressionFilter(Filter(), FilterOptions()));
    FFilterExecutionTime += FHandle->FilterSet().FilterExecutionTime();
  }
  if (OnFilterRecord()) {
    ReplaceFilter(FFuncFilter, AddCallbackFilter());
    FFilterExecutionTime += FHandle->FilterSet().FilterExecutionTime();
  }
}

// The handles are kept, so the next ActivateFilters can drop these filters when it replaces them.
void TKOLVEXDataSet::DeactivateFilters() {
  if (FHandle == nullptr) return;
  if (FExprFilter != 0) FHandle->FilterSet().DeactivateFilter(FExprFilter);
  if (FFuncFilter != 0) FHandle->FilterSet().DeactivateFilter(FFuncFilter);
}

// Shows the handler the record under test, without copying it, through the filter buffer in state
// dsFilter. Buffer and state are put back after a failing handler too. A record passes unless the
// handler says otherwise.
bool TKOLVEXDataSet::FilterRecordCallback(void* ClientData, int32_t, const uint8_t* RecordBuffer) {
  auto* self = static_cast<TKOLVEXDataSet*>(ClientData);
  bool accept = true;
  const db::TDataSetState saved = self->SetTempState(db::dsFilter);
  const db::TRecordBuffer savedBuffer = self->FilterBuffer();
  self->SetFilterBuffer(const_cast<uint8_t*>(RecordBuffer));
  try {
    if (self->OnFilterRecord()) self->OnFilterRecord()(*self, accept);
  } catch (...) {
    // A failing handler never stops the filter run; the record keeps its answer so far.
    self->InternalHandleException();
  }
  self->SetFilterBuffer(savedBuffer);
  self->RestoreState(saved);
  return accept;
}

void TKOLVEXDataSet::SetFilter(const std::string& Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (Value != Filter()) {
      // The filter is built before the property changes, so text that fails to build leaves both
      // the old filter and the old text.
      ReplaceFilter(FExprFilter, Value.empty() ? 0 : AddExpressionFilter(Value, FilterOptions()));
      FFilterExecutionTime = FHandle->FilterSet().FilterExecutionTime();
    }
    db::TDataSet::SetFilter(Value);
    First();
    return;
  }
  db::TDataSet::SetFilter(Value);
}

void TKOLVEXDataSet::SetFilterOptions(db::TFilterOptions Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (!(Value == FilterOptions())) {
      // Value is passed on directly because FilterOptions() still returns the old options here.
      ReplaceFilter(FExprFilter, Filter().empty() ? 0 : AddExpressionFilter(Filter(), Value));
      FFilterExecutionTime = FHandle->FilterSet().FilterExecutionTime();
    }
    db::TDataSet::SetFilterOptions(Value);
    First();
    return;
  }
  db::TDataSet::SetFilterOptions(Value);
}

void TKOLVEXDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    db::TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    db::TDataSet::SetFiltered(Value);
    // Switching off leaves the filters active while internal filtering still needs them.
    if (Value) ActivateFilters();
    else if (!FInternalFiltered) DeactivateFilters();
  }
  First();
}

void TKOLVEXDataSet::SetOnFilterRecord(db::TFilterRecordEvent Handler) {
  if (!Active() || !Filtered()) {
    db::TDataSet::SetOnFilterRecord(std::move(Handler));
    return;
  }
  CheckBrowseMode();
  // Taken before the move, after which Handler can no longer be asked.
  const bool assigned = bool(Handler);
  db::TDataSet::SetOnFilterRecord(std::move(Handler));
  ReplaceFilter(FFuncFilter, assigned ? AddCallbackFilter() : 0);
  FFilterExecutionTime = FHandle->FilterSet().FilterExecutionTime();
  First();
}

// Unlike SetFiltered this does not go to the first record, because FindRecord searches from where
// the cursor stands.
void TKOLVEXDataSet::SetInternalFiltered(bool Value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == FInternalFiltered) return;
  FInternalFiltered = Value;
  if (Value) ActivateFilters();
  else if (!Filtered()) DeactivateFilters();
}

bool TKOLVEXDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  // Puts the cursor on the dataset's current record, so that a search without Restart goes on from
  // there.
  UpdateCursorPos();
  // Internal filtering is switched on, and off again on each way out, only when the dataset is not
  // already filtered.
  const bool internal = !Filtered();
  if (internal) SetInternalFiltered(true);
  try {
    uint16_t code;
    if (GoForward) {
      if (Restart) FHandle->SetToBegin();
      code = FHandle->GetNextRecord(nullptr);
    } else {
      if (Restart) FHandle->SetToEnd();
      code = FHandle->GetPriorRecord(nullptr);
    }
    if (code == 0) {
      try {
        Resync({db::rmExact, db::rmCenter});
        found = true;
      } catch (const EKOLVEXEngineError& e) {
        // This one error counts as not found; others go to the caller.
        if (e.ErrorCode != 8709) throw;
      }
    }
  } catch (...) {
    if (internal) SetInternalFiltered(false);
    throw;
  }
  if (internal) SetInternalFiltered(false);
  if (found) DoAfterScroll();
  return found;
}

// Returns an empty vector when no filter or range is in effect, as an edit cannot then push the
// record out of view. StandOnNextAfterLeavingView takes empty as nothing to do.
std::vector<uint8_t> TKOLVEXDataSet::RecordBeforeEdit() {
  std::vector<uint8_t> before;
  if (FHandle == nullptr || (!FHandle->FiltersInEffect() && !FHandle->RangeInEffect()))
    return before;
  before.assign(FRecordSize, 0);
  if (FHandle->GetCurrentRecord(before.data(), false) != 0) before.clear();
  FEditedRecordNumber = FHandle->RecordNumber();
  return before;
}

void TKOLVEXDataSet::StandOnNextAfterLeavingView(const std::vector<uint8_t>& Before) {
  if (Before.empty()) return;
  const int32_t edited = FEditedRecordNumber;
  const int32_t now = FHandle->RecordNumber();
  if (now == edited) {
    // Still on it: visible when stepping back and forth returns to it.
    if (FHandle->GetPriorRecord(nullptr) == 0) FHandle->GetNextRecord(nullptr);
    else FHandle->GetNextRecord(nullptr);
    // With visible records 2, 3 and 4 and record 3 edited, stepping back gives 2 and forward gives
    // 3 if it is still visible. If it is not, forward gives 4, and the search below looks for the
    // place the old values had.
    if (FHandle->RecordNumber() == edited) return;
  }
  FHandle->Find(false, Before.data(), 0, true, 0, nullptr);
}

// ---- suspension

void TKOLVEXDataSet::SaveAndClearFilters() {
  // There is one set of saved values, so a second save before RestoreFilters would overwrite the
  // first.
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilter = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  // The base class setters only store the values; the ones above could touch the cursor and move
  // to the first record.
  db::TDataSet::SetFiltered(false);
  FInternalFiltered = false;
  db::TDataSet::SetFilter("");
  db::TDataSet::SetFilterOptions({});
  // Cleared without dropping: the filters still exist on the cursor set aside, and RestoreFilters
  // brings their handles back.
  FExprFilter = 0;
  FFuncFilter = 0;
  FFilterExecutionTime = 0;
  for (size_t i = 0; i < FKeyBuffers.size(); ++i) {
    if (!FKeyBuffers[i]) continue;
    *FSaveKeyBuffers[i] = *FKeyBuffers[i];
    std::fill(FKeyBuffers[i]->Data.begin(), FKeyBuffers[i]->Data.end(), 0);
    FKeyBuffers[i]->Modified = false;
    FKeyBuffers[i]->Exclusive = false;
    FKeyBuffers[i]->FieldCount = 0;
    FKeyBuffers[i]->OverlongField = -1;
  }
}

// Run this while FHandle is still the cursor whose range is to be lifted. The two filter handles
// are left alone, as RestoreFilters overwrites them.
void TKOLVEXDataSet::ResetFiltersAndRange() {
  db::TDataSet::SetFiltered(false);
  FInternalFiltered = false;
  db::TDataSet::SetOnFilterRecord(nullptr);
  db::TDataSet::SetFilter("");
  db::TDataSet::SetFilterOptions({});
  ResetKeyRange();
}

void TKOLVEXDataSet::RestoreFilters() {
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  db::TDataSet::SetFilter(FSaveFilter);
  db::TDataSet::SetFilterOptions(FSaveFilterOptions);
  db::TDataSet::SetFiltered(FSaveFiltered);
  for (size_t i = 0; i < FKeyBuffers.size(); ++i) {
    if (!FKeyBuffers[i]) continue;
    *FKeyBuffers[i] = *FSaveKeyBuffers[i];
  }
  // Blanking the record of the range last sent makes a restored range differ from it, so
  // ApplyKeyRange sends it again. With both pairs equal it would return without setting anything.
  for (int i : {int(kiCurRangeStart), int(kiCurRangeEnd)}) {
    std::fill(FKeyBuffers[size_t(i)]->Data.begin(), FKeyBuffers[size_t(i)]->Data.end(), 0);
    FKeyBuffers[size_t(i)]->Modified = false;
    FKeyBuffers[size_t(i)]->FieldCount = 0;
  }
  ApplyKeyRange();
}

}  // namespace kolvex::comp
