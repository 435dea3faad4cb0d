// Full-text words: default parameters, the text hooks and the word cutter.
#include "engine/core/text/fulltext_words.h"

#include "engine/core/text/locale.h"

namespace kolvex {
const std::vector<std::string>& DefaultStopWords() {
  // Built on the first call and shared by later ones, so the returned reference stays valid until
  // the program ends.
  static const std::vector<std::string> words = {
      "A",  "AN", "AND", "BE",   "FOR",  "HOW",  "IN",  "IS",    "IT",  "OF",   "ON",
      "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return words;
}

TKOLVEXCharSet GetDefaultTextIndexSpaceChars() {
  TKOLVEXCharSet s;
  s.IncludeRange(1, 32);
  s.IncludeRange('*', '/');  // * + , - . /
  s.IncludeRange(':', '>');  // : ; < = >
  s.Include('\\');
  s.Include('`');
  return s;
}

TKOLVEXCharSet GetDefaultTextIndexIncludeChars() {
  TKOLVEXCharSet s;
  s.IncludeRange('A', 'Z');
  s.IncludeRange('a', 'z');
  s.IncludeRange('0', '9');
  s.Include('_');
  // These codes cover the bytes of multi-byte UTF-8 characters, so non-ASCII text forms words by
  // default.
  s.IncludeRange(128, 254);
  return s;
}

void GetDefaultTextIndexParams(TKOLVEXLocaleStringList& StopWordsList,
                               TKOLVEXCharSet& TextSpaceChars, TKOLVEXCharSet& TextIncludeChars) {
  StopWordsList.SetCapacity(static_cast<int>(DefaultStopWords().size()));
  for (const std::string& w : DefaultStopWords()) StopWordsList.Add(w);
  TextSpaceChars = GetDefaultTextIndexSpaceChars();
  TextIncludeChars = GetDefaultTextIndexIncludeChars();
}

bool TextIndexFilter(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                     const std::string& FieldName, std::string_view In, std::string& Out) {
  if (Hooks.FilterCallback == nullptr) return false;
  try {
    // The hook works on a copy, and Out is assigned only after it returns; a hook that changes the
    // text and then raises leaves Out as it was.
    std::string text(In);
    Hooks.FilterCallback(Hooks.FilterClientData, TableName, FieldName, text);
    Out = std::move(text);
    return true;
  } catch (...) {
    // The hook belongs to the application; whatever it raises, the text is indexed as
    // it was given.
    return false;
  }
}

void TextIndexTokenFilter(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                          const std::string& FieldName, const std::string& TextIndexToken,
                          bool& Include) {
  if (Hooks.TokenFilterCallback == nullptr) {
    Include = true;
    return;
  }
  try {
    // Include goes in with the caller's value, so a hook that does not set it leaves the caller's
    // choice in force; BuildWordList passes true.
    Hooks.TokenFilterCallback(Hooks.TokenFilterClientData, TableName, FieldName, TextIndexToken,
                              Include);
  } catch (...) {
    // Overrides whatever the hook wrote before it raised, so a failing hook cannot drop a word.
    Include = true;
  }
}

void BuildWordList(const TKOLVEXTextIndexHooks& Hooks, const std::string& TableName,
                   const std::string& FieldName, const char* WordBuffer, uint32_t WordBufferSize,
                   TKOLVEXLocaleStringList& WordList, const TKOLVEXCharSet& SpaceChars,
                   const TKOLVEXCharSet& IncludeChars, bool Occurrences, bool PartialWords) {
  WordList.Clear();
  std::string word;
  bool full = false;  // a character did not fit: the rest of this word is dropped
  uint32_t start = 0;

  // Ends the current word. An empty word is not offered, so a run of separators adds nothing and
  // calls no hook.
  auto offer = [&] {
    if (!word.empty()) {
      bool include = true;
      TextIndexTokenFilter(Hooks, TableName, FieldName, word, include);
      if (include) {
        if (Occurrences) {
          // Counting relies on AddObject giving the index of an equal word already in the list
          // with its object kept: "a b A" ends with a count of 2 for "a".
          const int i = WordList.AddObject(word, 0);
          if (WordList.Objects(i) < TextIndexMaxOccurrences)
            WordList.SetObject(i, WordList.Objects(i) + 1);
        } else {
          WordList.AddObject(word, static_cast<intptr_t>(start));
        }
      }
    }
    word.clear();
    full = false;
  };

  const auto* p = reinterpret_cast<const uint8_t*>(WordBuffer);
  for (uint32_t i = 0; i < WordBufferSize;) {
    const int n = Utf8SequenceLength(WordBuffer + i, WordBufferSize - i);
    if (n == 0) break;  // the buffer ends inside a character: no character is left
    // The default space set contains the asterisk, so it needs this exception to stay in a word
    // such as "data*".
    const bool asterisk = PartialWords && n == 1 && p[i] == '*';
    bool space = false, include = true;
    // One byte in the space set makes the whole character a separator, while a word character
    // needs all its bytes in the include set.
    for (int k = 0; k < n; ++k) {
      space = space || SpaceChars.Contains(p[i + k]);
      include = include && IncludeChars.Contains(p[i + k]);
    }
    if (space && !asterisk) {
      offer();
    } else if (include || asterisk) {
      // Once a character has not fit, later ones are dropped even if they would fit: after 60
      // bytes and a refused three-byte character, a single letter must not be joined on. The
      // stored word thus stays a true beginning of the full one.
      if (!full && word.size() + static_cast<size_t>(n) <= TextIndexWordSize) {
        if (word.empty()) start = i;
        word.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(n));
      } else {
        full = true;
      }
    }
    // A word character in neither set is skipped without ending the word.
    i += static_cast<uint32_t>(n);
  }
  // The last word has no separator behind it and would otherwise be lost.
  offer();
}

}  // namespace kolvex
