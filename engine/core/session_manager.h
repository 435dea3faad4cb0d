// One engine session. Only the part the engine manager relies on lives here so far: its
// owner, and the inside-engine mark that engine hooks set while they run on the session,
// which also parks the session's password callback for the duration.
#pragma once

namespace kolvex {

class TKOLVEXEngineManager;

// Asks the session's owner for a password; true when one was added to the session and the
// operation should be tried again.
using pKOLVEXPasswordCallback = bool (*)(void* ClientData);

class TKOLVEXSessionManager {
 public:
  explicit TKOLVEXSessionManager(TKOLVEXEngineManager* Owner);
  ~TKOLVEXSessionManager();
  TKOLVEXSessionManager(const TKOLVEXSessionManager&) = delete;
  TKOLVEXSessionManager& operator=(const TKOLVEXSessionManager&) = delete;

  void SetPasswordCallback(void* ClientData, pKOLVEXPasswordCallback Callback);

  bool GetInsideEngine() const { return FInsideEngine; }
  // Nothing when unchanged. Setting it saves the password callback pair; clearing it puts
  // the saved pair back and clears the saved one.
  void SetInsideEngine(bool Value);

  TKOLVEXEngineManager* FEngineManager;
  bool FInsideEngine = false;
  pKOLVEXPasswordCallback FPasswordCallback = nullptr;
  void* FPasswordClientData = nullptr;
  pKOLVEXPasswordCallback FSavedPasswordCallback = nullptr;
  void* FSavedPasswordClientData = nullptr;

 private:
  void SavePasswordCallbackData();
  void RestorePasswordCallbackData();
};

}  // namespace kolvex
