// The counts of the last VerifyTable or RepairTable a table component ran on this thread:
// the records kept, set aside into the side table and lost, and the BLOBs cut.
#pragma once

#include "engine/cursor/table/repair_report.h"

namespace kolvex::comp {

using kolvex::TKOLVEXRepairReport;

const TKOLVEXRepairReport& LastRepairReport();

}  // namespace kolvex::comp
