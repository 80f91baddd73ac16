#pragma once
// A loopback HTTP server that answers every request with one fixed HTML page
// (and any Set-Cookie lines given), for tests that load a page of another
// origin into a web view.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class PageServer {
 public:
  explicit PageServer(std::string html, std::vector<std::string> set_cookies = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  // http://127.0.0.1:<port><path>
  std::string url(const std::string& path = "/") const;

 private:
  void serve();
  std::string html_;
  std::vector<std::string> set_cookies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace e2e
