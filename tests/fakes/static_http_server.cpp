/*
 * Answers HTTP requests on the loopback interface from a table of responses keyed by path. The
 * constructor listens and then starts one thread, which accepts a connection, reads the request
 * head, notes the path, writes the answer and closes. The table and the noted paths are shared
 * with the calling threads under one mutex, so a test can change routes or read the record while
 * the server runs.
 */
#include "fakes/static_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zentrovask::fakes {

StaticHttpServer::StaticHttpServer(std::map<std::string, StaticResponse> routes) : routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

StaticHttpServer::~StaticHttpServer() {
  // The flag comes first and the close after the join, since the thread polls the listener until
  // it sees the flag.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void StaticHttpServer::set(const std::string& path, StaticResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> StaticHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void StaticHttpServer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit lets an idle loop look at the stop flag again.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives "/a?x=1": the query is part
    // of the route key.
    std::string path =
        first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
    StaticResponse response{404, "not found", ""};
    {
      // Noted before the answer is written, so a client that has its answer finds its path in the
      // record.
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(response.status) +
                         " X\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    if (!response.location.empty()) answer += "Location: " + response.location + "\r\n";
    answer += "\r\n" + response.body;
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = ::write(client, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace zentrovask::fakes
