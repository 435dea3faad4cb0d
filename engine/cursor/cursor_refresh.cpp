// How a cursor notices that its table changed (its own copies of the table's update stamps
// against the table manager's), what it rebuilds then, and the table's full-text
// parameters with their chain of parameter pages in the index file. Also the cursor state
// a database server appends to its replies.
//
// Parameter page chain: pages of type 4 (raw data) whose data area (the page size less the
// 13-byte page header) is filled from position 0; the first page is the data root page of
// index position 31 and each page's right link names the next one. A value that does not
// fit in the rest of a page starts at position 0 of the next page. Content, little-endian:
//
//   int32             count of stop words (never negative)
//   per stop word:    int32 length n, then n bytes of the word
//   int32 32          then the 32 bytes of the space-character set
//   int32 32          then the 32 bytes of the include-character set
//
// Invariants: a length is at most the page's data area (a longer word is cut on a
// character boundary when written); a length below 0 or above it, a negative count, a page
// of another type or a link that leads nowhere is corruption (8965). A shorter list written
// over a longer one leaves the surplus pages chained; no reader goes past the count.
#include <algorithm>
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/table_manager.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {

namespace {

// A server of this version or older numbers expression token types the old way.
inline constexpr int64_t OldTokenTypesVersion = 40500;
// A computed field's packed expression in a reply is at most this large; no statement's
// expression comes near it, and a damaged size must not make the client allocate gigabytes.
inline constexpr int32_t MaxPackedFieldExpression = 16 << 20;
inline constexpr int32_t CharSetBytes = 32;

bool UsablePage(const TKOLVEXPage* Page) {
  return Page->PageType() == ptRawData && Page->Size() >= int32_t(Page->DataSize());
}

}  // namespace

// --- update stamps -------------------------------------------------------------------------------

void TKOLVEXCursor::SynchLastUpdateStamps() {
  FLastDataUpdateStamp = FTableManager->LastDataUpdateStamp();
  FLastIndexUpdateStamp = FTableManager->LastIndexUpdateStamp();
  FLastBlobUpdateStamp = FTableManager->LastBlobUpdateStamp();
}

bool TKOLVEXCursor::PerformChangeDetection() const {
  if (FExclusive || FMarkedReadOnly || FTableManager == nullptr) return false;
  return FLastDataUpdateStamp != FTableManager->LastDataUpdateStamp() ||
         FLastIndexUpdateStamp != FTableManager->LastIndexUpdateStamp() ||
         FLastBlobUpdateStamp != FTableManager->LastBlobUpdateStamp();
}

void TKOLVEXCursor::RefreshAfterChange() {
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TKOLVEXCursor::CheckForChanges() {
  if (!FNoCursorChangeDetection && PerformChangeDetection()) RefreshAfterChange();
}

void TKOLVEXCursor::BeginRead() {
  if (FDatabaseManager->StrictChangeDetection())
    ReadLockTable();
  else
    CheckForChanges();
}

void TKOLVEXCursor::ForceRefresh() {
  if (IsRemote()) {
    Refresh();
    return;
  }
  // Re-reading the current record may miss the cache, and a miss takes the table's read
  // lock; one the caller did not hold is given back, or every writer of the table, this
  // process's own commit among them, would wait for it.
  const bool readLocked = ReadLockHeld();
  try {
    RefreshAfterChange();
  } catch (...) {
    if (!readLocked) ReadUnlockTable();
    throw;
  }
  if (!readLocked) ReadUnlockTable();
}

void TKOLVEXCursor::Refresh() {
  if (IsRemote()) {
    RemoteCall(REQUEST_REFRESH, [this] { PackPosition(); }, [this] { UnpackCursorInfo(); });
    return;
  }
  ReadLockTable();
  ReadUnlockTable();
}

// --- full-text parameters -----------------------------------------------------------------------

void TKOLVEXCursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
  if (IsRemote())
    RemoteCall(REQUEST_TEXTINDEXPARAMS, nullptr, [this] { UnpackTextIndexParams(); });
  else
    ReadTextIndexParams();
  FTextParamsRead = true;
}

const TKOLVEXLocaleStringList& TKOLVEXCursor::TextStopWords() {
  GetTextIndexParams();
  return FTextStopWords;
}

const TKOLVEXCharSet& TKOLVEXCursor::TextSpaceChars() {
  GetTextIndexParams();
  return FTextSpaceChars;
}

const TKOLVEXCharSet& TKOLVEXCursor::TextIncludeChars() {
  GetTextIndexParams();
  return FTextIncludeChars;
}

void TKOLVEXCursor::SetTextIndexParams(const std::vector<std::string>* StopWords,
                                       const TKOLVEXCharSet& SpaceChars,
                                       const TKOLVEXCharSet& IncludeChars) {
  if (FIsOpen) CheckNotReadOnly();
  FTextStopWords.SetLocaleID(FLocaleID);
  FTextStopWords.Clear();
  if (StopWords != nullptr)
    for (const std::string& word : *StopWords) FTextStopWords.Add(word);
  FTextSpaceChars = SpaceChars;
  FTextIncludeChars = IncludeChars;
  FTextParamsDirty = true;
  // What was set is what the cursor holds now: a later first read of the stored
  // parameters must not bring the old ones back over the changed ones.
  FTextParamsRead = true;
}

void TKOLVEXCursor::LoadDefaultTextIndexParams() {
  FTextStopWords.Clear();
  GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
}

void TKOLVEXCursor::CheckTextParamsRead(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size) {
  const int32_t room = int32_t(Page->DataSize());
  if (Size < 0 || Size > room) RaiseCursorError(KOLVEX_INDEXCORRUPT);
  if (Pos + Size <= room) return;
  const int32_t next = Page->RightNumber();
  // A chain longer than the file has pages runs in a circle.
  if (next <= 0 || ++FTextParamsPagesRead > FTableManager->PhysicalPagesUsed())
    RaiseCursorError(KOLVEX_INDEXCORRUPT);
  TKOLVEXPage* following = nullptr;
  while (!GetTextPage(next, following)) {
  }
  PutPage(Page);
  Page = following;
  Pos = 0;
  if (!UsablePage(Page)) RaiseCursorError(KOLVEX_INDEXCORRUPT);
}

void TKOLVEXCursor::ReadTextIndexParams() {
  FTextStopWords.SetLocaleID(FLocaleID);
  FTextStopWords.Clear();
  FTextSpaceChars = TKOLVEXCharSet();
  FTextIncludeChars = TKOLVEXCharSet();
  BeginRead();
  try {
    TKOLVEXPage* page = nullptr;
    if (!GetTextParamsPage(page)) {
      LoadDefaultTextIndexParams();
    } else {
      try {
        if (!UsablePage(page)) RaiseCursorError(KOLVEX_INDEXCORRUPT);
        FTextParamsPagesRead = 1;
        int32_t pos = 0;
        auto readLength = [&] {
          CheckTextParamsRead(page, pos, 4);
          const int32_t length = GetLEInt32(page->Data() + pos);
          pos += 4;
          return length;
        };
        const int32_t count = readLength();
        if (count < 0) RaiseCursorError(KOLVEX_INDEXCORRUPT);
        for (int32_t i = 0; i < count; ++i) {
          const int32_t length = readLength();
          CheckTextParamsRead(page, pos, length);
          FTextStopWords.Add(std::string(reinterpret_cast<const char*>(page->Data() + pos), size_t(length)));
          pos += length;
        }
        for (TKOLVEXCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
          const int32_t length = readLength();
          CheckTextParamsRead(page, pos, length);
          uint8_t bytes[CharSetBytes] = {};
          std::memcpy(bytes, page->Data() + pos, size_t(std::min(length, CharSetBytes)));
          *set = TKOLVEXCharSet::FromBytes(bytes);
          pos += length;
        }
      } catch (...) {
        PutPage(page);
        throw;
      }
      PutPage(page);
    }
    FTextParamsDirty = false;
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

void TKOLVEXCursor::CheckTextParamsWrite(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size) {
  if (Pos + Size <= int32_t(Page->DataSize())) return;
  TKOLVEXPage* following = nullptr;
  if (Page->RightNumber() >= 1) {
    while (!GetTextPage(Page->RightNumber(), following)) {
    }
    if (following->PageType() != ptRawData) {
      PutPage(following);
      RaiseCursorError(KOLVEX_INDEXCORRUPT);
    }
    following->AllocateBuffer();
  } else {
    AllocateTextParamsPage(following);
    Page->SetRightNumber(following->Number());
  }
  following->MarkDirty();
  Page->MarkDirty();
  PutPage(Page);
  Page = following;
  Pos = 0;
}

void TKOLVEXCursor::WriteTextIndexParams() {
  if (!FTextParamsDirty || FTableManager == nullptr || IsRemote()) return;
  CheckNotReadOnly();
  // The chain is written like any other change of a shared table: under the table's write
  // lock, and on disk before the lock is given up. Inside a transaction the commit writes
  // it. A write lock that finds the table changed has already dropped the stale blocks.
  const bool shared = !FExclusive && !FMarkedReadOnly;
  const bool inTransaction = GetInTransaction();
  const bool lock = shared && !inTransaction;
  if (lock) FTableManager->WriteLockTable();
  try {
    TKOLVEXPage* page = nullptr;
    if (!GetTextParamsPage(page)) {
      AllocateTextParamsPage(page);
      SetTextParamsRootPageNumber(page->Number());
    }
    page->AllocateBuffer();
    page->MarkDirty();
    try {
      const int32_t room = int32_t(page->DataSize());
      int32_t pos = 0;
      auto writeValue = [&](const void* Bytes, int32_t Length) {
        CheckTextParamsWrite(page, pos, 4);
        PutLE32(page->Data() + pos, uint32_t(Length));
        pos += 4;
        CheckTextParamsWrite(page, pos, Length);
        if (Length > 0) std::memcpy(page->Data() + pos, Bytes, size_t(Length));
        pos += Length;
      };
      PutLE32(page->Data(), uint32_t(FTextStopWords.Count()));
      pos = 4;
      for (int i = 0; i < FTextStopWords.Count(); ++i) {
        const std::string& word = FTextStopWords.Strings(i);
        writeValue(word.data(), int32_t(Utf8CutLength(word, size_t(room))));
      }
      writeValue(FTextSpaceChars.Bytes().data(), std::min(CharSetBytes, room));
      writeValue(FTextIncludeChars.Bytes().data(), std::min(CharSetBytes, room));
      page->MarkDirty();
    } catch (...) {
      PutPage(page);
      throw;
    }
    PutPage(page);
    if (!inTransaction) {
      // An exclusive table keeps its blocks until it is closed; a shared one writes now.
      FlushBuffers(false, false, false, true, false);
    }
  } catch (...) {
    if (lock) {
      try {
        FTableManager->WriteUnlockTable();
      } catch (...) {
        // The failure of the write is the one to report.
      }
    }
    throw;
  }
  if (lock) FTableManager->WriteUnlockTable();
  FTextParamsDirty = false;
}

void TKOLVEXCursor::PackTextIndexParams(const std::vector<std::string>* StopWords,
                                        const TKOLVEXCharSet& SpaceChars,
                                        const TKOLVEXCharSet& IncludeChars) {
  PackInt32(StopWords != nullptr ? int32_t(StopWords->size()) : -1);
  if (StopWords != nullptr)
    for (const std::string& word : *StopWords) PackString(word);
  PackString(CharSetToStr(SpaceChars));
  PackString(CharSetToStr(IncludeChars));
}

void TKOLVEXCursor::UnpackTextIndexParams() {
  FTextStopWords.SetLocaleID(FLocaleID);
  FTextStopWords.Clear();
  const int32_t count = UnpackInt32();
  for (int32_t i = 0; i < count; ++i) FTextStopWords.Add(UnpackString());
  FTextSpaceChars = StrToCharSet(UnpackString());
  FTextIncludeChars = StrToCharSet(UnpackString());
}

// --- cursor state in a server's replies ------------------------------------------------------------

void TKOLVEXCursor::UnpackCursorInfo() { UnpackCursorInfo(FDatabaseManager->RemoteExchange()); }

void TKOLVEXCursor::UnpackCursorInfo(TKOLVEXReplyReader& Reader) {
  // A block comes with every record a scan reads: the bookmark is read into a scratch
  // buffer left uninitialised and only its bytes are copied, so that a reply that stops
  // short leaves the cursor as it was.
  TKOLVEXCursorCounts info;
  uint8_t bookmark[KeyBufferSize];
  ReadCursorInfo(Reader, info, bookmark);
  FBTree->FSequenceNumber = info.RecordNumber;
  FBTree->FCurRecordNumber = info.PhysicalRecordNumber;
  FRecordCount = info.RecordCount;
  // The table's counts and stamps: the table manager of a remote session has no files,
  // its data header is what the server last said.
  if (FTableManager != nullptr) FTableManager->AssignVariableTableInfo(info);
  std::memcpy(FBookmarkBuffer.data(), bookmark, size_t(info.BookmarkSize));
  // Only the cursor's bookmark size of bytes is ever read; a shorter bookmark (none at
  // either end, another index) leaves the rest zero.
  if (info.BookmarkSize != BookmarkSize())
    std::fill(FBookmarkBuffer.begin() + info.BookmarkSize, FBookmarkBuffer.end(), uint8_t(0));
  FBTree->FBOF = info.BOF;
  FBTree->FEOF = info.EOF_;
}

void TKOLVEXCursor::UnpackResultSetInfo() {
  FRemoteID = UnpackInt32();
  FTableName = UnpackString();
  FExclusive = UnpackBool();
  FTemporary = UnpackBool();
  FResultSet = UnpackBool();
  FSourceTable = UnpackBool();
}

void TKOLVEXCursor::UnpackResultSetFields() {
  const uint16_t count = UnpackWord();
  std::vector<TKOLVEXFieldDefinition> fields(count);
  std::vector<TKOLVEXExprToken*> trees;
  try {
    std::vector<uint8_t> packed(FieldDefinitionSize);
    for (TKOLVEXFieldDefinition& field : fields) {
      std::fill(packed.begin(), packed.end(), uint8_t(0));
      UnpackValue(packed.data(), int32_t(packed.size()));
      ReadFieldDefinition(packed.data(), field, true);
      field.ExpressionTokens = nullptr;
      if (!field.ExpressionField) continue;
      const int32_t size = UnpackInt32();
      if (size < 0 || size > MaxPackedFieldExpression) RaiseCursorError(KOLVEX_REMOTEINVREQUEST);
      std::vector<uint8_t> expression(static_cast<size_t>(size));
      UnpackValue(expression.data(), int32_t(expression.size()));
      TKOLVEXExprToken* tree = nullptr;
      ExpressionUnpack(expression.data(), int32_t(expression.size()), tree);
      trees.push_back(tree);
      if (RemoteEngineVersion() <= OldTokenTypesVersion) ExpressionFromOldTokenTypes(tree);
      // Computed for every record read: checked once here, as a filter's text is.
      VerifyTreeFromOutside(tree, KOLVEX_REMOTEINVREQUEST, "computed field expression");
      field.ExpressionTokens = tree;
    }
    SetFieldMapping(count, fields.data());
  } catch (...) {
    for (TKOLVEXExprToken*& tree : trees) ExpressionFree(tree);
    throw;
  }
  for (TKOLVEXExprToken*& tree : FOwnedExpressionTrees) ExpressionFree(tree);
  FOwnedExpressionTrees = std::move(trees);
}

void TKOLVEXCursor::UnpackResultSetCursorInfo() {
  UnpackCursorInfo();
  SwitchIndexPos(UnpackByte());
}

}  // namespace kolvex
