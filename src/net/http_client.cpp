#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <variant>
#include <vector>

#include "net/url.hpp"

namespace zentrovask::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct HttpClient::Impl {
  ClientOptions options;
  std::shared_ptr<ssl::context> tls;
  std::optional<std::string> tls_error;  // why `tls` could not be set up
};

std::string request_failed_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

namespace {

struct TlsSetup {
  std::shared_ptr<ssl::context> context;
  std::optional<std::string> error;
};

TlsSetup make_tls(const std::optional<std::string>& extra_ca_file) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  tls->set_default_verify_paths(ec);
  if (!ec && extra_ca_file) tls->load_verify_file(*extra_ca_file, ec);
  if (!ec) tls->set_verify_mode(ssl::verify_peer, ec);
  TlsSetup setup{std::move(tls), std::nullopt};
  if (ec) setup.error = ec.message();
  return setup;
}

// Clients that trust only the system's authorities share one context.
const TlsSetup& shared_tls() {
  static const TlsSetup setup = make_tls(std::nullopt);
  return setup;
}

}  // namespace

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  TlsSetup setup = impl_->options.extra_ca_file ? make_tls(impl_->options.extra_ca_file) : shared_tls();
  impl_->tls = std::move(setup.context);
  impl_->tls_error = std::move(setup.error);
}

HttpClient::~HttpClient() = default;

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using Failure = std::string;

// The time-outs of one request: one for the whole of it, one for each step.
struct Limits {
  Deadline whole;
  std::optional<std::chrono::milliseconds> step;

  explicit Limits(const ClientOptions& options) : step(options.step_timeout) {
    if (options.timeout) whole = Clock::now() + *options.timeout;
  }

  // When the step that starts now must be done.
  Deadline next() const {
    Deadline deadline = whole;
    if (step) {
      auto end = Clock::now() + *step;
      if (!deadline || end < *deadline) deadline = end;
    }
    return deadline;
  }

  template <class Stream>
  void arm(Stream& stream) const {
    auto& layer = beast::get_lowest_layer(stream);
    if (auto deadline = next()) {
      layer.expires_at(*deadline);
    } else {
      layer.expires_never();
    }
  }
};

// Resolves the host, giving up at the step's deadline.
runtime::Task<std::expected<tcp::resolver::results_type, Failure>> resolve(const Url& url, const Limits& limits) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const Deadline deadline = limits.next();
  const std::string failed = "cannot resolve " + url.host + ": ";
  if (!deadline) {
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(failed + ec.message());
    co_return results;
  }
  asio::steady_timer timer(executor, *deadline);
  auto outcome = co_await (resolver.async_resolve(url.host, url.port, use_tuple) || timer.async_wait(use_tuple));
  if (outcome.index() != 0) co_return std::unexpected(failed + beast::error_code(beast::error::timeout).message());
  const auto& resolved = std::get<0>(outcome);
  if (std::get<0>(resolved)) co_return std::unexpected(failed + std::get<0>(resolved).message());
  co_return std::get<1>(resolved);
}

// Resolves and connects.
runtime::Task<std::expected<beast::tcp_stream, Failure>> connect(const Url& url, const Limits& limits) {
  auto endpoints = co_await resolve(url, limits);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  limits.arm(stream);
  boost::system::error_code ec;
  co_await stream.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("cannot connect to " + url.host + ": " + ec.message());
  co_return std::move(stream);
}

// The TLS handshake, an exchange on the secured stream, and the closing of
// the TLS session. Kept apart from the plain path: g++ 12 mislays coroutine
// locals declared inside a branch that awaits.
template <class T, class Exchange>
runtime::Task<std::expected<T, Failure>> over_tls(beast::tcp_stream connected, ssl::context& tls, const Url& url,
                                                  const Limits& limits, Exchange exchange) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(connected), tls);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return std::unexpected(Failure("cannot set the TLS server name"));
  }
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  boost::system::error_code ec;
  limits.arm(stream);
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("TLS handshake failed: " + ec.message());
  std::expected<T, Failure> result = co_await exchange(stream);
  if (!result) co_return result;

  // Close the session, waiting a little for the server's answer. A server
  // that just closes the connection, as many do, leaves the stream
  // "truncated", and one that does not answer in time is left alone: the
  // reply is complete either way. Any other failure means the session
  // cannot be trusted to have been the server's.
  auto& layer = beast::get_lowest_layer(stream);
  Deadline deadline = limits.next();
  const auto patience = Clock::now() + std::chrono::seconds(5);
  layer.expires_at(deadline && *deadline < patience ? *deadline : patience);
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  if (ec && ec != ssl::error::stream_truncated && ec != beast::error::timeout && ec != asio::error::operation_aborted) {
    co_return std::unexpected("TLS shutdown failed: " + ec.message());
  }
  co_return result;
}

http::request<http::string_body> build_request(const Request& request, const Url& url) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(url.target);
  message.version(11);
  message.set(http::field::host, url.host_header);
  if (request.json_body) {
    message.set(http::field::content_type, "application/json");
    message.body() = *request.json_body;
  }
  message.prepare_payload();
  return message;
}

// Reply header blocks up to this size are read whole. A bigger one is not
// read further, but the status of its first line still counts.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Reads one reply's status line and header block into a fresh parser. The
// status, or nothing when none arrived; `whole_header` tells whether the
// block was read to its end (false when it ran past kHeaderLimit).
template <class Stream, class Parser>
runtime::Task<std::expected<unsigned, Failure>> read_reply_header(Stream& stream, beast::flat_buffer& buffer,
                                                                  std::optional<Parser>& parser, bool& whole_header,
                                                                  const Limits& limits) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  // The limit is ours to check: the parser's own would fail the header of a
  // reply whose announced length is too big, and we still want its status.
  parser->body_limit(boost::none);
  // 0 until the status line has been parsed: a header block that runs past
  // the limit after its status line still leaves its status here.
  parser->get().result(0);
  boost::system::error_code ec;
  limits.arm(stream);
  co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
  whole_header = !ec;
  const unsigned status = parser->get().result_int();
  if (ec && (ec != http::error::header_limit || status == 0)) {
    co_return std::unexpected("reading the answer failed: " + ec.message());
  }
  co_return status;
}

// An interim reply, which announces that the final one is still to come. 101
// (switching protocols) ends HTTP on the connection, so it is final.
bool is_interim(unsigned status) { return status >= 100 && status <= 199 && status != 101; }

// Reads replies until the final one's header. Its status, or the failure.
template <class Stream, class Parser>
runtime::Task<std::expected<unsigned, Failure>> read_final_header(Stream& stream, beast::flat_buffer& buffer,
                                                                  std::optional<Parser>& parser, bool& whole_header,
                                                                  const Limits& limits) {
  for (;;) {
    auto status = co_await read_reply_header(stream, buffer, parser, whole_header, limits);
    if (!status || !is_interim(*status)) co_return status;
    // An interim reply whose header block is too big to read past cannot be
    // followed by its final reply.
    if (!whole_header) co_return std::unexpected(Failure("reading the answer failed: header limit exceeded"));
  }
}

// Writes the request and reads the reply on a connected stream.
template <class Stream>
runtime::Task<std::expected<Response, Failure>> exchange(Stream& stream, const Request& request, const Url& url,
                                                         const Limits& limits) {
  auto message = build_request(request, url);
  boost::system::error_code ec;
  limits.arm(stream);
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("request failed: " + ec.message());

  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  bool whole_header = false;
  auto status = co_await read_final_header(stream, buffer, parser, whole_header, limits);
  if (!status) co_return std::unexpected(status.error());

  Response response;
  response.status = *status;
  if (!whole_header || !request.read_body) co_return response;
  if (!request.read_body_on_success && response.status >= 200 && response.status <= 299) co_return response;
  if (auto length = parser->content_length(); length && *length > request.body_limit) co_return response;
  while (!parser->is_done()) {
    limits.arm(stream);
    co_await http::async_read_some(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || parser->get().body().size() > request.body_limit) co_return response;
  }
  response.body_complete = true;
  response.body = std::move(parser->get().body());
  co_return response;
}

// What one GET came to: done, or a redirect to follow.
struct Fetched {
  std::optional<std::string> redirect;
};

// Where a redirect leads, from the current address and the Location header.
std::string resolve_location(const Url& from, std::string_view location) {
  if (parse_url(location)) return std::string(location);
  std::string base = std::string(from.tls ? "https://" : "http://") + from.host_header;
  if (location.starts_with("/")) return base + std::string(location);
  auto dir = from.target.substr(0, from.target.rfind('/') + 1);
  return base + dir + std::string(location);
}

// Sends a GET and hands a 2xx reply's body to the sink piece by piece.
template <class Stream>
runtime::Task<std::expected<Fetched, Failure>> fetch(Stream& stream, const Url& url, BodySink& sink,
                                                     const GetOptions& options, const Limits& limits) {
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, url.host_header);
  if (options.user_agent) request.set(http::field::user_agent, *options.user_agent);
  boost::system::error_code ec;
  limits.arm(stream);
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("request failed: " + ec.message());

  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  bool whole_header = false;
  auto status = co_await read_final_header(stream, buffer, parser, whole_header, limits);
  if (!status) co_return std::unexpected(status.error());
  if (*status >= 300 && *status < 400 && whole_header) {
    auto location = parser->get().find(http::field::location);
    if (location != parser->get().end()) {
      co_return Fetched{resolve_location(url, std::string_view(location->value().data(), location->value().size()))};
    }
  }
  if (*status < 200 || *status >= 300) {
    co_return std::unexpected("the server answered with status " + std::to_string(*status));
  }
  if (!whole_header) co_return std::unexpected(Failure("reading the answer failed: header limit exceeded"));
  std::optional<uint64_t> length;
  if (auto n = parser->content_length()) length = *n;
  if (length && *length > options.body_limit) co_return std::unexpected(Failure("the answer is too large"));
  parser->body_limit(options.body_limit);
  sink.started(length);

  std::vector<char> chunk(64 * 1024);
  while (!parser->is_done()) {
    parser->get().body().data = chunk.data();
    parser->get().body().size = chunk.size();
    limits.arm(stream);
    co_await http::async_read(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return std::unexpected("reading the answer failed: " + ec.message());
    size_t got = chunk.size() - parser->get().body().size;
    if (got == 0) continue;
    if (auto taken = sink.chunk(std::string_view(chunk.data(), got)); !taken) co_return std::unexpected(taken.error());
  }
  co_return Fetched{};
}

template <class T, class Exchange>
runtime::Task<std::expected<T, Failure>> connect_and_exchange(std::shared_ptr<ssl::context> tls, Url url, Limits limits,
                                                              Exchange exchange) {
  auto connected = co_await connect(url, limits);
  if (!connected) co_return std::unexpected(connected.error());
  if (url.tls) co_return co_await over_tls<T>(std::move(*connected), *tls, url, limits, exchange);
  co_return co_await exchange(*connected);
}

// One request on its own connection: `exchange(stream)` does the talking.
template <class T, class Exchange>
runtime::Task<std::expected<T, Failure>> over_connection(std::shared_ptr<ssl::context> tls,
                                                         std::optional<std::string> tls_error, Url url, Limits limits,
                                                         Exchange exchange) {
  if (url.tls && tls_error) co_return std::unexpected("TLS set-up failed: " + *tls_error);
  // A stream's time-out is a handler of its own that closes the socket; it
  // must never run beside the stream's reads and writes on another worker, so
  // the connection lives on a strand of the pool.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, connect_and_exchange<T>(std::move(tls), std::move(url), limits, std::move(exchange)),
      asio::use_awaitable);
}

}  // namespace

runtime::Task<std::expected<Response, std::string>> HttpClient::send(Request request) const {
  // Keep the client's settings alive for the whole request, even if the
  // client itself goes away meanwhile.
  std::shared_ptr<Impl> impl = impl_;
  const std::string failed = request_failed_text(request.url);
  auto url = parse_url(request.url);
  if (!url) co_return std::unexpected(failed);
  const Limits limits(impl->options);
  auto response = co_await over_connection<Response>(
      impl->tls, impl->tls_error, *url, limits, [&](auto& stream) { return exchange(stream, request, *url, limits); });
  if (!response) co_return std::unexpected(failed);
  co_return std::move(*response);
}

runtime::Task<std::expected<void, std::string>> HttpClient::get(std::string url, BodySink& sink,
                                                                GetOptions options) const {
  std::shared_ptr<Impl> impl = impl_;
  // The whole-request bound covers the redirects too: the request is the
  // whole way to the body.
  const Limits limits(impl->options);
  for (unsigned hop = 0; hop <= options.max_redirects; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed) co_return std::unexpected("not an http or https address: " + url);
    auto fetched = co_await over_connection<Fetched>(impl->tls, impl->tls_error, *parsed, limits, [&](auto& stream) {
      return fetch(stream, *parsed, sink, options, limits);
    });
    if (!fetched) co_return std::unexpected(fetched.error());
    if (!fetched->redirect) co_return std::expected<void, std::string>{};
    url = std::move(*fetched->redirect);
  }
  co_return std::unexpected(std::string("too many redirects"));
}

}  // namespace zentrovask::net
