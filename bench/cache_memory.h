// The cache memory both sides of a comparison get. SQLite: its page cache of 2,000 KiB
// ("PRAGMA cache_size=-2000", its default, set explicitly). The engine: data and index
// budgets that take about the same memory. The engine's budgets count only the bytes of
// the cached blocks; each cached block also costs its bookkeeping (the buffer, its entry
// in the table of blocks, the allocator's headers: about 160 bytes), which for records of
// about 100 bytes is more than the record itself, and an index page is held unpacked,
// larger than on disk. The budgets below come to about 1.9 MB while everything is read
// (measured as the growth of the resident size), nearly all of it for the index, whose
// pages every look-up walks: walks and scans in storage order read their records past the
// data cache, so it serves little beyond the records of single look-ups. The engine's own
// defaults (32 KB and 64 KB) are not changed.
#pragma once

#include <cstdint>

namespace bench {

inline constexpr int32_t kSQLiteCacheKiB = 2000;
inline constexpr int32_t kEngineDataBudget = 64000;
inline constexpr int32_t kEngineIndexBudget = 1150000;

}  // namespace bench
