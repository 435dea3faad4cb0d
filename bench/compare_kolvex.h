// Our engine's side of the comparison: the same table as a KOLVEX table with a primary
// index and two secondary indexes, reached through the cursor.
#pragma once

#include <memory>

#include "bench/compare_workloads.h"

namespace bench {

std::unique_ptr<TCompareTarget> MakeKOLVEXTarget();

}  // namespace bench
