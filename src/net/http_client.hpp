#pragma once
// A small HTTP/1.1 client over Boost.Beast for JSON requests to http and
// https addresses. Every request uses its own connection, so one client may
// serve any number of concurrent requests.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace zentrovask::net {

struct Request {
  std::string method = "POST";
  std::string url;
  // Sent with the content type application/json; without a body no content
  // type is sent.
  std::optional<std::string> json_body;
  // Read the whole reply body (up to `body_limit` bytes) or only the status.
  bool read_body = false;
  size_t body_limit = 1 << 20;
  // With read_body: false leaves the body of a 2xx reply unread, for callers
  // that want only an error reply's body.
  bool read_body_on_success = true;
};

struct Response {
  unsigned status = 0;
  std::string body;
  bool body_complete = false;  // false when the body could not be read whole
};

struct ClientOptions {
  // A bound on the whole request: resolving, connecting, sending and reading.
  std::optional<std::chrono::milliseconds> timeout;
  // An extra trusted certificate authority (PEM file) besides the system's.
  std::optional<std::string> extra_ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();

  // The reply's status (and body when asked), or the description of a
  // transport failure: "error sending request for url (<url>)".
  runtime::Task<std::expected<Response, std::string>> send(Request request) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The description of a request that produced no reply.
std::string request_failed_text(const std::string& url);

}  // namespace zentrovask::net
