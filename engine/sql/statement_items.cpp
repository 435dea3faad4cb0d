// Statement items: the result-name rule of a select-list column and the correlation-name
// list.
#include "engine/sql/statement_items.h"

#include <algorithm>

#include "engine/core/text/locale.h"

namespace kolvex {

void TKOLVEXResultField::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  if (FResultName.empty() && Value != "*") FResultName = Value;
}

void TKOLVEXSourceAliasStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
    return CompareNames(a, b) < 0;
  });
}

bool TKOLVEXSourceAliasStringList::Find(const std::string& S, int32_t& Index) const {
  // Lower bound: the first item not below S, so that among equal items the first is found.
  int32_t low = 0, high = Count();
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (CompareNames(FItems[mid], S) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  Index = low;
  return low < Count() && CompareNames(FItems[low], S) == 0;
}

}  // namespace kolvex
