// Locales of the engine and the comparison routines every sorted structure uses.
//
// Text is UTF-8. Locale 0 ("ANSI Standard") is the engine's own byte order, which for
// UTF-8 is code-point order; its case mapping touches ASCII letters only. Every other
// locale id is a Windows locale id, mapped to an ICU locale; those compare with ICU
// collators (accents ignored as the string-sort rules of the engine ask; case-insensitive
// means primary strength) and map case with ICU.
//
// Invariants every routine here keeps: no read past the terminating zero of a string or
// past the byte count it was given, and no cut inside a UTF-8 sequence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/os/sync.h"

namespace kolvex {

// The 256 characters of a locale in its sort order: element 0 the lowest character,
// element 255 the highest. Elements 0..31 are the control codes themselves.
using TKOLVEXLocaleCharMap = std::array<uint8_t, 256>;

// Formatting settings of a locale (currency, numbers, dates, times). Texts are UTF-8;
// the separators are single bytes.
struct TKOLVEXLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat, LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString, TimePMString, ShortTimeFormat, LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames, LongMonthNames;  // January first
  std::array<std::string, 7> ShortDayNames, LongDayNames;       // Sunday first
};

// One locale known to the engine.
class TKOLVEXLocale {
 public:
  TKOLVEXLocale(int32_t ID, std::string Name, std::string ShortName);
  TKOLVEXLocale(const TKOLVEXLocale&) = delete;
  TKOLVEXLocale& operator=(const TKOLVEXLocale&) = delete;

  // The character map, built on first use; safe to call from several threads at once.
  const TKOLVEXLocaleCharMap& GetCharMap();

  int32_t FID;             // Windows locale id; 0 for "ANSI Standard"
  std::string FName;       // language name, e.g. "Japanese (Japan)"
  std::string FShortName;  // abbreviated language name, e.g. "JPN"

 private:
  std::once_flag FCharMapOnce;
  TKOLVEXLocaleCharMap FCharMap{};
};

// --- the engine's locale table ----------------------------------------------------------
// An engine keeps its locales in a list: filled when it starts through PopulateLocales,
// emptied when it stops through FreeLocale, only read in between.
struct TKOLVEXLocaleList {
  std::vector<TKOLVEXLocale*> Items;  // freed by the engine's FreeLocale routine
  // The locale section: held while the process-wide formatting settings are switched.
  TKOLVEXCriticalSection Section;
};

// Fills the list: "ANSI Standard" (id 0) first, then every Windows locale the platform
// knows, sorted by name. Locales already in the list are freed first.
void PopulateLocales(TKOLVEXLocaleList& Locales);
void FreeLocale(TKOLVEXLocale* Locale);

// True for 0 and for every id the platform knows.
bool IsValidLocale(int32_t LocaleID);
// A locale's name, compared without regard to case.
bool IsValidLocaleConstant(const TKOLVEXLocaleList& Locales, std::string_view LocaleConstant);
// The id of the first locale with that name (case-insensitive); 0 when none.
int32_t ConvertLocaleConstantToID(const TKOLVEXLocaleList& Locales, std::string_view LocaleConstant);
// The name of the first locale with that id; empty when none.
std::string ConvertIDToLocaleConstant(const TKOLVEXLocaleList& Locales, int32_t LocaleID);
// The map of the first locale with that id; of "ANSI Standard" (the identity) for an id
// not in the list, also when the list is empty.
const TKOLVEXLocaleCharMap& GetLocaleCharMap(const TKOLVEXLocaleList& Locales, int32_t LocaleID);
// Clears List and adds every locale's name with its id, in list order.
void GetLocaleNames(const TKOLVEXLocaleList& Locales,
                    std::vector<std::pair<std::string, int32_t>>& List);

// The locale section: held while the process-wide formatting settings are switched.
void LockLocaleSettings(TKOLVEXLocaleList& Locales);
void UnlockLocaleSettings(TKOLVEXLocaleList& Locales);

// Default formatting settings of a locale: fixed English ones for 0, else the platform's
// settings of that locale with English fallbacks.
void GetDefaultLocaleSettings(int32_t LocaleID, TKOLVEXLocaleSettings& LocaleSettings);
// The process-wide formatting settings (rtl::DefaultFormatSettings) that the text
// conversions in the user's format use. Switch them only under the locale section:
// save, install, work, restore (also when the work fails).
void GetLocaleSettings(TKOLVEXLocaleSettings& LocaleSettings);
void SetLocaleSettings(const TKOLVEXLocaleSettings& NewLocaleSettings);

// --- comparison routines: each returns -1, 0 or 1 ------------------------------------

// Names (tables, databases, indexes, fields, files, users): case-insensitive, by simple
// Unicode case folding and code-point order, so that two names are equal only when they
// are the same name in another case.
int CompareNames(std::string_view S1, std::string_view S2);

// Two single bytes under a locale (locale 0: by value). Under another locale each byte
// is a one-byte UTF-8 text; bytes 128..255 are no characters on their own and sort above
// every character, equal among themselves.
int CompareLocaleChars(int32_t LocaleID, uint8_t C1, uint8_t C2);
inline int CompareLocaleChar(int32_t LocaleID, uint8_t C1, uint8_t C2) {
  return CompareLocaleChars(LocaleID, C1, C2);
}

// Two zero-terminated strings. MaxLength 0 compares whole strings; otherwise at most
// MaxLength bytes of each (under a locale other than 0 the cut is moved back to the
// start of a character that would be split). Never reads past a terminating zero.
int CompareLocaleStrings(int32_t LocaleID, const char* S1, const char* S2, uint16_t MaxLength,
                         bool CaseInsensitive);
inline int CompareLocaleStrings(int32_t LocaleID, const std::string& S1, const std::string& S2,
                                uint16_t MaxLength, bool CaseInsensitive) {
  return CompareLocaleStrings(LocaleID, S1.c_str(), S2.c_str(), MaxLength, CaseInsensitive);
}

// Case mapping of a zero-terminated string in place. The result never grows past the
// string's own length: a character whose mapping would not fit stays as it is, and a
// shorter result is zero-filled up to the old terminator. Locale 0 maps ASCII only.
void LocaleUpperCase(int32_t LocaleID, char* S);
void LocaleLowerCase(int32_t LocaleID, char* S);
// The same on a string; here the text may grow (German sharp s to "SS").
std::string LocaleUpperCase(int32_t LocaleID, std::string_view S);
std::string LocaleLowerCase(int32_t LocaleID, std::string_view S);

// Up to Count bytes as unsigned values; Descending reverses the sign. A nil Left gives 1.
int CompareBytes(const void* Left, const void* Right, uint16_t Count, bool Descending);

// --- characters ---------------------------------------------------------------------

// Length of the UTF-8 character at P: 1..4 for a valid sequence, 1 for a stray or broken
// byte, 0 at the terminating zero. Reads no byte past a zero.
int Utf8CharLength(const char* P);
// Length of the character at P within Avail bytes: 2..4 for a whole, valid UTF-8
// sequence, 1 for ASCII or a stray byte, 0 for a sequence cut by the end of the bytes
// (and when Avail is 0).
int Utf8SequenceLength(const char* P, size_t Avail);
// The largest length <= MaxBytes that does not end inside a UTF-8 sequence of S.
size_t Utf8CutLength(std::string_view S, size_t MaxBytes);
// Advances P over one character: with MultiByte over a whole UTF-8 sequence (never past
// the terminating zero), else over one byte. P stays put at the terminating zero.
void NextChar(bool MultiByte, const char*& P);
void NextChar(bool MultiByte, char*& P);
// The characters at P1 and P2 (whole UTF-8 sequences) for LIKE matching: locale 0 by
// bytes, else by the locale, case-sensitive, accents ignored.
int CompareCharsMB(int32_t LocaleID, const char* P1, const char* P2);

// --- locale ids ---------------------------------------------------------------------

constexpr int32_t MakeLCID(uint16_t LangID, uint16_t SortID) {
  return static_cast<int32_t>((static_cast<uint32_t>(SortID) << 16) | LangID);
}
constexpr uint16_t MakeLangID(uint8_t Primary, uint8_t Sub) {
  return static_cast<uint16_t>((Sub << 10) | Primary);
}
constexpr uint16_t PrimaryLangID(uint16_t LangID) { return LangID & 0x3FF; }
constexpr uint16_t SubLangID(uint16_t LangID) { return LangID >> 10; }
// True when the platform knows the locale id (0 is no Windows locale and gives false).
bool IsLocaleInstalled(int32_t LocaleID);
// The ICU locale name of a Windows locale id; empty when there is none.
std::string LocaleIDToICUName(int32_t LocaleID);

}  // namespace kolvex
