#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvane::testing {

bool LoopbackConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackConnection::send_zeros(std::uint64_t count) {
  const std::string zeros(1 << 16, '\0');
  while (count > 0) {
    const std::size_t piece = count < zeros.size() ? static_cast<std::size_t>(count) : zeros.size();
    if (!send(std::string_view(zeros).substr(0, piece))) return false;
    count -= piece;
  }
  return true;
}

std::string http_response(int status, std::string_view reason, std::string_view body,
                          std::string_view extra_headers) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += extra_headers;
  response += "Connection: close\r\n\r\n";
  response += body;
  return response;
}

LoopbackServer::LoopbackServer(std::uint16_t port) {
  wait_ = [this](std::chrono::milliseconds limit) { return wait_for_stop(limit); };
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0) {
    const std::string error = std::strerror(errno);
    close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  close(listener_);
}

void LoopbackServer::route(const std::string& path, Responder responder) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(responder);
}

void LoopbackServer::route(const std::string& path, std::string response) {
  route(path, [response = std::move(response)](LoopbackConnection& connection) {
    connection.send(response);
  });
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int LoopbackServer::requests(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return counts_[path];
}

bool LoopbackServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, limit, [this] { return stop_; });
}

void LoopbackServer::accept_loop() {
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // "GET /path?query HTTP/1.1"
  std::string path;
  const std::size_t space = head.find(' ');
  if (space != std::string::npos) {
    path = head.substr(space + 1, head.find_first_of(" ?", space + 1) - space - 1);
  }
  Responder responder;
  {
    const std::lock_guard lock(mutex_);
    ++counts_[path];
    if (const auto it = routes_.find(path); it != routes_.end()) responder = it->second;
  }
  LoopbackConnection connection(fd, wait_);
  if (responder) {
    responder(connection);
  } else {
    connection.send(http_response(404, "Not Found", "no such path"));
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace orvane::testing
