// The texts of query plans and of stored types as SQL spells them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/text/plan_types.h"

namespace kolvex {

std::string OptimizeLevelName(TKOLVEXOptimizeLevel Level);
std::string JoinTypeName(TKOLVEXJoinType JoinType);
std::string MergeTypeName(TKOLVEXMergeType MergeType);
// The SQL spelling of a stored type; Size is the field's DataSize, Decimals its
// DataDecimals. Empty for an unknown type.
std::string SQLDataTypeName(uint8_t DataType, uint8_t SubType, uint16_t Size, uint16_t Decimals);

}  // namespace kolvex
