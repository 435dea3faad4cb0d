// Key-based positioning of a cursor: searches by a whole or partial key of the active
// index (Find, and the SQL engine's ExactFind and CompareFind), searches by any list of
// fields (Locate: through an index that begins with them, else through a temporary
// filter), the choice of that index, the lowest and highest fill of partial keys, and the
// small services around them (reading a slot as the current record, comparing it with a
// key, storing definitions).
//
// A partial search compares only a leading part of the key: n whole key fields (each its
// not-null byte and its encoding) and p bytes of the next field after its not-null byte.
// The search key is filled with the lowest bytes after that part, so that the nearest key
// at or above it is the first key that can match; a non-unique index never compares its
// record-ID suffix, which the fill sets to zeros.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

namespace {

inline constexpr uint8_t NoDirection = 0, Forward = 1, Backward = 2;

}  // namespace

// --- compare lengths -----------------------------------------------------------------------------------

uint32_t TKOLVEXCursor::SearchCompareLength(int32_t WholeFields, uint16_t PartialLength) const {
  const TKOLVEXKeyLayout& layout = FBTree->KeyLayout();
  if (layout.FullText) return FBTree->FKeySize;
  uint32_t length = 0;
  const size_t whole = size_t(std::clamp<int32_t>(WholeFields, 0, int32_t(layout.Segments.size())));
  for (size_t i = 0; i < whole; ++i) length += layout.Segments[i].KeySize + 1u;
  if (PartialLength > 0 && whole < layout.Segments.size())
    length += std::min<uint32_t>(PartialLength, layout.Segments[whole].KeySize) + 1u;
  return std::min<uint32_t>(length, FBTree->FKeySize);
}

// --- Find ---------------------------------------------------------------------------------------------

bool TKOLVEXCursor::SearchActiveIndex(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek,
                                      uint16_t PartialLength, uint32_t& CompareLength) {
  TKOLVEXBTree& tree = *FBTree;
  const int32_t fieldCount = tree.FKeyFieldCount;
  bool result = false;
  const bool partial = (SearchFieldCount >= 1 && SearchFieldCount < fieldCount) ||
                       !tree.FKeyUnique || (SearchFieldCount == 0 && PartialLength != 0);
  if (partial) {
    int32_t whole = SearchFieldCount;
    if (whole == 0 && PartialLength == 0) whole = fieldCount;  // a non-unique index
    CompareLength = SearchCompareLength(whole, PartialLength);
    FFilterSet.FillKeyLow(Key, CompareLength + 1);
    tree.SearchKey(Key, true, false);
    const uint8_t* found = tree.CurrentKey();
    result = CountInRead() > 0 && found != nullptr &&
             CompareKeys(found, Key, CompareLength) == 0;
  } else {
    CompareLength = tree.FKeySize;
    result = tree.SearchKey(Key, IsSoftSeek, false);
  }
  // A search lands on one record: reading ahead of it would fetch the records that follow
  // it on the leaf for nothing when searches jump about. Stepping on from here reads ahead.
  RefreshCurrentRecord(NoDirection);
  VerifyCurrentRecord(Forward);
  if (tree.FEOF) {
    PositionAtLastKey();
    RefreshCurrentRecord(NoDirection);
    VerifyCurrentRecord(Backward);
  }
  return result;
}

void TKOLVEXCursor::CopyCurrentRecord(uint8_t* Buffer) const {
  if (Buffer != nullptr && FCurrentRecord) std::memcpy(Buffer, FCurrentRecord->Data(), FRecordSize);
}

bool TKOLVEXCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                         bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr) return false;
  if (IsRemote())
    return RemoteFind(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength,
                      NewRecordBuffer);
  TCursorReadScope read(*this);
  // On the stack: a look-up is often the whole of a call, and a heap buffer of this size
  // would cost as much as the search itself. Only the key's own bytes are ever read, so
  // only they are cleared: the buffer is sized for the longest key of any index.
  uint8_t key[KeyBufferSize];
  std::memset(key, 0, FBTree->FKeySize);
  if (KeyProvided)
    std::memcpy(key, Buffer, FBTree->FKeySize);
  else
    GetKeyValues(Buffer, key);
  uint32_t length = 0;
  bool result = SearchActiveIndex(key, SearchFieldCount, IsSoftSeek, PartialLength, length);
  // The record may have been hidden by range or filters and left for a neighbour.
  if (result && !IsSoftSeek) result = CompareCurrentRecordToKey(key, uint16_t(length));
  CopyCurrentRecord(NewRecordBuffer);
  return result;
}

bool TKOLVEXCursor::RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                               bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  std::vector<uint8_t> key(KeyBufferSize, 0);
  if (KeyProvided)
    std::memcpy(key.data(), Buffer, FBTree->FKeySize);
  else
    GetKeyValues(Buffer, key.data());
  bool result = false;
  FRemote.RemoteCall(REQUEST_FIND, [&] {
    FRemote.PackPosition();
    FRemote.PackValue(key.data(), FBTree->FKeySize);
    FRemote.PackInt32(SearchFieldCount);
    FRemote.PackBool(IsSoftSeek);
    uint8_t partial[2];
    PutLE16(partial, PartialLength);
    FRemote.PackValue(partial, 2);
    FRemote.PackBool(NewRecordBuffer != nullptr);
  }, [&] {
    result = FRemote.UnpackBool();
    UnpackCursorInfo();
    if (NewRecordBuffer != nullptr) FRemote.UnpackValue(NewRecordBuffer, FRecordSize);
  });
  return result;
}

bool TKOLVEXCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr) return false;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  GetKeyValues(Buffer, key.data());
  if (!FBTree->SearchKeyExact(key.data())) return false;
  RefreshCurrentRecord(NoDirection);
  CopyCurrentRecord(NewRecordBuffer);
  return true;
}

bool TKOLVEXCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
  if (Buffer == nullptr) return false;
  TKOLVEXBTree& tree = *FBTree;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  GetKeyValues(Buffer, key.data());
  bool result = false;
  if (SearchFieldCount >= 1 && SearchFieldCount < tree.FKeyFieldCount) {
    const uint32_t length = SearchCompareLength(SearchFieldCount, 0);
    FFilterSet.FillKeyLow(key.data(), length + 1);
    tree.SearchKey(key.data(), true, false);
    const uint8_t* found = tree.CurrentKey();
    // Past the end the cursor holds the last key, which lies below the search key without
    // matching it.
    result = CountInRead() > 0 && found != nullptr && !tree.FEOF &&
             CompareKeys(found, key.data(), length) <= 0;
  } else {
    result = tree.SearchKey(key.data(), true, false);
  }
  if (tree.FEOF) PositionAtLastKey();
  RefreshCurrentRecord(NoDirection);
  return result;
}

bool TKOLVEXCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength) {
  uint8_t key[KeyBufferSize];
  std::memset(key, 0, FBTree->FKeySize);
  GetKeyValues(FCurrentRecord->Data(), key);
  return CompareKeys(KeyBuffer, key, CompareLength) == 0;
}

// --- Locate -------------------------------------------------------------------------------------------

bool TKOLVEXCursor::Locate(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                           const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                           uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
  if (RecordBuffer == nullptr) return false;
  if (IsRemote()) {
    bool result = false;
    FRemote.RemoteCall(REQUEST_LOCATE, [&] {
      FRemote.PackPosition();
      uint8_t bytes[256] = {};
      PutLE16(bytes, NumberOfFields);
      FRemote.PackValue(bytes, 2);
      for (size_t i = 0; i < Fields.size(); ++i) PutLE16(bytes + 2 * i, Fields[i]);
      FRemote.PackValue(bytes, 256);
      FRemote.PackValue(RecordBuffer, FRecordSize);
      FRemote.PackBool(IsCaseInsensitive);
      PutLE16(bytes, LastPartialLength);
      FRemote.PackValue(bytes, 2);
      FRemote.PackBool(NewRecordBuffer != nullptr);
    }, [&] {
      result = FRemote.UnpackBool();
      UnpackCursorInfo();
      if (NewRecordBuffer != nullptr) FRemote.UnpackValue(NewRecordBuffer, FRecordSize);
    });
    return result;
  }
  if (NumberOfFields == 0) return false;
  TCursorReadScope read(*this);
  TKOLVEXBTree& tree = *FBTree;
  uint8_t pos = 0;
  const bool byIndex = IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, pos) &&
                       (!tree.FRangeInEffect || pos == tree.FIndexPos);
  if (!byIndex)
    return LocateByFilter(NumberOfFields, Fields, NewRecordBuffer, LastPartialLength,
                          IsCaseInsensitive, RecordBuffer);
  // A search that finds nothing must not move the cursor: where it stood is kept.
  std::vector<uint8_t> bookmark(KeyBufferSize, 0);
  GetBookmark(bookmark.data());
  const bool wasBOF = tree.FBOF, wasEOF = tree.FEOF;
  const bool result =
      LastPartialLength > 0
          ? FindOnIndex(pos, RecordBuffer, NumberOfFields - 1, true, LastPartialLength, NewRecordBuffer)
          : FindOnIndex(pos, RecordBuffer, NumberOfFields, false, 0, NewRecordBuffer);
  if (!result) ReturnAfterFailedLocate(bookmark.data(), wasBOF, wasEOF);
  return result;
}

// Locate by fields that no index begins with: the filter set's search filter over the
// physical fields, whose first record in the current order is the one found. The filter
// is dropped again whatever happens, and a search that finds nothing puts the cursor back
// where it stood.
bool TKOLVEXCursor::LocateByFilter(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                                   uint8_t* NewRecordBuffer, uint16_t LastPartialLength,
                                   bool IsCaseInsensitive, const uint8_t* RecordBuffer) {
  TKOLVEXBTree& tree = *FBTree;
  std::vector<uint8_t> bookmark(KeyBufferSize, 0);
  GetBookmark(bookmark.data());
  const bool wasBOF = tree.FBOF, wasEOF = tree.FEOF;

  const int32_t handle = FFilterSet.AddSearchFilter(NumberOfFields, Fields, RecordBuffer,
                                                    IsCaseInsensitive, LastPartialLength);
  if (handle == 0) return false;
  bool result = false;
  try {
    FFilterSet.ActivateFilter(handle);
    if (CountInRead() > 0) {
      PositionAtFirstKey();
      tree.FBOF = tree.FEOF = false;
      RefreshCurrentRecord(Forward);
      VerifyCurrentRecord(Forward);
      result = CountInRead() > 0 && !tree.FBOF && !tree.FEOF;
    }
  } catch (...) {
    try {
      FFilterSet.DropFilter(handle);
    } catch (...) {
      // The search's own failure is the one to report.
    }
    throw;
  }
  FFilterSet.DropFilter(handle);
  if (result)
    CopyCurrentRecord(NewRecordBuffer);
  else
    ReturnAfterFailedLocate(bookmark.data(), wasBOF, wasEOF);
  return result;
}

void TKOLVEXCursor::ReturnAfterFailedLocate(const uint8_t* Bookmark, bool WasBOF, bool WasEOF) {
  TKOLVEXBTree& tree = *FBTree;
  if (WasBOF && WasEOF) {
    // Clearing the position would also zero the record count the search refreshed.
    PositionAtFirstKey();
    RefreshCurrentRecord(Forward);
    VerifyCurrentRecord(Forward);
    if (tree.FBOF && tree.FEOF) return;
    tree.FBOF = true;
    tree.FEOF = false;
    return;
  }
  SetToBookmark(Bookmark, true, true);
  tree.FBOF = WasBOF;
  tree.FEOF = WasEOF;
}

bool TKOLVEXCursor::FindOnIndex(uint8_t IndexPos, const uint8_t* RecordBuffer,
                                int32_t SearchFieldCount, bool IsSoftSeek, uint16_t PartialLength,
                                uint8_t* NewRecordBuffer) {
  TKOLVEXBTree& tree = *FBTree;
  const uint8_t saved = tree.FIndexPos;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  uint32_t length = 0;
  bool result = false;
  {
    TCursorIndexScope keep(*this);
    SwitchIndexPos(IndexPos);
    GetKeyValues(RecordBuffer, key.data());
    result = SearchActiveIndex(key.data(), SearchFieldCount, IsSoftSeek, PartialLength, length);
    // The record the search stopped on may have been hidden and left for a neighbour that
    // does not match: what is found must match, soft seek or not.
    if (result) result = CompareCurrentRecordToKey(key.data(), uint16_t(length));
  }
  if (!result || IndexPos == saved) {
    if (result) CopyCurrentRecord(NewRecordBuffer);
    return result;
  }
  if (tree.IsPhysicalOrder()) {
    // The record found is taken by its slot in physical order.
    const int32_t number = GetRecordNo(FCurrentRecord->Data());
    tree.SetToPhysicalRecordNumber(number);
    RefreshCurrentRecord(NoDirection);
    result = tree.FCurRecordNumber == number && !tree.FBOF && !tree.FEOF;
  } else {
    // The same record again, now in the order of the active index.
    std::vector<uint8_t> own(KeyBufferSize, 0);
    GetKeyValues(FCurrentRecord->Data(), own.data());
    tree.SearchKey(own.data(), true, false);
    RefreshCurrentRecord(NoDirection);
    result = !tree.FEOF && CompareCurrentRecordToKey(own.data(), tree.FKeySize);
  }
  if (result) CopyCurrentRecord(NewRecordBuffer);
  return result;
}

bool TKOLVEXCursor::IndexAvailableForFields(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                                            bool IsCaseInsensitive, bool MatchDescending,
                                            uint8_t& AvailableIndexPos) {
  TKOLVEXIndexDefinition wanted;
  const size_t count = std::min<size_t>(NumberOfFields, Fields.size());
  std::copy_n(Fields.begin(), count, wanted.KeyFields.begin());
  wanted.KeyFieldCount = uint8_t(count);
  wanted.KeyCaseInsensitive = IsCaseInsensitive;
  const int32_t last = FTableManager != nullptr ? FTableManager->IndexCount() : 0;
  for (int32_t pos = 0; pos <= last; ++pos) {
    if (CompareIndexDefinitions(wanted, GetIndexDefinition(pos), true, MatchDescending)) {
      AvailableIndexPos = uint8_t(pos);
      return true;
    }
  }
  return false;
}

bool TKOLVEXCursor::CompareIndexDefinitions(const TKOLVEXIndexDefinition& FirstIndexDefinition,
                                            const TKOLVEXIndexDefinition& SecondIndexDefinition,
                                            bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  const TKOLVEXIndexDefinition& first = FirstIndexDefinition;
  const TKOLVEXIndexDefinition& second = SecondIndexDefinition;
  size_t fields = 0;
  bool hasString = false;
  while (fields < first.KeyFields.size() && first.KeyFields[fields] != 0) {
    const uint16_t number = first.KeyFields[fields];
    if (number != RecordIDFieldNum && number != RecordHashFieldNum &&
        GetPhysicalFieldDefinition(number)->DataType == dtString)
      hasString = true;
    ++fields;
  }
  if (!PartialFieldsMatch && first.KeyFieldCount != second.KeyFieldCount) return false;
  if (DescendingFieldsMatch && first.KeyDescending != second.KeyDescending) return false;
  if (hasString && first.KeyCaseInsensitive != second.KeyCaseInsensitive) return false;
  for (size_t i = 0; i < fields; ++i) {
    if (first.KeyFields[i] != second.KeyFields[i]) return false;
    if (DescendingFieldsMatch && first.KeyDescendingFields[i] != second.KeyDescendingFields[i])
      return false;
  }
  return true;
}

// --- the current record and definitions ------------------------------------------------------------

void TKOLVEXCursor::SetCurrentRecord(int32_t RecNumber) {
  if (!FCurrentRecord) return;
  uint8_t* current = FCurrentRecord->Data();
  if (RecNumber < 1 || RecNumber > PhysicalRecordsUsed()) {
    std::memset(current, 0, FRecordSize);
    CalculateFields(current);
    return;
  }
  TCursorReadScope read(*this);
  FBTree->FCurRecordNumber = RecNumber;
  TKOLVEXRecord* record = nullptr;
  // A read that meets another process's change has dropped the cache; the second goes to
  // the file.
  if (!GetRecord(RecNumber, false, true, record, NoDirection) &&
      !GetRecord(RecNumber, false, true, record, NoDirection)) {
    std::memset(current, 0, FRecordSize);
  } else {
    const size_t stored = size_t(PhysicalRecordSize());
    std::memcpy(current, record->Data(), stored);
    if (FRecordSize > stored) std::memset(current + stored, 0, FRecordSize - stored);
    PutRecord(record);
  }
  FBTree->FBOF = FBTree->FEOF = false;
  CalculateFields(current);
}

bool TKOLVEXCursor::IndexExists(const std::string& NewName) const {
  return FTableManager->IndexExists(NewName);
}

void TKOLVEXCursor::SetIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition) {
  FTableManager->SetIndexDefinition(IndexPos, Definition);
  if (IndexPos == FBTree->FIndexPos) LoadKeyDescription();
}

void TKOLVEXCursor::UpdateIndexDefinition(int32_t IndexPos,
                                          const TKOLVEXIndexDefinition& Definition) {
  FTableManager->UpdateIndexDefinition(IndexPos, Definition);
  if (IndexPos == FBTree->FIndexPos) LoadKeyDescription();
}

}  // namespace kolvex
