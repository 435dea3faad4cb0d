// What a repair kept and what it could not keep, for the person who asked for it. A
// verify fills the same counts without changing anything (set aside: records that would
// be). Each local RepairTable leaves its report for its thread, where the component layer
// that called it picks it up.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

struct TKOLVEXRepairReport {
  int32_t RecordsKept = 0;      // live records the table holds after the run
  int32_t RecordsSetAside = 0;  // records moved into SideTable with their stored bytes
  int32_t RecordsMissing = 0;   // records the header counted that the cut data file lacks
  int32_t BlobsCut = 0;         // BLOB values dropped or shortened
  int32_t ChecksumsFixed = 0;   // kept records whose bytes no longer matched their checksum
  // The index file could not be read at all (or was missing) and was built anew from the
  // data file: only the primary index (the automatic one) is there, the secondary index
  // definitions are gone.
  bool IndexFileRebuilt = false;
  std::string SideTable;  // where set-aside records went (empty when none)
};

// The side table beside Table that a repair moves records into which cannot stay in it.
std::string RepairSideTableName(const std::string& Table);

// The report of the last RepairTable run on this thread (zeros after a remote one or a
// failed one).
const TKOLVEXRepairReport& LastRepairReport();

}  // namespace kolvex
