// TKOLVEXCursorIndexStats: diagnostics of one index of a cursor's table: a text dump of its
// pages and the used and free space of its root, internal and leaf pages. How space is
// counted is written at the top of cursor_index_stats.cpp.
//
// Owned by its cursor (TKOLVEXCursor::IndexStats()); it makes the index to inspect active
// for the walk and reaches the cursor's B-tree and table as the cursor's friend.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

class TKOLVEXCursor;

class TKOLVEXCursorIndexStats {
 public:
  explicit TKOLVEXCursorIndexStats(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXCursorIndexStats(const TKOLVEXCursorIndexStats&) = delete;
  TKOLVEXCursorIndexStats& operator=(const TKOLVEXCursorIndexStats&) = delete;

  std::string DumpIndex(uint8_t IndexPosToDump);
  void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                              int64_t& InternalSpace, int32_t& ExternalCount,
                              int64_t& ExternalSpace);
  void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                          int32_t& ExternalCount, int64_t& ExternalSpace, int64_t& KeyCount);

 private:
  struct TSpaceStats;
  void DumpIndexPage(int32_t PageNumber, bool Recurse, std::string& Text, int32_t Level = 1);
  void CollectFreeSpaceStats(int32_t PageNumber, TSpaceStats& Stats);
  void CollectSpaceStats(int32_t PageNumber, TSpaceStats& Stats);
  void GatherSpaceStats(uint8_t IndexPos, bool Free, TSpaceStats& Stats);

  TKOLVEXCursor& FCursor;
};

}  // namespace kolvex
