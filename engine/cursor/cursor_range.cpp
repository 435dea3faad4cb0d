// Ranges of a cursor: the keys of the active index from a begin key to an end key, both
// included. The keys themselves live in the B-tree (FBeginBuffer, FEndBuffer), which
// bounds every descent and step by them and counts the range from its key counts; here
// they are built from record buffers or given keys, and range, filters and position are
// brought up to date afterwards.
#include <cstring>
#include <vector>

#include "engine/core/remote/request_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

void TKOLVEXCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                             const uint8_t* EndBuffer, int32_t EndFieldCount) {
  TKOLVEXBTree& tree = *FBTree;
  const int32_t keySize = tree.FKeySize;
  // One bound: the key of the buffer, with the fields after the first FieldCount filled
  // low (begin) or high (end). Without a buffer the bound is the lowest or highest key of
  // the index, which leaves that side of the range open.
  auto makeBound = [&](const uint8_t* Buffer, int32_t FieldCount, bool High, uint8_t* Key) {
    std::memset(Key, 0, KeyBufferSize);
    if (Buffer == nullptr) {
      if (High)
        FFilterSet.FillKeyHigh(Key, 1);
      else
        FFilterSet.FillKeyLow(Key, 1);
      return;
    }
    if (KeysProvided)
      std::memcpy(Key, Buffer, size_t(keySize));
    else
      GetKeyValues(Buffer, Key);
    if ((FieldCount >= 1 && FieldCount < tree.FKeyFieldCount) || !tree.FKeyUnique) {
      const int32_t whole = FieldCount == 0 ? tree.FKeyFieldCount : FieldCount;
      const uint32_t from = SearchCompareLength(whole, 0) + 1;
      if (High)
        FFilterSet.FillKeyHigh(Key, from);
      else
        FFilterSet.FillKeyLow(Key, from);
    }
  };

  if (IsRemote()) {
    // The server builds its own bounds: an absent one travels as zeros.
    std::vector<uint8_t> begin(KeyBufferSize, 0), end(KeyBufferSize, 0);
    if (BeginBuffer != nullptr) makeBound(BeginBuffer, BeginFieldCount, false, begin.data());
    if (EndBuffer != nullptr) makeBound(EndBuffer, EndFieldCount, true, end.data());
    FRemote.RemoteCall(REQUEST_SETRANGE, [&] {
      FRemote.PackPosition();
      FRemote.PackValue(begin.data(), keySize);
      FRemote.PackInt32(BeginFieldCount);
      FRemote.PackValue(end.data(), keySize);
      FRemote.PackInt32(EndFieldCount);
    }, [this] { UnpackCursorInfo(); });
    tree.FRangeInEffect = true;
    return;
  }

  TCursorReadScope read(*this);
  std::vector<uint8_t> key(KeyBufferSize, 0);
  makeBound(BeginBuffer, BeginFieldCount, false, key.data());
  tree.SetBeginKey(key.data());
  makeBound(EndBuffer, EndFieldCount, true, key.data());
  tree.SetEndKey(key.data());
  tree.FRangeInEffect = true;
  RefreshRangeAndFilters();
  RepositionInNewView();
}

void TKOLVEXCursor::ResetRange() {
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_RESETRANGE, [this] { FRemote.PackPosition(); }, [this] { UnpackCursorInfo(); });
    ClearRange();
    return;
  }
  TCursorReadScope read(*this);
  ClearRange();
  RefreshRangeAndFilters();
  RepositionInNewView();
}

void TKOLVEXCursor::ClearRange() { FBTree->ClearRange(); }

bool TKOLVEXCursor::CountDistinctKeys(int32_t FieldCount, int32_t& Count) {
  if (IsRemote() || !FIsOpen || !FBTree->HasIndex() || FBTree->KeyLayout().FullText ||
      FFilterSet.FFiltersInEffect)
    return false;
  const int32_t fields = FieldCount <= 0 ? FBTree->FKeyFieldCount : FieldCount;
  TCursorReadScope read(*this);
  Count = int32_t(FBTree->CountDistinctKeyPrefixes(SearchCompareLength(fields, 0)));
  return true;
}

}  // namespace kolvex
