#pragma once
// A small HTTP/1.1 client over Boost.Beast for JSON requests to http and
// https addresses, and for streamed downloads. Every request uses its own
// connection, so one client may serve any number of concurrent requests.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Takes the body of a download piece by piece.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The reply is 2xx; its length when the server gave one.
  virtual void started(std::optional<uint64_t> content_length) = 0;
  // One piece of the body; an error stops the download.
  virtual std::expected<void, std::string> chunk(std::string_view bytes) = 0;
};

struct GetOptions {
  // A body over this many bytes is refused.
  uint64_t body_limit = 1 << 20;
  // How many redirects (3xx with a Location) are followed.
  unsigned max_redirects = 0;
  std::optional<std::string> user_agent;
};

// New members go last: g++ 12 mis-builds, inside a coroutine, a designated
// initializer that skips a member.
struct ClientOptions {
  // A bound on the whole request: resolving, connecting, sending and reading
  // (for `get`, every redirect followed).
  std::optional<std::chrono::milliseconds> timeout;
  // An extra trusted certificate authority (PEM file) besides the system's.
  std::optional<std::string> extra_ca_file;
  // A bound on each step of a request: resolving, connecting, the TLS
  // handshake, each write and each read.
  std::optional<std::chrono::milliseconds> step_timeout;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();

  // The reply's status (and body when asked), or the description of a
  // transport failure: "error sending request for url (<url>)".
  runtime::Task<std::expected<Response, std::string>> send(Request request) const;

  // GETs `url` and hands a 2xx reply's body to `sink` as it arrives. Fails
  // with a description of what went wrong ("the server answered with status
  // 500", "TLS handshake failed: ..."). The sink must outlive the task.
  runtime::Task<std::expected<void, std::string>> get(std::string url, BodySink& sink, GetOptions options) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The description of a request that produced no reply.
std::string request_failed_text(const std::string& url);

}  // namespace zentrovask::net
