// A small HTTP/1.1 server on 127.0.0.1 for the download tests: a thread of the test
// serving a fixed set of paths, each showing one way a download can go.
//   /big       200, 1 MB body with its length
//   /missing   404 with a short page
//   /cut       200 announcing 100,000 bytes, sends 5,000 and closes
//   /stall     200 announcing 1,000 bytes, sends 10 and then nothing
//   /redirect  302 to /big
// and any path given a body with Serve (200 with that body).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell_testing {

class TestHttpServer {
 public:
  TestHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestHttpServer() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
  }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Serves Body under Path from now on.
  void Serve(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = body;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  static const std::string& BigBody() {
    static const std::string body = [] {
      std::string b(1 << 20, '\0');
      uint32_t x = 12345;
      for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
      }
      return b;
    }();
    return body;
  }

  // A port on 127.0.0.1 that nothing listens on (bound, then closed).
  static int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] { Handle(fd); });
    }
  }

  static void SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Handle(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    size_t sp = request.find(' ');
    if (sp != std::string::npos) path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);

    std::string file;
    bool served = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = files_.find(path);
      if (found != files_.end()) file = found->second, served = true;
    }
    if (served) {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                      "\r\nConnection: close\r\n\r\n" + file);
    } else if (path == "/big") {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BigBody().size()) +
                      "\r\nConnection: close\r\n\r\n" + BigBody());
    } else if (path == "/redirect") {
      SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + Url("/big") +
                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    } else if (path == "/cut") {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                      std::string(5000, 'c'));
    } else if (path == "/stall") {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                      std::string(10, 's'));
      // Keeps the connection open without sending until the test ends.
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, std::string> files_;
};

}  // namespace shell_testing
