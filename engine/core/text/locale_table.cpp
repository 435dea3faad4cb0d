// The engine manager's table of locales (filled from the locales ICU knows a Windows
// locale id for), the formatting settings of a locale, and the process-wide settings.
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>

#include "engine/core/text/locale.h"
#include "platform/rtl/format_settings.h"

namespace kolvex {
namespace {

// The sort order sits above the 16-bit language id: 1 * 65,536 + 1,031. PopulateLocales masks
// ICU's ids to 16 bits, so this id cannot come out of its loop and is added by hand.
constexpr int32_t kGermanPhoneBook = MakeLCID(MakeLangID(7, 1), 1);  // 66,567

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
// Sunday is element 0, so entry i is replaced by ICU's weekday symbol i + 1 in ReadDates.
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

// Gives every month and day a name before a locale is read; ReadDates then replaces them one at a
// time, so a symbol ICU lacks keeps its English name.
void SetEnglishNames(TKOLVEXLocaleSettings& s) {
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = kShortMonths[i];
    s.LongMonthNames[i] = kLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = kShortDays[i];
    s.LongDayNames[i] = kLongDays[i];
  }
}

// Returns an empty string for no input and for a failed conversion alike; callers take empty as
// "the locale has no such text" and keep their fallback.
std::string ToUTF8(const UChar* s, int32_t n) {
  if (n <= 0) return std::string();
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for two
  // units, so this size is enough; the extra byte leaves room for a terminator.
  std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, s, n, &err);
  if (U_FAILURE(err)) return std::string();
  out.resize(static_cast<size_t>(len));
  return out;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop would not end. CurrencyTemplate
  // can pass one when the currency symbol could not be read.
  if (from.empty()) return;
  // Stepping over the inserted text keeps a replacement that contains the searched text from being
  // replaced again.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
}

// Drops the invisible direction marks some locales put around numbers and dates.
std::string StripMarks(std::string s) {
  for (const char* mark : {"\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C"}) ReplaceAll(s, mark, "");
  return s;
}

// A separator as one byte: itself when ASCII, a blank for the non-breaking spaces,
// otherwise the fallback.
char SeparatorChar(const std::string& text, char fallback) {
  std::string s = StripMarks(text);
  // A longer separator cannot be held in one char: the apostrophe U+2019 is three bytes in UTF-8,
  // so it ends in the fallback.
  if (s.size() == 1 && static_cast<uint8_t>(s[0]) < 0x80) return s[0];
  if (s == "\xC2\xA0" || s == "\xE2\x80\xAF") return ' ';
  return fallback;
}

// An ICU date pattern in the engine's date-format letters (y, M, d, ddd/dddd, g).
std::string ConvertDatePattern(const std::string& p) {
  // Walks the pattern by quoted literals, single non-letters and runs of one letter. For example,
  // d 'de' MMMM becomes d "de" MMMM, and y/MM/dd becomes yyyy/MM/dd.
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\'') {  // quoted literal; '' is a quote
      size_t j = i + 1;
      std::string lit;
      while (j < p.size()) {
        if (p[j] == '\'') {
          // Inside a literal a doubled quote stands for one quote character, so 'o''clock' is
          // collected as o'clock and does not end at the first of the two.
          if (j + 1 < p.size() && p[j + 1] == '\'') {
            lit += '\'';
            j += 2;
            continue;
          }
          break;
        }
        lit += p[j++];
      }
      if (!lit.empty()) out += '"' + lit + '"';
      // Skips the closing quote. If the literal is never closed, j is already the size and i goes
      // one past it, which still ends the outer loop.
      i = j + 1;
      continue;
    }
    // Separators are copied as they are, and so are the bytes of UTF-8 characters, which lie
    // outside both letter ranges; a sign such as 年 passes through intact.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += c;
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < p.size() && p[i + n] == c) ++n;
    switch (c) {
      // Only a run of exactly two means a two-digit year; a single y is ICU's full year and
      // becomes yyyy.
      case 'y': case 'Y': case 'u': out += n == 2 ? "yy" : "yyyy"; break;
      // Longer runs, such as ICU's five-letter narrow month, are cut to four, the long name.
      case 'M': case 'L': out += std::string(std::min<size_t>(n, 4), 'M'); break;
      case 'd': out += n >= 2 ? "dd" : "d"; break;
      case 'E': case 'c': case 'e': out += n >= 4 ? "dddd" : "ddd"; break;
      case 'G': out += "gg"; break;
      default: break;  // other fields have no counterpart and are left out
    }
    i += n;
  }
  // Trim blanks left where an unsupported field was dropped.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

// The index of a currency layout among the platform's numbered forms, or -1.
int FindCurrencyForm(const std::string& form, std::initializer_list<const char*> forms) {
  // The position in the list is the number stored in the settings, so the order of the forms
  // passed in must not change.
  int i = 0;
  for (const char* f : forms) {
    if (form == f) return i;
    ++i;
  }
  return -1;
}

// Builds a layout that can be compared with the numbered forms, with 1 for the amount and $ for
// the symbol. An empty prefix and a suffix of no-break space plus € give "1 $". The symbol is
// stripped of marks like the affixes, or it would not be found in them, and is replaced before the
// blanks are changed, so a symbol that holds a no-break space still matches.
std::string CurrencyTemplate(std::string prefix, std::string suffix, const std::string& symbol) {
  std::string t = StripMarks(prefix) + "1" + StripMarks(suffix);
  ReplaceAll(t, StripMarks(symbol), "$");
  for (const char* blank : {"\xC2\xA0", "\xE2\x80\xAF"}) ReplaceAll(t, blank, " ");
  return t;
}

// If the formatter cannot be opened, s is left untouched and keeps the fallbacks set by
// GetDefaultLocaleSettings.
void ReadCurrency(const char* icu, TKOLVEXLocaleSettings& s) {
  UErrorCode err = U_ZERO_ERROR;
  UNumberFormat* f = unum_open(UNUM_CURRENCY, nullptr, 0, icu, nullptr, &err);
  if (U_FAILURE(err)) return;
  UChar buf[256];
  // Both ICU getters used here take the same arguments, so one lambda serves symbols and affixes.
  // Text longer than the buffer is reported as an error and comes back empty.
  auto text = [&](auto getter, auto which) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = getter(f, which, buf, 256, &e);
    return U_FAILURE(e) ? std::string() : ToUTF8(buf, n);
  };
  std::string symbol = text(unum_getSymbol, UNUM_CURRENCY_SYMBOL);
  if (!symbol.empty()) s.CurrencyString = StripMarks(symbol);
  s.ThousandSeparator = SeparatorChar(text(unum_getSymbol, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL), ',');
  std::string dec = text(unum_getSymbol, UNUM_DECIMAL_SEPARATOR_SYMBOL);
  s.DecimalSeparator = SeparatorChar(dec, '.');
  s.CurrencyDecimals = unum_getAttribute(f, UNUM_MAX_FRACTION_DIGITS);
  std::string pos = CurrencyTemplate(text(unum_getTextAttribute, UNUM_POSITIVE_PREFIX),
                                     text(unum_getTextAttribute, UNUM_POSITIVE_SUFFIX), symbol);
  std::string neg = CurrencyTemplate(text(unum_getTextAttribute, UNUM_NEGATIVE_PREFIX),
                                     text(unum_getTextAttribute, UNUM_NEGATIVE_SUFFIX), symbol);
  // A layout outside the list gives -1, which max turns into form 0. "1 $" is found at position 3.
  s.CurrencyFormat = std::max(0, FindCurrencyForm(pos, {"$1", "1$", "$ 1", "1 $"}));
  // The same lookup over sixteen negative forms: "-$1" gives 1 and "-1 $" gives 8, while an
  // unlisted layout falls back to 0, "($1)".
  s.NegCurrFormat = std::max(
      0, FindCurrencyForm(neg, {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-", "-1 $",
                                "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"}));
  unum_close(f);
}

// The false argument asks for the standard pattern letters, not localized ones; ConvertDatePattern
// and the hour tests in ReadDates recognise just those.
std::string Pattern(UDateFormat* f) {
  UChar buf[256];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = udat_toPattern(f, false, buf, 256, &err);
  return U_FAILURE(err) ? std::string() : ToUTF8(buf, n);
}

// The first index depends on the type: months and AM/PM start at 0, weekdays at 1.
std::string Symbol(UDateFormat* f, UDateFormatSymbolType type, int32_t index) {
  UChar buf[256];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = udat_getSymbols(f, type, index, buf, 256, &err);
  return U_FAILURE(err) ? std::string() : ToUTF8(buf, n);
}

// Opens three formatters in turn: short date, full date, and medium time, which also supplies the
// AM/PM, month and day names. A date formatter that fails to open costs just its own format;
// without the time formatter the names stay English too.
void ReadDates(const char* icu, TKOLVEXLocaleSettings& s) {
  UErrorCode err = U_ZERO_ERROR;
  UDateFormat* shortDate = udat_open(UDAT_NONE, UDAT_SHORT, icu, nullptr, 0, nullptr, 0, &err);
  if (U_SUCCESS(err)) {
    std::string p = StripMarks(Pattern(shortDate));
    std::string converted = ConvertDatePattern(p);
    if (!converted.empty()) s.ShortDateFormat = converted;
    // The first character that is neither a letter nor a quote decides: dd.MM.yy gives a dot. If
    // it is a blank or not ASCII, the search still stops and the fallback separator stays. The
    // marks were stripped beforehand, as one in front would end the search at once.
    for (char c : p) {
      if (c == '\'' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
      if (static_cast<uint8_t>(c) < 0x80 && c != ' ') s.DateSeparator = c;
      break;
    }
    udat_close(shortDate);
  }
  // ICU calls return at once when handed a failed status, so a failure above would otherwise block
  // the next open.
  err = U_ZERO_ERROR;
  UDateFormat* longDate = udat_open(UDAT_NONE, UDAT_FULL, icu, nullptr, 0, nullptr, 0, &err);
  if (U_SUCCESS(err)) {
    std::string converted = ConvertDatePattern(StripMarks(Pattern(longDate)));
    if (!converted.empty()) s.LongDateFormat = converted;
    udat_close(longDate);
  }
  err = U_ZERO_ERROR;
  UDateFormat* time = udat_open(UDAT_MEDIUM, UDAT_NONE, icu, nullptr, 0, nullptr, 0, &err);
  if (U_FAILURE(err)) return;
  std::string p = Pattern(time);
  // h and K are ICU's twelve-hour letters, H and k its 24-hour ones. The engine formats use h for
  // both and tell them apart by the AMPM suffix: H:mm:ss becomes h:mm:ss, and h:mm:ss a becomes
  // h:mm:ss AMPM.
  bool twelveHour = p.find_first_of("hK") != std::string::npos;
  bool leadingZero = p.find("hh") != std::string::npos || p.find("HH") != std::string::npos ||
                     p.find("KK") != std::string::npos || p.find("kk") != std::string::npos;
  // The formats built below contain a colon whatever is found here; the locale's own character,
  // such as the dot in H.mm.ss, is kept in TimeSeparator alone.
  size_t colon = p.find_first_of(":.");
  if (colon != std::string::npos) s.TimeSeparator = p[colon];
  std::string hour = leadingZero ? "hh" : "h";
  std::string suffix = twelveHour ? " AMPM" : "";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
  std::string am = Symbol(time, UDAT_AM_PMS, 0), pm = Symbol(time, UDAT_AM_PMS, 1);
  if (!am.empty()) s.TimeAMString = am;
  if (!pm.empty()) s.TimePMString = pm;
  for (int i = 0; i < 12; ++i) {
    std::string a = Symbol(time, UDAT_SHORT_MONTHS, i), b = Symbol(time, UDAT_MONTHS, i);
    if (!a.empty()) s.ShortMonthNames[i] = a;
    if (!b.empty()) s.LongMonthNames[i] = b;
  }
  for (int i = 0; i < 7; ++i) {  // ICU numbers the days Sunday 1 to Saturday 7
    std::string a = Symbol(time, UDAT_SHORT_WEEKDAYS, i + 1), b = Symbol(time, UDAT_WEEKDAYS, i + 1);
    if (!a.empty()) s.ShortDayNames[i] = a;
    if (!b.empty()) s.LongDayNames[i] = b;
  }
  udat_close(time);
}

// Names are asked for in English whatever the process locale is, so that lookups by name, such as
// "Japanese (Japan)", give the same result on every machine language.
std::string DisplayName(const std::string& icu) {
  UChar buf[1024];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getDisplayName(icu.c_str(), "en", buf, 1024, &err);
  return U_FAILURE(err) ? std::string() : ToUTF8(buf, std::min(n, 1024));
}

std::string ShortName(const std::string& icu) {
  std::string s = uloc_getISO3Language(icu.c_str());
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// --- the engine's locale table ---------------------------------------------------------

void PopulateLocales(TKOLVEXLocaleList& Locales) {
  // The table owns its entries through raw pointers. They are freed first, so filling again
  // replaces the list, and pointers to earlier entries become invalid.
  std::vector<TKOLVEXLocale*>& target = Locales.Items;
  while (!target.empty()) {
    FreeLocale(target.back());
    target.pop_back();
  }
  // Several ICU locales can share one Windows id once it is cut to 16 bits; the first one met adds
  // the entry and the rest are skipped.
  std::set<int32_t> seen;
  std::vector<std::unique_ptr<TKOLVEXLocale>> list;
  const int32_t available = uloc_countAvailable();
  for (int32_t i = 0; i < available; ++i) {
    // Only the language part of an id counts, as in the platform's locale list.
    const int32_t id = static_cast<int32_t>(uloc_getLCID(uloc_getAvailable(i)) & 0xFFFF);
    // Id 0 is kept for the ANSI entry added below. A sublanguage of 0 names a language without a
    // region: 9 is plain English and is skipped, while 1,033 (1 * 1,024 + 9) has sublanguage 1 and
    // stays.
    if (id == 0 || SubLangID(static_cast<uint16_t>(id)) == 0 || !seen.insert(id).second) continue;
    if (!IsLocaleInstalled(id)) continue;
    // Both names are derived from the id, not from the ICU locale at i, so they do not depend on
    // which of several locales with that id came first.
    const std::string icu = LocaleIDToICUName(id);
    std::string shortName = ShortName(icu);
    std::string name = DisplayName(icu);
    if (shortName.empty() || name.empty()) continue;
    list.push_back(std::make_unique<TKOLVEXLocale>(id, name, shortName));
    // Standard German brings a second entry with the phone-book sort order, added only when the
    // plain entry was accepted.
    if (PrimaryLangID(static_cast<uint16_t>(id)) == 7 && SubLangID(static_cast<uint16_t>(id)) == 1)
      list.push_back(std::make_unique<TKOLVEXLocale>(kGermanPhoneBook,
                                                     "German (German Phone Book)", "DEP"));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->FName < b->FName; });
  // With the room reserved, the push_back calls below cannot reallocate and throw, which would
  // lose a pointer already released from its unique_ptr.
  target.reserve(list.size() + 1);
  // Added outside the sort so that it stays at index 0, where GetLocaleCharMap looks for its
  // fallback.
  target.push_back(new TKOLVEXLocale(0, "ANSI Standard", "ANSI"));
  for (auto& l : list) target.push_back(l.release());
}

void FreeLocale(TKOLVEXLocale* Locale) { delete Locale; }

// Locale 0 needs its own test because IsLocaleInstalled is false for it.
bool IsValidLocale(int32_t LocaleID) { return LocaleID == 0 || IsLocaleInstalled(LocaleID); }

bool IsValidLocaleConstant(const TKOLVEXLocaleList& Locales, std::string_view LocaleConstant) {
  return std::any_of(Locales.Items.begin(), Locales.Items.end(),
                     [&](const TKOLVEXLocale* l) { return EqualsIgnoreCase(l->FName, LocaleConstant); });
}

// The result 0 means either "ANSI Standard" or an unknown name; IsValidLocaleConstant tells the
// two apart.
int32_t ConvertLocaleConstantToID(const TKOLVEXLocaleList& Locales, std::string_view LocaleConstant) {
  for (const TKOLVEXLocale* l : Locales.Items)
    if (EqualsIgnoreCase(l->FName, LocaleConstant)) return l->FID;
  return 0;
}

// The whole id is compared, sort order included, so 66,567 finds the phone-book entry and not
// plain German. An unknown id gives an empty string.
std::string ConvertIDToLocaleConstant(const TKOLVEXLocaleList& Locales, int32_t LocaleID) {
  for (const TKOLVEXLocale* l : Locales.Items)
    if (l->FID == LocaleID) return l->FName;
  return std::string();
}

// An unknown id gets the map of the first entry, and an empty table the identity map, so a caller
// always receives a usable reference.
const TKOLVEXLocaleCharMap& GetLocaleCharMap(const TKOLVEXLocaleList& Locales, int32_t LocaleID) {
  for (TKOLVEXLocale* l : Locales.Items)
    if (l->FID == LocaleID) return l->GetCharMap();
  if (!Locales.Items.empty()) return Locales.Items.front()->GetCharMap();
  // A function-local static is initialised once even when several threads arrive together, and the
  // reference to it stays valid after return.
  static const TKOLVEXLocaleCharMap identity = [] {
    TKOLVEXLocaleCharMap m{};
    for (int i = 0; i < 256; ++i) m[i] = static_cast<uint8_t>(i);
    return m;
  }();
  return identity;
}

void GetLocaleNames(const TKOLVEXLocaleList& Locales,
                    std::vector<std::pair<std::string, int32_t>>& List) {
  // Earlier contents are dropped, so position i in the result matches entry i of the table.
  List.clear();
  for (const TKOLVEXLocale* l : Locales.Items) List.emplace_back(l->FName, l->FID);
}

// Neither GetLocaleSettings nor SetLocaleSettings takes this lock. A caller that saves, switches
// and restores the settings holds it around the whole sequence, and it excludes only callers using
// the same table.
void LockLocaleSettings(TKOLVEXLocaleList& Locales) { Locales.Section.Enter(); }
void UnlockLocaleSettings(TKOLVEXLocaleList& Locales) { Locales.Section.Leave(); }

// --- formatting settings ------------------------------------------------------------

void GetDefaultLocaleSettings(int32_t LocaleID, TKOLVEXLocaleSettings& s) {
  // Starts from a fresh object so that nothing from a locale read into s earlier remains.
  s = TKOLVEXLocaleSettings();
  SetEnglishNames(s);
  // Locale 0 has fixed settings that do not come from ICU, and an empty currency string.
  if (LocaleID == 0) {
    s.CurrencyString.clear();
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortTimeFormat = "hh:mm";
    s.LongTimeFormat = "hh:mm:ss";
    return;
  }
  // Fallbacks first; whatever the locale provides replaces them.
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  const std::string icu = LocaleIDToICUName(LocaleID);
  // An id without an ICU name keeps all the fallbacks: 0x7777 gives "$" and M/d/yyyy.
  if (icu.empty()) return;
  ReadCurrency(icu.c_str(), s);
  ReadDates(icu.c_str(), s);
}

// Takes a copy that SetLocaleSettings can later put back. The two functions mirror each other
// field by field; a field added to just one would be lost in a save and restore.
void GetLocaleSettings(TKOLVEXLocaleSettings& s) {
  const rtl::FormatSettings& f = rtl::DefaultFormatSettings();
  s.CurrencyString = f.CurrencyString;
  s.CurrencyFormat = f.CurrencyFormat;
  s.NegCurrFormat = f.NegCurrFormat;
  s.ThousandSeparator = f.ThousandSeparator;
  s.DecimalSeparator = f.DecimalSeparator;
  s.CurrencyDecimals = f.CurrencyDecimals;
  s.DateSeparator = f.DateSeparator;
  s.ShortDateFormat = f.ShortDateFormat;
  s.LongDateFormat = f.LongDateFormat;
  s.TimeSeparator = f.TimeSeparator;
  s.TimeAMString = f.TimeAMString;
  s.TimePMString = f.TimePMString;
  s.ShortTimeFormat = f.ShortTimeFormat;
  s.LongTimeFormat = f.LongTimeFormat;
  s.ShortMonthNames = f.ShortMonthNames;
  s.LongMonthNames = f.LongMonthNames;
  s.ShortDayNames = f.ShortDayNames;
  s.LongDayNames = f.LongDayNames;
}

// Writes through a reference to the process-wide settings, so the change reaches every user of
// them at once; save them with GetLocaleSettings first if they are to be restored.
void SetLocaleSettings(const TKOLVEXLocaleSettings& s) {
  // The two-digit year window and the eras are no part of a locale's settings and stay.
  rtl::FormatSettings& f = rtl::DefaultFormatSettings();
  f.CurrencyString = s.CurrencyString;
  f.CurrencyFormat = s.CurrencyFormat;
  f.NegCurrFormat = s.NegCurrFormat;
  f.ThousandSeparator = s.ThousandSeparator;
  f.DecimalSeparator = s.DecimalSeparator;
  f.CurrencyDecimals = s.CurrencyDecimals;
  f.DateSeparator = s.DateSeparator;
  f.ShortDateFormat = s.ShortDateFormat;
  f.LongDateFormat = s.LongDateFormat;
  f.TimeSeparator = s.TimeSeparator;
  f.TimeAMString = s.TimeAMString;
  f.TimePMString = s.TimePMString;
  f.ShortTimeFormat = s.ShortTimeFormat;
  f.LongTimeFormat = s.LongTimeFormat;
  f.ShortMonthNames = s.ShortMonthNames;
  f.LongMonthNames = s.LongMonthNames;
  f.ShortDayNames = s.ShortDayNames;
  f.LongDayNames = s.LongDayNames;
}

}  // namespace kolvex
