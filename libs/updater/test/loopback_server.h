// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests: each path answers with whatever
// bytes its responder writes, one thread per connection, connection closed after each response.
// Asio sockets, so the same server runs on Windows.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace orvane::testing {

class LoopbackConnection {
 public:
  LoopbackConnection(asio::ip::tcp::socket& socket,
                     const std::function<bool(std::chrono::milliseconds)>& wait_for_stop)
      : socket_(socket), wait_for_stop_(wait_for_stop) {}
  // False once the client has gone.
  bool send(std::string_view bytes);
  bool send_zeros(std::uint64_t count);
  // Waits until the server stops or `limit` passes, sending nothing (a stalled server).
  void stall(std::chrono::milliseconds limit) { std::ignore = wait_for_stop_(limit); }

 private:
  asio::ip::tcp::socket& socket_;
  const std::function<bool(std::chrono::milliseconds)>& wait_for_stop_;
};

// A complete response with its Content-Length; `extra_headers` are whole "Name: value\r\n" lines.
[[nodiscard]] std::string http_response(int status, std::string_view reason, std::string_view body,
                                        std::string_view extra_headers = {});

class LoopbackServer {
 public:
  using Responder = std::function<void(LoopbackConnection&)>;

  // Listens on 127.0.0.1:`port` (0: any free port); throws std::runtime_error when it cannot.
  explicit LoopbackServer(std::uint16_t port = 0);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // Answers GET `path` (no query) with `responder`; unknown paths get 404.
  void route(const std::string& path, Responder responder);
  void route(const std::string& path, std::string response);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] int requests(const std::string& path);

 private:
  void accept_loop();
  void serve(asio::ip::tcp::socket& socket);
  bool wait_for_stop(std::chrono::milliseconds limit);

  asio::io_context context_;
  asio::ip::tcp::acceptor listener_{context_};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::map<std::string, Responder> routes_;
  std::map<std::string, int> counts_;
  std::function<bool(std::chrono::milliseconds)> wait_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace orvane::testing
