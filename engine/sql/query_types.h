// The kinds, enumerations and rights the SQL layer's query objects share: the statement
// kinds 1 to 20 (also sent to remote clients), the aggregate a result column computes,
// the sub-select kinds and the database right each statement kind needs.
#pragma once

#include <cstdint>

#include "engine/core/sessions/database_rights.h"
#include "engine/core/text/plan_types.h"  // TKOLVEXMergeType, TKOLVEXJoinType

namespace kolvex {

// Statement kinds. The numbers travel to clients: never renumber.
enum : uint8_t {
  qtSelect = 1,
  qtInsert = 2,
  qtUpdate = 3,
  qtDelete = 4,
  qtCreateTable = 5,
  qtAlterTable = 6,
  qtEmptyTable = 7,
  qtOptimizeTable = 8,
  qtExportTable = 9,
  qtImportTable = 10,
  qtVerifyTable = 11,
  qtRepairTable = 12,
  qtUpgradeTable = 13,
  qtDropTable = 14,
  qtRenameTable = 15,
  qtCreateIndex = 16,
  qtDropIndex = 17,
  qtStartTransaction = 18,
  qtRollback = 19,
  qtCommit = 20,
  // Never produced by the parser; they only share the rights map.
  qtBackup = 21,
  qtRestore = 22,
};


// The right a statement kind needs; false for the transaction statements (and unknown
// kinds), which check nothing.
bool QueryTypeRight(uint8_t QueryType, TDatabaseRight& Right);

enum TKOLVEXResultCalculation : uint8_t {
  rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcStdDev, rcStdDevSum, rcCount, rcList
};

enum TKOLVEXSubSelectType : uint8_t {
  stNone,
  stInsertSelect,  // the SELECT of an INSERT
  stSubSelect,     // the SELECT of IN (SELECT ...)
};

// Table limits of a statement: result and definition columns, index positions (0 the
// primary index, 1-30 secondary indexes, 31 the text index), names.
inline constexpr int32_t kMaxQueryColumns = 1024;
inline constexpr int32_t kTextIndexPosition = 31;
inline constexpr int32_t kMaxQueryNameLength = 60;

}  // namespace kolvex
