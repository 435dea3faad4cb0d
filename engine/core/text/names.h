// Small text routines the whole engine shares: character classes of identifiers, quote
// handling for the expression lexer and SQL literals, path delimiters, file extensions,
// database and table names, and the wildcard matcher for names. None keeps state.
//
// Paths use "/" as their delimiter. Names that come from SQL text or remote requests may
// still carry "\", so every routine that looks for a delimiter accepts both; the routines
// that add one write "/".
#pragma once

#include <cstddef>
#include <string>

namespace kolvex {

// The name of the in-memory database.
inline constexpr const char* MEMORY_DATABASE_NAME = "Memory";
// Names of tables and databases are kept to this many bytes.
inline constexpr size_t MAX_NAME_LENGTH = 60;

// Character classes of single bytes. The bytes 128 to 254 count as identifier characters,
// which lets UTF-8 names through whole.
bool IsIdentStartChar(char C);   // A-Z, a-z, "_", 128-254
bool IsDigitChar(char C);        // 0-9
bool IsIdentChar(char C);        // IsIdentStartChar or IsDigitChar
bool IsIdentExtraChar(char C);   // "!", "$", "@" after the first character
bool IsOperatorChar(char C);     // * + , - . / : ; < = > \ `
bool IsPathDelimiter(char C);    // "/" or "\"

// Leading and trailing blanks and control characters removed.
std::string TrimName(const std::string& Text);
// At most MAX_NAME_LENGTH bytes of the name, never cut inside a UTF-8 sequence.
std::string CutName(const std::string& Name);
// True when the two texts are equal ignoring case (Unicode simple case folding per
// character, so full-width letters fold too). Nothing is trimmed.
bool SameTextIgnoreCase(const std::string& S1, const std::string& S2);

// The text with every CR and LF removed.
std::string RemoveLineBreaks(const std::string& Text);
// Doubled quote characters collapsed to one. For "'" or '"' only that character is
// undoubled; for any other QuoteChar both kinds are.
std::string UndoubleQuotes(char QuoteChar, const std::string& Text);
// The text as an SQL string literal: quotes doubled, control characters written as
// +#nn+ between literal parts ("a" CR "b" gives 'a'+#13+'b').
std::string QuotedSqlString(const std::string& Text);

// Every "\" replaced by "/".
std::string NormalizePathDelimiters(const std::string& Path);
// The name without its extension. With Extension given (dot included) only an extension
// equal to it, ignoring case, is removed. A dot inside a folder name is no extension.
std::string RemoveFileExtension(const std::string& Name, const std::string& Extension = "");
// The trimmed name with OldExtension (ignoring case) replaced by NewExtension; a name with
// no or another extension gets NewExtension appended.
std::string ForceFileExtension(const std::string& Name, const std::string& OldExtension,
                               const std::string& NewExtension);
// Trimmed; "/" appended unless empty or already ending with a delimiter.
std::string IncludeTrailingDelimiter(const std::string& Path);
// Trimmed; one trailing delimiter removed.
std::string ExcludeTrailingDelimiter(const std::string& Path);
// Trimmed; one leading delimiter removed.
std::string ExcludeLeadingDelimiter(const std::string& Path);
// Trimmed; all leading delimiters removed.
std::string ExcludeLeadingDelimiters(const std::string& Path);
// Trimmed; all trailing delimiters removed.
std::string ExcludeTrailingDelimiters(const std::string& Path);
// Trimmed; all leading, then all trailing delimiters removed.
std::string StripDelimiters(const std::string& Name);
// True when the database name is a directory path rather than a named database.
bool IsPathName(const std::string& DatabaseName);
// True when the name, delimiters stripped, is "Memory" ignoring case.
bool IsMemoryDatabase(const std::string& DatabaseName);
// The file name part of the path (after the last delimiter) without its extension (only
// an extension equal to Extension when one is given).
std::string ExtractBaseFileName(const std::string& Path, const std::string& Extension = "");

// True when the name matches the pattern: "*" matches any run of characters, every other
// pattern character matches one character of the name ignoring case. An empty name
// matches only an empty pattern or exactly "*"; a non-empty name never matches an empty
// pattern.
bool WildcardMatch(const std::string& Name, const std::string& Pattern);

}  // namespace kolvex
