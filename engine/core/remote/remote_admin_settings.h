// Admin settings a remote session reads and changes beside the server's configuration
// block: they travel as the last item of the configuration requests, where clients and
// servers that do not know them stop reading.
#pragma once

#include <cstdint>

namespace kolvex {

class TKOLVEXSessionManager;

// The server's login time-out in milliseconds; 0 from a server that does not report it
// and from a local session.
uint32_t GetRemoteLoginTimeout(TKOLVEXSessionManager& Session);
// Sets it, leaving every other setting as the server has it (they are read first and
// sent back unchanged). Nothing for a local session.
void ModifyRemoteLoginTimeout(TKOLVEXSessionManager& Session, uint32_t Milliseconds);

}  // namespace kolvex
