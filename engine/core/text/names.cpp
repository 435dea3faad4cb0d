// Names, paths, quoting and wildcards shared by the whole engine.
#include "engine/core/text/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "engine/core/os/os_system.h"

namespace kolvex {
namespace {

unsigned char Byte(char C) { return static_cast<unsigned char>(C); }

constexpr char kDelimiter = PathDelimiter[0];
constexpr char kAltDelimiter = AltPathDelimiter[0];

// The characters of a UTF-8 text, case-folded. A byte that starts no valid sequence
// stands for itself, outside the Unicode range so that it equals only the same byte.
std::vector<UChar32> FoldedChars(const std::string& Text) {
  std::vector<UChar32> out;
  out.reserve(Text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  const int32_t length = static_cast<int32_t>(Text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.push_back(0x110000 + s[start]);
      i = start + 1;
    } else {
      out.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
  return out;
}

// The extension of a name: from its last "." to the end, or empty when there is no "."
// after the last delimiter.
size_t ExtensionStart(const std::string& Name) {
  const size_t dot = Name.rfind(ExtensionDelimiter[0]);
  if (dot == std::string::npos) return std::string::npos;
  for (size_t i = dot + 1; i < Name.size(); ++i)
    if (IsPathDelimiter(Name[i])) return std::string::npos;
  return dot;
}

}  // namespace

bool IsIdentStartChar(char C) {
  const unsigned char b = Byte(C);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

bool IsIdentChar(char C) { return IsIdentStartChar(C) || IsDigitChar(C); }

bool IsIdentExtraChar(char C) { return C == '!' || C == '$' || C == '@'; }

bool IsOperatorChar(char C) {
  switch (C) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

bool IsPathDelimiter(char C) { return C == kDelimiter || C == kAltDelimiter; }

std::string TrimName(const std::string& Text) {
  size_t first = 0, last = Text.size();
  while (first < last && Byte(Text[first]) <= ' ') ++first;
  while (last > first && Byte(Text[last - 1]) <= ' ') --last;
  return Text.substr(first, last - first);
}

std::string CutName(const std::string& Name) {
  if (Name.size() <= MAX_NAME_LENGTH) return Name;
  size_t cut = MAX_NAME_LENGTH;
  // Back up over continuation bytes so that the byte at the cut starts a character.
  while (cut > 0 && (Byte(Name[cut]) & 0xC0) == 0x80) --cut;
  return Name.substr(0, cut);
}

bool SameTextIgnoreCase(const std::string& S1, const std::string& S2) {
  return FoldedChars(S1) == FoldedChars(S2);
}

std::string RemoveLineBreaks(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string UndoubleQuotes(char QuoteChar, const std::string& Text) {
  const bool both = QuoteChar != '\'' && QuoteChar != '"';
  auto isQuote = [&](char c) { return both ? (c == '\'' || c == '"') : c == QuoteChar; };
  std::string s = Text;
  // From the end towards the start: a quote preceded by the same quote loses one of the
  // pair, and the scan goes on before the pair.
  size_t i = s.size();
  while (i >= 2) {
    if (isQuote(s[i - 1]) && s[i - 2] == s[i - 1]) {
      s.erase(i - 1, 1);
      i -= 2;
    } else {
      --i;
    }
  }
  return s;
}

std::string QuotedSqlString(const std::string& Text) {
  std::string out = "'";
  bool controlLast = false;
  for (char c : Text) {
    const unsigned char b = Byte(c);
    if (b < 32) {
      if (!controlLast) out += '\'';
      out += "+#";
      out += std::to_string(b);
      controlLast = true;
      continue;
    }
    if (controlLast) out += "+'";
    controlLast = false;
    out += c;
    if (c == '\'') out += c;
  }
  if (!controlLast) out += '\'';
  return out;
}

std::string NormalizePathDelimiters(const std::string& Path) {
  std::string out = Path;
  for (char& c : out)
    if (c == kAltDelimiter) c = kDelimiter;
  return out;
}

std::string RemoveFileExtension(const std::string& Name, const std::string& Extension) {
  const size_t dot = ExtensionStart(Name);
  if (dot == std::string::npos) return Name;
  if (!Extension.empty() && !SameTextIgnoreCase(Name.substr(dot), Extension)) return Name;
  return Name.substr(0, dot);
}

std::string ForceFileExtension(const std::string& Name, const std::string& OldExtension,
                               const std::string& NewExtension) {
  const std::string name = TrimName(Name);
  const size_t dot = ExtensionStart(name);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (!extension.empty() && SameTextIgnoreCase(extension, OldExtension))
    return name.substr(0, dot) + NewExtension;
  return name + NewExtension;
}

std::string IncludeTrailingDelimiter(const std::string& Path) {
  std::string s = TrimName(Path);
  if (!s.empty() && !IsPathDelimiter(s.back())) s += kDelimiter;
  return s;
}

std::string ExcludeTrailingDelimiter(const std::string& Path) {
  std::string s = TrimName(Path);
  if (!s.empty() && IsPathDelimiter(s.back())) s.pop_back();
  return s;
}

std::string ExcludeLeadingDelimiter(const std::string& Path) {
  std::string s = TrimName(Path);
  if (!s.empty() && IsPathDelimiter(s.front())) s.erase(0, 1);
  return s;
}

std::string ExcludeLeadingDelimiters(const std::string& Path) {
  std::string s = TrimName(Path);
  size_t n = 0;
  while (n < s.size() && IsPathDelimiter(s[n])) ++n;
  return s.substr(n);
}

std::string ExcludeTrailingDelimiters(const std::string& Path) {
  std::string s = TrimName(Path);
  while (!s.empty() && IsPathDelimiter(s.back())) s.pop_back();
  return s;
}

std::string StripDelimiters(const std::string& Name) {
  return ExcludeTrailingDelimiters(ExcludeLeadingDelimiters(Name));
}

bool IsPathName(const std::string& DatabaseName) {
  for (char c : DatabaseName)
    if (IsPathDelimiter(c) || c == ':') return true;
  return false;
}

bool IsMemoryDatabase(const std::string& DatabaseName) {
  return SameTextIgnoreCase(StripDelimiters(DatabaseName), MEMORY_DATABASE_NAME);
}

std::string ExtractBaseFileName(const std::string& Path, const std::string& Extension) {
  size_t start = 0;
  for (size_t i = Path.size(); i > 0; --i) {
    if (IsPathDelimiter(Path[i - 1])) {
      start = i;
      break;
    }
  }
  return RemoveFileExtension(Path.substr(start), Extension);
}

bool WildcardMatch(const std::string& Name, const std::string& Pattern) {
  const std::vector<UChar32> name = FoldedChars(Name);
  const std::vector<UChar32> pattern = FoldedChars(Pattern);
  const size_t n = name.size(), m = pattern.size();
  // match(i, j): does name[i..] match pattern[j..]? Computed row by row from the end of
  // the name, which keeps the work at n x m however many stars the pattern holds.
  //   pattern[j..] is exactly "*"  -> true (the empty rest of a name too)
  //   name[i..] empty               -> pattern[j..] empty
  //   pattern[j..] empty            -> false
  //   pattern[j] is "*"             -> match(i, j+1) or match(i+1, j)
  //   otherwise                     -> name[i] = pattern[j] and match(i+1, j+1)
  auto onlyStar = [&](size_t j) { return j + 1 == m && pattern[j] == '*'; };
  std::vector<char> next(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) next[j] = (j == m) || onlyStar(j);
  for (size_t i = n; i-- > 0;) {
    row[m] = false;
    for (size_t j = m; j-- > 0;) {
      if (onlyStar(j))
        row[j] = true;
      else if (pattern[j] == '*')
        row[j] = row[j + 1] || next[j];
      else
        row[j] = name[i] == pattern[j] && next[j + 1];
    }
    std::swap(row, next);
  }
  return next[0];
}

}  // namespace kolvex
