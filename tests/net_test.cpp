#include <gtest/gtest.h>

#include <filesystem>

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
  return *runtime::block_on(rt.executor(), client.send(std::move(request)));
}

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port() {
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
  EXPECT_EQ(secure->port, "443");
  for (const char* bad : {"ftp://x/", "127.0.0.1:19000/connect", "http://:80/", "http://h:99999/", "http://u@h/"}) {
    EXPECT_FALSE(net::parse_url(bad)) << bad;
  }
}

TEST(Status, ClassicReasonPhrases) {
  EXPECT_EQ(net::status_text(404), "404 Not Found");
  EXPECT_EQ(net::status_text(413), "413 Payload Too Large");
  EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(net::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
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
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, NoContentTypeWithoutABody) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  net::HttpClient client;
  ASSERT_TRUE(send(rt, client, {.url = server.base_url() + "/recording/start"}));
  EXPECT_FALSE(server.requests().at(0).header("content-type"));
}

TEST(HttpClient, ReadsTheBodyOnlyWhenAsked) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 503, .body = R"({"error":{}})"}; });
  net::HttpClient client;
  auto with = send(rt, client, {.url = server.base_url() + "/x", .read_body = true});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 503u);
  EXPECT_EQ(with->body, R"({"error":{}})");
  EXPECT_TRUE(with->body_complete);

  server.set_handler([](const auto&) { return Action{.status = 500, .body = std::string(5000, 'x')}; });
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
  auto success = send(rt, client, {.url = server.base_url() + "/x", .read_body = true, .read_body_on_success = false});
  ASSERT_TRUE(success);
  EXPECT_EQ(success->status, 200u);
  EXPECT_EQ(success->body, "");
  EXPECT_FALSE(success->body_complete);

  server.set_handler([](const auto&) { return Action{.status = 404, .body = "missing"}; });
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
  for (Action action : {Action{.close_without_reply = true}, Action{.raw = "garbage\r\n\r\n"}}) {
    server.set_handler([action](const auto&) { return action; });
    auto response = send(rt, client, {.url = server.base_url() + "/x"});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "error sending request for url (" + server.base_url() + "/x)");
  }
}

TEST(HttpClient, TimeOutBoundsAHangingServer) {
  runtime::Runtime rt(2);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.hang = true}; });
  net::HttpClient client({.timeout = 200ms});
  auto response = send(rt, client, {.url = server.base_url() + "/api/telemetry"});
  EXPECT_FALSE(response);
}

TEST(HttpClient, HttpsVerifiesTheServerCertificate) {
  testkit::TempEnv env;
  auto identity = fakes::make_self_signed_identity();
  FakeHttpServer server(0, identity);
  runtime::Runtime rt(2);

  net::HttpClient untrusting;
  EXPECT_FALSE(send(rt, untrusting, {.url = server.base_url() + "/api/telemetry"}));

  auto ca = env.root() / "ca.pem";
  testkit::write_file(ca, identity.certificate_pem);
  net::HttpClient trusting({.extra_ca_file = ca.string()});
  auto response = send(rt, trusting, {.url = server.base_url() + "/api/telemetry", .json_body = "{}"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200u);
}

TEST(HttpClient, ServesConcurrentRequests) {
  runtime::Runtime rt(4);
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.delay = 50ms}; });
  net::HttpClient client;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 20; ++i) {
    rt.spawn([](const net::HttpClient* client, std::string url, std::atomic<int>* ok) -> runtime::Task<void> {
      net::Request request{.url = std::move(url)};
      auto response = co_await client->send(std::move(request));
      if (response && response->status == 200) ++*ok;
    }(&client, server.base_url() + "/x", &ok));
  }
  ASSERT_TRUE(server.wait_for_requests(20));
  for (int i = 0; i < 200 && ok < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ok, 20);
}
