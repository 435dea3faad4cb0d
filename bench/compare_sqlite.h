// The SQLite side of the comparison: the same table in SQLite's form (an INTEGER PRIMARY
// KEY table with two secondary indexes), the default rollback journal, synchronous=FULL,
// prepared statements reused across the records of a workload.
#pragma once

#include <memory>
#include <string>

#include "bench/compare_workloads.h"

namespace bench {

std::unique_ptr<TCompareTarget> MakeSQLiteTarget();
// The library's version, as it reports it.
std::string SQLiteVersion();

}  // namespace bench
