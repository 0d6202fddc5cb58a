#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <variant>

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
  std::unique_ptr<ssl::context> tls;
};

std::string request_failed_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  tls->set_default_verify_paths(ec);
  if (impl_->options.extra_ca_file) tls->load_verify_file(*impl_->options.extra_ca_file, ec);
  tls->set_verify_mode(ssl::verify_peer);
  impl_->tls = std::move(tls);
}

HttpClient::~HttpClient() = default;

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Resolves the host, giving up at the deadline.
runtime::Task<std::optional<tcp::resolver::results_type>> resolve(const Url& url, Deadline deadline) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  if (!deadline) {
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return results;
  }
  asio::steady_timer timer(executor, *deadline);
  auto outcome = co_await (resolver.async_resolve(url.host, url.port, use_tuple) || timer.async_wait(use_tuple));
  if (outcome.index() != 0) co_return std::nullopt;
  const auto& resolved = std::get<0>(outcome);
  if (std::get<0>(resolved)) co_return std::nullopt;
  co_return std::get<1>(resolved);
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

using ReplyParser = http::response_parser<http::string_body>;

// Reads one reply's status line and header block into a fresh parser. The
// status, or nothing when none arrived; `whole_header` tells whether the
// block was read to its end (false when it ran past kHeaderLimit).
template <class Stream>
runtime::Task<std::optional<unsigned>> read_reply_header(Stream& stream, beast::flat_buffer& buffer,
                                                         std::optional<ReplyParser>& parser, bool& whole_header) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  // The limit is ours to check: the parser's own would fail the header of a
  // reply whose announced length is too big, and we still want its status.
  parser->body_limit(boost::none);
  // 0 until the status line has been parsed: a header block that runs past
  // the limit after its status line still leaves its status here.
  parser->get().result(0);
  boost::system::error_code ec;
  co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
  whole_header = !ec;
  const unsigned status = parser->get().result_int();
  if (ec && (ec != http::error::header_limit || status == 0)) co_return std::nullopt;
  co_return status;
}

// An interim reply, which announces that the final one is still to come. 101
// (switching protocols) ends HTTP on the connection, so it is final.
bool is_interim(unsigned status) { return status >= 100 && status <= 199 && status != 101; }

// Writes the request and reads the reply on a connected stream.
template <class Stream>
runtime::Task<std::optional<Response>> exchange(Stream& stream, const Request& request, const Url& url) {
  auto message = build_request(request, url);
  boost::system::error_code ec;
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;

  beast::flat_buffer buffer;
  std::optional<ReplyParser> parser;
  bool whole_header = false;
  std::optional<unsigned> status;
  do {
    status = co_await read_reply_header(stream, buffer, parser, whole_header);
    if (!status) co_return std::nullopt;
    // An interim reply whose header block is too big to read past cannot be
    // followed by its final reply.
    if (is_interim(*status) && !whole_header) co_return std::nullopt;
  } while (is_interim(*status));

  Response response;
  response.status = *status;
  if (!whole_header || !request.read_body) co_return response;
  if (!request.read_body_on_success && response.status >= 200 && response.status <= 299) co_return response;
  if (auto length = parser->content_length(); length && *length > request.body_limit) co_return response;
  while (!parser->is_done()) {
    co_await http::async_read_some(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || parser->get().body().size() > request.body_limit) co_return response;
  }
  response.body_complete = true;
  response.body = std::move(parser->get().body());
  co_return response;
}

// The TLS handshake, then the exchange. Kept apart from the plain path:
// g++ 12 mislays coroutine locals declared inside a branch that awaits.
runtime::Task<std::optional<Response>> exchange_tls(beast::tcp_stream connected, ssl::context& tls,
                                                    const Request& request, const Url& url) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(connected), tls);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) co_return std::nullopt;
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  boost::system::error_code ec;
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return co_await exchange(stream, request, url);
}

}  // namespace

runtime::Task<std::expected<Response, std::string>> HttpClient::send(Request request) const {
  // Keep the client's settings alive for the whole request, even if the
  // client itself goes away meanwhile.
  std::shared_ptr<Impl> impl = impl_;
  const std::string failed = request_failed_text(request.url);
  auto url = parse_url(request.url);
  if (!url) co_return std::unexpected(failed);

  Deadline deadline;
  if (impl->options.timeout) deadline = std::chrono::steady_clock::now() + *impl->options.timeout;

  auto endpoints = co_await resolve(*url, deadline);
  if (!endpoints) co_return std::unexpected(failed);

  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream tcp_stream(executor);
  // One deadline covers connecting, sending and reading.
  if (deadline) tcp_stream.expires_at(*deadline);
  boost::system::error_code ec;
  co_await tcp_stream.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed);

  std::optional<Response> response;
  if (url->tls) {
    response = co_await exchange_tls(std::move(tcp_stream), *impl->tls, request, *url);
  } else {
    response = co_await exchange(tcp_stream, request, *url);
  }
  if (!response) co_return std::unexpected(failed);
  co_return std::move(*response);
}

}  // namespace zentrovask::net
