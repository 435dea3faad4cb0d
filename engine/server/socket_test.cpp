// The socket layer on 127.0.0.1: addresses and errors of a client connection, the
// listener's threads and their cache, its shutdown while serving, many descriptors, and an
// accept loop that runs out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/server/socket_components.h"
#include "engine/server/socket_server.h"
#include "engine/server/socket_testing.h"
#include "engine/server/socket_wrapper.h"
#include "testing/child_process.h"

namespace kolvex {
namespace {

using namespace testing_sockets;

// The message of the socket exception Body raises, or "" when it raises none.
std::string SocketError(const std::function<void()>& Body, std::string* Api = nullptr,
                        int32_t* Code = nullptr) {
  // Only the socket exception is caught here, so any other type passes on and fails the test. Api
  // and Code are written when something is raised and left as they were otherwise; a caller that
  // presets Code to 0 can therefore tell success from failure.
  try {
    Body();
  } catch (const EKOLVEXSocketException& e) {
    if (Api) *Api = e.Api();
    if (Code) *Code = e.ErrorCode();
    return e.Message();
  }
  return "";
}

// A port nobody listens on.
uint16_t ClosedPort() {
  RawListener l;
  return l.port;  // closed again when l goes
}

// Name lookups give 0 for something unknown instead of raising, so a bad name shows up later, at
// connect.
TEST(SocketWrapper, AddressesNamesAndServices) {
  EXPECT_EQ(TKOLVEXSocketWrapper::LookupService("http"), 80);
  EXPECT_EQ(TKOLVEXSocketWrapper::LookupService("no-such-service-here"), 0);
  // The address comes back in network byte order, hence htonl on the expected side.
  EXPECT_EQ(TKOLVEXSocketWrapper::LookupName("localhost"), htonl(INADDR_LOOPBACK));

  TKOLVEXClientSocketWrapper c;
  // The missing address is noticed after the socket was created, so the -1 checked below shows
  // that Open closed it again.
  EXPECT_EQ(SocketError([&] { c.Open("", "", "", 12005, 1000, false); }), SSocketNoAddress);
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.Socket(), -1);

  // A service name wins over the port: an unknown one gives port 0, which no connection
  // reaches, although the port given is a live one.
  RawListener live;
  std::string api;
  EXPECT_NE(
      SocketError([&] { c.Open("", "127.0.0.1", "no-such-service-here", live.port, 1000, false); },
                  &api),
      "");
  EXPECT_EQ(api, "connect");
  // The host name is looked up before the address is used.
  EXPECT_EQ(SocketError([&] { c.Open("localhost", "10.255.255.1", "", live.port, 1000, false); }),
            "");
  EXPECT_EQ(c.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(c.RemotePort(), live.port);
  EXPECT_EQ(c.LocalAddress(), "127.0.0.1");
  EXPECT_GT(c.LocalPort(), 0);
  // Refused before a new socket is created, so the connection made above stays as it was.
  EXPECT_EQ(SocketError([&] { c.Open("", "127.0.0.1", "", live.port, 1000, false); }),
            SSocketAlreadyOpen);
  c.Close();
  // The two ports have different values for "none": 0 for the remote one, -1 for the local one.
  EXPECT_EQ(c.RemotePort(), 0);
  EXPECT_EQ(c.LocalPort(), -1);

  // Without name and address a listener takes every local address.
  TKOLVEXServerSocketWrapper everywhere;
  // Port 0 lets the system choose a free port; LocalPort tells which one it took.
  everywhere.Listen("", "", "", 0, false);
  EXPECT_EQ(everywhere.LocalAddress(), "0.0.0.0");
  EXPECT_EQ(SocketError([&] { everywhere.Listen("", "", "", 0, false); }), SSocketListenOpen);
  EXPECT_EQ(SocketError([&] {
              c.Open("", "127.0.0.1", "", uint16_t(everywhere.LocalPort()), 1000, false);
            }),
            "");
}

TEST(SocketWrapper, AClosedPortRaisesOnConnect) {
  TKOLVEXClientSocketWrapper c;
  std::string api;
  int32_t code = 0;
  const std::string message =
      SocketError([&] { c.Open("", "127.0.0.1", "", ClosedPort(), 2000, false); }, &api, &code);
  EXPECT_EQ(api, "connect");
  EXPECT_EQ(code, ECONNREFUSED);
  // With Linux's number 111 this reads "Socket error: Connection refused (111), on API 'connect'".
  EXPECT_EQ(message, "Socket error: " + std::string(strerror(ECONNREFUSED)) + " (" +
                         std::to_string(ECONNREFUSED) + "), on API 'connect'");
  // The number is recorded before the throw, so it is still there after the exception was caught.
  EXPECT_EQ(PendingSocketErrorNumber(), ECONNREFUSED);
  EXPECT_EQ(c.Socket(), -1);
}

TEST(SocketWrapper, AConnectThatNeverCompletesTimesOut) {
  // A listener that never accepts, with its queue full: further handshakes are dropped.
  RawListener stalled(0);
  std::vector<std::unique_ptr<TKOLVEXClientSocketWrapper>> fill;
  std::string api;
  int32_t code = 0;
  // How many connects fit into the queue is up to the system, so up to 16 are tried. Code stays 0
  // while they succeed; the first failure, after its 300 ms, ends the loop.
  for (int i = 0; i < 16 && code == 0; ++i) {
    auto c = std::make_unique<TKOLVEXClientSocketWrapper>();
    SocketError([&] { c->Open("", "127.0.0.1", "", stalled.port, 300, false); }, &api, &code);
    fill.push_back(std::move(c));
  }
  EXPECT_EQ(api, "connect");
  EXPECT_EQ(code, ETIMEDOUT);
}

// A client thread that echoes what it receives until the peer closes or the thread is
// told to stop.
class EchoThread : public TKOLVEXServerClientThread {
 public:
  explicit EchoThread(TKOLVEXServerSocketWrapper* Owner) : TKOLVEXServerClientThread(Owner) {}
  // Threads now inside ServeClient, counted over every listener in the process. Atomic because
  // connection threads change it while the test thread reads it.
  static std::atomic<int> serving;

 protected:
  void ServeClient() override {
    ++serving;
    TKOLVEXServerClientSocketWrapper* w = ClientSocketWrapper();
    char buffer[256];
    while (!Terminated() && w->Connected()) {
      // The short wait bounds how long a silent client can keep the thread from looking at
      // Terminated again: about 100 ms.
      if (!w->WaitForData(100)) continue;
      const int32_t n = w->ReceiveBuffer(buffer, sizeof buffer);
      // 0 means the peer closed and the wrapper has already disconnected itself; -1 is a failure
      // whose number an error handler cleared.
      if (n <= 0) break;
      w->SendBuffer(buffer, n);
    }
    --serving;
  }
};
std::atomic<int> EchoThread::serving{0};

class EchoListener : public TKOLVEXServerSocketWrapper {
 public:
  // The accept thread calls this class's overrides: it ends before they go.
  ~EchoListener() override { Disconnect(); }

 protected:
  TKOLVEXServerClientThread* CreateThread() override {
    auto* t = new EchoThread(this);
    StartThread(t);
    return t;
  }
};

// A connected client that checks the echo.
std::unique_ptr<TKOLVEXClientSocketWrapper> Connect(uint16_t Port) {
  // The checked reply proves more than a connection: some thread is already inside ServeClient for
  // it when this returns. Callers rely on that to read counters without waiting.
  auto c = std::make_unique<TKOLVEXClientSocketWrapper>();
  c->Open("", "127.0.0.1", "", Port, 5000, true);
  EXPECT_EQ(c->SendBuffer("ping", 4), 4);
  char reply[4] = {};
  EXPECT_TRUE(c->WaitForData(5000));
  EXPECT_EQ(c->ReceiveBuffer(reply, 4), 4);
  EXPECT_EQ(std::string(reply, 4), "ping");
  return c;
}

// Five connections with a cache of 2: when they end, 2 threads stay idle and 3 end.
TEST(ServerSocketWrapper, EndedConnectionsLeaveThreadsInTheCache) {
  EchoListener listener;
  listener.SetThreadCacheSize(2);
  std::atomic<int> started{0}, ended{0};
  listener.FOnThreadStart = [&](TKOLVEXServerClientThread*) { ++started; };
  listener.FOnThreadEnd = [&](TKOLVEXServerClientThread*) { ++ended; };
  listener.Listen("", "127.0.0.1", "", 0, false);
  const int32_t port = listener.LocalPort();
  // Fatal, because a failed LocalPort gives -1, which the cast below would turn into port 65535.
  ASSERT_GT(port, 0);

  std::vector<std::unique_ptr<TKOLVEXClientSocketWrapper>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(Connect(uint16_t(port)));
  EXPECT_TRUE(Eventually([&] { return listener.ActiveThreads() == 5; }));
  EXPECT_EQ(listener.ActiveConnections(), 5);
  clients.clear();
  // Clients disappear at once but their threads notice later, so the three counts are awaited
  // together.
  EXPECT_TRUE(Eventually(
      [&] { return listener.ActiveThreads() == 0 && listener.IdleThreads() == 2 && ended == 3; }));
  EXPECT_EQ(listener.ActiveConnections(), 0);
  EXPECT_EQ(started, 5);

  // A cached thread serves the next connection: no new thread starts.
  auto again = Connect(uint16_t(port));
  EXPECT_EQ(started, 5);
  // One of the two idle threads took the connection, which leaves one.
  EXPECT_TRUE(Eventually([&] { return listener.IdleThreads() == 1; }));
  again.reset();
  listener.Close();
  // The 3 that ended earlier plus the last 2, one serving and one idle. Read without waiting, so
  // Close has to return after the threads' end notices, not before.
  EXPECT_EQ(ended, 5);
  EXPECT_EQ(listener.IdleThreads(), 0);
}

TEST(ServerSocketWrapper, ClosingWhileServingEndsEveryThreadFirst) {
  EchoListener listener;
  std::atomic<int> ended{0};
  listener.FOnThreadEnd = [&](TKOLVEXServerClientThread*) { ++ended; };
  listener.Listen("", "127.0.0.1", "", 0, false);
  std::vector<std::unique_ptr<TKOLVEXClientSocketWrapper>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Connect(uint16_t(listener.LocalPort())));
  // No wait is needed: each Connect returned after its echo, and a thread counts itself before it
  // echoes.
  EXPECT_EQ(EchoThread::serving, 3);

  // The checks that follow use no Eventually on purpose. They hold only if Close waits for the
  // serving threads before it returns.
  listener.Close();
  EXPECT_EQ(EchoThread::serving, 0);
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(listener.ActiveThreads(), 0);
  EXPECT_EQ(listener.ActiveConnections(), 0);
  EXPECT_FALSE(listener.Connected());
  // The clients see their connections closed.
  for (auto& c : clients) {
    char b;
    EXPECT_TRUE(c->WaitForData(5000));
    // 0 is an orderly close; a reset connection would raise "recv" instead. On 0 the wrapper
    // disconnects itself, which the next check sees.
    EXPECT_EQ(c->ReceiveBuffer(&b, 1), 0);
    EXPECT_FALSE(c->Connected());
  }
}

TEST(ServerSocketWrapper, AFullBusyTableClosesTheNewConnection) {
  EchoListener listener;
  listener.SetMaxNumThreads(1);
  listener.Listen("", "127.0.0.1", "", 0, false);
  auto first = Connect(uint16_t(listener.LocalPort()));
  TKOLVEXClientSocketWrapper second;
  // Open succeeds although no thread is free, since the system completes the handshake before the
  // listener accepts. The refusal shows afterwards, as a close that WaitForData reports as
  // readable.
  second.Open("", "127.0.0.1", "", uint16_t(listener.LocalPort()), 5000, false);
  char b;
  EXPECT_TRUE(second.WaitForData(5000));
  EXPECT_EQ(second.ReceiveBuffer(&b, 1), 0);  // closed without being served
  EXPECT_TRUE(Eventually([&] { return listener.ActiveConnections() == 1; }));
  first.reset();
  // The single place must be free before the third client comes, or that one would be closed like
  // the second.
  EXPECT_TRUE(Eventually([&] { return listener.ActiveThreads() == 0; }));
  auto third = Connect(uint16_t(listener.LocalPort()));  // room again
}

TEST(ServerSocket, SettingsCannotChangeWhileOpen) {
  TKOLVEXServerSocket server;
  server.SetAddress("127.0.0.1");
  std::atomic<int> listens{0};
  server.FOnListen = [&](TKOLVEXSocketWrapper*) { ++listens; };
  EXPECT_EQ(server.ThreadCacheSize(), 10);
  server.Open(false);
  EXPECT_TRUE(server.Opened());
  EXPECT_EQ(listens, 1);
  // Setting the value a property already has is accepted even while open; the setters in the table
  // below pass new values.
  EXPECT_NO_THROW(server.SetPort(0));  // the same value
  EXPECT_NO_THROW(server.SetThreadCacheSize(3));
  struct Setter {
    const char* what;
    std::function<void()> set;
  } setters[] = {
      {"port", [&] { server.SetPort(1); }},
      {"address", [&] { server.SetAddress("127.0.0.2"); }},
      {"host", [&] { server.SetHost("localhost"); }},
      {"service", [&] { server.SetService("http"); }},
      {"threads", [&] { server.SetMaxNumThreads(7); }},
  };
  for (const Setter& s : setters) {
    // Names the setter in the failure message, as the check is the same line for each.
    SCOPED_TRACE(s.what);
    EXPECT_EQ(SocketError(s.set), SSocketIsOpen);
  }
  const int32_t port = server.ServerSocketWrapper().LocalPort();

  TKOLVEXClientSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(port);
  client.Open(true);
  EXPECT_TRUE(client.Opened());
  EXPECT_EQ(SocketError([&] { client.SetConnectTimeout(5); }), SSocketIsOpen);
  client.Close();
  EXPECT_FALSE(client.Opened());
  // Accepted now that the client is closed; an exception here would fail the test.
  client.SetConnectTimeout(5);

  server.Close();
  EXPECT_FALSE(server.Opened());
  server.SetPort(1);
}

// Opens descriptors until Count are open in the process (or it cannot).
std::vector<int> FillDescriptors(int Count) {
  std::vector<int> extra;
  for (;;) {
    // The system hands out the lowest free number, so reaching Count means that every number below
    // it is taken. With Count 1100 the descriptor 1100 is closed again and the next socket gets
    // it. The caller owns the returned descriptors.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    if (fd >= Count) {
      close(fd);
      break;
    }
    extra.push_back(fd);
  }
  return extra;
}

TEST(SocketWrapper, DescriptorsAbove1023AreWaitedOnSafely) {
  // A child process keeps the changed limit and the mass of descriptors away from the other tests.
  // Its exit code tells which step failed.
  const int result = testing_support::RunInChild([] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) return 10;  // nothing to show on this system
    // Raises the soft limit where needed and never lowers it; 1200 leaves room for the pair's
    // sockets above the 1100 numbers being filled.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    const std::vector<int> held = FillDescriptors(1100);
    SocketPair pair;
    // The fd_set of select covers 0 to 1023, so both sockets must lie beyond it for the waits
    // below to prove anything.
    if (pair.client->Socket() < 1024 || pair.server->Socket() < 1024) return 12;
    if (pair.server->WaitForData(50)) return 13;  // nothing sent yet
    if (pair.client->SendBuffer("x", 1) != 1) return 14;
    if (!pair.server->WaitForData(5000)) return 15;
    char b = 0;
    if (pair.server->ReceiveBuffer(&b, 1) != 1 || b != 'x') return 16;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

double ProcessCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User and system time of all threads together; 1 s and 250000 µs give 1.25.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(ServerSocketWrapper, OutOfDescriptorsTheAcceptLoopWaitsAndRecovers) {
  const int result = testing_support::RunInChild([] {
    EchoListener listener;
    listener.Listen("", "127.0.0.1", "", 0, false);
    // The client's descriptor exists before the table fills up; connecting needs none.
    TKOLVEXClientSocketWrapper client;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Descriptors already open stay usable; the lower limit stops new ones.
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The count is far beyond the limit, so filling ends when open fails and no number is left for
    // accept.
    std::vector<int> held = FillDescriptors(1 << 20);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listener.LocalPort()));
    // Connecting works without an accept: the connection waits in the listener's queue.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 11;

    // The queued connection keeps the listening socket ready all this time, so a loop that retried
    // at once would use close to 5 s of CPU. The bound of 0.25 s is 5 % of the 5 s slept.
    const double before = ProcessCPUSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double used = ProcessCPUSeconds() - before;
    if (listener.ActiveConnections() != 0) return 12;
    if (used > 0.25) return 13;  // more than 5 % of a CPU

    // Frees numbers for accept; the connection still queued must now be taken without a new
    // connect.
    for (int h : held) close(h);
    if (!Eventually([&] { return listener.ActiveConnections() == 1; }, std::chrono::seconds(10)))
      return 14;
    // An echo shows that the late connection is really served, not just counted.
    if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) return 15;
    pollfd p{fd, POLLIN, 0};
    char b = 0;
    if (poll(&p, 1, 5000) != 1 || recv(fd, &b, 1, 0) != 1 || b != 'x') return 16;
    close(fd);
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kolvex
