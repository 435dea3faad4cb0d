// Socket wrappers over POSIX sockets (see socket_wrapper.h). Waits use poll, so that a
// descriptor of any number works; sends never raise SIGPIPE.
#include "engine/server/socket_wrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/os/os_system.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

// The code is passed by value, so nothing called in here can change it through errno. The number
// is stored before the throw and outlives the exception.
void RaiseSocketError(int32_t ErrorCode, const std::string& Api) {
  GetEngineManager()->SetSocketErrorNumber(ErrorCode);
  throw EKOLVEXSocketException("Socket error: " + OSErrorMessage(ErrorCode) + " (" +
                                   std::to_string(ErrorCode) + "), on API '" + Api + "'",
                               ErrorCode, Api);
}

void CheckSocketResult(int Result, const std::string& Api) {
  // errno is read here, so the result of a system call must be passed straight in, with no other
  // call between. Anything but 0 counts as failure, so a call that returns a useful value needs
  // mapping first, as SetBlocking does with the flags.
  if (Result != 0) RaiseSocketError(errno, Api);
}

namespace {

void SetBlocking(int Socket, bool Blocking) {
  const int flags = fcntl(Socket, F_GETFL, 0);
  CheckSocketResult(flags < 0 ? -1 : 0, "fcntl");
  // Changes the one bit and keeps the other status flags; when the mode is already right, the
  // second fcntl is saved.
  const int wanted = Blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags) CheckSocketResult(fcntl(Socket, F_SETFL, wanted), "fcntl");
}

std::string DottedAddress(const sockaddr_in& Addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &Addr.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

TKOLVEXSocketWrapper::TKOLVEXSocketWrapper(int ASocket) {
  FAddr.sin_family = AF_INET;
  FSocket = ASocket;
  // A descriptor handed in counts as connected at once; no event is raised for it.
  FConnected = ASocket != -1;
}

TKOLVEXSocketWrapper::~TKOLVEXSocketWrapper() {
  FOnSocketEvent = nullptr;
  // An exception leaving a destructor would end the program, so an error from close is dropped
  // here.
  try {
    TKOLVEXSocketWrapper::Disconnect();
  } catch (...) {
  }
}

// --- addresses ---------------------------------------------------------------------------

uint32_t TKOLVEXSocketWrapper::LookupName(const std::string& Name) {
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(Name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  const uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

uint16_t TKOLVEXSocketWrapper::LookupService(const std::string& Service) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Without a host name the lookup yields the wildcard address, which is ignored; just the port is
  // read. Service may also be a decimal number: "8080" gives 8080.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(nullptr, Service.c_str(), &hints, &found) != 0 || found == nullptr) return 0;
  const uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
  freeaddrinfo(found);
  return port;
}

void TKOLVEXSocketWrapper::SetSocketAddress(const std::string& Name, const std::string& Address,
                                            bool AddressRequired, uint16_t Port,
                                            const std::string& Service) {
  // Starts from zero so that nothing of an earlier Open or Listen remains in the address.
  FAddr = sockaddr_in{};
  FAddr.sin_family = AF_INET;
  if (!Name.empty()) {
    FAddr.sin_addr.s_addr = LookupName(Name);
  } else if (!Address.empty()) {
    // An address that is not dotted IPv4 text becomes 0.0.0.0, as an unknown name does.
    if (inet_pton(AF_INET, Address.c_str(), &FAddr.sin_addr) != 1) FAddr.sin_addr.s_addr = 0;
  } else if (AddressRequired) {
    throw EKOLVEXSocketException(SSocketNoAddress);
  } else {
    FAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  // A service name replaces the port even when it is unknown; the port is then 0.
  if (!Service.empty()) Port = LookupService(Service);
  FAddr.sin_port = htons(Port);
}

void TKOLVEXSocketWrapper::CreateSocket() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Raised directly, not through RaiseSocketError: the text is fixed, errno goes along as the
  // code, and no pending error number is stored.
  if (s < 0) throw EKOLVEXSocketException(SSocketCreate, errno);
  FSocket = s;
}

void TKOLVEXSocketWrapper::SetNoDelay(bool Value) {
  const int on = Value ? 1 : 0;
  CheckSocketResult(setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), "setsockopt");
  // Set after the system accepted the option, so a failed call leaves the previous value.
  FNoDelaySet = Value;
}

// --- open, listen, close -----------------------------------------------------------------

void TKOLVEXSocketWrapper::Listen(const std::string& Name, const std::string& Address,
                                  const std::string& Service, uint16_t Port, bool NoDelay) {
  // Held to the end, and entered again by the nested LocalPort of a handler or by Disconnect on
  // failure, so the section has to allow re-entry by its thread.
  std::lock_guard lock(FSocketSection);
  if (FConnected) throw EKOLVEXSocketException(SSocketListenOpen);
  CreateSocket();
  try {
    SetSocketAddress(Name, Address, false, Port, Service);
    // A restarted server must get its port back while old connections linger in
    // TIME_WAIT.
    const int on = 1;
    // Has to come before bind, which is where the option takes effect.
    CheckSocketResult(setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "setsockopt");
    CheckSocketResult(::bind(FSocket.load(), reinterpret_cast<sockaddr*>(&FAddr), sizeof FAddr),
                      "bind");
    SetBlocking(FSocket, true);
    if (NoDelay) SetNoDelay(true);
    // The handler runs when the address is bound but before clients can connect, so LocalPort
    // already gives the chosen port. If it throws, the socket is closed like after any other
    // failure.
    DoSocketEvent(seListen);
    // A backlog of 5 makes bursts of simultaneous connects stall for seconds.
    CheckSocketResult(listen(FSocket, SOMAXCONN), "listen");
    FConnected = true;
  } catch (...) {
    // The qualified call runs this class's Disconnect and no override, unlike the one in Open.
    // FSocket is -1 afterwards, so Listen can be tried again.
    TKOLVEXSocketWrapper::Disconnect();
    throw;
  }
}

void TKOLVEXSocketWrapper::Open(const std::string& Name, const std::string& Address,
                                const std::string& Service, uint16_t Port, int32_t Timeout,
                                bool NoDelay) {
  std::lock_guard lock(FSocketSection);
  // A wrapper that holds a descriptor is refused even when it is not connected, as creating
  // another socket would lose the first.
  if (FConnected || FSocket != -1) throw EKOLVEXSocketException(SSocketAlreadyOpen);
  CreateSocket();
  try {
    SetSocketAddress(Name, Address, true, Port, Service);
    Connect(Timeout, NoDelay);
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TKOLVEXSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  DoSocketEvent(seConnecting);
  // Non-blocking for the connect call alone, so that Timeout and not the system's own limit
  // decides how long to wait.
  SetBlocking(FSocket, false);
  if (NoDelay) SetNoDelay(true);
  const int r = connect(FSocket, reinterpret_cast<sockaddr*>(&FAddr), sizeof FAddr);
  // Saved at once, because the fcntl calls in SetBlocking can overwrite errno.
  const int connectError = r == 0 ? 0 : errno;
  SetBlocking(FSocket, true);
  if (connectError != 0 && connectError != EINPROGRESS) RaiseSocketError(connectError, "connect");
  if (connectError == EINPROGRESS) {
    // The handshake goes on in the background and the socket becomes writable when it is over.
    // With Timeout 300 and no answer, this raises ETIMEDOUT after about 300 ms.
    if (!WaitFor(POLLOUT, Timeout)) RaiseSocketError(ETIMEDOUT, "connect");
    // Writable means finished, not successful: a refused connection wakes the wait too, and
    // SO_ERROR holds the outcome.
    int error = 0;
    socklen_t length = sizeof error;
    CheckSocketResult(getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length), "getsockopt");
    if (error != 0) RaiseSocketError(error, "connect");
  }
  // Set before the event so that the handler can already use the connection.
  FConnected = true;
  DoSocketEvent(seConnect);
}

void TKOLVEXSocketWrapper::Disconnect() {
  std::lock_guard lock(FSocketSection);
  const int s = FSocket.load();
  // Makes a repeated Disconnect harmless: no second event and no second close.
  if (s == -1) return;
  // Raised while the descriptor is still open, so a handler can still ask for the addresses.
  DoSocketEvent(seDisconnect);
  int r;
  {
    // Shutdown reads FSocket under the same mutex. Without it, the number could be closed and
    // given to a new connection between that read and the shutdown call.
    std::lock_guard closing(FCloseMutex);
    FSocket = -1;
    FConnected = false;
    FAddr.sin_addr.s_addr = 0;
    r = close(s);
  }
  // The descriptor is released even when close reports an error; only report it.
  if (r != 0 && errno != EINTR) RaiseSocketError(errno, "closesocket");
}

void TKOLVEXSocketWrapper::Shutdown() {
  // Takes this mutex and not FSocketSection: the owner holds the section while it blocks in recv,
  // so waiting for it here would keep the wake-up from ever reaching the owner.
  std::lock_guard closing(FCloseMutex);
  const int s = FSocket.load();
  if (s != -1) shutdown(s, SHUT_RDWR);
}

// --- transfer ------------------------------------------------------------------------------

int32_t TKOLVEXSocketWrapper::TransferFailed(TKOLVEXSocketError Error, int32_t Code,
                                             const char* Api) {
  // Keeps the system's number even if the handler changes Code. Say recv fails with ECONNRESET and
  // the handler sets 0: LastErrorCode still gives ECONNRESET, the socket is closed, and -1 is
  // returned without a raise.
  FLastErrorCode = Code;
  DoErrorEvent(Error, Code);
  Disconnect();
  if (Code != 0) RaiseSocketError(Code, Api);
  return -1;
}

int32_t TKOLVEXSocketWrapper::SendBuffer(const void* Buffer, int32_t Count) {
  std::lock_guard lock(FSocketSection);
  if (!FConnected || Count <= 0) return 0;
  for (;;) {
    const ssize_t n = send(FSocket, Buffer, size_t(Count), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Can be less than Count: if 600 of 1000 bytes fit, 600 is returned and the caller must send
    // the other 400.
    if (n >= 0) return int32_t(n);
    if (errno == EINTR) continue;
    // A full buffer is no failure and the connection stays open; WaitForSend tells when to try
    // again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return TransferFailed(eeSend, errno, "send");
  }
}

int32_t TKOLVEXSocketWrapper::ReceiveBuffer(void* Buffer, int32_t Count) {
  std::lock_guard lock(FSocketSection);
  if (!FConnected || Count <= 0) return 0;
  for (;;) {
    // Blocks until something arrives and holds the section meanwhile, so other threads' calls that
    // need the section wait too. Calling WaitForData first avoids that.
    const ssize_t n = recv(FSocket, Buffer, size_t(Count), 0);
    if (n > 0) return int32_t(n);
    if (n == 0) {
      // The peer closed its side: nothing more will come.
      Disconnect();
      return 0;
    }
    if (errno == EINTR) continue;
    return TransferFailed(eeReceive, errno, "recv");
  }
}

int32_t TKOLVEXSocketWrapper::ReceiveArrived(void* Buffer, int32_t Count) {
  std::lock_guard lock(FSocketSection);
  // Here -1 stands for "nothing now" and 0 for "peer closed", so a closed wrapper gives -1 where
  // ReceiveBuffer gives 0.
  if (!FConnected || Count <= 0) return -1;
  for (;;) {
    const ssize_t n = recv(FSocket, Buffer, size_t(Count), MSG_DONTWAIT);
    if (n > 0) return int32_t(n);
    if (n == 0) {
      Disconnect();
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return TransferFailed(eeReceive, errno, "recv");
  }
}

bool TKOLVEXSocketWrapper::WaitFor(short Events, int32_t Timeout) {
  // Works on a copy and without the section, so a long wait does not hold up other threads' calls.
  const int s = FSocket.load();
  if (s == -1) return false;
  const uint32_t start = TickCount();
  for (;;) {
    int32_t left = Timeout;
    if (Timeout >= 0) {
      const uint32_t elapsed = ElapsedTicks(start, TickCount());
      // After an interruption just the rest is waited for: with Timeout 300 and 120 ms gone, 180
      // remain. Once the time is used up, 0 makes poll look one last time. A negative Timeout is
      // passed on unchanged and waits without limit.
      left = elapsed >= uint32_t(Timeout) ? 0 : Timeout - int32_t(elapsed);
    }
    pollfd p{s, Events, 0};
    const int r = poll(&p, 1, left);
    // A hang-up or error counts as ready, so that the next send or receive reports it.
    if (r > 0) return (p.revents & (Events | POLLHUP | POLLERR)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TKOLVEXSocketWrapper::WaitForData(int32_t Timeout) { return WaitFor(POLLIN, Timeout); }

bool TKOLVEXSocketWrapper::WaitForSend(int32_t Timeout) { return WaitFor(POLLOUT, Timeout); }

// --- information -------------------------------------------------------------------------

std::string TKOLVEXSocketWrapper::LocalAddress() {
  std::lock_guard lock(FSocketSection);
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // Asks the system rather than FAddr, which would still hold port 0 after the system chose one.
  if (FSocket == -1 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return "";
  return DottedAddress(a);
}

int32_t TKOLVEXSocketWrapper::LocalPort() {
  std::lock_guard lock(FSocketSection);
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (FSocket == -1 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return -1;
  return ntohs(a.sin_port);
}

std::string TKOLVEXSocketWrapper::LocalHost() {
  std::lock_guard lock(FSocketSection);
  char name[257] = {};
  // One byte less than the array is offered, so the text ends in a zero even if the name is cut
  // off.
  if (gethostname(name, 256) != 0) return "";
  return name;
}

std::string TKOLVEXSocketWrapper::RemoteAddress() {
  std::lock_guard lock(FSocketSection);
  if (!FConnected) return "";
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // Can raise although FConnected is true, for instance when the peer is already gone.
  CheckSocketResult(getpeername(FSocket, reinterpret_cast<sockaddr*>(&a), &length), "getpeername");
  return DottedAddress(a);
}

int32_t TKOLVEXSocketWrapper::RemotePort() {
  std::lock_guard lock(FSocketSection);
  if (!FConnected) return 0;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  CheckSocketResult(getpeername(FSocket, reinterpret_cast<sockaddr*>(&a), &length), "getpeername");
  return ntohs(a.sin_port);
}

std::string TKOLVEXSocketWrapper::RemoteHost() {
  std::lock_guard lock(FSocketSection);
  if (!FConnected) return "";
  sockaddr_in a{};
  socklen_t length = sizeof a;
  CheckSocketResult(getpeername(FSocket, reinterpret_cast<sockaddr*>(&a), &length), "getpeername");
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail, so the result is a real name or empty, never
  // dotted digits.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return "";
  return host;
}

// --- events ------------------------------------------------------------------------------

int TKOLVEXSocketWrapper::Accept() {
  // Every failure becomes -1, including a lack of descriptors; a connection that could not be
  // taken for that reason stays queued.
  const int s = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? -1 : s;
}

void TKOLVEXSocketWrapper::DoSocketEvent(TKOLVEXSocketEvent SocketEvent) {
  // Runs on the calling thread. Open, Listen and Disconnect hold the section during it, so a slow
  // handler delays other users of the wrapper.
  if (FOnSocketEvent) FOnSocketEvent(this, SocketEvent);
}

void TKOLVEXSocketWrapper::DoErrorEvent(TKOLVEXSocketError Error, int32_t& ErrorCode) {
  // ErrorCode is the caller's own variable, which is how a handler's 0 reaches TransferFailed.
  if (FOnErrorEvent) FOnErrorEvent(this, Error, ErrorCode);
}

}  // namespace kolvex
