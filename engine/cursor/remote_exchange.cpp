// The exchange of a program without the database server, and what every exchange that
// keeps no replies aside answers.
#include "engine/cursor/remote_exchange.h"

#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

void TKOLVEXNoServerExchange::RaiseNotConnected() {
  GetEngineManager()->RaiseError(KOLVEX_REMOTECONNECT);
}
void TKOLVEXNoServerExchange::CheckForConnection(bool) { RaiseNotConnected(); }
void TKOLVEXNoServerExchange::HandleReconnect() { RaiseNotConnected(); }
void TKOLVEXNoServerExchange::RecoverFailedExchange(bool) { RaiseNotConnected(); }
void TKOLVEXNoServerExchange::Send() { RaiseNotConnected(); }
void TKOLVEXNoServerExchange::Receive(uint8_t&) { RaiseNotConnected(); }
int32_t TKOLVEXNoServerExchange::Unpack(void*, int32_t) { RaiseNotConnected(); }
void TKOLVEXNoServerExchange::UnpackString(std::string&) { RaiseNotConnected(); }

std::vector<uint8_t> TKOLVEXRemoteExchange::CopyRemainingReply() {
  GetEngineManager()->RaiseError(KOLVEX_REMOTECONNECT);
}

}  // namespace kolvex
