// The process's resident memory as the kernel counts it, and its peak since the last
// reset, so a workload's peak can be measured inside a longer-running process.
#pragma once

#include <cstdint>

namespace bench {

// Resident set size now, in KiB (0 when the kernel does not say).
int64_t ResidentKiB();
// Peak resident set size since start or the last ResetPeakResident, in KiB.
int64_t PeakResidentKiB();
// Hands freed heap back to the kernel and restarts the peak from the current size.
// False when the kernel does not allow restarting the peak.
bool ResetPeakResident();

}  // namespace bench
