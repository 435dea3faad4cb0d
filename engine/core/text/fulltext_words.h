// Full-text indexing: the default stop words and character sets, the cutting of a text
// into the words of a full-text index, and the two hooks through which the application
// may rewrite a text before indexing and veto single words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/text/char_set.h"
#include "engine/core/text/locale_string_list.h"

namespace kolvex {

// Full text: may rewrite the text before it is cut into words, and veto single words.
// Each hook is a client object, handed back as the first argument, and a procedure.
using pKOLVEXTextIndexFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                                const std::string& FieldName,
                                                std::string& TextToIndex);
using pKOLVEXTextIndexTokenFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                                     const std::string& FieldName,
                                                     const std::string& TextIndexToken,
                                                     bool& Include);

// An engine's two text hooks; a null procedure means no hook.
struct TKOLVEXTextIndexHooks {
  pKOLVEXTextIndexFilterCallback FilterCallback = nullptr;
  void* FilterClientData = nullptr;
  pKOLVEXTextIndexTokenFilterCallback TokenFilterCallback = nullptr;
  void* TokenFilterClientData = nullptr;
};

// A word of a full-text index holds at most this many bytes (never a cut character).
inline constexpr int TextIndexWordSize = 61;
// The most occurrences a word's count records.
inline constexpr intptr_t TextIndexMaxOccurrences = 65535;

// The 22 default stop words, in order: A, AN, AND, ... WILL.
const std::vector<std::string>& DefaultStopWords();
// Codes 1..32 and * + , - . / : ; < = > \ and the grave accent.
TKOLVEXCharSet GetDefaultTextIndexSpaceChars();
// A-Z, a-z, 0-9, the underscore and the codes 128..254.
TKOLVEXCharSet GetDefaultTextIndexIncludeChars();
// Appends the default stop words to the list (which is not cleared first) and returns
// the default sets.
void GetDefaultTextIndexParams(TKOLVEXLocaleStringList& StopWordsList,
                               TKOLVEXCharSet& TextSpaceChars, TKOLVEXCharSet& TextIncludeChars);

// The engine's two text hooks (set with the engine manager's SetTextIndexFilterCallback
// and SetTextIndexTokenFilterCallback) and the word cutting that calls them.

// The text to index: Out holds the filtered text and the result is true, or the result
// is false and the input is indexed as it is (no hook, or the hook raised).
bool TextIndexFilter(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                     const std::string& FieldName, std::string_view In, std::string& Out);
// Asks the token hook about one word; Include is true without a hook or when it raised.
void TextIndexTokenFilter(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                          const std::string& FieldName, const std::string& TextIndexToken,
                          bool& Include);

// Cuts the first WordBufferSize bytes into words and fills WordList (emptied first).
// Occurrences: each word's object is the number of its occurrences (at most 65,535);
// else the byte offset of its first occurrence. PartialWords: "*" is part of a word.
// A UTF-8 character is taken or left whole; a word never ends inside one.
void BuildWordList(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                   const std::string& FieldName, const char* WordBuffer, uint32_t WordBufferSize,
                   TKOLVEXLocaleStringList& WordList, const TKOLVEXCharSet& SpaceChars,
                   const TKOLVEXCharSet& IncludeChars, bool Occurrences, bool PartialWords);

}  // namespace kolvex
