/*
 * Checks address parsing, status wording and the HTTP client against a fake server on the local
 * machine. The helpers send() and get() run one client coroutine to its end on the test's runtime,
 * so most tests read as plain sequential code. A handler set on the server decides the reply,
 * either from parts such as status and body or as raw bytes for malformed and unusual answers.
 * send() hands back a response, while get() delivers the body to a sink piece by piece. Many
 * failure texts are compared word for word, so a change of wording in the client has to be matched
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "fakes/fake_http_server.hpp"
#include "net/http_client.hpp"
#include "net/status.hpp"
#include "net/url.hpp"
#include "support/temp_env.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;

namespace {

std::expected<net::Response, std::string> send(runtime::Runtime& rt, const net::HttpClient& client,
                                               net::Request request) {
  // The dereference takes off the layer added by block_on; what remains is the client's own
  // result, a response or an error text.
  return *runtime::block_on(rt.executor(), client.send(std::move(request)));
}

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port() {
  // Starting a server obtains a port that was free, and stopping it leaves that number with no
  // listener, so a connection there is refused.
  FakeHttpServer server;
  unsigned short port = server.port();
  server.stop();
  return port;
}

}  // namespace

TEST(Url, PartsOfAnAddress) {
  auto url = net::parse_url("http://127.0.0.1:19000/symbols/register");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->tls);
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, "19000");
  EXPECT_EQ(url->target, "/symbols/register");
  EXPECT_EQ(url->host_header, "127.0.0.1:19000");
  auto secure = net::parse_url("https://telemetry.example/api/telemetry");
  ASSERT_TRUE(secure);
  // The address names no port, so the default for https is filled in.
  EXPECT_EQ(secure->port, "443");
  // In order: a scheme other than http and https, no scheme at all, an empty host, a port above
  // 65535, and user information before the host.
  for (const char* bad : {"ftp://x/", "127.0.0.1:19000/connect", "http://:80/", "http://h:99999/", "http://u@h/"}) {
    EXPECT_FALSE(net::parse_url(bad)) << bad;
  }
}

TEST(Url, SchemesIpv6HostsAndPorts) {
  struct Row {
    const char* text;
    std::optional<std::string> host;  // nothing: refused
    std::string port = "";
    std::string host_header = "";
    bool tls = false;
  };
  // The scheme is matched without regard to case, while the host keeps its spelling. An IPv6 host
  // loses its brackets in host but keeps them in the Host header, and is refused without them. The
  // header names a port only if the address wrote one: "h:" gives port 80 and header "h", whereas
  // "h:00080" gives port 80 and header "h:80". Ports run from 1 to 65535.
  const Row rows[] = {
      {"HTTPS://Example.com/a", "Example.com", "443", "Example.com", true},
      {"Http://h:8080/", "h", "8080", "h:8080"},
      {"http://[::1]:8080/x", "::1", "8080", "[::1]:8080"},
      {"https://[2001:db8::7]/", "2001:db8::7", "443", "[2001:db8::7]", true},
      {"http://h:/", "h", "80", "h"},
      {"http://h:1/", "h", "1", "h:1"},
      {"http://h:65535/", "h", "65535", "h:65535"},
      {"http://h:00080/", "h", "80", "h:80"},
      {"http://h:0/", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"http://h:99999/", std::nullopt},
      {"http://h:123456/", std::nullopt},
      {"http://h:8o/", std::nullopt},
      {"http://::1:8080/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://[]:80/", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto url = net::parse_url(row.text);
    // Both sides must agree on refusal first; after that, a parsed address also means that
    // row.host holds a value.
    ASSERT_EQ(url.has_value(), row.host.has_value());
    if (!url) continue;
    EXPECT_EQ(url->host, *row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->host_header, row.host_header);
    EXPECT_EQ(url->tls, row.tls);
  }
}

TEST(Status, ClassicReasonPhrases) {
  EXPECT_EQ(net::status_text(404), "404 Not Found");
  EXPECT_EQ(net::status_text(413), "413 Payload Too Large");
  EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(net::status_text(503), "503 Service Unavailable");
  // A code without a phrase keeps its number in front, so the text still tells which status came.
  EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
  // Listed as unused by the registry.
  EXPECT_EQ(net::status_text(418), "418 <unknown status code>");
}

TEST(HttpClient, PostsJsonAndReportsTheStatus) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 204}; });
  net::HttpClient client;
  auto response = send(rt, client, {.url = server.base_url() + "/connect", .json_body = R"({"dataDir":"/d"})"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 204u);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/connect");
  EXPECT_EQ(request.body, R"({"dataDir":"/d"})");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The port is part of the Host header because the address wrote it out.
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, NoContentTypeWithoutABody) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  net::HttpClient client;
  ASSERT_TRUE(send(rt, client, {.url = server.base_url() + "/recording/start"}));
  // The lookup gives an empty optional when the header is absent, so a header with an empty value
  // would fail here.
  EXPECT_FALSE(server.requests().at(0).header("content-type"));
}

TEST(HttpClient, ReadsTheBodyOnlyWhenAsked) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 503, .body = R"({"error":{}})"}; });
  net::HttpClient client;
  // An error status is still an answered request: the call succeeds and carries both the 503 and
  // its body.
  auto with = send(rt, client, {.url = server.base_url() + "/x", .read_body = true});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 503u);
  EXPECT_EQ(with->body, R"({"error":{}})");
  EXPECT_TRUE(with->body_complete);

  server.set_handler([](const auto&) { return Action{.status = 500, .body = std::string(5000, 'x')}; });
  // A body of 5,000 bytes against a limit of 100 does not fail the request. The status is kept,
  // and body_complete tells the caller that the body is not to be relied on.
  auto limited = send(rt, client, {.url = server.base_url() + "/x", .read_body = true, .body_limit = 100});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 500u);
  EXPECT_FALSE(limited->body_complete);
}

TEST(HttpClient, CanLeaveASuccessBodyUnread) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 200, .body = "done"}; });
  net::HttpClient client;
  // With this option off, a success leaves the body empty and body_complete false, although the
  // request itself went well. A caller must therefore not take an incomplete body for a failure.
  auto success = send(rt, client, {.url = server.base_url() + "/x", .read_body = true, .read_body_on_success = false});
  ASSERT_TRUE(success);
  EXPECT_EQ(success->status, 200u);
  EXPECT_EQ(success->body, "");
  EXPECT_FALSE(success->body_complete);

  server.set_handler([](const auto&) { return Action{.status = 404, .body = "missing"}; });
  // The same options still read the body of an error reply, where the explanation is.
  auto failure = send(rt, client, {.url = server.base_url() + "/x", .read_body = true, .read_body_on_success = false});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->body, "missing");
  EXPECT_TRUE(failure->body_complete);
}

TEST(HttpClient, TransportFailuresNameTheUrl) {
  runtime::Runtime rt(2);
  net::HttpClient client;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/connect";
  EXPECT_EQ(send(rt, client, {.url = refused}).error(), "error sending request for url (" + refused + ")");

  FakeHttpServer server;
  // A connection closed without a reply and a reply that is not HTTP both give the same text as a
  // refused connection, so callers see one kind of transport failure.
  for (Action action : {Action{.close_without_reply = true}, Action{.raw = "garbage\r\n\r\n"}}) {
    // The action is captured by value, because the server keeps the handler while the loop
    // variable lives for one pass only.
    server.set_handler([action](const auto&) { return action; });
    auto response = send(rt, client, {.url = server.base_url() + "/x"});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "error sending request for url (" + server.base_url() + "/x)");
  }
}

// A reply's status line, a header of `header_bytes` bytes of padding, and an
// error body.
std::string reply_with_big_header(const std::string& status_line, size_t header_bytes, const std::string& body = "") {
  // The header block comes out slightly larger than header_bytes, since the status line and header
  // names are added to the padding. Content-Length is taken from the body, so it is 0 when none is
  // given.
  return status_line + "\r\nX-Padding: " + std::string(header_bytes, 'p') +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpClient, InterimRepliesAndBigHeaderBlocks) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  net::HttpClient client;
  struct Row {
    std::string name;
    std::string raw;
    std::optional<unsigned> status;                  // nothing: a transport failure
    std::optional<std::string> body = std::nullopt;  // the body, when read whole
  };
  // Replies in the 1xx range are skipped until a final one comes, except 101, which is final
  // itself. The limit on a header block is 64 KiB: 60 KiB of padding leaves 4 KiB for the rest,
  // and 100 KiB is clearly over. Past the limit the status still counts if its line was read, but
  // the body is reported as incomplete, even for a 204; an ordinary 204 counts as complete with an
  // empty body.
  const Row rows[] = {
      {"processing, then no content", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"three interim replies, then an error with its body",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
       "HTTP/1.1 199 Whatever\r\n\r\nHTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy",
       503, "busy"},
      {"switching protocols is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 101, ""},
      {"interim replies without a final one", "HTTP/1.1 102 Processing\r\n\r\n", std::nullopt},
      {"a 20 KiB header block is read whole",
       reply_with_big_header("HTTP/1.1 503 Service Unavailable", 20 * 1024, "busy"), 503, "busy"},
      {"a 60 KiB header block after an interim reply",
       "HTTP/1.1 102 Processing\r\n\r\n" + reply_with_big_header("HTTP/1.1 500 Internal Server Error", 60 * 1024, "x"),
       500, "x"},
      {"beyond 64 KiB the status still counts", reply_with_big_header("HTTP/1.1 204 No Content", 100 * 1024), 204},
      {"beyond 64 KiB an error body is not read",
       reply_with_big_header("HTTP/1.1 503 Service Unavailable", 100 * 1024, "busy"), 503},
      {"an interim reply beyond 64 KiB leaves no final status",
       reply_with_big_header("HTTP/1.1 102 Processing", 100 * 1024) + "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
      {"a status line beyond 64 KiB is no status", "HTTP/1.1 204 " + std::string(100 * 1024, 'r') + "\r\n\r\n",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server.set_handler([raw = row.raw](const auto&) { return Action{.raw = raw}; });
    auto response = send(rt, client, {.url = server.base_url() + "/x", .read_body = true});
    // Compares success with expectation before the skip below, so only a failure that the row
    // asked for is passed over.
    ASSERT_EQ(response.has_value(), row.status.has_value()) << (response ? "" : response.error());
    if (!response) continue;
    EXPECT_EQ(response->status, *row.status);
    // A row without a body expects the body to be marked incomplete, not merely empty.
    EXPECT_EQ(response->body_complete, row.body.has_value());
    if (row.body) {
      EXPECT_EQ(response->body, *row.body);
    }
  }
}

TEST(HttpClient, TimeOutBoundsAHangingServer) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.hang = true}; });
  // The server never replies, so this bound is the only thing that ends the request.
  net::HttpClient client({.timeout = 200ms});
  auto response = send(rt, client, {.url = server.base_url() + "/api/telemetry"});
  EXPECT_FALSE(response);
}

TEST(HttpClient, HttpsVerifiesTheServerCertificate) {
  testkit::TempEnv env;
  auto identity = fakes::make_self_signed_identity();
  FakeHttpServer server(0, identity);
  runtime::Runtime rt(2);

  // The certificate is signed by itself, so no authority known to the system vouches for it and
  // the request has to fail.
  net::HttpClient untrusting;
  EXPECT_FALSE(send(rt, untrusting, {.url = server.base_url() + "/api/telemetry"}));

  auto ca = env.root() / "ca.pem";
  testkit::write_file(ca, identity.certificate_pem);
  // A self-signed certificate is its own issuer, so adding it as an authority is enough for the
  // same server to be accepted.
  net::HttpClient trusting({.extra_ca_file = ca.string()});
  auto response = send(rt, trusting, {.url = server.base_url() + "/api/telemetry", .json_body = "{}"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200u);
}

TEST(HttpClient, ServesConcurrentRequests) {
  runtime::Runtime rt(4);
  FakeHttpServer server;
  // The delay makes the requests overlap: one after another, 20 of them would take at least 20 *
  // 50 ms = 1 s.
  server.set_handler([](const auto&) { return Action{.delay = 50ms}; });
  net::HttpClient client;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 20; ++i) {
    // The lambda captures nothing and gets its data as parameters. Parameters are copied into the
    // coroutine's frame, whereas captures would stay in the lambda object, a temporary that is
    // gone once this statement ends. The client and the counter are passed as pointers, so both
    // must outlive the coroutines.
    rt.spawn([](const net::HttpClient* client, std::string url, std::atomic<int>* ok) -> runtime::Task<void> {
      net::Request request{.url = std::move(url)};
      auto response = co_await client->send(std::move(request));
      if (response && response->status == 200) ++*ok;
    }(&client, server.base_url() + "/x", &ok));
  }
  ASSERT_TRUE(server.wait_for_requests(20));
  // The wait above counts requests that reached the server, not replies that came back. This loop
  // gives the coroutines up to 200 * 10 ms = 2 s to finish and count themselves.
  for (int i = 0; i < 200 && ok < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ok, 20);
}

namespace {

// Keeps what a download delivers; refuses pieces once `refuse_after` bytes
// have arrived.
struct RecordingSink final : net::BodySink {
  // The outer optional is empty until started() has been called; the inner one is empty when the
  // length was not known. This keeps "never started" apart from "started without a length".
  std::optional<std::optional<uint64_t>> started_with;
  std::string body;
  size_t pieces = 0;
  std::optional<size_t> refuse_after;

  void started(std::optional<uint64_t> length) override { started_with = length; }
  std::expected<void, std::string> chunk(std::string_view bytes) override {
    // The check comes before the append, so the piece that crosses the mark is still kept and the
    // next one is refused. The body can therefore end up longer than refuse_after.
    if (refuse_after && body.size() >= *refuse_after) return std::unexpected(std::string("disk full"));
    body.append(bytes);
    ++pieces;
    return {};
  }
};

std::expected<void, std::string> get(runtime::Runtime& rt, const net::HttpClient& client, const std::string& url,
                                     net::BodySink& sink, net::GetOptions options) {
  // The sink is passed by reference, and block_on waits for the download to finish, so a sink
  // local to the test lives long enough.
  return *runtime::block_on(rt.executor(), client.get(url, sink, std::move(options)));
}

std::string redirect_to(const std::string& location) {
  // The zero Content-Length marks where the reply ends, so the client need not wait for a body
  // before it follows the address.
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

TEST(HttpClient, GetStreamsTheBodyInPieces) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  // 300 KiB plus three bytes is 307,203, well within the limit of 1 << 20 used below. The
  // different ending shows that the last bytes arrive too.
  const std::string body = std::string(300 * 1024, 'b') + "end";
  server.set_handler([&](const auto&) { return Action{.body = body}; });
  net::HttpClient client;
  RecordingSink sink;
  auto got = get(rt, client, server.base_url() + "/files/z", sink,
                 {.body_limit = 1 << 20, .user_agent = "zentrovask-updater"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(sink.started_with, std::optional<uint64_t>(body.size()));
  EXPECT_EQ(sink.body, body);
  // More than one piece proves that the body is handed over as it comes in, not collected first.
  EXPECT_GT(sink.pieces, 1u);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/files/z");
  EXPECT_EQ(request.header("user-agent"), "zentrovask-updater");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, GetFollowsRedirectsAndReportsFailures) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  // /hop/N redirects to /hop/N-1 (alternately by an absolute, a rooted and a
  // relative address); /hop/0 answers.
  server.set_handler([&](const fakes::RecordedRequest& request) {
    const std::string& target = request.target;
    if (target.starts_with("/hop/")) {
      // "/hop/" is five characters long, so the rest of the path is the number.
      int n = std::stoi(target.substr(5));
      if (n == 0) return Action{.body = "here"};
      const std::string next = std::to_string(n - 1);
      const std::string locations[] = {server.base_url() + "/hop/" + next, "/hop/" + next, next};
      // From /hop/5 the remainder 2 picks the relative form "4", which resolves against /hop/5 to
      // /hop/4. There the remainder 1 picks the rooted form, and at /hop/3 the remainder 0 picks
      // the absolute one.
      return Action{.raw = redirect_to(locations[n % 3])};
    }
    // A redirect status without a Location has nowhere to lead, so it is reported as a failed
    // status like any other.
    if (target == "/moved-nowhere") return Action{.raw = "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n"};
    if (target == "/missing") return Action{.status = 404, .body = "no"};
    if (target == "/big") return Action{.body = std::string(2000, 'x')};
    // The chunk size 7d0 is hexadecimal for 2,000. No length is announced, so the limit is noticed
    // only while reading, and the error differs from that of /big, whose size is known beforehand.
    if (target == "/chunked-big") {
      return Action{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'x') +
                           "\r\n0\r\n\r\n"};
    }
    if (target == "/interim")
      return Action{.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    return Action{.body = std::string(200 * 1024, 'y')};
  });
  net::HttpClient client;
  struct Row {
    std::string path;
    std::optional<size_t> refuse_after = std::nullopt;
    std::string error = "";  // empty: succeeds
    std::string body = "";
  };
  // With max_redirects at 5, /hop/5 needs exactly five redirects and succeeds, while /hop/6 needs
  // a sixth and fails.
  const Row rows[] = {
      {"/hop/0", std::nullopt, "", "here"},
      {"/hop/5", std::nullopt, "", "here"},
      {"/hop/6", std::nullopt, "too many redirects"},
      {"/moved-nowhere", std::nullopt, "the server answered with status 301"},
      {"/missing", std::nullopt, "the server answered with status 404"},
      {"/big", std::nullopt, "the answer is too large"},
      {"/chunked-big", std::nullopt, "reading the answer failed: body limit exceeded"},
      {"/interim", std::nullopt, "", "ok"},
      {"/stream", 64 * 1024, "disk full"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    RecordingSink sink;
    sink.refuse_after = row.refuse_after;
    // 1,000 bytes is below the 2,000 of the two big answers. The /stream body of 204,800 bytes
    // gets a higher limit, so that it is the sink's refusal that ends the download, and the sink's
    // own text must come back as the error.
    const size_t limit = row.path == "/stream" ? 1 << 20 : 1000;
    auto got = get(rt, client, server.base_url() + row.path, sink, {.body_limit = limit, .max_redirects = 5});
    if (row.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(sink.body, row.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.error);
    }
  }
  RecordingSink sink;
  // A scheme the client does not speak is refused with the address in the text.
  EXPECT_EQ(get(rt, client, "ftp://127.0.0.1/x", sink, {}).error(), "not an http or https address: ftp://127.0.0.1/x");
}

// The whole-request bound holds where no single step runs long: a server
// that keeps sending interim replies, and redirects that are each quick
// enough but not all together.
TEST(HttpClient, GetIsBoundWholeThroughInterimRepliesAndRedirects) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([&](const fakes::RecordedRequest& request) {
    // The interim reply is sent again every 50 ms, so the client keeps receiving something and no
    // single read stays idle for long.
    if (request.target == "/processing") return Action{.raw = "HTTP/1.1 102 Processing\r\n\r\n", .raw_every = 50ms};
    int n = std::stoi(request.target.substr(5));  // /hop/N
    if (n == 0) return Action{.body = "here"};
    // Each redirect costs 250 ms. /hop/1 waits once and stays within the 600 ms allowed in total,
    // while /hop/4 would need 4 * 250 ms = 1 s.
    return Action{.delay = 250ms, .raw = redirect_to("/hop/" + std::to_string(n - 1))};
  });
  // The step bound is far above the whole bound, so a time-out here can come only from the latter.
  net::HttpClient client({.timeout = 600ms, .step_timeout = 30s});
  const std::string timed_out = "reading the answer failed: The socket was closed due to a timeout";
  struct Row {
    std::string path;
    std::string error;  // empty: succeeds
  } rows[] = {{"/processing", timed_out}, {"/hop/4", timed_out}, {"/hop/1", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    RecordingSink sink;
    auto got = get(rt, client, server.base_url() + row.path, sink, {.max_redirects = 5});
    if (row.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

// A time-out closes the socket from a handler of its own. With requests on
// every worker of the pool, that handler must not run beside the request's
// own reads: each time-out then says so, and none ends as a cancelled read.
TEST(HttpClient, TimeOutsOnManyWorkersEachSayTheyTimedOut) {
  runtime::Runtime rt(4);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.raw = "HTTP/1.1 102 Processing\r\n\r\n", .raw_every = 1ms}; });
  // Interim replies arrive about every millisecond, so reads are going on all the time when the 20
  // ms run out.
  net::HttpClient client({.timeout = 20ms});
  std::mutex mutex;
  std::map<std::string, int> failures;
  for (int round = 0; round < 100; ++round) {
    // The futures come from std::async, so destroying the vector at the end of a round waits for
    // all eight downloads. Rounds do not overlap, and every thread is done before the results are
    // read.
    std::vector<std::future<void>> running;
    for (int i = 0; i < 8; ++i) {
      running.push_back(std::async(std::launch::async, [&] {
        RecordingSink sink;
        auto got = get(rt, client, server.base_url() + "/x", sink, {});
        // The lock is taken only after the download has ended; held any earlier, it would make the
        // downloads run one at a time.
        std::lock_guard lock(mutex);
        // A download that succeeds is filed under "none", which does not end in the time-out text
        // and so fails the check below as well.
        ++failures[got ? "none" : got.error()];
      }));
    }
  }
  for (const auto& [failure, count] : failures) {
    EXPECT_TRUE(failure.ends_with(": The socket was closed due to a timeout")) << count << " times: " << failure;
  }
}

TEST(HttpClient, HttpsGetClosesTheSessionAndTlsSetUpFailuresAreReported) {
  testkit::TempEnv env;
  auto identity = fakes::make_self_signed_identity();
  FakeHttpServer server(0, identity);
  server.set_handler([](const auto&) { return Action{.body = "signed bytes"}; });
  runtime::Runtime rt(2);
  auto ca = env.root() / "ca.pem";
  testkit::write_file(ca, identity.certificate_pem);

  // The server closes its side without a close_notify of its own: the
  // download is still whole.
  net::HttpClient trusting({.extra_ca_file = ca.string()});
  RecordingSink sink;
  auto got = get(rt, trusting, server.base_url() + "/z", sink, {});
  ASSERT_TRUE(got) << got.error();
  // The body must be whole and the result a success, so a connection closed this way may not be
  // treated as a cut-off download.
  EXPECT_EQ(sink.body, "signed bytes");

  // An authority file that cannot be read fails https requests before
  // anything is sent, instead of trusting the system's authorities alone.
  net::HttpClient broken({.extra_ca_file = (env.root() / "missing.pem").string()});
  RecordingSink nothing;
  auto refused = get(rt, broken, server.base_url() + "/z", nothing, {});
  ASSERT_FALSE(refused);
  // Only the start of the text is fixed; the reason after it is left open.
  EXPECT_TRUE(refused.error().starts_with("TLS set-up failed: ")) << refused.error();
  // Counted after the refused download, so the comparison below shows that send() with the same
  // client adds no request.
  const size_t asked = server.requests().size();
  EXPECT_FALSE(send(rt, broken, {.url = server.base_url() + "/api/telemetry"}));
  EXPECT_EQ(server.requests().size(), asked);
}
