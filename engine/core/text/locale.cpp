// Locales: the engine's locale table, character maps, and the byte, UTF-8 and ICU
// collator comparisons behind every sorted structure of the engine.
#include "engine/core/text/locale.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

namespace kolvex {
namespace {

// --- ICU objects, one per locale and mode, opened on first use and kept ------------

// How a collator compares. Both modes ignore accents (the engine's string-sort rules);
// the case-sensitive one puts case back as a level of its own.
enum class CollatorMode : uint8_t { CaseSensitive = 0, CaseInsensitive = 1 };

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Comparisons on an ICU collator whose attributes are no longer changed are safe from
// several threads at once; the cache only guards its own map.
class CollatorCache {
 public:
  const UCollator* Get(int32_t LocaleID, CollatorMode Mode) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(LocaleID)) << 1) |
                         static_cast<uint64_t>(Mode);
    {
      std::shared_lock lock(mutex_);
      auto it = collators_.find(key);
      if (it != collators_.end()) return it->second.get();
    }
    std::unique_lock lock(mutex_);
    auto& slot = collators_[key];
    if (!slot) slot.reset(Open(LocaleID, Mode));
    return slot.get();
  }

 private:
  static UCollator* Open(int32_t LocaleID, CollatorMode Mode) {
    // An id the platform does not know sorts by the root collation rather than failing:
    // a failed comparison has no order, and sorted structures need one.
    std::string name = LocaleIDToICUName(LocaleID);
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(name.c_str(), &err);
    if (U_FAILURE(err)) {
      err = U_ZERO_ERROR;
      c = ucol_open("", &err);
    }
    ucol_setStrength(c, UCOL_PRIMARY);
    ucol_setAttribute(c, UCOL_CASE_LEVEL,
                      Mode == CollatorMode::CaseSensitive ? UCOL_ON : UCOL_OFF, &err);
    return c;
  }

  std::shared_mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<UCollator, CollatorCloser>> collators_;
};

class CaseMapCache {
 public:
  const UCaseMap* Get(int32_t LocaleID) {
    {
      std::shared_lock lock(mutex_);
      auto it = maps_.find(LocaleID);
      if (it != maps_.end()) return it->second.get();
    }
    std::unique_lock lock(mutex_);
    auto& slot = maps_[LocaleID];
    if (!slot) {
      UErrorCode err = U_ZERO_ERROR;
      slot.reset(ucasemap_open(LocaleIDToICUName(LocaleID).c_str(), 0, &err));
    }
    return slot.get();
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<int32_t, std::unique_ptr<UCaseMap, CaseMapCloser>> maps_;
};

CollatorCache& Collators() {
  static CollatorCache cache;
  return cache;
}

CaseMapCache& CaseMaps() {
  static CaseMapCache cache;
  return cache;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int Collate(int32_t LocaleID, CollatorMode Mode, const char* S1, size_t Len1, const char* S2,
            size_t Len2) {
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(Collators().Get(LocaleID, Mode), S1,
                                        static_cast<int32_t>(Len1), S2,
                                        static_cast<int32_t>(Len2), &err);
  if (U_FAILURE(err)) {
    // Only an out-of-memory failure gets here; fall back to code-point order so that the
    // result is still an order.
    int c = std::memcmp(S1, S2, std::min(Len1, Len2));
    return c != 0 ? Sign(c) : (Len1 < Len2 ? -1 : (Len1 > Len2 ? 1 : 0));
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Expected length of the sequence a lead byte starts, 1 for anything that is no lead.
int LeadLength(uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

// Whether b may follow the lead byte `lead` as its first continuation byte (excludes
// overlong forms, surrogates and code points above U+10FFFF).
bool ValidSecond(uint8_t lead, uint8_t b) {
  if ((b & 0xC0) != 0x80) return false;
  switch (lead) {
    case 0xE0: return b >= 0xA0;
    case 0xED: return b <= 0x9F;
    case 0xF0: return b >= 0x90;
    case 0xF4: return b <= 0x8F;
    default: return true;
  }
}

// Length of the character at S within Avail bytes: the valid sequence length, 1 for a
// broken byte, or 0 when a valid sequence is cut by the end of the Avail bytes.
int BoundedCharLength(const char* S, size_t Avail) {
  const auto* p = reinterpret_cast<const uint8_t*>(S);
  int n = LeadLength(p[0]);
  if (n == 1) return 1;
  for (int i = 1; i < n; ++i) {
    if (static_cast<size_t>(i) >= Avail) return 0;
    if (i == 1 ? !ValidSecond(p[0], p[1]) : (p[i] & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The largest length <= Len that does not end inside a UTF-8 sequence.
size_t CutToCharBoundary(const char* S, size_t Len) {
  size_t pos = 0;
  while (pos < Len) {
    int n = BoundedCharLength(S + pos, Len - pos);
    if (n == 0) break;
    pos += static_cast<size_t>(n);
  }
  return pos;
}

size_t BoundedLength(const char* S, uint16_t MaxLength) {
  return MaxLength == 0 ? std::strlen(S) : strnlen(S, MaxLength);
}

uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

enum class CaseKind { Upper, Lower };

std::string MapCaseICU(int32_t LocaleID, std::string_view S, CaseKind Kind) {
  const UCaseMap* map = CaseMaps().Get(LocaleID);
  std::string out(S.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto fn = Kind == CaseKind::Upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), S.data(),
                   static_cast<int32_t>(S.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(S);
}

// Maps in place, never past the string's own length and never splitting a character:
// the whole mapping when it fits; else character by character with the simple mapping,
// keeping a character whose mapped form would be longer than its own bytes.
void MapCaseInPlace(int32_t LocaleID, char* S, CaseKind Kind) {
  if (S == nullptr) return;
  const size_t len = std::strlen(S);
  if (LocaleID == 0) {
    for (size_t i = 0; i < len; ++i) {
      auto c = static_cast<uint8_t>(S[i]);
      S[i] = static_cast<char>(Kind == CaseKind::Upper ? AsciiUpper(c) : AsciiLower(c));
    }
    return;
  }
  std::string mapped = MapCaseICU(LocaleID, std::string_view(S, len), Kind);
  if (mapped.size() <= len) {
    std::memcpy(S, mapped.data(), mapped.size());
    std::memset(S + mapped.size(), 0, len - mapped.size() + 1);
    return;
  }
  size_t in = 0, out = 0;
  while (in < len) {
    int n = BoundedCharLength(S + in, len - in);
    if (n <= 1) {  // ASCII, a broken byte or a cut tail: one byte as it is
      n = 1;
      auto c = static_cast<uint8_t>(S[in]);
      S[out++] = static_cast<char>(Kind == CaseKind::Upper ? AsciiUpper(c) : AsciiLower(c));
      in += 1;
      continue;
    }
    int32_t i = 0;
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const uint8_t*>(S + in), i, n, cp);
    UChar32 m = Kind == CaseKind::Upper ? u_toupper(cp) : u_tolower(cp);
    if (U8_LENGTH(m) <= n) {
      uint8_t buf[4];
      int32_t k = 0;
      U8_APPEND_UNSAFE(buf, k, m);
      std::memmove(S + out, buf, static_cast<size_t>(k));
      out += static_cast<size_t>(k);
    } else {
      std::memmove(S + out, S + in, static_cast<size_t>(n));
      out += static_cast<size_t>(n);
    }
    in += static_cast<size_t>(n);
  }
  std::memset(S + out, 0, len - out + 1);
}

}  // namespace

// --- TKOLVEXLocale ------------------------------------------------------------------

TKOLVEXLocale::TKOLVEXLocale(int32_t ID, std::string Name, std::string ShortName)
    : FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

const TKOLVEXLocaleCharMap& TKOLVEXLocale::GetCharMap() {
  std::call_once(FCharMapOnce, [this] {
    for (int i = 0; i < 256; ++i) FCharMap[i] = static_cast<uint8_t>(i);
    if (FID != 0) {
      // A stable sort keeps characters the locale calls equal in code order.
      std::stable_sort(FCharMap.begin() + 32, FCharMap.end(), [this](uint8_t a, uint8_t b) {
        return CompareLocaleChars(FID, a, b) < 0;
      });
    }
  });
  return FCharMap;
}

// --- plain routines -------------------------------------------------------------------

std::string LocaleIDToICUName(int32_t LocaleID) {
  if (LocaleID == 0) return std::string();
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(static_cast<uint32_t>(LocaleID), name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0 || n >= static_cast<int32_t>(sizeof name)) return std::string();
  std::string result(name, static_cast<size_t>(n));
  if (result == "root") return std::string();
  return result;
}

bool IsLocaleInstalled(int32_t LocaleID) {
  std::string name = LocaleIDToICUName(LocaleID);
  if (name.empty()) return false;
  // The mapping answers the nearest language for ids with unknown sort orders or
  // sub-languages; only an id that maps back to itself is a locale of its own.
  return uloc_getLCID(name.c_str()) == static_cast<uint32_t>(LocaleID);
}

int Utf8CharLength(const char* P) {
  if (*P == 0) return 0;
  int n = BoundedCharLength(P, 4);
  return n == 0 ? 1 : n;
}

int Utf8SequenceLength(const char* P, size_t Avail) {
  return Avail == 0 ? 0 : BoundedCharLength(P, Avail);
}

size_t Utf8CutLength(std::string_view S, size_t MaxBytes) {
  if (MaxBytes >= S.size()) return S.size();
  return CutToCharBoundary(S.data(), MaxBytes);
}

void NextChar(bool MultiByte, const char*& P) {
  if (*P == 0) return;
  P += MultiByte ? Utf8CharLength(P) : 1;
}

void NextChar(bool MultiByte, char*& P) {
  const char* q = P;
  NextChar(MultiByte, q);
  P += q - P;
}

int CompareBytes(const void* Left, const void* Right, uint16_t Count, bool Descending) {
  if (Left == nullptr) return 1;
  int r = 0;
  if (Count > 0) r = Sign(std::memcmp(Left, Right, Count));
  return Descending ? -r : r;
}

int CompareLocaleChars(int32_t LocaleID, uint8_t C1, uint8_t C2) {
  if (LocaleID == 0) return C1 < C2 ? -1 : (C1 > C2 ? 1 : 0);
  const char a = static_cast<char>(C1), b = static_cast<char>(C2);
  return Collate(LocaleID, CollatorMode::CaseSensitive, &a, 1, &b, 1);
}

int CompareLocaleStrings(int32_t LocaleID, const char* S1, const char* S2, uint16_t MaxLength,
                         bool CaseInsensitive) {
  if (LocaleID != 0) {
    size_t len1 = BoundedLength(S1, MaxLength);
    size_t len2 = BoundedLength(S2, MaxLength);
    if (MaxLength != 0) {
      len1 = CutToCharBoundary(S1, len1);
      len2 = CutToCharBoundary(S2, len2);
    }
    return Collate(LocaleID,
                   CaseInsensitive ? CollatorMode::CaseInsensitive : CollatorMode::CaseSensitive,
                   S1, len1, S2, len2);
  }
  // Byte order, which for UTF-8 is code-point order. Stops at the first difference or
  // where both strings end, so no byte past either terminator is read.
  const auto* a = reinterpret_cast<const uint8_t*>(S1);
  const auto* b = reinterpret_cast<const uint8_t*>(S2);
  const size_t count = MaxLength != 0 ? MaxLength : std::strlen(S1) + 1;
  for (size_t i = 0; i < count; ++i) {
    uint8_t x = a[i], y = b[i];
    if (CaseInsensitive) {
      x = AsciiUpper(x);
      y = AsciiUpper(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

void LocaleUpperCase(int32_t LocaleID, char* S) { MapCaseInPlace(LocaleID, S, CaseKind::Upper); }
void LocaleLowerCase(int32_t LocaleID, char* S) { MapCaseInPlace(LocaleID, S, CaseKind::Lower); }

std::string LocaleUpperCase(int32_t LocaleID, std::string_view S) {
  if (LocaleID != 0) return MapCaseICU(LocaleID, S, CaseKind::Upper);
  std::string out(S);
  for (char& c : out) c = static_cast<char>(AsciiUpper(static_cast<uint8_t>(c)));
  return out;
}

std::string LocaleLowerCase(int32_t LocaleID, std::string_view S) {
  if (LocaleID != 0) return MapCaseICU(LocaleID, S, CaseKind::Lower);
  std::string out(S);
  for (char& c : out) c = static_cast<char>(AsciiLower(static_cast<uint8_t>(c)));
  return out;
}

int CompareCharsMB(int32_t LocaleID, const char* P1, const char* P2) {
  const int n1 = Utf8CharLength(P1), n2 = Utf8CharLength(P2);
  if (LocaleID == 0) {
    int c = std::memcmp(P1, P2, static_cast<size_t>(std::min(n1, n2)));
    if (c != 0) return Sign(c);
    // A character is never a prefix of another valid one; only the terminator is shorter.
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
  }
  return Collate(LocaleID, CollatorMode::CaseSensitive, P1, static_cast<size_t>(n1), P2,
                 static_cast<size_t>(n2));
}

int CompareNames(std::string_view S1, std::string_view S2) {
  // Simple case folding, character by character, in code-point order: two names are
  // equal only when they are the same name in another case. (A collator would also join
  // kana types or widths, and two different files would become one name.) A byte that is
  // no valid UTF-8 sorts after every character, by its value.
  auto next = [](std::string_view s, int32_t& i) -> int32_t {
    UChar32 c;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t start = i;
    U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
      i = start + 1;
      return 0x110000 + p[start];
    }
    return static_cast<int32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  };
  int32_t i = 0, j = 0;
  const auto n1 = static_cast<int32_t>(S1.size()), n2 = static_cast<int32_t>(S2.size());
  while (i < n1 && j < n2) {
    const int32_t a = next(S1, i), b = next(S2, j);
    if (a != b) return a < b ? -1 : 1;
  }
  return i < n1 ? 1 : (j < n2 ? -1 : 0);
}

}  // namespace kolvex
