/*
 * Fetches a URL over plain TCP or TLS and hands the body piece by piece to the caller's sink.
 * `http_get` loops over the hops: each address is parsed, given a connection of its own by
 * `get_once`, and passed on to `exchange`, which sends the request and reads the answer. A
 * redirect comes back as data in `Outcome` before the sink has been told anything, so the sink
 * hears of one response only. Network failures travel as text in the result, not as exceptions.
 */
#include "host/plugins/http_get.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace zentrovask::host::plugins {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as the first element of a tuple, where plain
// `use_awaitable` would throw.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Url {
  bool https = false;
  std::string host;
  std::string port;
  std::string target;
};

// Cuts the text at the first `/`, `?` or `#`. After the scheme, `host:8080?x=1#top` gives host
// `host`, port 8080 and target `/?x=1`; the fragment is dropped, as it is not sent to a server.
// User info before an `@` is refused.
std::optional<Url> parse_url(std::string_view text) {
  Url url;
  if (text.starts_with("https://")) {
    url.https = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  auto slash = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view("/") : text.substr(slash);
  rest = rest.substr(0, rest.find('#'));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    url.host = authority.substr(0, colon);
    url.port = authority.substr(colon + 1);
    if (url.port.empty() || url.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  } else {
    url.host = authority;
    url.port = url.https ? "443" : "80";
  }
  if (url.host.empty()) return std::nullopt;
  url.target = rest.starts_with("?") ? "/" + std::string(rest) : std::string(rest);
  return url;
}

// Where a redirect leads, from the current URL and the Location header.
std::string resolve_location(const Url& from, std::string_view location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return std::string(location);
  std::string base = std::string(from.https ? "https://" : "http://") + from.host + ":" + from.port;
  if (location.starts_with("/")) return base + std::string(location);
  // A relative location replaces what follows the last slash: target `/a/b` with location `c`
  // gives `/a/c`.
  auto dir = from.target.substr(0, from.target.rfind('/') + 1);
  return base + dir + std::string(location);
}

// When `redirect` is set, `result` holds success although the fetch is not over, so `redirect`
// must be looked at first.
struct Outcome {
  std::expected<void, std::string> result;
  std::optional<std::string> redirect;
};

template <class Stream>
runtime::Task<Outcome> exchange(Stream& stream, const Url& url, BodySink& sink, uint64_t limit,
                                std::chrono::seconds timeout) {
  auto& layer = beast::get_lowest_layer(stream);
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, url.host);
  request.set(http::field::user_agent, "zentrovask-updater");
  // The deadline is set anew before each step, so it bounds a stalled step and not the whole
  // transfer, which may take far longer.
  layer.expires_after(timeout);
  auto [write_error, written] = co_await http::async_write(stream, request, kAwait);
  if (write_error) co_return Outcome{std::unexpected("request failed: " + write_error.message()), {}};

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Also holds for a body sent without a length, which the check of `content_length` further down
  // cannot catch.
  parser.body_limit(limit);
  layer.expires_after(timeout);
  auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (header_error) co_return Outcome{std::unexpected("reading the answer failed: " + header_error.message()), {}};
  unsigned status = parser.get().result_int();
  if (status >= 300 && status < 400) {
    auto location = parser.get().find(http::field::location);
    if (location != parser.get().end()) {
      co_return Outcome{{}, resolve_location(url, std::string_view(location->value().data(), location->value().size()))};
    }
  }
  if (status < 200 || status >= 300) {
    co_return Outcome{std::unexpected("the server answered with status " + std::to_string(status)), {}};
  }
  std::optional<uint64_t> length;
  if (auto n = parser.content_length()) length = *n;
  if (length && *length > limit) co_return Outcome{std::unexpected(std::string("the answer is too large")), {}};
  sink.started(length);

  std::vector<char> chunk(64 * 1024);
  while (!parser.is_done()) {
    // The parser writes into this memory and lowers `size` by what it used, so both are set again
    // on each pass. If 536 of the 65536 bytes stay free, `got` is 65000.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    layer.expires_after(timeout);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kAwait);
    // A full chunk is reported as `need_buffer`; it means that the piece must be handed on before
    // reading further, not that the read failed.
    if (read_error == http::error::need_buffer) read_error = {};
    if (read_error) co_return Outcome{std::unexpected("reading the answer failed: " + read_error.message()), {}};
    size_t got = chunk.size() - parser.get().body().size;
    if (got == 0) continue;
    if (auto taken = sink.chunk(std::string_view(chunk.data(), got)); !taken) co_return Outcome{taken, {}};
  }
  co_return Outcome{{}, {}};
}

runtime::Task<Outcome> get_once(const Url& url, BodySink& sink, uint64_t limit, std::chrono::seconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(url.host, url.port, kAwait);
  if (resolve_error) co_return Outcome{std::unexpected("cannot resolve " + url.host + ": " + resolve_error.message()), {}};

  if (!url.https) {
    beast::tcp_stream stream(executor);
    stream.expires_after(timeout);
    auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, kAwait);
    if (connect_error) co_return Outcome{std::unexpected("cannot connect to " + url.host + ": " + connect_error.message()), {}};
    co_return co_await exchange(stream, url, sink, limit, timeout);
  }

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  // Sent in the handshake so that a server with several names can choose the matching certificate.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return Outcome{std::unexpected(std::string("cannot set the TLS server name")), {}};
  }
  // `verify_peer` checks the certificate's chain; this also ties it to the host asked for, so a
  // valid certificate for another name fails the handshake.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  auto& layer = beast::get_lowest_layer(stream);
  layer.expires_after(timeout);
  auto [connect_error, endpoint] = co_await layer.async_connect(endpoints, kAwait);
  if (connect_error) co_return Outcome{std::unexpected("cannot connect to " + url.host + ": " + connect_error.message()), {}};
  layer.expires_after(timeout);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwait);
  if (handshake_error) co_return Outcome{std::unexpected("TLS handshake failed: " + handshake_error.message()), {}};
  co_return co_await exchange(stream, url, sink, limit, timeout);
}

}  // namespace

runtime::Task<std::expected<void, std::string>> http_get(std::string url, BodySink& sink, uint64_t limit,
                                                         std::chrono::seconds step_timeout) {
  // Hops 0 to 5 make six requests at most, which is five redirects followed; a sixth redirect ends
  // in the error below.
  for (int hop = 0; hop <= 5; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed) co_return std::unexpected("not an http or https address: " + url);
    Outcome outcome = co_await get_once(*parsed, sink, limit, step_timeout);
    if (!outcome.redirect) co_return outcome.result;
    url = *outcome.redirect;
  }
  co_return std::unexpected(std::string("too many redirects"));
}

}  // namespace zentrovask::host::plugins
