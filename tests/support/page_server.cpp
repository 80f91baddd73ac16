/*
 * One background thread accepts connections one after another, reads each request up to its blank
 * line without acting on it, and sends the stored page. The constructor binds and listens before
 * it starts that thread, so url() gives a reachable address as soon as the object exists.
 */
#include "support/page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

PageServer::PageServer(std::string html, std::vector<std::string> set_cookies)
    : html_(std::move(html)), set_cookies_(std::move(set_cookies)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 16);
  // The address was bound with port 0, so the kernel chose a free one; getsockname tells which.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  // Set before the shutdown wakes the thread from accept, so that its loop ends and join returns.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::serve() {
  while (!stopping_) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) break;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
    for (const std::string& cookie : set_cookies_) reply += "Set-Cookie: " + cookie + "\r\n";
    reply += "Content-Length: " + std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

}  // namespace e2e
