// TKOLVEXCursorFullText: a cursor's work on its table's full-text index: the words of a
// record's indexed string and memo fields kept as keys of the index through appends,
// changes and deletes, TEXTSEARCH and TEXTOCCURS over a column value or through the index,
// and the table's full-text parameters (stop words, space and include characters) with
// their chain of parameter pages. The key layout is drawn at the top of cursor_full_text.cpp,
// the parameter chain at the top of cursor_full_text_params.cpp.
//
// The set is owned by its cursor (TKOLVEXCursor::FullText()) and works for it, the way
// the filter set does: it holds a reference to the cursor and reaches the cursor's table,
// records and open BLOBs as the cursor's friend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/core/text/char_set.h"
#include "engine/core/text/locale_string_list.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXPage;
class TKOLVEXBlobBuffer;

class TKOLVEXCursorFullText {
  friend class TKOLVEXCursor;
  friend class TKOLVEXTableRepair;
  friend class TKOLVEXTableStructure;
  friend class TKOLVEXCursorTestAccess;

 public:
  explicit TKOLVEXCursorFullText(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXCursorFullText(const TKOLVEXCursorFullText&) = delete;
  TKOLVEXCursorFullText& operator=(const TKOLVEXCursorFullText&) = delete;

  // --- full-text words (cursor_full_text.cpp) ------------------------------------------------------
  bool FieldInTextIndex(uint16_t FieldNum);
  void BuildTextWordList(const std::string& TableName, const std::string& FieldName,
                         bool PartialWords, bool Occurrences, TKOLVEXLocaleStringList& WordList,
                         int32_t TextLength, const char* Text);
  // Word keys of a record: added (memo values from the open BLOBs, or read from the BLOB
  // file), replaced (true when the index changed), removed, and checked.
  void AddTextWords(const uint8_t* Record);
  void AddStoredTextWords(const uint8_t* Record);
  bool UpdateTextWords(const uint8_t* NewRecord, const uint8_t* OldRecord);
  void RemoveTextWords(const uint8_t* Record);
  bool VerifyTextWords(const uint8_t* Record);
  // TEXTSEARCH and TEXTOCCURS over one column value.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                  int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                  int32_t ValueWordBufferSize);
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                     int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                     int32_t ValueWordBufferSize);
  // TEXTSEARCH answered through the full-text index: the live records holding every
  // searched word (all live records when no word is searched, as record-by-record
  // evaluation answers).
  void TextSearchToBitmap(uint16_t FieldNum, const std::string& FieldName, const char* Text,
                          int32_t TextLength, TKOLVEXSparseBitmap& Bitmap);

  // --- full-text parameters (cursor_full_text_params.cpp) ------------------------------------------
  // Loads the parameters once per open.
  void GetTextIndexParams();
  const TKOLVEXLocaleStringList& TextStopWords();
  const TKOLVEXCharSet& TextSpaceChars();
  const TKOLVEXCharSet& TextIncludeChars();
  // Replaces the parameters (StopWords null: none); written at close.
  void SetTextIndexParams(const std::vector<std::string>* StopWords,
                          const TKOLVEXCharSet& SpaceChars, const TKOLVEXCharSet& IncludeChars);
  void ReadTextIndexParams();
  // Writes the parameter page chain when changed, under the table's write lock.
  void WriteTextIndexParams();
  // The remote form of a set of parameters (for create and alter requests), and its reader.
  void PackTextIndexParams(const std::vector<std::string>* StopWords,
                           const TKOLVEXCharSet& SpaceChars, const TKOLVEXCharSet& IncludeChars);
  void UnpackTextIndexParams();
  // The first full-text parameter page (fetch repeated on a change report): false when
  // there is none; 8965 when it is not a parameter page.
  bool GetTextParamsPage(TKOLVEXPage*& Page);

 private:
  // A page of the full-text index; false when the cache found the table changed.
  bool GetTextPage(int32_t PageNum, TKOLVEXPage*& Page);
  // The head of the free-page chain (or a new page) as a parameter page with its data area.
  void AllocateTextParamsPage(TKOLVEXPage*& Page);
  // Makes sure a value of Size bytes fits at Pos of the page in hand, moving on along
  // the parameter chain (reading) or growing it (writing).
  void CheckTextParamsRead(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size);
  void CheckTextParamsWrite(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size);
  void LoadDefaultTextIndexParams();

  std::vector<uint16_t> TextIndexFields() const;
  bool IsTextStopWord(const std::string& Word);
  void SplitIndexedText(const TKOLVEXFieldDefinition& Field, std::string_view Text,
                        bool Occurrences, TKOLVEXLocaleStringList& WordList);
  void SplitValueText(const std::string& FieldName, const char* Text, int32_t TextLength,
                      bool Occurrences, TKOLVEXLocaleStringList& WordList);
  static std::string StringFieldText(const TKOLVEXFieldDefinition& Field, const uint8_t* Record);
  uint16_t TextKeyFieldNumber(const TKOLVEXFieldDefinition& Field) const;
  std::vector<TKOLVEXBlobBuffer*> DirtyBlobsOfField(const TKOLVEXFieldDefinition& Field);
  bool InsertTextWords(const TKOLVEXFieldDefinition& Field, const TKOLVEXLocaleStringList& Words,
                       int32_t RecordID, int32_t RecordNumber);
  bool DeleteTextWords(const TKOLVEXFieldDefinition& Field, const TKOLVEXLocaleStringList& Words,
                       int32_t RecordID, bool SkipStopWords);
  void AddTextWordsFrom(const uint8_t* Record, bool Stored);
  std::string StoredMemoText(const TKOLVEXFieldDefinition& Field, const uint8_t* Record);
  void CollectTextWord(uint16_t FieldNum, const std::string& Word, bool Prefix,
                       TKOLVEXSparseBitmap& Bitmap);
  void AllLiveRecords(TKOLVEXSparseBitmap& Bitmap);

  TKOLVEXCursor& FCursor;
  // The parameters, read once per open (FTextParamsRead) and written back at close when
  // changed (FTextParamsDirty).
  TKOLVEXLocaleStringList FTextStopWords;
  TKOLVEXCharSet FTextSpaceChars;
  TKOLVEXCharSet FTextIncludeChars;
  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;
  // Pages of the parameter chain read so far (a chain longer than the file is damaged).
  int32_t FTextParamsPagesRead = 0;
};

}  // namespace kolvex
