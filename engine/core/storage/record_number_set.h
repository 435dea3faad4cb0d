// A small sorted set of record numbers, for the records a table manager has locked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kolvex {

// The records a table manager has locked right now: a handful as a rule (the edits going
// on), taken and given back with every write. A sorted list, so that one lock costs no
// allocation and one release frees nothing.
class TKOLVEXRecordNumberSet {
 public:
  bool Contains(int32_t Number) const { return std::binary_search(FMembers.begin(), FMembers.end(), Number); }
  void Add(int32_t Number) {
    if (FMembers.empty() || Number > FMembers.back()) {
      FMembers.push_back(Number);
      return;
    }
    auto at = std::lower_bound(FMembers.begin(), FMembers.end(), Number);
    if (at == FMembers.end() || *at != Number) FMembers.insert(at, Number);
  }
  void Remove(int32_t Number) {
    auto at = std::lower_bound(FMembers.begin(), FMembers.end(), Number);
    if (at != FMembers.end() && *at == Number) FMembers.erase(at);
  }
  bool Empty() const { return FMembers.empty(); }
  // In ascending order.
  const std::vector<int32_t>& Members() const { return FMembers; }
  void Clear() { FMembers.clear(); }

 private:
  std::vector<int32_t> FMembers;
};

}  // namespace kolvex
