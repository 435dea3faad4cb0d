// Full-text words through a cursor: the words of a record's indexed string and memo
// fields as keys of the full-text index (position 31), kept in step with appends, changes
// and deletes, and TEXTSEARCH and TEXTOCCURS evaluated against one column value.
//
// A full-text key (68 bytes, built by BuildTextKey): not-null byte 1, the field number as
// a big-endian word, the word upper-cased through the table's locale in 61 bytes padded
// with zeros, the record ID as a sortable integer. Each (field, word, record) is indexed
// once however often the word occurs; stop words are never indexed.
#include "engine/cursor/cursor_full_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

namespace {

// The last index position is the full-text one. KeyExists, AddKey and RemoveKey take no index
// argument, so each method here switches the cursor to this position before it calls them.
inline constexpr uint8_t FullTextPosition = IndexPositionCount - 1;  // 31

// A lone "*" also counts as a prefix word. Its prefix is then empty, which StartsWith and
// CollectTextWord both take to match any word.
bool IsPrefixWord(const std::string& Word) { return !Word.empty() && Word.back() == '*'; }

// Whether Word starts with Prefix, compared by the locale without regard to case.
bool StartsWith(int32_t LocaleID, const std::string& Word, const std::string& Prefix) {
  if (Prefix.empty()) return true;
  // Sizes are in bytes. A word shorter than the prefix is refused at once: "cat" never starts with
  // "cats". The compare below then looks at no more than Prefix.size() bytes.
  if (Word.size() < Prefix.size()) return false;
  return CompareLocaleStrings(LocaleID, Word.c_str(), Prefix.c_str(),
                              static_cast<uint16_t>(Prefix.size()), true) == 0;
}

}  // namespace

// --- the full-text index's fields -----------------------------------------------------------

std::vector<uint16_t> TKOLVEXCursorFullText::TextIndexFields() const {
  std::vector<uint16_t> fields;
  // Without a table manager the list is empty, which the callers treat like a table that has no
  // full-text fields.
  if (FCursor.FTableManager == nullptr) return fields;
  const TKOLVEXIndexDefinition& definition =
      FCursor.FTableManager->GetIndexDefinition(FullTextPosition);
  for (uint16_t number : definition.KeyFields) {
    // The first zero ends the key fields, so 3, 5, 0, 0 yields fields 3 and 5.
    if (number == 0) break;
    fields.push_back(number);
  }
  return fields;
}

bool TKOLVEXCursorFullText::FieldInTextIndex(uint16_t FieldNum) {
  const std::vector<uint16_t> fields = TextIndexFields();
  return std::find(fields.begin(), fields.end(), FieldNum) != fields.end();
}

bool TKOLVEXCursorFullText::IsTextStopWord(const std::string& Word) {
  // Find needs somewhere to put the position, but only its answer matters here. The first call may
  // load the parameters from the index file or the server.
  int index = 0;
  return TextStopWords().Find(Word, index);
}

// --- word lists ---------------------------------------------------------------------------------

void TKOLVEXCursorFullText::BuildTextWordList(const std::string& TableName,
                                              const std::string& FieldName, bool PartialWords,
                                              bool Occurrences, TKOLVEXLocaleStringList& WordList,
                                              int32_t TextLength, const char* Text) {
  GetTextIndexParams();
  // The locale decides how the list compares its words, so it is set before any word goes in.
  WordList.SetLocaleID(FCursor.FLocaleID);
  // The text ends at its first zero byte or at TextLength, whichever comes first: "red", a zero
  // and "blue" with TextLength 8 count as 3 bytes. A null pointer or a length of zero or less
  // gives an empty text.
  const uint32_t length =
      Text == nullptr || TextLength <= 0 ? 0 : uint32_t(strnlen(Text, size_t(TextLength)));
  // The text goes to the splitter as it is, without the TextIndexFilter step that SplitIndexedText
  // and SplitValueText apply to column values. PartialWords is the caller's choice; the searches
  // pass true so that words ending in "*" can be asked for.
  BuildWordList(GetEngineManager()->TextIndexHooks(), TableName, FieldName, Text == nullptr ? "" : Text, length,
                WordList, TextSpaceChars(), TextIncludeChars(), Occurrences, PartialWords);
}

void TKOLVEXCursorFullText::SplitIndexedText(const TKOLVEXFieldDefinition& Field,
                                             std::string_view Text, bool Occurrences,
                                             TKOLVEXLocaleStringList& WordList) {
  // When the filter hook takes the text, the view below points into this string, so it has to
  // outlive the call to BuildWordList.
  std::string filtered;
  std::string_view text = Text;
  if (TextIndexFilter(GetEngineManager()->TextIndexHooks(), FCursor.FTableName, Field.FieldName, Text, filtered))
    text = filtered;
  GetTextIndexParams();
  WordList.SetLocaleID(FCursor.FLocaleID);
  BuildWordList(GetEngineManager()->TextIndexHooks(), FCursor.FTableName, Field.FieldName, text.data(),
                uint32_t(text.size()), WordList, TextSpaceChars(), TextIncludeChars(), Occurrences,
                false);
}

std::string TKOLVEXCursorFullText::StringFieldText(const TKOLVEXFieldDefinition& Field,
                                                   const uint8_t* Record) {
  // A blank field yields no text whatever bytes its value area holds.
  if (IsFieldBlank(Record, Field)) return {};
  const char* value = reinterpret_cast<const char*>(FieldValuePtr(Record, Field));
  // A value that fills the field has no terminating zero, so the scan is bounded by DataSize: ten
  // characters in a ten-byte field come back as ten.
  return std::string(value, strnlen(value, Field.DataSize));
}

uint16_t TKOLVEXCursorFullText::TextKeyFieldNumber(const TKOLVEXFieldDefinition& Field) const {
  // While the structure is being altered, keys carry the field's position instead of its number.
  // Insert, delete and verify all ask here, so they build the same key for the same word.
  return FCursor.FAlteringStructure ? Field.FieldPos : Field.FieldNum;
}

std::vector<TKOLVEXBlobBuffer*> TKOLVEXCursorFullText::DirtyBlobsOfField(
    const TKOLVEXFieldDefinition& Field) {
  // The pointers belong to the cursor's BLOB set, and the result is only a selection from it.
  std::vector<TKOLVEXBlobBuffer*> result;
  for (TKOLVEXBlobBuffer* blob : FCursor.FBlobs.OpenBlobs()) {
    // Only BLOBs with unsaved changes count. A memo that is merely open for reading has no changed
    // words to bring in or take out.
    if (!blob->FIsDirty || blob->FFieldDefinition == nullptr) continue;
    const TKOLVEXFieldDefinition& own = *blob->FFieldDefinition;
    // In a result set a column may come from a field with another number, and the index goes by
    // the table's own. A BLOB of column 1 with origin field 4 therefore matches table field 4.
    const uint16_t number =
        FCursor.FResultSet && own.OriginFieldNum != 0 ? own.OriginFieldNum : own.FieldNum;
    if (number == Field.FieldNum) result.push_back(blob);
  }
  return result;
}

// --- key upkeep ------------------------------------------------------------------------------------

bool TKOLVEXCursorFullText::InsertTextWords(const TKOLVEXFieldDefinition& Field,
                                            const TKOLVEXLocaleStringList& Words, int32_t RecordID,
                                            int32_t RecordNumber) {
  // The caller must already have switched to the full-text position. RecordID becomes part of the
  // key, while RecordNumber is what the entry points to and what CollectTextWord later reads back.
  // The result is true when at least one key was added.
  bool changed = false;
  uint8_t key[KeyBufferSize];
  for (int i = 0; i < Words.Count(); ++i) {
    if (IsTextStopWord(Words.Strings(i))) continue;
    BuildTextKey(TextKeyFieldNumber(Field), Words.Strings(i), RecordID, FCursor.FLocaleID, key);
    // Two spellings the word list keeps apart may still make one key.
    if (FCursor.KeyExists(key)) continue;
    FCursor.AddKey(key, RecordNumber);
    changed = true;
  }
  return changed;
}

bool TKOLVEXCursorFullText::DeleteTextWords(const TKOLVEXFieldDefinition& Field,
                                            const TKOLVEXLocaleStringList& Words, int32_t RecordID,
                                            bool SkipStopWords) {
  bool changed = false;
  uint8_t key[KeyBufferSize];
  for (int i = 0; i < Words.Count(); ++i) {
    // An update skips stop words and saves a lookup for each. A delete passes false, so that keys
    // written before a word joined the stop list are looked up and removed as well.
    if (SkipStopWords && IsTextStopWord(Words.Strings(i))) continue;
    BuildTextKey(TextKeyFieldNumber(Field), Words.Strings(i), RecordID, FCursor.FLocaleID, key);
    // A key that is not there (a word that was a stop word when the record was written)
    // is simply not removed.
    if (!FCursor.KeyExists(key)) continue;
    FCursor.RemoveKey(key);
    changed = true;
  }
  return changed;
}

void TKOLVEXCursorFullText::AddTextWordsFrom(const uint8_t* Record, bool Stored) {
  const std::vector<uint16_t> fields = TextIndexFields();
  if (fields.empty()) return;
  // The loop moves the cursor to the full-text index, and this scope keeps the caller's index
  // position meanwhile. It comes after the empty check, so tables without full-text fields skip
  // that work.
  TCursorIndexScope keep(FCursor);
  const int32_t id = FCursor.GetRecordID(Record);
  const int32_t number = FCursor.GetRecordNo(Record);
  for (uint16_t fieldNumber : fields) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(fieldNumber);
    TKOLVEXLocaleStringList words;
    if (field.DataType == dtString) {
      if (IsFieldBlank(Record, field)) continue;
      SplitIndexedText(field, StringFieldText(field, Record), false, words);
      FCursor.SwitchIndexPos(FullTextPosition);
      InsertTextWords(field, words, id, number);
    } else if (field.DataType == dtBlob) {
      // Stored picks the source of memo text: true reads each value from the BLOB file, false
      // takes the dirty open BLOBs, and a memo without one adds no words.
      if (Stored) {
        const std::string value = StoredMemoText(field, Record);
        SplitIndexedText(field, value, false, words);
        FCursor.SwitchIndexPos(FullTextPosition);
        InsertTextWords(field, words, id, number);
        continue;
      }
      for (TKOLVEXBlobBuffer* blob : DirtyBlobsOfField(field)) {
        SplitIndexedText(field,
                         std::string_view(reinterpret_cast<const char*>(blob->Data()), size_t(blob->Size())),
                         false, words);
        FCursor.SwitchIndexPos(FullTextPosition);
        InsertTextWords(field, words, id, number);
      }
    }
  }
}

std::string TKOLVEXCursorFullText::StoredMemoText(const TKOLVEXFieldDefinition& Field,
                                                  const uint8_t* Record) {
  if (IsFieldBlank(Record, Field)) return {};
  // A private copy of the record, so that the caller's buffer never holds a handle.
  std::vector<uint8_t> copy(Record, Record + FCursor.FRecordSize);
  int32_t size = 0;
  FCursor.FBlobs.OpenBlob(Field.FieldNum, copy.data(), bomReadWrite, true, true, size, false);
  std::string text;
  try {
    text.resize(size_t(size));
    int32_t got = 0;
    if (size > 0)
      FCursor.FBlobs.GetBlob(Field.FieldNum, copy.data(), 0, text.data(), size, got, true);
    // The string is cut to the bytes really read: a size of 100 with 80 bytes read leaves 80, with
    // no run of zeros for the splitter. A size of 0 skips the read and leaves the text empty.
    text.resize(size_t(std::max(got, 0)));
  } catch (...) {
    // The open BLOB hangs on the handle in the private copy, so it is freed on both paths before
    // that copy goes away.
    FCursor.FBlobs.FreeBlob(Field.FieldNum, copy.data(), true, true);
    throw;
  }
  FCursor.FBlobs.FreeBlob(Field.FieldNum, copy.data(), true, true);
  return text;
}

void TKOLVEXCursorFullText::AddTextWords(const uint8_t* Record) { AddTextWordsFrom(Record, false); }

void TKOLVEXCursorFullText::AddStoredTextWords(const uint8_t* Record) {
  AddTextWordsFrom(Record, true);
}

bool TKOLVEXCursorFullText::UpdateTextWords(const uint8_t* NewRecord, const uint8_t* OldRecord) {
  const std::vector<uint16_t> fields = TextIndexFields();
  if (fields.empty()) return false;
  TCursorIndexScope keep(FCursor);
  const int32_t newID = FCursor.GetRecordID(NewRecord);
  const int32_t oldID = FCursor.GetRecordID(OldRecord);
  const int32_t number = FCursor.GetRecordNo(NewRecord);
  bool changed = false;
  auto replace = [&](const TKOLVEXFieldDefinition& field, std::string_view newText,
                     std::string_view oldText) {
    TKOLVEXLocaleStringList newWords, oldWords;
    SplitIndexedText(field, newText, false, newWords);
    SplitIndexedText(field, oldText, false, oldWords);
    // With the same ID, a word in both texts has the same key before and after. Going from "blue
    // red" to "green red" drops RED from both lists, deletes BLUE and inserts GREEN. With a new ID
    // every key changes, so nothing is taken out of the lists. The loop runs backwards so that
    // Delete(i) does not shift entries still to be visited.
    if (newID == oldID) {
      // Words the change keeps stay in the index as they are.
      for (int i = oldWords.Count() - 1; i >= 0; --i) {
        int at = 0;
        // Find compares by the locale and may match a different spelling. A pair whose byte
        // lengths differ stays in both lists and goes through the delete and insert below.
        if (newWords.Find(oldWords.Strings(i), at) &&
            newWords.Strings(at).size() == oldWords.Strings(i).size()) {
          newWords.Delete(at);
          oldWords.Delete(i);
        }
      }
    }
    FCursor.SwitchIndexPos(FullTextPosition);
    // The old words carry the ID they were written with.
    if (DeleteTextWords(field, oldWords, oldID, true)) changed = true;
    // Inserting has to follow deleting. If an old and a new spelling make one key, inserting first
    // would find the key present and skip it, and the delete would then remove it.
    if (InsertTextWords(field, newWords, newID, number)) changed = true;
  };
  for (uint16_t fieldNumber : fields) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(fieldNumber);
    if (field.DataType == dtString) {
      // Only a field blank on both sides is passed over. If one side is blank its text is empty,
      // so clearing a field deletes all its words and filling one inserts them.
      if (IsFieldBlank(NewRecord, field) && IsFieldBlank(OldRecord, field)) continue;
      replace(field, StringFieldText(field, NewRecord), StringFieldText(field, OldRecord));
    } else if (field.DataType == dtBlob) {
      // The open buffer holds both the current and the former value, so neither has to be read
      // from the BLOB file. A memo without a dirty BLOB keeps its keys untouched.
      for (TKOLVEXBlobBuffer* blob : DirtyBlobsOfField(field))
        replace(field,
                std::string_view(reinterpret_cast<const char*>(blob->Data()), size_t(blob->Size())),
                std::string_view(reinterpret_cast<const char*>(blob->OldData()),
                                 size_t(blob->OldSize())));
    }
  }
  return changed;
}

void TKOLVEXCursorFullText::RemoveTextWords(const uint8_t* Record) {
  const std::vector<uint16_t> fields = TextIndexFields();
  if (fields.empty()) return;
  TCursorIndexScope keep(FCursor);
  const int32_t id = FCursor.GetRecordID(Record);
  for (uint16_t fieldNumber : fields) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(fieldNumber);
    TKOLVEXLocaleStringList words;
    if (field.DataType == dtString) {
      if (IsFieldBlank(Record, field)) continue;
      SplitIndexedText(field, StringFieldText(field, Record), false, words);
      FCursor.SwitchIndexPos(FullTextPosition);
      DeleteTextWords(field, words, id, false);
    } else if (field.DataType == dtBlob) {
      // Memo words are taken from the former value, since that is the one the keys were built
      // from. Only dirty open BLOBs are seen, so the caller must have them in that state before it
      // removes the record's words.
      for (TKOLVEXBlobBuffer* blob : DirtyBlobsOfField(field)) {
        SplitIndexedText(field,
                         std::string_view(reinterpret_cast<const char*>(blob->OldData()),
                                          size_t(blob->OldSize())),
                         false, words);
        FCursor.SwitchIndexPos(FullTextPosition);
        DeleteTextWords(field, words, id, false);
      }
    }
  }
}

bool TKOLVEXCursorFullText::VerifyTextWords(const uint8_t* Record) {
  // This checks one direction only: each word of the record must have its key, and the first
  // missing one answers false. Surplus keys go unnoticed. No index scope is held, so a caller that
  // needs its own index position must restore it.
  const std::vector<uint16_t> fields = TextIndexFields();
  const int32_t id = FCursor.GetRecordID(Record);
  uint8_t key[KeyBufferSize];
  for (uint16_t fieldNumber : fields) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(fieldNumber);
    std::string text;
    if (field.DataType == dtString)
      text = StringFieldText(field, Record);
    else if (field.DataType == dtBlob)
      text = StoredMemoText(field, Record);
    else
      continue;
    TKOLVEXLocaleStringList words;
    SplitIndexedText(field, text, false, words);
    FCursor.SwitchIndexPos(FullTextPosition);
    for (int i = 0; i < words.Count(); ++i) {
      if (IsTextStopWord(words.Strings(i))) continue;
      BuildTextKey(TextKeyFieldNumber(field), words.Strings(i), id, FCursor.FLocaleID, key);
      if (!FCursor.KeyExists(key)) return false;
    }
  }
  // A field that is neither string nor memo never reaches the switch in the loop. Switching here
  // leaves the cursor on the same position whenever the table has full-text fields.
  if (!fields.empty()) FCursor.SwitchIndexPos(FullTextPosition);
  return true;
}

// --- TEXTSEARCH and TEXTOCCURS on one value -------------------------------------------------------

bool TKOLVEXCursorFullText::TextSearch(uint16_t /*FieldNum*/, const std::string& FieldName,
                                       const char* SearchWordBuffer, int32_t SearchWordBufferSize,
                                       const char* ValueWordBuffer, int32_t ValueWordBufferSize) {
  TKOLVEXLocaleStringList search, value;
  BuildTextWordList(FCursor.FTableName, FieldName, true, false, search, SearchWordBufferSize,
                    SearchWordBuffer);
  // The value is split with the filter applied, as when it is indexed, so this answer and the one
  // through the index rest on the same words.
  SplitValueText(FieldName, ValueWordBuffer, ValueWordBufferSize, false, value);
  for (int i = 0; i < search.Count(); ++i) {
    const std::string& word = search.Strings(i);
    if (IsPrefixWord(word)) {
      // Find matches whole words only, so a prefix is tried against each word of the value:
      // "data*" is met by "database". Prefix words skip the stop-word test.
      const std::string prefix = word.substr(0, word.size() - 1);
      bool found = false;
      for (int v = 0; v < value.Count() && !found; ++v)
        found = StartsWith(FCursor.FLocaleID, value.Strings(v), prefix);
      if (!found) return false;
      continue;
    }
    // Stop words are never indexed, so demanding one would make the search fail through the index.
    // Here it is simply not required.
    if (IsTextStopWord(word)) continue;
    int at = 0;
    if (!value.Find(word, at)) return false;
  }
  // Every searched word was met. This also answers true when there was nothing to look for.
  return true;
}

int32_t TKOLVEXCursorFullText::TextOccurs(uint16_t /*FieldNum*/, const std::string& FieldName,
                                          const char* SearchWordBuffer,
                                          int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                                          int32_t ValueWordBufferSize) {
  TKOLVEXLocaleStringList search, value;
  BuildTextWordList(FCursor.FTableName, FieldName, true, false, search, SearchWordBufferSize,
                    SearchWordBuffer);
  // Asking for occurrences makes the list carry a count with each word. Searching "red blue" in
  // "red red blue" adds 2 and 1 and returns 3.
  SplitValueText(FieldName, ValueWordBuffer, ValueWordBufferSize, true, value);
  int64_t total = 0;
  for (int i = 0; i < search.Count(); ++i) {
    const std::string& word = search.Strings(i);
    if (IsPrefixWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      for (int v = 0; v < value.Count(); ++v)
        if (StartsWith(FCursor.FLocaleID, value.Strings(v), prefix)) total += value.Objects(v);
      continue;
    }
    // Unlike in TextSearch, a word that is missing only adds nothing; it does not end the loop.
    if (IsTextStopWord(word)) continue;
    int at = 0;
    if (value.Find(word, at)) total += value.Objects(at);
  }
  // The sum is kept in 64 bits and capped, so a huge count cannot turn negative in the 32-bit
  // result.
  return int32_t(std::min<int64_t>(total, INT32_MAX));
}

void TKOLVEXCursorFullText::SplitValueText(const std::string& FieldName, const char* Text,
                                           int32_t TextLength, bool Occurrences,
                                           TKOLVEXLocaleStringList& WordList) {
  // The length is bounded as in BuildTextWordList, but the text then passes the filter hook,
  // because it is a column value and not a search expression.
  const size_t length = Text == nullptr || TextLength <= 0 ? 0 : strnlen(Text, size_t(TextLength));
  const std::string_view raw(Text == nullptr ? "" : Text, length);
  std::string filtered;
  std::string_view text = raw;
  if (TextIndexFilter(GetEngineManager()->TextIndexHooks(), FCursor.FTableName, FieldName, raw, filtered))
    text = filtered;
  GetTextIndexParams();
  WordList.SetLocaleID(FCursor.FLocaleID);
  BuildWordList(GetEngineManager()->TextIndexHooks(), FCursor.FTableName, FieldName, text.data(),
                uint32_t(text.size()), WordList, TextSpaceChars(), TextIncludeChars(), Occurrences,
                false);
}

// --- TEXTSEARCH through the full-text index -------------------------------------------------------

void TKOLVEXCursorFullText::TextSearchToBitmap(uint16_t FieldNum, const std::string& FieldName,
                                               const char* Text, int32_t TextLength,
                                               TKOLVEXSparseBitmap& Bitmap) {
  TCursorReadScope read(FCursor);
  TKOLVEXLocaleStringList words;
  BuildTextWordList(FCursor.FTableName, FieldName, true, false, words, TextLength, Text);
  // Bits stand for physical record numbers, so the bitmap spans all record slots and not just the
  // live records.
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  Bitmap.ClearBits();
  Bitmap.FBitCount = slots;
  bool searched = false;
  {
    // The walk over the full-text index runs in that index alone: no range or filter of the
    // cursor's own index applies to it. The position is found again afterwards.
    TKOLVEXBTree& tree = *FCursor.FBTree;
    TCursorIndexScope keep(FCursor);
    // CollectTextWord overwrites the sequence numbers and the code below turns off range and
    // filters, so all four values are saved first.
    const bool filters = FCursor.FFilterSet.FFiltersInEffect, range = tree.FRangeInEffect;
    const int32_t begin = tree.FBeginSequenceNumber, end = tree.FEndSequenceNumber;
    auto restore = [&] {
      FCursor.FFilterSet.FFiltersInEffect = filters;
      tree.FRangeInEffect = range;
      tree.FBeginSequenceNumber = begin;
      tree.FEndSequenceNumber = end;
    };
    try {
      FCursor.SwitchIndexPos(FullTextPosition);
      FCursor.FFilterSet.FFiltersInEffect = false;
      tree.FRangeInEffect = false;
      TKOLVEXSparseBitmap found;
      for (int i = 0; i < words.Count(); ++i) {
        // A copy, because the trailing "*" is cut off before the lookup.
        std::string word = words.Strings(i);
        const bool prefix = IsPrefixWord(word);
        if (prefix)
          word.pop_back();
        else if (IsTextStopWord(word))
          continue;
        found.ClearBits();
        found.FBitCount = slots;
        CollectTextWord(FieldNum, word, prefix, found);
        // The first word's records are taken over whole, since intersecting with the empty
        // starting bitmap would always give nothing. Later words narrow them: records 1, 4, 7 for
        // one word and 4, 7, 9 for the next leave 4 and 7.
        if (!searched)
          Bitmap.Assign(found);
        else
          Bitmap.AndBits(found);
        Bitmap.FBitCount = slots;
        searched = true;
      }
    } catch (...) {
      restore();
      throw;
    }
    // This runs while the index scope is still alive, so the range and filters are back in place
    // before the scope ends.
    restore();
  }
  // Nothing to search for (only stop words, or no words at all): every record passes, as
  // TEXTSEARCH evaluated on each record answers.
  if (!searched) AllLiveRecords(Bitmap);
  FCursor.RepositionCurrentRecord();
}

void TKOLVEXCursorFullText::CollectTextWord(uint16_t FieldNum, const std::string& Word, bool Prefix,
                                            TKOLVEXSparseBitmap& Bitmap) {
  TKOLVEXBTree& tree = *FCursor.FBTree;
  // The full-text index keeps no counts; the walk only needs a view that is not empty.
  tree.FBeginSequenceNumber = 1;
  tree.FEndSequenceNumber = std::max(1, FCursor.TotalRecordCount());
  uint8_t low[KeyBufferSize] = {};
  // The lowest possible record ID makes a key that sorts before every entry of this word, so the
  // walk starts at the first one.
  BuildTextKey(FieldNum, Word, INT32_MIN, FCursor.FLocaleID, low);
  // Comparing uses the word as the key holds it, upper-cased and limited to the key's word area,
  // so that it meets the stored words in the same form.
  const char* wanted = reinterpret_cast<const char*>(low + TextKeyWordOffset);
  const size_t length = strnlen(wanted, TextKeyWordSize);
  // A prefix of length 0 goes on and collects every word of the field, while an empty whole word
  // matches nothing.
  if (!Prefix && length == 0) return;
  tree.SearchKey(low, true, false);
  for (;;) {
    if (tree.FBOF && tree.FEOF) return;
    const uint8_t* key = tree.CurrentKey();
    // Keys are ordered by field and then by word, so the first key of another field ends the walk.
    if (key == nullptr || key[0] != 1 || GetBE<uint16_t>(key + TextKeyFieldNumOffset) != FieldNum)
      return;
    const char* stored = reinterpret_cast<const char*>(key + TextKeyWordOffset);
    // Both sides are already upper-cased, so the compare need not ignore case. For the prefix
    // DATA, the keys DATA and DATABASE pass and DATE ends the walk. A whole word is compared over
    // the full word area, so DATABASE does not match DATA.
    const int c =
        Prefix ? (length == 0 ? 0
                              : CompareLocaleStrings(FCursor.FLocaleID, stored, wanted,
                                                     uint16_t(length), false))
               : CompareLocaleStrings(FCursor.FLocaleID, stored, wanted, TextKeyWordSize, false);
    if (c != 0) return;
    // A record with several words under one prefix is met several times and simply sets the same
    // bit again.
    Bitmap.SetBit(tree.FCurrentPage->GetRecordNumber(tree.FCurKeyCounter));
    if (tree.FEOF) return;
    FCursor.SkipRecords(1);
    if (tree.FEOF) return;
  }
}

void TKOLVEXCursorFullText::AllLiveRecords(TKOLVEXSparseBitmap& Bitmap) {
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  Bitmap.ClearBits();
  Bitmap.FBitCount = slots;
  // Record numbers start at 1, and the last slot is included.
  for (int32_t number = 1; number <= slots; ++number) {
    TKOLVEXRecord* record = nullptr;
    if (!FCursor.GetRecord(number, true, false, record, 1) &&
        !FCursor.GetRecord(number, false, false, record, 1))
      continue;
    // Deleted records stay out of the result, but each record that was fetched is handed back with
    // PutRecord whatever its status.
    if (record->Status() != rsDeleted) Bitmap.SetBit(number);
    FCursor.PutRecord(record);
  }
}

}  // namespace kolvex
