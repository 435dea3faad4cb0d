// Socket components over the wrappers: a client socket (the remote session's way to its
// server) and a server socket (the server manager's main and admin listeners). They keep
// the connection settings, which may not change while the socket is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/server/socket_server.h"
#include "engine/server/socket_wrapper.h"

namespace kolvex {

// Base of both components. It holds the settings, the handlers and the opened state, while a
// derived class owns the wrapper, hooks it in its constructor and supplies SetActive. Calls go
// down to the wrapper, and its events come back through DoSocketEvent, which is what moves
// FOpened.
class TKOLVEXCustomSocket {
 public:
  TKOLVEXCustomSocket() = default;
  virtual ~TKOLVEXCustomSocket() = default;
  // The hooked callbacks keep the address of this object, so it must not be copied.
  TKOLVEXCustomSocket(const TKOLVEXCustomSocket&) = delete;
  TKOLVEXCustomSocket& operator=(const TKOLVEXCustomSocket&) = delete;

  void Open(bool NoDelay) { SetActive(true, NoDelay); }
  // NoDelay has no effect on closing; both SetActive overrides pass it on only when they open.
  void Close() { SetActive(false, false); }
  // Tells what the last connect, listen or disconnect event said, whereas SetActive asks the
  // wrapper itself.
  bool Opened() const { return FOpened; }
  // Opens without NoDelay; call Open(true) to have it.
  void SetOpened(bool Value) { SetActive(Value, false); }

  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value) { SetWhileClosed(FAddress, Value); }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { SetWhileClosed(FPort, Value); }
  const std::string& Service() const { return FService; }
  void SetService(const std::string& Value) { SetWhileClosed(FService, Value); }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { SetWhileClosed(FHost, Value); }

  // Each may stay empty and is then skipped. They are plain members outside the SetWhileClosed
  // check, so they can be assigned while the socket is open.
  TKOLVEXSocketNotifyEvent FOnConnect, FOnConnecting, FOnDisconnect, FOnListen, FOnAccept;
  TKOLVEXSocketErrorEvent FOnError;

 protected:
  virtual void SetActive(bool Value, bool NoDelay) = 0;
  // An override should call this one, or FOpened stops following the socket and the setters lose
  // their check.
  virtual void DoSocketEvent(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketEvent SocketEvent);
  virtual void DoError(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketError Error,
                       int32_t& ErrorCode);
  // Routes a wrapper's events to this component.
  void HookSocketWrapper(TKOLVEXSocketWrapper& Wrapper);

  // "Cannot perform this operation when the socket is open" unless the value is unchanged
  // or the socket is closed.
  template <class T>
  void SetWhileClosed(T& Field, const T& Value) {
    // Equality is tested first, so repeating a setting is harmless. With FPort 8000 and the socket
    // open, SetPort(8000) returns, while SetPort(8001) throws and leaves 8000 in place.
    if (Field == Value) return;
    if (FOpened) throw EKOLVEXSocketException(SSocketIsOpen);
    Field = Value;
  }

  bool FOpened = false;
  // Cast to uint16_t on opening, so only 0 to 65535 arrive unchanged.
  int32_t FPort = 0;
  std::string FAddress;
  std::string FHost;
  std::string FService;
  // Only the client hands this to its wrapper; the server's Listen takes no time-out.
  int32_t FConnectTimeout = 15000;
};

class TKOLVEXClientSocket : public TKOLVEXCustomSocket {
 public:
  TKOLVEXClientSocket();
  ~TKOLVEXClientSocket() override;

  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value) { SetWhileClosed(FConnectTimeout, Value); }
  TKOLVEXClientSocketWrapper& ClientSocketWrapper() { return *FClientSocketWrapper; }

 protected:
  void SetActive(bool Value, bool NoDelay) override;

 private:
  // Created in the constructor and never replaced, so the accessor dereferences it unchecked.
  // References from it last only as long as this component.
  std::unique_ptr<TKOLVEXClientSocketWrapper> FClientSocketWrapper;
};

class TKOLVEXServerSocket : public TKOLVEXCustomSocket {
 public:
  TKOLVEXServerSocket();
  // Closes the listener before it goes.
  ~TKOLVEXServerSocket() override;

  // Thread settings are read from and written to the wrapper directly, with no second copy here to
  // keep in step.
  int32_t ThreadCacheSize() const { return FServerSocketWrapper->ThreadCacheSize(); }
  // May change at any time.
  void SetThreadCacheSize(int32_t Value) { FServerSocketWrapper->SetThreadCacheSize(Value); }
  int32_t MaxNumThreads() const { return FServerSocketWrapper->MaxNumThreads(); }
  void SetMaxNumThreads(int32_t Value);
  TKOLVEXServerSocketWrapper& ServerSocketWrapper() { return *FServerSocketWrapper; }

  // This and the setters below put the handler straight into the wrapper, replacing the previous
  // one, with no check of FOpened.
  void SetOnGetThread(TKOLVEXGetThreadEvent Value) {
    FServerSocketWrapper->FOnGetThread = std::move(Value);
  }
  void SetOnGetSocketWrapper(TKOLVEXGetSocketWrapperEvent Value) {
    FServerSocketWrapper->FOnGetSocketWrapper = std::move(Value);
  }
  void SetOnThreadStart(TKOLVEXThreadNotifyEvent Value) {
    FServerSocketWrapper->FOnThreadStart = std::move(Value);
  }
  void SetOnThreadEnd(TKOLVEXThreadNotifyEvent Value) {
    FServerSocketWrapper->FOnThreadEnd = std::move(Value);
  }
  // Separate from FOnConnect: this handler is not called through DoSocketEvent, and FOpened tells
  // only of the listener.
  void SetOnClientConnect(TKOLVEXSocketNotifyEvent Value) {
    FServerSocketWrapper->FOnClientConnect = std::move(Value);
  }
  void SetOnClientDisconnect(TKOLVEXSocketNotifyEvent Value) {
    FServerSocketWrapper->FOnClientDisconnect = std::move(Value);
  }
  void SetOnClientError(TKOLVEXSocketErrorEvent Value) {
    FServerSocketWrapper->FOnClientError = std::move(Value);
  }

 protected:
  void SetActive(bool Value, bool NoDelay) override;

 private:
  // Destroyed before the base class members, so the settings and handlers there outlive the
  // wrapper that reports to them.
  std::unique_ptr<TKOLVEXServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace kolvex
