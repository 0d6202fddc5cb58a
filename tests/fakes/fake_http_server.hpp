#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it records every request
// in arrival order and answers what the test's handler says, including delays,
// replies that never come and connections closed without a reply.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentrovask::fakes {

struct RecordedRequest {
  size_t index = 0;  // arrival order, from 0
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

struct Action {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool hang = false;  // never answer (until the server stops)
  bool close_without_reply = false;
  std::string raw;  // when set, sent as is instead of a formed reply
  // With `raw`: sent again after each such pause, until the server stops (a
  // server that keeps sending interim replies and never a final one).
  std::chrono::milliseconds raw_every{0};
};

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

class FakeHttpServer {
 public:
  using Handler = std::function<Action(const RecordedRequest&)>;

  // Listens on 127.0.0.1:`port` (0: a free port) and answers 200 with an
  // empty body until a handler is set.
  explicit FakeHttpServer(unsigned short port = 0, std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;

  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have arrived; false at the limit.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear();

  // Stops answering and refuses new connections; connections still open
  // are ended when the server is destroyed.
  void stop();

 private:
  struct Impl;
  friend struct Impl;
  std::shared_ptr<Impl> impl_;
  unsigned short port_ = 0;
  bool tls_ = false;
};

// A self-signed certificate for 127.0.0.1 and localhost, made afresh.
TlsIdentity make_self_signed_identity();

}  // namespace zentrovask::fakes
