// The locale-sorted string list: binary searches by whole strings, by partial items
// ending in "*", and by prefixes.
#include "engine/core/text/locale_string_list.h"

#include <algorithm>

#include "engine/core/text/locale.h"

namespace kolvex {
namespace {

// Keeps strings in the case-insensitive order of one locale and finds them by binary search. Find,
// FindUsingPartials and FindPartial all run through Search and differ just in how many bytes of an
// item count. AddObject inserts where Find left the index, which keeps the order that the searches
// depend on.
uint16_t ClampLength(size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)); }

}  // namespace

// Index returns the match, or the insertion point when there is none. In Prefix mode it is also an
// input, the position to start from, so the caller must set it first.
bool TKOLVEXLocaleStringList::Search(std::string_view S, int& Index, Mode M,
                                     uint16_t PartialLength) const {
  // The comparison needs a terminating zero, which a string_view need not have.
  const std::string key(S);
  int low = M == Mode::Prefix ? std::max(0, Index) : 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const std::string& item = FItems[middle].Text;
    uint16_t max = 0;
    if (M == Mode::Prefix) {
      max = PartialLength;
    } else if (M == Mode::Partials && item.size() > 1 && item.back() == '*') {
      // "AB*" compares two bytes, so it matches "abacus". Clamping matters because 65536 cast to
      // 16 bits would be 0, which means whole strings.
      max = ClampLength(item.size() - 1);
    }
    // A prefix search of length 0 would compare whole strings; it matches everything.
    const int c = (M == Mode::Prefix && PartialLength == 0)
                      ? 0
                      : CompareLocaleStrings(FLocaleID, item.c_str(), key.c_str(), max, true);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // With high already at middle - 1, this also ends the loop.
        low = middle;  // duplicates are not kept, so this is the one
      }
    }
  }
  Index = low;
  return found;
}

bool TKOLVEXLocaleStringList::Find(std::string_view S, int& Index) const {
  return Search(S, Index, Mode::Whole, 0);
}

bool TKOLVEXLocaleStringList::FindUsingPartials(std::string_view S, int& Index) const {
  return Search(S, Index, Mode::Partials, 0);
}

bool TKOLVEXLocaleStringList::FindPartial(std::string_view S, int& Index,
                                          uint16_t PartialLength) const {
  return Search(S, Index, Mode::Prefix, PartialLength);
}

// For a string already present, the stored item and its object stay unchanged and the existing
// index is returned.
int TKOLVEXLocaleStringList::AddObject(std::string_view S, intptr_t Object) {
  int index = 0;
  if (Find(S, index)) return index;
  FItems.insert(FItems.begin() + index, Item{std::string(S), Object});
  return index;
}

int TKOLVEXLocaleStringList::IndexOf(std::string_view S) const {
  int index = 0;
  return Find(S, index) ? index : -1;
}

void TKOLVEXLocaleStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [this](const Item& a, const Item& b) {
    return CompareLocaleStrings(FLocaleID, a.Text.c_str(), b.Text.c_str(), 0, true) < 0;
  });
}

// Compares position by position under the given locale, ignoring case; objects are not compared.
// Two null lists are equal, one null list is not.
bool LocaleStringListsEqual(int32_t LocaleID, const TKOLVEXLocaleStringList* List1,
                            const TKOLVEXLocaleStringList* List2) {
  if (List1 == nullptr || List2 == nullptr) return List1 == List2;
  if (List1->Count() != List2->Count()) return false;
  for (int i = 0; i < List1->Count(); ++i) {
    if (CompareLocaleStrings(LocaleID, List1->Strings(i).c_str(), List2->Strings(i).c_str(), 0,
                             true) != 0)
      return false;
  }
  return true;
}

}  // namespace kolvex
