// Engine sessions.
#include "engine/core/session_manager.h"

namespace kolvex {

TKOLVEXSessionManager::TKOLVEXSessionManager(TKOLVEXEngineManager* Owner) : FEngineManager(Owner) {}

TKOLVEXSessionManager::~TKOLVEXSessionManager() = default;

void TKOLVEXSessionManager::SetPasswordCallback(void* ClientData, pKOLVEXPasswordCallback Callback) {
  FPasswordClientData = ClientData;
  FPasswordCallback = Callback;
}

void TKOLVEXSessionManager::SetInsideEngine(bool Value) {
  // A second false would otherwise restore the already cleared saved pair and lose the session's
  // callback; a second true would overwrite the saved pair with whatever was set meanwhile.
  if (Value == FInsideEngine) return;
  FInsideEngine = Value;
  if (Value)
    SavePasswordCallbackData();
  else
    RestorePasswordCallbackData();
}

void TKOLVEXSessionManager::SavePasswordCallbackData() {
  FSavedPasswordCallback = FPasswordCallback;
  FSavedPasswordClientData = FPasswordClientData;
}

// A pair set through SetPasswordCallback while inside the engine is dropped here in favour of the
// saved one.
void TKOLVEXSessionManager::RestorePasswordCallbackData() {
  FPasswordCallback = FSavedPasswordCallback;
  FPasswordClientData = FSavedPasswordClientData;
  FSavedPasswordCallback = nullptr;
  FSavedPasswordClientData = nullptr;
}

}  // namespace kolvex
