// The staging buffers of scan runs (see ReadScanRun), kept for the next cursor of the same
// thread: every statement opens cursors of its own, and a fresh 256 KiB buffer for each
// would be cleared and faulted in page by page before its first read, a cost as large as
// the read itself for the first scan of a small table.
#pragma once

#include <cstdint>
#include <vector>

namespace kolvex {

// Keeps Buffer's storage for the thread's next cursor (the cursor that used it is going);
// Buffer is left empty.
void GiveScanRunBuffer(std::vector<uint8_t>& Buffer);
// Gives an empty Buffer the storage of a kept one, when there is one.
void TakeScanRunBuffer(std::vector<uint8_t>& Buffer);

}  // namespace kolvex
