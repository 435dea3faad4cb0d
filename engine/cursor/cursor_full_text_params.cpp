// The full-text parameters of a table (stop words, space and include characters) and
// their chain of parameter pages in the index file, as the cursor's full-text set reads,
// writes and sends them.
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
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_full_text.h"

namespace kolvex {

namespace {

inline constexpr int32_t CharSetBytes = 32;

bool UsablePage(const TKOLVEXPage* Page) {
  return Page->PageType() == ptRawData && Page->Size() >= int32_t(Page->DataSize());
}

}  // namespace

// --- full-text parameter pages -----------------------------------------------------------

bool TKOLVEXCursorFullText::GetTextPage(int32_t PageNum, TKOLVEXPage*& Page) {
  return FCursor.FTableManager->GetPage(&FCursor, TextIndexPosition, PageNum, Page);
}

bool TKOLVEXCursorFullText::GetTextParamsPage(TKOLVEXPage*& Page) {
  Page = nullptr;
  const int32_t first = FCursor.TextParamsRootPageNumber();
  if (first == 0) return false;
  while (!GetTextPage(first, Page)) {
  }
  if (Page->PageType() != ptRawData) {
    FCursor.PutPage(Page);
    Page = nullptr;
    FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
  }
  return true;
}

void TKOLVEXCursorFullText::AllocateTextParamsPage(TKOLVEXPage*& Page) {
  Page = nullptr;
  while (!FCursor.FTableManager->GetPage(&FCursor, TextIndexPosition,
                                         FCursor.FTableManager->GetNextFreePageNumber(), Page)) {
  }
  FCursor.FTableManager->SetNextFreePageNumber(Page->RightNumber());
  Page->Initialize(TextIndexPosition);
  Page->SetPageType(ptRawData);
  Page->AllocateBuffer();
  Page->MarkDirty();
}

// --- full-text parameters -----------------------------------------------------------------------

void TKOLVEXCursorFullText::GetTextIndexParams() {
  if (FTextParamsRead) return;
  if (FCursor.IsRemote())
    FCursor.Remote().RemoteCall(REQUEST_TEXTINDEXPARAMS, nullptr,
                                [this] { UnpackTextIndexParams(); });
  else
    ReadTextIndexParams();
  FTextParamsRead = true;
}

const TKOLVEXLocaleStringList& TKOLVEXCursorFullText::TextStopWords() {
  GetTextIndexParams();
  return FTextStopWords;
}

const TKOLVEXCharSet& TKOLVEXCursorFullText::TextSpaceChars() {
  GetTextIndexParams();
  return FTextSpaceChars;
}

const TKOLVEXCharSet& TKOLVEXCursorFullText::TextIncludeChars() {
  GetTextIndexParams();
  return FTextIncludeChars;
}

void TKOLVEXCursorFullText::SetTextIndexParams(const std::vector<std::string>* StopWords,
                                               const TKOLVEXCharSet& SpaceChars,
                                               const TKOLVEXCharSet& IncludeChars) {
  if (FCursor.FIsOpen) FCursor.CheckNotReadOnly();
  FTextStopWords.SetLocaleID(FCursor.FLocaleID);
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

void TKOLVEXCursorFullText::LoadDefaultTextIndexParams() {
  FTextStopWords.Clear();
  GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
}

void TKOLVEXCursorFullText::CheckTextParamsRead(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size) {
  const int32_t room = int32_t(Page->DataSize());
  if (Size < 0 || Size > room) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
  if (Pos + Size <= room) return;
  const int32_t next = Page->RightNumber();
  // A chain longer than the file has pages runs in a circle.
  if (next <= 0 || ++FTextParamsPagesRead > FCursor.FTableManager->PhysicalPagesUsed())
    FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
  TKOLVEXPage* following = nullptr;
  while (!GetTextPage(next, following)) {
  }
  FCursor.PutPage(Page);
  Page = following;
  Pos = 0;
  if (!UsablePage(Page)) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
}

void TKOLVEXCursorFullText::ReadTextIndexParams() {
  FTextStopWords.SetLocaleID(FCursor.FLocaleID);
  FTextStopWords.Clear();
  FTextSpaceChars = TKOLVEXCharSet();
  FTextIncludeChars = TKOLVEXCharSet();
  FCursor.BeginRead();
  try {
    TKOLVEXPage* page = nullptr;
    if (!GetTextParamsPage(page)) {
      LoadDefaultTextIndexParams();
    } else {
      try {
        if (!UsablePage(page)) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
        FTextParamsPagesRead = 1;
        int32_t pos = 0;
        auto readLength = [&] {
          CheckTextParamsRead(page, pos, 4);
          const int32_t length = GetLEInt32(page->Data() + pos);
          pos += 4;
          return length;
        };
        const int32_t count = readLength();
        if (count < 0) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
        for (int32_t i = 0; i < count; ++i) {
          const int32_t length = readLength();
          CheckTextParamsRead(page, pos, length);
          FTextStopWords.Add(
              std::string(reinterpret_cast<const char*>(page->Data() + pos), size_t(length)));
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
        FCursor.PutPage(page);
        throw;
      }
      FCursor.PutPage(page);
    }
    FTextParamsDirty = false;
  } catch (...) {
    FCursor.ReadUnlockTable();
    throw;
  }
  FCursor.ReadUnlockTable();
}

void TKOLVEXCursorFullText::CheckTextParamsWrite(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size) {
  if (Pos + Size <= int32_t(Page->DataSize())) return;
  TKOLVEXPage* following = nullptr;
  if (Page->RightNumber() >= 1) {
    while (!GetTextPage(Page->RightNumber(), following)) {
    }
    if (following->PageType() != ptRawData) {
      FCursor.PutPage(following);
      FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
    }
    following->AllocateBuffer();
  } else {
    AllocateTextParamsPage(following);
    Page->SetRightNumber(following->Number());
  }
  following->MarkDirty();
  Page->MarkDirty();
  FCursor.PutPage(Page);
  Page = following;
  Pos = 0;
}

void TKOLVEXCursorFullText::WriteTextIndexParams() {
  if (!FTextParamsDirty || FCursor.FTableManager == nullptr || FCursor.IsRemote()) return;
  FCursor.CheckNotReadOnly();
  // The chain is written like any other change of a shared table: under the table's write
  // lock, and on disk before the lock is given up. Inside a transaction the commit writes
  // it. A write lock that finds the table changed has already dropped the stale blocks.
  const bool shared = !FCursor.FExclusive && !FCursor.FMarkedReadOnly;
  const bool inTransaction = FCursor.GetInTransaction();
  const bool lock = shared && !inTransaction;
  if (lock) FCursor.FTableManager->WriteLockTable();
  try {
    TKOLVEXPage* page = nullptr;
    if (!GetTextParamsPage(page)) {
      AllocateTextParamsPage(page);
      FCursor.SetTextParamsRootPageNumber(page->Number());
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
      FCursor.PutPage(page);
      throw;
    }
    FCursor.PutPage(page);
    if (!inTransaction) {
      // An exclusive table keeps its blocks until it is closed; a shared one writes now.
      FCursor.FlushBuffers(false, false, false, true, false);
    }
  } catch (...) {
    if (lock) {
      try {
        FCursor.FTableManager->WriteUnlockTable();
      } catch (...) {
        // The failure of the write is the one to report.
      }
    }
    throw;
  }
  if (lock) FCursor.FTableManager->WriteUnlockTable();
  FTextParamsDirty = false;
}

void TKOLVEXCursorFullText::PackTextIndexParams(const std::vector<std::string>* StopWords,
                                                const TKOLVEXCharSet& SpaceChars,
                                                const TKOLVEXCharSet& IncludeChars) {
  FCursor.Remote().PackInt32(StopWords != nullptr ? int32_t(StopWords->size()) : -1);
  if (StopWords != nullptr)
    for (const std::string& word : *StopWords) FCursor.Remote().PackString(word);
  FCursor.Remote().PackString(CharSetToStr(SpaceChars));
  FCursor.Remote().PackString(CharSetToStr(IncludeChars));
}

void TKOLVEXCursorFullText::UnpackTextIndexParams() {
  FTextStopWords.SetLocaleID(FCursor.FLocaleID);
  FTextStopWords.Clear();
  const int32_t count = FCursor.Remote().UnpackInt32();
  for (int32_t i = 0; i < count; ++i) FTextStopWords.Add(FCursor.Remote().UnpackString());
  FTextSpaceChars = StrToCharSet(FCursor.Remote().UnpackString());
  FTextIncludeChars = StrToCharSet(FCursor.Remote().UnpackString());
}

}  // namespace kolvex
