#pragma once
// A small HTTP server on 127.0.0.1 for tests: fixed answers by path, one
// connection at a time, and a record of the paths asked for.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrovask::fakes {

struct StaticResponse {
  unsigned status = 200;
  std::string body;
  std::string location;  // for redirects
};

class StaticHttpServer {
 public:
  explicit StaticHttpServer(std::map<std::string, StaticResponse> routes);
  ~StaticHttpServer();

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void set(const std::string& path, StaticResponse response);
  std::vector<std::string> requests() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  std::map<std::string, StaticResponse> routes_;
  std::vector<std::string> requests_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zentrovask::fakes
