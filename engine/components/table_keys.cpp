// Key searches and ranges of TKOLVEXTable over its active index: GotoKey and GotoNearest
// search with key buffer 0, FindKey and FindNearest fill it from values first; ranges go
// through buffers 1 and 2 (ApplyKeyRange re-sends them only when they changed).
#include <array>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/table.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex::comp {

bool TKOLVEXTable::GotoKey() {
  CheckBrowseMode();
  CheckActive();
  DoBeforeScroll();
  const TKOLVEXKeyBuffer& key = *FKeyBuffers[kiLookup];
  // A key text longer than its field matches no stored value.
  if (key.OverlongField >= 0) return false;
  CursorPosChanged();
  // On the stack: a look-up is often one of very many in a row.
  std::array<uint8_t, KeyBufferSize> keyData{};
  FHandle->GetKeyValues(key.Data.data(), keyData.data());
  if (!FHandle->Find(true, keyData.data(), key.FieldCount, false, 0, nullptr)) return false;
  try {
    Resync({db::rmExact, db::rmCenter});
  } catch (const EKOLVEXEngineError& e) {
    if (e.ErrorCode != 8709) throw;
    return false;
  }
  DoAfterScroll();
  return true;
}

void TKOLVEXTable::GotoNearest() {
  CheckBrowseMode();
  CheckActive();
  CursorPosChanged();
  const TKOLVEXKeyBuffer& key = *FKeyBuffers[kiLookup];
  std::array<uint8_t, KeyBufferSize> keyData{};
  FHandle->GetKeyValues(key.Data.data(), keyData.data());
  FHandle->Find(true, keyData.data(), key.FieldCount, true, 0, nullptr);
  if (key.OverlongField >= 0) {
    // The stored key holds the cut text, which sorts before the full one: records equal
    // to it up to that field are below the key searched for.
    FHandle->GetKeyValues(key.Data.data(), keyData.data());
    const uint32_t length = FHandle->SearchCompareLength(key.OverlongField + 1, 0);
    while (FHandle->CompareCurrentRecordToKey(keyData.data(), uint16_t(length)))
      if (FHandle->GetNextRecord(nullptr) != 0) break;
  }
  Resync({db::rmCenter});
  DoAfterScroll();
}

bool TKOLVEXTable::FindKey(const std::vector<db::Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TKOLVEXTable::FindNearest(const std::vector<db::Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

void TKOLVEXTable::ApplyRange() {
  CheckBrowseMode();
  if (ApplyKeyRange()) First();
}

void TKOLVEXTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ResetKeyRange()) Resync({});
}

void TKOLVEXTable::SetRange(const std::vector<db::Variant>& StartValues,
                            const std::vector<db::Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

bool TKOLVEXTable::Ranged() const { return FHandle != nullptr && FHandle->RangeInEffect(); }

}  // namespace kolvex::comp
