// The client and server socket components (see socket_components.h).
#include "engine/server/socket_components.h"

namespace kolvex {

// --- custom socket -------------------------------------------------------------------------

void TKOLVEXCustomSocket::HookSocketWrapper(TKOLVEXSocketWrapper& Wrapper) {
  // Both callbacks hold a bare this and call virtual methods, so an override in a derived
  // component receives the events too.
  Wrapper.SetOnSocketEvent(
      [this](TKOLVEXSocketWrapper* w, TKOLVEXSocketEvent e) { DoSocketEvent(w, e); });
  Wrapper.SetOnErrorEvent([this](TKOLVEXSocketWrapper* w, TKOLVEXSocketError e, int32_t& code) {
    DoError(w, e, code);
  });
}

void TKOLVEXCustomSocket::DoSocketEvent(TKOLVEXSocketWrapper* SocketWrapper,
                                        TKOLVEXSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnecting:
      if (FOnConnecting) FOnConnecting(SocketWrapper);
      break;
    case seConnect:
      // Set before the handler runs, so FOnConnect already finds Opened() true and a setter that
      // would change a setting throws.
      FOpened = true;
      if (FOnConnect) FOnConnect(SocketWrapper);
      break;
    case seDisconnect:
      // Cleared first, so a FOnDisconnect handler can already change the address or port without
      // the exception.
      FOpened = false;
      if (FOnDisconnect) FOnDisconnect(SocketWrapper);
      break;
    case seListen:
      FOpened = true;
      if (FOnListen) FOnListen(SocketWrapper);
      break;
    case seAccept:
      if (FOnAccept) FOnAccept(SocketWrapper);
      break;
  }
}

void TKOLVEXCustomSocket::DoError(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketError Error,
                                  int32_t& ErrorCode) {
  // ErrorCode is passed by reference: a handler can rewrite it for the wrapper, and with no
  // handler it goes back unchanged.
  if (FOnError) FOnError(SocketWrapper, Error, ErrorCode);
}

// --- client socket -------------------------------------------------------------------------

TKOLVEXClientSocket::TKOLVEXClientSocket()
    : FClientSocketWrapper(std::make_unique<TKOLVEXClientSocketWrapper>()) {
  // Hooked before anything can open the socket, because FOpened changes only through these events.
  HookSocketWrapper(*FClientSocketWrapper);
}

TKOLVEXClientSocket::~TKOLVEXClientSocket() = default;

void TKOLVEXClientSocket::SetActive(bool Value, bool NoDelay) {
  // Asks the wrapper, not FOpened. A second Open while connected returns here, even if its NoDelay
  // differs from the first.
  if (FClientSocketWrapper->Connected() == Value) return;
  if (Value)
    FClientSocketWrapper->Open(FHost, FAddress, FService, uint16_t(FPort), FConnectTimeout,
                               NoDelay);
  else
    FClientSocketWrapper->Disconnect();
}

// --- server socket -------------------------------------------------------------------------

TKOLVEXServerSocket::TKOLVEXServerSocket()
    : FServerSocketWrapper(std::make_unique<TKOLVEXServerSocketWrapper>()) {
  FServerSocketWrapper->SetThreadCacheSize(10);
  HookSocketWrapper(*FServerSocketWrapper);
}

TKOLVEXServerSocket::~TKOLVEXServerSocket() {
  // Closing has to happen in this destructor: SetActive is pure virtual in the base, and the
  // wrapper is still alive here. An exception leaving a destructor would terminate the process, so
  // it is swallowed.
  try {
    Close();
  } catch (...) {
  }
}

void TKOLVEXServerSocket::SetMaxNumThreads(int32_t Value) {
  // The same order as SetWhileClosed, written out because the value lives in the wrapper and not
  // in a field here.
  if (Value == FServerSocketWrapper->MaxNumThreads()) return;
  if (FOpened) throw EKOLVEXSocketException(SSocketIsOpen);
  FServerSocketWrapper->SetMaxNumThreads(Value);
}

void TKOLVEXServerSocket::SetActive(bool Value, bool NoDelay) {
  if (FServerSocketWrapper->Connected() == Value) return;
  if (Value)
    FServerSocketWrapper->Listen(FHost, FAddress, FService, uint16_t(FPort), NoDelay);
  else
    FServerSocketWrapper->Disconnect();
}

}  // namespace kolvex
