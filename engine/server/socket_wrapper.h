// The engine's TCP transport, lowest level: one IPv4 stream socket per wrapper, for a
// client connection or for a connection a listener accepted. Sockets are blocking except
// while a client connects; every descriptor is made close-on-exec.
//
// Ownership of the descriptor: only the thread that owns a wrapper closes it (Disconnect,
// or a failed send or receive). Any other thread that wants the connection to end calls
// Shutdown, which wakes the owner without freeing the descriptor number, so that a new
// connection can never be handed a number its old owner still uses.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/core/os/sync.h"
#include "engine/core/storage/handle_table.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// Every socket failure: "Socket error: <system text> (<number>), on API '<call>'", or
// one of the fixed texts below.
class EKOLVEXSocketException : public rtl::Exception {
 public:
  explicit EKOLVEXSocketException(std::string Message, int32_t ErrorCode = 0, std::string Api = "")
      : rtl::Exception(std::move(Message)), FErrorCode(ErrorCode), FApi(std::move(Api)) {}
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& Api() const { return FApi; }

 private:
  int32_t FErrorCode;
  std::string FApi;
};

inline constexpr const char* SSocketListenOpen = "Cannot listen on an open socket";
inline constexpr const char* SSocketCreate = "Cannot create new socket";
inline constexpr const char* SSocketAlreadyOpen = "Socket already open";
inline constexpr const char* SSocketNoAddress = "No socket address specified";
inline constexpr const char* SSocketIsOpen =
    "Cannot perform this operation when the socket is open";

// Keeps the number as the engine's pending socket error, then raises with the system's
// text for it.
[[noreturn]] void RaiseSocketError(int32_t ErrorCode, const std::string& Api);
// Raises with errno and the API name when Result is not 0.
void CheckSocketResult(int Result, const std::string& Api);

enum TKOLVEXSocketEvent { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TKOLVEXSocketError { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TKOLVEXSocketWrapper;

// Handlers capture their sender themselves.
using TKOLVEXSocketEventEvent =
    std::function<void(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketEvent SocketEvent)>;
// A handler that sets ErrorCode to 0 suppresses the exception.
using TKOLVEXSocketErrorEvent = std::function<void(TKOLVEXSocketWrapper* SocketWrapper,
                                                   TKOLVEXSocketError Error, int32_t& ErrorCode)>;

class TKOLVEXSocketWrapper : public TKOLVEXHandleObject {
 public:
  // ASocket -1: no socket yet; any other: an open connection this wrapper now owns.
  explicit TKOLVEXSocketWrapper(int ASocket = -1);
  // Drops the event handler (no notice of the close), then closes the socket.
  ~TKOLVEXSocketWrapper() override;

  // Connects to a server: a host name is looked up first, else the dotted address is
  // used; a service name takes the place of the port. Raises "connect" with ETIMEDOUT
  // when the connection is not made within Timeout milliseconds.
  void Open(const std::string& Name, const std::string& Address, const std::string& Service,
            uint16_t Port, int32_t Timeout, bool NoDelay);
  // A listening socket; without name and address it listens on every local address.
  virtual void Listen(const std::string& Name, const std::string& Address,
                      const std::string& Service, uint16_t Port, bool NoDelay);
  void Close() { Disconnect(); }
  // Closes the socket (owner only): socket event seDisconnect, then the descriptor goes.
  virtual void Disconnect();
  // Ends the connection from another thread: a blocked or waiting owner wakes and sees the
  // peer gone. The descriptor stays the owner's to close.
  void Shutdown();

  // One send of at most Count bytes without waiting and without SIGPIPE: the bytes
  // accepted, 0 when the socket's buffer is full or the wrapper is closed. A failure
  // disconnects and raises "send" (-1 when an error handler cleared the number).
  int32_t SendBuffer(const void* Buffer, int32_t Count);
  // One receive of at most Count bytes: the bytes read; 0 when the peer closed the
  // connection (the wrapper is then disconnected) or the wrapper is closed. A failure
  // disconnects and raises "recv" (-1 when an error handler cleared the number).
  int32_t ReceiveBuffer(void* Buffer, int32_t Count);
  // As ReceiveBuffer without waiting: -1 when nothing has arrived (or the wrapper is closed).
  int32_t ReceiveArrived(void* Buffer, int32_t Count);
  // True when data (or the peer's close) can be read within Timeout milliseconds.
  bool WaitForData(int32_t Timeout);
  // True when a send can make progress within Timeout milliseconds.
  bool WaitForSend(int32_t Timeout);

  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  // The first IPv4 address of a host name (network order), 0 when unknown.
  static uint32_t LookupName(const std::string& Name);
  // The port of a TCP service, 0 when unknown.
  static uint16_t LookupService(const std::string& Service);

  // Empty text and -1 without a socket or on failure.
  std::string LocalAddress();
  int32_t LocalPort();
  std::string LocalHost();
  // "getpeername" failures raise; 0 and empty texts when not connected.
  std::string RemoteAddress();
  int32_t RemotePort();
  std::string RemoteHost();

  bool Connected() const { return FConnected.load(); }
  int Socket() const { return FSocket.load(); }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  bool NoDelaySet() const { return FNoDelaySet; }

  // TCP_NODELAY on or off (raises "setsockopt").
  void SetNoDelay(bool Value);
  void SetOnSocketEvent(TKOLVEXSocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  void SetOnErrorEvent(TKOLVEXSocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

 protected:
  // The listener's accept: the new socket or -1.
  virtual int Accept();
  // Connects the created socket to FAddr within Timeout milliseconds.
  virtual void Connect(int32_t Timeout, bool NoDelay);
  virtual void DoSocketEvent(TKOLVEXSocketEvent SocketEvent);
  virtual void DoErrorEvent(TKOLVEXSocketError Error, int32_t& ErrorCode);

  // Fills FAddr: host name before address, service before port; without either name
  // or address: every address, or "No socket address specified" when one is required.
  void SetSocketAddress(const std::string& Name, const std::string& Address, bool AddressRequired,
                        uint16_t Port, const std::string& Service);
  void CreateSocket();
  // A failed send or receive: the error handler, the disconnect, then the raise.
  int32_t TransferFailed(TKOLVEXSocketError Error, int32_t Code, const char* Api);
  // Waits in poll for Events within Timeout milliseconds (EINTR continues the wait).
  bool WaitFor(short Events, int32_t Timeout);

  std::atomic<int> FSocket{-1};
  std::atomic<bool> FConnected{false};
  sockaddr_in FAddr{};
  TKOLVEXSocketEventEvent FOnSocketEvent;
  TKOLVEXSocketErrorEvent FOnErrorEvent;
  TKOLVEXCriticalSection FSocketSection;
  // Orders a close against another thread's Shutdown (held only for those calls).
  std::mutex FCloseMutex;
  int32_t FLastErrorCode = 0;
  bool FNoDelaySet = false;
};

class TKOLVEXClientSocketWrapper : public TKOLVEXSocketWrapper {
 public:
  using TKOLVEXSocketWrapper::TKOLVEXSocketWrapper;
};

class TKOLVEXServerSocketWrapper;

// A connection a listener accepted.
class TKOLVEXServerClientSocketWrapper : public TKOLVEXSocketWrapper {
 public:
  TKOLVEXServerClientSocketWrapper(TKOLVEXServerSocketWrapper* AServerSocketWrapper, int ASocket)
      : TKOLVEXSocketWrapper(ASocket), FServerSocketWrapper(AServerSocketWrapper) {}
  TKOLVEXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 private:
  TKOLVEXServerSocketWrapper* FServerSocketWrapper;
};

}  // namespace kolvex
