// The remote session's callbacks: each raises the matching event of the session.
#include <string>

#include "engine/components/session.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/sessions/trace_record.h"

namespace kolvex::comp {

namespace {

// Links the engine handle's plain function callbacks to the events of a session object.
// Installation hands the handle the session as ClientData together with a function from here; when
// that function is called, Of casts the pointer back and the matching event runs if one is
// assigned. Login takes a longer path through RemoteLogin, which can fall back to one dialog hook
// shared by the whole program. ClientData is a bare pointer, so the callbacks must be removed
// before the session object is destroyed.
TKOLVEXSession& Of(void* ClientData) { return *static_cast<TKOLVEXSession*>(ClientData); }

// A function-local static is built on first use, so setting the hook from another file's start-up
// code does not depend on initialisation order.
TRemoteLoginDialogHook& LoginDialog() {
  static TRemoteLoginDialogHook hook;
  return hook;
}

bool LoginCallback(void* ClientData, std::string& UserName, std::string& Password) {
  return Of(ClientData).RemoteLogin(UserName, Password);
}

// Without a handler StayConnected keeps the value the caller put in.
void TimeoutCallback(void* ClientData, bool& StayConnected) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteTimeout) session.OnRemoteTimeout(session, StayConnected);
}

void SendCallback(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteSendProgress) session.OnRemoteSendProgress(session, NumBytes, PercentDone);
}

void ReceiveCallback(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteReceiveProgress)
    session.OnRemoteReceiveProgress(session, NumBytes, PercentDone);
}

void TraceCallback(void* ClientData, const TKOLVEXTraceRecord& TraceRecord) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteTrace) session.OnRemoteTrace(session, TraceRecord);
}

void ReconnectCallback(void* ClientData, bool& Continue, bool& StopAsking) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteReconnect) session.OnRemoteReconnect(session, Continue, StopAsking);
}

void ProcedureProgressCallback(void* ClientData, const std::string& Status, uint16_t PercentDone,
                               bool& Abort) {
  TKOLVEXSession& session = Of(ClientData);
  if (session.OnRemoteProcedureProgress)
    session.OnRemoteProcedureProgress(session, Status, PercentDone, Abort);
}

}  // namespace

void SetRemoteLoginDialogHook(TRemoteLoginDialogHook Hook) { LoginDialog() = std::move(Hook); }

// An assigned OnRemoteLogin wins, and the hook is not tried even if the handler refuses. goOn
// starts true, so a handler that only fills in the name and password accepts the login.
bool TKOLVEXSession::RemoteLogin(std::string& UserName, std::string& Password) {
  if (OnRemoteLogin) {
    bool goOn = true;
    OnRemoteLogin(*this, UserName, Password, goOn);
    return goOn;
  }
  if (LoginDialog()) return LoginDialog()(*this, UserName, Password);
  return false;
}

// FHandle must already exist, for removal as well as for installation.
void TKOLVEXSession::InstallRemoteCallbacks(bool Install) {
  void* self = Install ? this : nullptr;
  FHandle->SetSendCallback(self, Install ? SendCallback : nullptr);
  FHandle->SetReceiveCallback(self, Install ? ReceiveCallback : nullptr);
  FHandle->SetTraceCallback(self, Install ? TraceCallback : nullptr);
  FHandle->SetTimeoutCallback(self, Install ? TimeoutCallback : nullptr);
  FHandle->SetReconnectCallback(self, Install ? ReconnectCallback : nullptr);
  FHandle->SetProcedureProgressCallback(self, Install ? ProcedureProgressCallback : nullptr);
}

void TKOLVEXSession::InstallLoginCallback(bool Install) {
  FHandle->SetLoginCallback(Install ? this : nullptr, Install ? LoginCallback : nullptr);
}

}  // namespace kolvex::comp
