// The cursor's side of index management: selecting the active index by position or name.
// Adding and deleting indexes are its structure's (table_index_builds.cpp).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/table/table_alter.h"

namespace kolvex {

// --- the active index -----------------------------------------------------------------------------------

bool TKOLVEXCursor::AutoPrimaryIndex() const { return FTableManager->AutoPrimaryIndex(); }

uint8_t TKOLVEXCursor::IndexCount() const { return FTableManager->IndexCount(); }

void TKOLVEXCursor::SetIndexCount(uint8_t Value) { FTableManager->SetIndexCount(Value); }

// Unlike SetIndexPos, this has no early return for an unchanged position: after an index change
// the same position may hold another definition, so the key description is loaded again.
void TKOLVEXCursor::ReloadIndexPos(uint8_t Pos) {
  SwitchIndexPos(Pos);
  LoadKeyDescription();
}

void TKOLVEXCursor::SetIndexPos(uint8_t Value) {
  if (Value == IndexPos()) return;
  if (IsRemote()) {
    // The server selects indexes by name.
    SetIndexName(Value == PhysicalOrderPosition ? std::string() : GetIndexDefinition(Value).IndexName);
    return;
  }
  TCursorReadScope read(*this);
  // The range belongs to the old index and is cleared before the switch. Filters and range are
  // then worked out for the new index, and the cursor is repositioned last, in the finished view.
  ClearRange();
  SwitchIndexPos(Value);
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  RepositionInNewView();
}

void TKOLVEXCursor::SetIndexName(const std::string& Value) {
  // The name alone does not settle it: physical order and an unnamed primary index both answer to
  // "", so a cursor in physical order must go on to select the primary.
  if (SameTextIgnoreCase(Value, IndexName()) && !IsPhysicalNavigation()) return;
  int32_t pos = -1;
  // Position 0 is the primary index and 1 to IndexCount are the secondary ones, hence the
  // inclusive bound. An unknown name raises before any state changes.
  for (int32_t p = 0; p <= IndexCount() && pos < 0; ++p)
    if (SameTextIgnoreCase(GetIndexDefinition(p).IndexName, Value)) pos = p;
  if (pos < 0) RaiseCursorError(KOLVEX_INVALIDINDEXNAME, "", Value);
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_SETINDEXNAME, [&] {
      FRemote.PackPosition();
      FRemote.PackString(Value);
    }, [&] {
      ClearRange();
      SwitchIndexPos(uint8_t(pos));
      UpdateFiltersInEffect();
      UnpackCursorInfo();
    });
    return;
  }
  SetIndexPos(uint8_t(pos));
}

// Goes to the first record instead of looking for the old place, as SetIndexPos does.
void TKOLVEXCursor::ResetAfterIndexChange(uint8_t Pos) {
  ClearRange();
  ReloadIndexPos(Pos);
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  SetToBegin();
}

}  // namespace kolvex
