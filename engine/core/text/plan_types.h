// Kinds that the SQL layer's plans and the filter optimizer share, and that the plan
// texts of the support routines name.
#pragma once

#include <cstdint>

namespace kolvex {

// How far a filter or SQL condition is answered from indexes.
enum TKOLVEXOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

enum TKOLVEXJoinType : uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

enum TKOLVEXMergeType : uint8_t {
  mtNone, mtUnion, mtUnionAll, mtIntersect, mtIntersectAll, mtExcept, mtExceptAll
};

}  // namespace kolvex
