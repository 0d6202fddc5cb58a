// The neutral part of the desktop host: assets, grants, routing, events,
// the settings store and the updater, without a window.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "config/build_context.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/static_http_server.hpp"
#include "host/assets.hpp"
#include "host/event_hub.hpp"
#include "host/grants.hpp"
#include "host/json_text.hpp"
#include "host/plugins/pending_update.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/release.hpp"
#include "host/plugins/settings_store.hpp"
#include "host/plugins/signature.hpp"
#include "host/router.hpp"
#include "host/webkitgtk/software_gl.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "support/fifo.hpp"
#include "support/temp_env.hpp"
#include "support/ui_thread.hpp"
#include "support/update_signer.hpp"

using namespace zentrovask;
using host::json;
using testkit::TempEnv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---- helpers ----

struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

// A call whose reply records every answer, so a test can insist on exactly one.
struct RecordedCall {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> changed = std::make_shared<std::condition_variable>();
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  host::CommandCall call;

  RecordedCall(std::string name, json args) {
    call.name = std::move(name);
    call.arguments = std::move(args);
    call.reply = host::Reply([m = mutex, c = changed, a = answer](bool ok, json value) {
      std::lock_guard lock(*m);
      a->ok = ok;
      a->value = std::move(value);
      ++a->count;
      c->notify_all();
    });
  }
  Answer wait() {
    std::unique_lock lock(*mutex);
    changed->wait_for(lock, std::chrono::seconds(30), [&] { return answer->count > 0; });
    return *answer;
  }
};

std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(ZSTD_compressBound(text.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

using testkit::UiThread;

// The host as plug-ins see it, without a window.
class FakeHost final : public host::HostServices {
 public:
  explicit FakeHost(host::Context context)
      : context_(std::move(context)), hub_([this](std::function<void()> w) { ui_.post(std::move(w)); }) {
    hub_.set_deliver([this](std::string_view event, const std::vector<host::Listener>&, std::string_view payload,
                            host::PayloadForm,
                            host::Settle) { delivered.emplace_back(std::string(event), std::string(payload)); });
  }
  const host::Context& context() const override { return context_; }
  runtime::Executor executor() const override { return const_cast<runtime::Runtime&>(rt_).executor(); }
  runtime::EventSink& events() override { return hub_; }
  host::EventHub& event_hub() override { return hub_; }
  void post_to_ui(std::move_only_function<void()> work) override {
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
    ui_.post([shared] { (*shared)(); });
  }
  void request_exit(std::optional<int> code, bool restart) override { exits.emplace_back(code, restart); }
  void pick_paths(host::FolderRequest request,
                  std::move_only_function<void(std::optional<std::vector<std::string>>)> done) override {
    picked.push_back(request);
    done(pick_answer);
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }

  void flush_ui() { ui_.flush(); }

  std::vector<std::pair<std::string, std::string>> delivered;  // UI thread only
  std::vector<std::pair<std::optional<int>, bool>> exits;
  std::vector<host::FolderRequest> picked;
  std::optional<std::vector<std::string>> pick_answer;
  std::vector<std::string> opened;

 private:
  host::Context context_;
  runtime::Runtime rt_{2};
  UiThread ui_;
  host::EventHub hub_;
};

host::Context test_context() {
  host::Context context = config::build_context(host::AssetTable());
  return context;
}

// Runs a command through a plug-in and waits for its answer.
Answer call_plugin(host::Plugin& plugin, std::string_view command, json args) {
  RecordedCall recorded("plugin:" + std::string(plugin.name()) + "|" + std::string(command), std::move(args));
  EXPECT_TRUE(plugin.handle(command, recorded.call)) << command;
  return recorded.wait();
}

}  // namespace

// ---- assets ----

TEST(Assets, ServesByPathThenHtmlThenIndexThenThePage) {
  auto page = compress("<page>"), script = compress("js"), docs = compress("docs"), guide = compress("guide"),
       svg = compress("<svg/>");
  const host::EmbeddedAsset files[] = {
      {"/index.html", page, 6},        {"/assets/app.js", script, 2}, {"/docs.html", docs, 4},
      {"/guide/index.html", guide, 5}, {"/logo.svg", svg, 6},
  };
  host::AssetTable table(files);
  struct Case {
    const char* request;
    const char* served;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "<page>", "text/html; charset=utf-8"},
      {"", "/index.html", "<page>", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "<page>", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "js", "text/javascript; charset=utf-8"},
      {"/assets/app.js?v=2#x", "/assets/app.js", "js", "text/javascript; charset=utf-8"},
      {"/docs", "/docs.html", "docs", "text/html; charset=utf-8"},
      {"/guide", "/guide/index.html", "guide", "text/html; charset=utf-8"},
      {"/guide/", "/guide/index.html", "guide", "text/html; charset=utf-8"},
      {"/lo%67o.svg", "/logo.svg", "<svg/>", "image/svg+xml"},
      {"/settings/page", "/index.html", "<page>", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "<page>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto served = host::serve_asset(table, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->bytes, c.body) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  EXPECT_EQ(table.list().size(), 5u);
  EXPECT_FALSE(table.get("/docs"));  // exact lookups do not fall back
  EXPECT_FALSE(host::serve_asset(host::AssetTable(), "/"));
}

TEST(Assets, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a/index-x.CSS", "text/css; charset=utf-8"},
      {"/code_mapping-4nC0DRxr.csv", "text/csv; charset=utf-8"},
      {"/x.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, ACorruptStoredAssetIsNotServed) {
  const uint8_t junk[] = {1, 2, 3, 4};
  const host::EmbeddedAsset files[] = {{"/index.html", junk, 10}};
  EXPECT_FALSE(host::AssetTable(files).get("/index.html"));
}

// ---- grants ----

TEST(Grants, OnlyListedCommandsForTheGrantedWindow) {
  host::GrantSet grants = config::grant_set();
  // What the front end calls.
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version", "plugin:app|name",
                           "plugin:path|home_dir", "plugin:path|sep", "plugin:store|load", "plugin:store|get",
                           "plugin:store|set", "plugin:store|save", "plugin:dialog|open", "plugin:process|exit",
                           "plugin:process|restart", "plugin:updater|check", "plugin:updater|download_and_install"}) {
    EXPECT_TRUE(grants.allows("main", name)) << name;
    EXPECT_FALSE(grants.allows("other", name)) << name;
  }
  for (const char* name : {"plugin:window|set_title", "plugin:opener|open_path", "plugin:store|clear",
                           "plugin:app|version ", "Plugin:app|version", "plugin:app"}) {
    EXPECT_FALSE(grants.allows("main", name)) << name;
  }
}

TEST(Grants, OpenerScope) {
  host::GrantSet grants = config::grant_set();
  for (const char* ok : {"https://example.com/a?b=c", "http://127.0.0.1/", "mailto:someone@example.com", "tel:+81-3"}) {
    EXPECT_TRUE(grants.opener_allows(ok)) << ok;
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "/usr/bin/xterm",
                              "HTTPS://example.com", "https:/x", " https://example.com", ""}) {
    EXPECT_FALSE(grants.opener_allows(refused)) << refused;
  }
}

TEST(Grants, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},          {"a*", "a", true},        {"a*c", "abbbc", true}, {"a*c", "abbbd", false},
      {"*b*", "aaba", true},    {"a*b*c", "abxbc", true}, {"abc", "abcd", false}, {"a**", "a", true},
      {"x*y*z", "xyyzz", true}, {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// ---- routing: every call is answered exactly once ----

namespace {

class EchoPlugin final : public host::Plugin {
 public:
  explicit EchoPlugin(std::string answer) : answer_(std::move(answer)) {}
  std::string_view name() const override { return "echo"; }
  std::expected<void, std::string> initialize(host::HostServices&) override { return {}; }
  bool handle(std::string_view command, host::CommandCall& call) override {
    if (command != "say") return false;
    call.reply.resolve(answer_);
    return true;
  }

 private:
  std::string answer_;
};

}  // namespace

TEST(Router, RoutesAndAnswersEveryCallExactlyOnce) {
  host::GrantSet grants;
  grants.window_label = "main";
  grants.commands = {"plugin:echo|say", "plugin:echo|missing", "plugin:absent|x"};
  int app_calls = 0;
  host::Router router(grants, [&](host::CommandCall& call) {
    ++app_calls;
    if (call.name == "known") {
      call.reply.resolve(json{{"echo", call.arguments}});
      return true;
    }
    if (call.name == "dropped") return true;  // handled, but the reply is dropped unanswered
    return false;
  });
  router.add_plugin(std::make_unique<EchoPlugin>("first"));
  router.add_plugin(std::make_unique<EchoPlugin>("second"));  // replaces the first
  ASSERT_EQ(router.plugins().size(), 1u);

  struct Case {
    const char* name;
    const char* label;
    bool ok;
    json value;
  } cases[] = {
      {"known", "main", true, json{{"echo", {{"a", 1}}}}},
      {"unknown", "main", false, json("command unknown not found")},
      {"dropped", "main", false, json(host::kReplyDroppedText)},
      {"plugin:echo|say", "main", true, json("second")},
      {"plugin:echo|say", "other", false, json("command plugin:echo|say not allowed on window \"other\"")},
      {"plugin:echo|missing", "main", false, json("command plugin:echo|missing not found")},
      {"plugin:absent|x", "main", false, json("command plugin:absent|x not found")},
      {"plugin:window|set_title", "main", false,
       json("command plugin:window|set_title not allowed on window \"main\"")},
  };
  for (const auto& c : cases) {
    RecordedCall recorded(c.name, json{{"a", 1}});
    router.route(std::move(recorded.call), c.label);
    EXPECT_EQ(recorded.answer->count, 1) << c.name;
    EXPECT_EQ(recorded.answer->ok, c.ok) << c.name;
    EXPECT_EQ(recorded.answer->value, c.value) << c.name;
  }
  EXPECT_EQ(app_calls, 3);  // built-in names never reach the application
}

TEST(Router, ARepliedCallIgnoresLaterAnswers) {
  RecordedCall recorded("x", json::object());
  recorded.call.reply.resolve(1);
  recorded.call.reply.reject("late");
  { host::Reply moved = std::move(recorded.call.reply); }
  EXPECT_EQ(recorded.answer->count, 1);
  EXPECT_TRUE(recorded.answer->ok);
}

TEST(Router, BridgeMessages) {
  auto message = host::parse_bridge_message(R"({"token":"t","cmd":"list","args":{"x":[1]}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->token, "t");
  EXPECT_EQ(message->command, "list");
  EXPECT_EQ(message->arguments, (json{{"x", {1}}}));
  EXPECT_EQ(host::parse_bridge_message(R"({"token":"t","cmd":"c"})")->arguments, json::object());
  EXPECT_TRUE(host::parse_bridge_message(R"({"token":"t","close":true})")->close);
  EXPECT_FALSE(host::parse_bridge_message(R"({"token":"t","close":1})"));  // neither a close nor a command
  for (const char* bad :
       {"", "[]", "{\"cmd\":\"c\"}", "{\"token\":1,\"cmd\":\"c\"}", "{\"token\":\"t\",\"cmd\":2}", "{"}) {
    EXPECT_FALSE(host::parse_bridge_message(bad)) << bad;
  }
  EXPECT_EQ(json::parse(host::reply_text(false, json{{"kind", "other"}})),
            (json{{"ok", false}, {"value", {{"kind", "other"}}}}));
}

TEST(Router, BridgeTakesMessagesOnlyFromItsOwnPagesWithTheToken) {
  host::GrantSet grants;
  grants.window_label = "main";
  std::vector<std::string> routed;
  host::Router router(grants, [&](host::CommandCall& call) {
    routed.push_back(call.name);
    call.reply.resolve(call.arguments);
    return true;
  });
  const std::string foreign = "commands are accepted only from the application's own pages";
  const std::string own_page = "zentrovask://localhost/index.html";
  struct Case {
    std::optional<std::string> page;
    std::optional<std::string> text;
    bool ok;
    json value;
    int closes;
  } cases[] = {
      {own_page, R"({"token":"t","cmd":"c","args":{"a":1}})", true, json{{"a", 1}}, 0},
      {own_page, R"({"token":"t","close":true})", true, nullptr, 1},
      {own_page, R"({"token":"x","cmd":"c"})", false, json(foreign), 0},
      {own_page, R"({"token":"x","close":true})", false, json(foreign), 0},
      {own_page, R"({"cmd":"c"})", false, json("malformed bridge message"), 0},
      {own_page, std::nullopt, false, json("malformed bridge message"), 0},
      {std::nullopt, R"({"token":"t","cmd":"c"})", false, json(foreign), 0},
      {"zentrovask://localhost", R"({"token":"t","cmd":"c"})", false, json(foreign), 0},
      {"https://example.invalid/zentrovask://localhost/", R"({"token":"t","cmd":"c"})", false, json(foreign), 0},
  };
  for (const auto& c : cases) {
    routed.clear();
    RecordedCall recorded("", json());
    int closes = 0;
    host::receive_bridge_message(router, {"zentrovask://localhost/", "t", "main"}, c.page, c.text,
                                 std::move(recorded.call.reply), [&] { ++closes; });
    const std::string what = c.page.value_or("(no page)") + " " + c.text.value_or("(not text)");
    EXPECT_EQ(recorded.answer->count, 1) << what;
    EXPECT_EQ(recorded.answer->ok, c.ok) << what;
    EXPECT_EQ(recorded.answer->value, c.value) << what;
    EXPECT_EQ(closes, c.closes) << what;
    EXPECT_EQ(routed.size(), c.ok && c.closes == 0 ? 1u : 0u) << what;
  }
}

// ---- events ----

TEST(Events, DeliveredInEmissionOrderFromAnyThread) {
  UiThread ui;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); });
  std::vector<std::string> seen;  // UI thread only
  std::thread::id ui_thread;
  ui.post([&] { ui_thread = std::this_thread::get_id(); });
  bool off_ui = false;
  hub.set_deliver([&](std::string_view event, const std::vector<host::Listener>& listeners, std::string_view payload,
                      host::PayloadForm, host::Settle) {
    if (std::this_thread::get_id() != ui_thread) off_ui = true;
    EXPECT_EQ(listeners.size(), 2u);
    seen.push_back(std::string(event) + ":" + std::string(payload));
  });
  hub.listen("tick", 7);
  hub.listen("tick", 8);
  // Emission order is the order of emit() calls; interleave two threads under a lock.
  std::mutex order;
  std::vector<std::string> emitted;
  auto producer = [&](int base) {
    for (int i = 0; i < 500; ++i) {
      std::lock_guard lock(order);
      std::string payload = std::to_string(base + i);
      ASSERT_TRUE(hub.emit("tick", payload));
      emitted.push_back("tick:" + payload);
    }
  };
  std::thread a(producer, 0), b(producer, 1000);
  a.join();
  b.join();
  EXPECT_TRUE(hub.emit("nobody-listens", "1"));
  ui.flush();
  EXPECT_EQ(seen, emitted);
  EXPECT_FALSE(off_ui);
}

TEST(Events, ListenersComeAndGo) {
  UiThread ui;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); });
  auto first = hub.listen("a", 1);
  auto second = hub.listen("a", 2);
  hub.listen("b", 3);
  EXPECT_NE(first, second);
  hub.unlisten("b", first);  // wrong name: nothing happens
  ASSERT_EQ(hub.listeners_of("a").size(), 2u);
  hub.unlisten("a", first);
  auto left = hub.listeners_of("a");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, second);
  EXPECT_EQ(left[0].handler, 2u);
  EXPECT_FALSE(hub.emit("a", "\"\xff\""));  // not UTF-8
  hub.forget_page();
  EXPECT_TRUE(hub.listeners_of("a").empty());
}

TEST(Events, OnlyJsonTextGoesIntoThePage) {
  // Payloads are written into the delivering script: anything but one JSON
  // value could run as script there.
  for (const char* ok :
       {"null", "0", "-1.5e+3", "\"a\\\"b\\u00e9\"", " [1, {\"k\": [true, false]}] ", "{}", "[]", "[\"ゼ\"]",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
    EXPECT_TRUE(host::is_json_text(ok)) << ok;
  }
  for (const char* bad : {"", "1);alert(1)//", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", "'a'", "\"\\x\"", "\"a",
                          "[1]]", "[1] [2]", "undefined", "nul", "{a:1}", "\"\t\"", "[1 2]", "-", "1e"}) {
    EXPECT_FALSE(host::is_json_text(bad)) << bad;
  }
  EXPECT_TRUE(host::is_json_text(std::string(100000, '[') + std::string(100000, ']')));  // deep, no recursion

  UiThread ui;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); });
  hub.listen("e", 1);
  EXPECT_EQ(hub.emit("e", "1);window.close();(2").error(), "event payload is not JSON text");
}

TEST(Events, JoinedTextsTravelAsTheyStandUnlessTheyHoldANul) {
  UiThread ui;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); });
  std::vector<std::pair<std::string, host::PayloadForm>> seen;  // UI thread only
  hub.set_deliver([&](std::string_view, const std::vector<host::Listener>&, std::string_view payload,
                      host::PayloadForm form, host::Settle) { seen.emplace_back(std::string(payload), form); });
  hub.listen("chunk", 1);
  ASSERT_TRUE(hub.emit_lines("chunk", "{\"a\":\"x\\\\y\"}\n  \n\"q\""));
  ASSERT_TRUE(hub.emit_lines("chunk", std::string("a\0b\nc", 5)));
  EXPECT_EQ(hub.emit_lines("chunk", "\xff").error(), "event payload is not valid UTF-8");
  ui.flush();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "{\"a\":\"x\\\\y\"}\n  \n\"q\"");
  EXPECT_EQ(seen[0].second, host::PayloadForm::Lines);
  // A NUL would cut a string argument short: the same array as JSON instead.
  EXPECT_EQ(seen[1].first, "[\"a\\u0000b\",\"c\"]");
  EXPECT_EQ(seen[1].second, host::PayloadForm::Json);
  // A sink without a form of its own sends the array's JSON.
  struct JsonOnly : runtime::EventSink {
    std::string sent;
    std::expected<void, std::string> emit(std::string_view, std::string_view payload) override {
      sent = payload;
      return {};
    }
  } plain;
  ASSERT_TRUE(plain.emit_lines("chunk", "{\"k\":1}\n\"\\\"\n x"));
  EXPECT_EQ(json::parse(plain.sent), json({"{\"k\":1}", "\"\\\"", " x"}));
}

TEST(Events, ABusySenderWaitsForThePageWithoutHoldingItsThread) {
  // The page holds every event it is given until told to run them. Its
  // clock stands still: however slowly this runs, the page never has to
  // pause to draw.
  UiThread ui;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); },
                     [] { return std::chrono::steady_clock::time_point{}; });
  std::mutex page_mutex;
  std::vector<std::pair<std::string, host::Settle>> in_page;
  std::vector<std::string> ran;
  hub.set_deliver([&](std::string_view, const std::vector<host::Listener>&, std::string_view payload, host::PayloadForm,
                      host::Settle settle) {
    std::lock_guard lock(page_mutex);
    in_page.emplace_back(std::string(payload), std::move(settle));
  });
  auto run_page = [&] {
    ui.flush();
    std::lock_guard lock(page_mutex);
    for (auto& [payload, settle] : in_page) ran.push_back(payload);
    in_page.clear();  // drops the settles
  };
  hub.listen("chunk", 1);
  hub.listen("gone", 2);

  runtime::Runtime rt(1);
  constexpr int kEvents = 40;
  std::atomic<int> sent = 0;
  auto producer = [&]() -> runtime::Task<void> {
    for (int i = 0; i < kEvents; ++i) {
      EXPECT_TRUE(hub.emit("chunk", std::to_string(i)));
      ++sent;
      co_await hub.room();
    }
  };
  rt.spawn(producer());
  auto settled_at = [&](int count) {
    for (int i = 0; i < 500 && sent.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return sent.load();
  };
  // Held back once a few wait, however long the page takes.
  EXPECT_EQ(settled_at(host::EventHub::kRoomBelow), static_cast<int>(host::EventHub::kRoomBelow));
  EXPECT_EQ(hub.waiting(), host::EventHub::kRoomBelow);
  // ... and its only thread is free for other tasks meanwhile.
  EXPECT_TRUE(runtime::block_on(
      rt.executor(), []() -> runtime::Task<void> { co_return; }(), std::chrono::seconds(10)));
  // The page runs what it holds: the sender goes on, a few at a time.
  run_page();
  EXPECT_EQ(settled_at(2 * host::EventHub::kRoomBelow), static_cast<int>(2 * host::EventHub::kRoomBelow));
  for (int i = 0; i < 1000 && sent.load() < kEvents; ++i) {
    run_page();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run_page();
  ASSERT_EQ(sent.load(), kEvents);
  std::vector<std::string> expected;
  for (int i = 0; i < kEvents; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(hub.waiting(), 0u);

  // A sender that waits until the page has run all it sent: at once when
  // the page has nothing, else only once the page has run the last of it.
  EXPECT_TRUE(runtime::block_on(rt.executor(), hub.settled(), std::chrono::seconds(10)));
  std::atomic<bool> all_run = false;
  auto sends_two_and_waits = [&]() -> runtime::Task<void> {
    EXPECT_TRUE(hub.emit("chunk", "40"));
    EXPECT_TRUE(hub.emit("chunk", "41"));
    co_await hub.settled();
    all_run = true;
  };
  rt.spawn(sends_two_and_waits());
  for (int i = 0; i < 500 && hub.waiting() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(all_run.load());
  run_page();
  for (int i = 0; i < 500 && !all_run.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(all_run.load());
  EXPECT_EQ(ran.back(), "41");

  // An event whose listener left before it reached the page does not wait.
  std::promise<void> hold;
  ui.post([&] { hold.get_future().wait(); });
  ASSERT_TRUE(hub.emit("gone", "1"));
  EXPECT_EQ(hub.waiting(), 1u);
  hub.forget_page();
  hold.set_value();
  ui.flush();
  EXPECT_EQ(hub.waiting(), 0u);
}

TEST(Events, AFewAtATimeInThePageWithAPauseToDraw) {
  // The page holds what it is given until the test runs it; the clock is the test's.
  UiThread ui;
  std::atomic<int> now_ms = 0;
  host::EventHub hub([&](std::function<void()> work) { ui.post(std::move(work)); },
                     [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  std::mutex page_mutex;
  std::deque<host::Settle> in_page;
  std::vector<std::string> given;
  hub.set_deliver([&](std::string_view, const std::vector<host::Listener>&, std::string_view payload, host::PayloadForm,
                      host::Settle settle) {
    std::lock_guard lock(page_mutex);
    given.emplace_back(payload);
    in_page.push_back(std::move(settle));
  });
  // Runs the first `count` events in the page; what the page was given by then.
  auto run_first = [&](size_t count) {
    std::deque<host::Settle> ran;
    {
      std::lock_guard lock(page_mutex);
      for (size_t i = 0; i < count; ++i) {
        ran.push_back(std::move(in_page.front()));
        in_page.pop_front();
      }
    }
    ran.clear();
    ui.flush();
    std::lock_guard lock(page_mutex);
    return given;
  };
  auto first = [](int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(std::to_string(i));
    return texts;
  };
  hub.listen("e", 1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(hub.emit("e", std::to_string(i)));
  EXPECT_EQ(run_first(0), first(4));  // four at most
  EXPECT_EQ(hub.in_page(), 4u);
  EXPECT_EQ(hub.waiting(), 10u);
  EXPECT_EQ(run_first(1), first(5));  // one run, one more
  // Busy without a pause for as long as a draw may wait: nothing more until
  // the page has run all it has.
  now_ms = host::EventHub::kDrawAtLeastEvery.count();
  EXPECT_EQ(run_first(1), first(5));
  EXPECT_EQ(run_first(2), first(5));
  EXPECT_EQ(run_first(1), first(9));  // it paused: four more
  EXPECT_EQ(run_first(4), first(10));
  EXPECT_EQ(hub.waiting(), 1u);
  run_first(1);
  EXPECT_EQ(hub.waiting(), 0u);
  EXPECT_EQ(hub.in_page(), 0u);
}

// Makes a file or a folder refuse writes (a folder: new files), also to
// root, whom permission bits do not stop: root gets the immutable attribute
// as well. Undone when it goes.
class Unwritable {
 public:
  explicit Unwritable(fs::path path) : path_(std::move(path)), folder_(fs::is_directory(path_)) {
    fs::permissions(path_, folder_ ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_read);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  ~Unwritable() {
    if (immutable_) set_immutable(false);
    fs::permissions(path_, folder_ ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  // Whether writing really fails.
  bool refuses_writes() const {
    if (!folder_) {
      int fd = ::open(path_.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
      return fd < 0;
    }
    fs::path probe = path_ / "probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    fs::remove(probe);
    return false;
  }

 private:
  bool set_immutable(bool on) const {
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  fs::path path_;
  bool folder_;
  bool immutable_ = false;
};

// The settings saver (tests/support) in a process of its own: another
// instance of the application, or a file system that answers in its way.
class Saver {
 public:
  // The exit status that says the saver cannot make calls fail here.
  static constexpr int kCannotFailCalls = 3;

  explicit Saver(std::vector<std::string> args) {
    args.insert(args.begin(), ZV_SETTINGS_SAVER);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (::posix_spawn(&pid_, ZV_SETTINGS_SAVER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Saver() {
    end();
    ::close(out_);
    ::close(err_);
  }

  // Reads its standard output up to the line `line`; false when it ends first.
  bool says(std::string_view line) {
    std::string text;
    char c = 0;
    while (::read(out_, &c, 1) == 1) {
      if (c != '\n') {
        text += c;
      } else if (text == line) {
        return true;
      } else {
        text.clear();
      }
    }
    return false;
  }
  // Waits for its end: the exit status, -1 when a signal ended it.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ends it (by its own process id), and with it any lock it holds.
  void end() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    wait();
  }
  // What it wrote on standard error (once it has ended).
  std::string error_text() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// ---- settings store ----

// The names of the entries in `folder` that start with `prefix`, without
// opening any (some are FIFOs).
std::set<std::string> names_in(const fs::path& folder, std::string_view prefix = "") {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

TEST(SettingsStore, SaveKeepsOtherKeysAndWritesAtomically) {
  TempEnv env;
  env.write_settings(R"({"dataDir":"/d","recorderPort":19001,"dup":1,"dup":2})");
  auto store = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->get("recorderPort"), json(19001));
  EXPECT_EQ(store->get("dup"), json(2));  // the last of a repeated key, as a plain reader sees it
  EXPECT_FALSE(store->get("missing"));

  // Someone else writes a key after our load; it must survive our save.
  env.write_settings(R"({"dataDir":"/d","recorderPort":19001,"registeredSymbols":["7203"]})");
  struct stat before {};
  ::stat(env.settings_path().c_str(), &before);
  store->set("eulaAcceptedVersion", 1);
  store->set("dataDir", "/new");
  ASSERT_TRUE(store->save());
  struct stat after {};
  ::stat(env.settings_path().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, never rewritten in place

  auto saved = json::parse(testkit::read_file(env.settings_path()));
  EXPECT_EQ(
      saved,
      (json{
          {"dataDir", "/new"}, {"recorderPort", 19001}, {"registeredSymbols", {"7203"}}, {"eulaAcceptedVersion", 1}}));
  // Nothing left behind but the lock beside the file, which stays.
  EXPECT_EQ(names_in(env.settings_path().parent_path()),
            (std::set<std::string>{"settings.json", "settings.json.lock"}));
}

// The files in `folder` whose names start with `prefix`, by name.
std::map<std::string, std::string> files_named(const fs::path& folder, std::string_view prefix) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) found[name] = testkit::read_file(entry.path());
  }
  return found;
}

// n arrays, each inside the one before.
std::string nested_arrays(size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(SettingsStore, MissingFileIsEmptyAndAnUnreadableFileIsSetAside) {
  TempEnv env;
  auto empty = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->set_aside_as());
  empty->set("k", "v");
  ASSERT_TRUE(empty->save());  // creates the folder and the file
  EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())), (json{{"k", "v"}}));

  const std::string unreadable[] = {
      "{not json",
      "",
      "[1,2]",
      nested_arrays(60000),
      "\xEF\xBB\xBF{}",          // byte-order mark
      "{} {}",                   // trailing text
      "{\"dataDir\":\"\xFF\"}",  // not UTF-8
      std::string("\xFF\xFE{\0}", 5),
  };
  const fs::path folder = env.settings_path().parent_path();
  for (const auto& text : unreadable) {
    env.write_settings(text);
    auto store = host::plugins::SettingsStore::load(env.settings_path());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_aside_as()) << text.substr(0, 20);
    const fs::path aside = *store->set_aside_as();
    EXPECT_EQ(aside.parent_path(), folder);
    EXPECT_TRUE(aside.filename().string().starts_with("settings.json.unreadable-")) << aside;
    EXPECT_EQ(testkit::read_file(aside), text);
    EXPECT_FALSE(fs::exists(env.settings_path()));
    EXPECT_FALSE(store->get("dataDir"));
    store->set("eulaAcceptedVersion", 1);  // what the user saves now is kept
    ASSERT_TRUE(store->save());
    EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())), (json{{"eulaAcceptedVersion", 1}}));
  }
  // Set aside within the same second or not, no earlier file was replaced.
  std::multiset<std::string> kept;
  for (const auto& [name, content] : files_named(folder, "settings.json.unreadable-")) kept.insert(content);
  EXPECT_EQ(kept, std::multiset<std::string>(std::begin(unreadable), std::end(unreadable)));

  // Spoilt between load and save: kept aside too, and the save writes what the store holds.
  auto store = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(store);
  env.write_settings("{spoilt");
  store->set("dataDir", "/d");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())),
            (json{{"eulaAcceptedVersion", 1}, {"dataDir", "/d"}}));
  EXPECT_EQ(files_named(folder, "settings.json.unreadable-").size(), std::size(unreadable) + 1);
}

TEST(SettingsStore, AFileThatCannotBeReadAtAllIsRefusedAndLeftInPlace) {
  TempEnv env;
  fs::create_directories(env.settings_path());  // a folder where the file should be
  auto store = host::plugins::SettingsStore::load(env.settings_path());
  EXPECT_FALSE(store);
  EXPECT_TRUE(fs::is_directory(env.settings_path()));
  EXPECT_TRUE(files_named(env.settings_path().parent_path(), "settings.json.").empty());
}

TEST(SettingsStore, SavingThroughASymbolicLinkWritesItsTarget) {
  struct Case {
    const char* name;
    std::string target_text;  // empty: the target does not exist yet
    bool relative;
    bool chained;  // settings.json -> another link -> the target
  };
  const Case cases[] = {
      {"absolute", R"({"dataDir":"/d"})", false, false}, {"relative", R"({"dataDir":"/d"})", true, false},
      {"chained", R"({"dataDir":"/d"})", true, true},    {"dangling", "", false, false},
      {"unreadable target", "{garbage", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path link = env.settings_path();
    const fs::path target = env.root() / "dotfiles" / "zentrovask-settings.json";
    fs::create_directories(target.parent_path());
    fs::create_directories(link.parent_path());
    if (!c.target_text.empty()) testkit::write_file(target, c.target_text);
    fs::path points_to = c.relative ? fs::relative(target, link.parent_path()) : target;
    if (c.chained) {
      fs::create_symlink(points_to, link.parent_path() / "middle.json");
      fs::create_symlink("middle.json", link);
    } else {
      fs::create_symlink(points_to, link);
    }

    auto store = host::plugins::SettingsStore::load(link);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->set_aside_as().has_value(), c.target_text == "{garbage");
    if (store->set_aside_as()) {
      EXPECT_TRUE(fs::equivalent(store->set_aside_as()->parent_path(), target.parent_path()));
    }
    store->set("eulaAcceptedVersion", 1);
    ASSERT_TRUE(store->save());

    EXPECT_TRUE(fs::is_symlink(link));
    json expected = c.target_text.starts_with("{\"") ? json{{"dataDir", "/d"}, {"eulaAcceptedVersion", 1}}
                                                     : json{{"eulaAcceptedVersion", 1}};
    EXPECT_EQ(json::parse(testkit::read_file(target)), expected);
    std::set<std::string> beside_link{"settings.json", "settings.json.lock"};
    if (c.chained) beside_link.insert("middle.json");
    EXPECT_EQ(names_in(link.parent_path()), beside_link) << "nothing new beside the link but its lock";
  }
}

TEST(SettingsStore, TheFirstLoadSaysThatTheFileWasSetAside) {
  TempEnv env;
  env.write_settings("{not json");
  FakeHost host(test_context());
  auto store = host::plugins::store();
  ASSERT_TRUE(store->initialize(host));

  auto first = call_plugin(*store, "load", json{{"path", "settings.json"}});
  EXPECT_FALSE(first.ok);
  ASSERT_TRUE(first.value.is_string());
  auto asides = files_named(env.settings_path().parent_path(), "settings.json.unreadable-");
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_NE(first.value.get<std::string>().find(asides.begin()->first), std::string::npos) << first.value;

  auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_EQ(call_plugin(*store, "get", json{{"rid", rid.value}, {"key", "dataDir"}}).value,
            json::array({nullptr, false}));
  EXPECT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "eulaAcceptedVersion"}, {"value", 1}}).ok);
  EXPECT_TRUE(call_plugin(*store, "save", json{{"rid", rid.value}}).ok);
  EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())), (json{{"eulaAcceptedVersion", 1}}));
  EXPECT_EQ(asides.begin()->second, "{not json");
}

TEST(SettingsStore, DeeplyNestedTextIsRefusedWithoutRecursing) {
  using host::plugins::kMaxSettingsDepth;
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"a":)" + nested_arrays(kMaxSettingsDepth - 1) + "}", true},
      {R"({"a":)" + nested_arrays(kMaxSettingsDepth) + "}", false},
      {R"({"a":)" + nested_arrays(60000) + "}", false},
      {nested_arrays(60000), false},  // ~120 KB; once overflowed the stack while being copied
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::plugins::parse_settings_object(c.text).has_value(), c.readable) << c.text.size();
  }

  TempEnv env;
  env.write_settings(nested_arrays(60000));
  auto store = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(store->set_aside_as());  // read as unreadable
}

TEST(SettingsStore, SetRefusesAValueTheFileCouldNotHold) {
  TempEnv env;
  FakeHost host(test_context());
  auto store = host::plugins::store();
  ASSERT_TRUE(store->initialize(host));
  auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok) << rid.value;

  auto nested = [](size_t depth) {
    json value = json::array();
    for (size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
    return value;
  };
  const size_t deepest = host::plugins::kMaxSettingsDepth - 1;  // the file's object is one more level
  for (size_t depth : {deepest, deepest + 1, size_t(60000)}) {
    auto set = call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "k"}, {"value", nested(depth)}});
    EXPECT_EQ(set.ok, depth <= deepest) << depth;
  }
  ASSERT_TRUE(call_plugin(*store, "save", json{{"rid", rid.value}}).ok);
  auto saved = host::plugins::parse_settings_object(testkit::read_file(env.settings_path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["k"], nested(deepest));
}

TEST(SettingsStore, AFifoInTheFilesPlaceIsSetAsideWithoutBlocking) {
  TempEnv env;
  const fs::path file = env.settings_path();
  const fs::path folder = file.parent_path();
  testkit::make_fifo(file);
  FakeHost host(test_context());
  auto store = host::plugins::store();
  ASSERT_TRUE(store->initialize(host));

  Answer first;
  ASSERT_TRUE(testkit::returns_within(
      [&] {
        first = call_plugin(*store, "load", json{{"path", "settings.json"}});
      },
      file));
  auto asides = names_in(folder, "settings.json.unreadable-");
  ASSERT_EQ(asides.size(), 1u);
  const fs::path aside = folder / *asides.begin();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside)));  // moved aside as it was
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.value, "settings.json could not be read (it is not a regular file); it was set aside as " +
                             aside.filename().string() + " and the settings start empty");

  auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "eulaAcceptedVersion"}, {"value", 1}}).ok);
  EXPECT_TRUE(call_plugin(*store, "save", json{{"rid", rid.value}}).ok);
  EXPECT_EQ(json::parse(testkit::read_file(file)), (json{{"eulaAcceptedVersion", 1}}));

  // One that takes the file's place between load and save: the save sets it
  // aside too and writes what the store holds.
  fs::remove(file);
  testkit::make_fifo(file);
  EXPECT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "dataDir"}, {"value", "/d"}}).ok);
  Answer saved;
  ASSERT_TRUE(testkit::returns_within([&] { saved = call_plugin(*store, "save", json{{"rid", rid.value}}); }, file));
  EXPECT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(json::parse(testkit::read_file(file)), (json{{"eulaAcceptedVersion", 1}, {"dataDir", "/d"}}));
  EXPECT_EQ(names_in(folder, "settings.json.unreadable-").size(), 2u);
}

TEST(SettingsStore, SavingKeepsTheFilesPermissions) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // none: no file yet
    bool through_link;               // settings.json is a link to the file
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"0644 stays", 0644, false, 022, 0644},
      {"0640 stays whatever the umask", 0640, false, 077, 0640},
      {"0604 stays", 0604, false, 022, 0604},
      {"a link's target keeps its 0644", 0644, true, 077, 0644},
      {"a new file is 0666 less the umask", std::nullopt, false, 022, 0644},
      {"a new file under umask 027", std::nullopt, false, 027, 0640},
      {"a new target through a dangling link", std::nullopt, true, 002, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path link = env.settings_path();
    const fs::path file = c.through_link ? env.root() / "dotfiles" / "settings.json" : link;
    fs::create_directories(link.parent_path());
    fs::create_directories(file.parent_path());
    if (c.through_link) fs::create_symlink(file, link);
    if (c.existing) {
      testkit::write_file(file, R"({"dataDir":"/d"})");
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
    }
    const mode_t before = ::umask(c.umask);
    auto store = host::plugins::SettingsStore::load(link);
    ASSERT_TRUE(store) << store.error();
    store->set("eulaAcceptedVersion", 1);
    auto saved = store->save();
    ::umask(before);
    ASSERT_TRUE(saved) << saved.error();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    auto octal = [](mode_t mode) {
      char text[8];
      std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
      return std::string(text);
    };
    EXPECT_EQ(octal(info.st_mode & 07777), octal(c.expected));
    EXPECT_EQ(fs::is_symlink(link), c.through_link);
  }
}

// Instances of the application in processes of their own, each setting its
// own key again and again and saving each time: a save that read the file
// before another's rename would write that instance's key back older.
TEST(SettingsStore, SavesOfInstancesAtTheSameTimeLoseNothing) {
  TempEnv env;
  const fs::path file = env.settings_path();
  const std::vector<std::string> keys = {"a", "b", "c"};
  const std::string saves = "200";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<pid_t> children;
    for (const auto& key : keys) {
      std::vector<std::string> args = {ZV_SETTINGS_SAVER, file.string(), key, saves};
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(::posix_spawn(&pid, ZV_SETTINGS_SAVER, nullptr, nullptr, argv.data(), environ), 0);
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const json saved = json::parse(testkit::read_file(file));
    EXPECT_EQ(saved.size(), keys.size()) << saved;
    for (const auto& key : keys) EXPECT_EQ(saved.value(key, json()), std::stoi(saves)) << key << " in " << saved;
    fs::remove(file);
  }
}

// A settings.json.lock left behind by a run as another user (under sudo),
// which this user cannot write: the lock needs only a read-only open, so
// saves still take turns and none fails.
TEST(SettingsStore, ALockFileTheUserCannotWriteStillLocks) {
  TempEnv env;
  env.write_settings(R"({"dataDir":"/d"})");
  const fs::path lock_file = env.settings_path().parent_path() / "settings.json.lock";
  testkit::write_file(lock_file, "");
  Unwritable unwritable(lock_file);
  if (!unwritable.refuses_writes()) GTEST_SKIP() << "this file system cannot make " << lock_file << " unwritable";

  auto store = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(store) << store.error();
  store->set("eulaAcceptedVersion", 1);
  auto saved = store->save();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())),
            (json{{"dataDir", "/d"}, {"eulaAcceptedVersion", 1}}));

  // And the lock still keeps another save out while it is held.
  auto held = host::plugins::StoreLock::take(env.settings_path(), 1s);
  ASSERT_TRUE(held) << held.error().text;
  store->set("dataDir", "/e");
  auto kept_out = store->save(100ms);
  ASSERT_FALSE(kept_out);
  EXPECT_EQ(kept_out.error(),
            "failed to write settings.json: the file is busy (another program has held settings.json.lock for 100 ms)");
}

// Where the file system keeps no locks (flock answers ENOLCK, EOPNOTSUPP or
// ENOSYS), saves work as they did before they took turns.
TEST(SettingsStore, WithoutLocksInTheFileSystemSavesAsBefore) {
  for (const char* error : {"ENOLCK", "EOPNOTSUPP", "ENOSYS"}) {
    SCOPED_TRACE(error);
    TempEnv env;
    env.write_settings(R"({"dataDir":"/d"})");
    Saver saver({"--failing", std::string("flock=") + error, env.settings_path().string(), "k", "3"});
    const int status = saver.wait();
    if (status == Saver::kCannotFailCalls) GTEST_SKIP() << "calls cannot be made to fail here";
    EXPECT_EQ(status, 0) << saver.error_text();
    EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())), (json{{"dataDir", "/d"}, {"k", 3}}));
  }
}

// A file system's own EINVAL on reading settings.json is an error like any
// other: the file is refused and left where it is, never set aside as if it
// were a FIFO.
TEST(SettingsStore, AFileSystemsInvalidArgumentIsNoSpecialFile) {
  TempEnv env;
  const std::string text = R"({"dataDir":"/d"})";
  env.write_settings(text);
  Saver saver({"--failing", "open-to-read=EINVAL", env.settings_path().string(), "k", "1"});
  const int status = saver.wait();
  if (status == Saver::kCannotFailCalls) GTEST_SKIP() << "calls cannot be made to fail here";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(saver.error_text(), "settings_saver: failed to read settings.json: Invalid argument (os error 22)\n");
  EXPECT_EQ(testkit::read_file(env.settings_path()), text);
  EXPECT_EQ(names_in(env.settings_path().parent_path(), "settings.json"), std::set<std::string>{"settings.json"});
}

// Another instance holds the lock and does not let go (stopped, or stuck on
// a slow disk): a save never waits for it on the thread that calls the
// command (the UI thread), and never longer than the bound; past it, it
// fails with a text that says the file is busy, and nothing is written.
TEST(SettingsStore, ALockHeldElsewhereIsAwaitedOffTheCallingThreadAndNotForever) {
  TempEnv env;
  const fs::path file = env.settings_path();
  env.write_settings(R"({"dataDir":"/d"})");
  FakeHost host(test_context());
  auto store = host::plugins::store({.lock_bound = 1s});
  ASSERT_TRUE(store->initialize(host));
  auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok) << rid.value;
  ASSERT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "dataDir"}, {"value", "/new"}}).ok);

  Saver holder({"--hold", file.string()});
  ASSERT_TRUE(holder.says("held"));
  // The command must return to its caller while the lock is still held; if
  // it waits there instead, the holder is ended so that the test goes on.
  RecordedCall save("plugin:store|save", json{{"rid", rid.value}});
  auto handled = std::async(std::launch::async, [&] { return store->handle("save", save.call); });
  const bool returned = handled.wait_for(10s) == std::future_status::ready;
  if (!returned) holder.end();
  ASSERT_TRUE(returned) << "the save waited for the lock on the calling thread";
  EXPECT_TRUE(handled.get());
  // Meanwhile the store answers its other commands.
  EXPECT_EQ(call_plugin(*store, "get", json{{"rid", rid.value}, {"key", "dataDir"}}).value,
            json::array({"/new", true}));

  const Answer refused = save.wait();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "failed to write settings.json: the file is busy (another program has held settings.json.lock for 1 s)");
  EXPECT_EQ(json::parse(testkit::read_file(file)), (json{{"dataDir", "/d"}}));

  // A store that must set an unreadable file aside waits the same way, and
  // leaves the file where it is.
  env.write_settings("{not json");
  auto other = host::plugins::store({.lock_bound = 1s});
  ASSERT_TRUE(other->initialize(host));
  RecordedCall load("plugin:store|load", json{{"path", "settings.json"}});
  auto loaded = std::async(std::launch::async, [&] { return other->handle("load", load.call); });
  const bool load_returned = loaded.wait_for(10s) == std::future_status::ready;
  if (!load_returned) holder.end();
  ASSERT_TRUE(load_returned) << "the load waited for the lock on the calling thread";
  const Answer not_loaded = load.wait();
  EXPECT_FALSE(not_loaded.ok);
  EXPECT_EQ(not_loaded.value,
            "failed to read settings.json: the file does not hold one JSON object; it could not be set aside: the "
            "file is busy (another program has held settings.json.lock for 1 s)");
  EXPECT_EQ(testkit::read_file(file), "{not json");
  EXPECT_EQ(names_in(file.parent_path(), "settings.json"),
            (std::set<std::string>{"settings.json", "settings.json.lock"}));

  // A holder that lets go within the bound: the waiting save goes on and
  // writes what the store holds by then.
  env.write_settings(R"({"dataDir":"/d"})");
  auto patient = host::plugins::store({.lock_bound = 60s});
  ASSERT_TRUE(patient->initialize(host));
  auto patient_rid = call_plugin(*patient, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(patient_rid.ok) << patient_rid.value;
  RecordedCall waits("plugin:store|save", json{{"rid", patient_rid.value}});
  ASSERT_TRUE(patient->handle("save", waits.call));
  ASSERT_TRUE(
      call_plugin(*patient, "set", json{{"rid", patient_rid.value}, {"key", "eulaAcceptedVersion"}, {"value", 1}}).ok);
  holder.end();
  const Answer saved = waits.wait();
  EXPECT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(json::parse(testkit::read_file(file)), (json{{"dataDir", "/d"}, {"eulaAcceptedVersion", 1}}));
}

// settings.json as a link to a FIFO or a device (as to /dev/null, which run
// as root was once renamed aside and replaced by a regular file): the link
// is set aside itself, and what it points to is never touched. A link to a
// regular file is still written through (SavingThroughASymbolicLinkWritesItsTarget).
// The device is made in the test's folder, never the system's.
TEST(SettingsStore, ALinkToASpecialFileIsSetAsideItselfNeverItsTarget) {
  enum class Target { fifo, device };
  struct Case {
    const char* name;
    Target target;
    bool chained;  // settings.json -> another link -> the target
  };
  const Case cases[] = {
      {"a FIFO", Target::fifo, false},
      {"a FIFO behind another link", Target::fifo, true},
      {"a device", Target::device, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path link = env.settings_path();
    const fs::path folder = link.parent_path();
    const fs::path target = env.root() / "elsewhere" / "target";
    if (c.target == Target::fifo) testkit::make_fifo(target);
    if (c.target == Target::device && !testkit::make_null_device(target)) continue;  // not allowed to make one here
    fs::create_directories(folder);
    const fs::path points_to = c.chained ? env.root() / "elsewhere" / "middle" : target;
    if (c.chained) fs::create_symlink(target, points_to);
    struct stat before {};
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    auto target_unchanged = [&] {
      struct stat now {};
      ASSERT_EQ(::lstat(target.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, before.st_ino);
      EXPECT_EQ(now.st_mode, before.st_mode);
      EXPECT_EQ(now.st_rdev, before.st_rdev);
      EXPECT_EQ(names_in(target.parent_path()),
                (c.chained ? std::set<std::string>{"middle", "target"} : std::set<std::string>{"target"}));
    };
    // What was set aside: the link, pointing where it did.
    auto asides = [&] {
      std::vector<fs::path> found;
      for (const auto& name : names_in(folder, "settings.json.unreadable-")) found.push_back(folder / name);
      return found;
    };

    fs::create_symlink(points_to, link);
    FakeHost host(test_context());
    auto store = host::plugins::store();
    ASSERT_TRUE(store->initialize(host));
    Answer first;
    ASSERT_TRUE(testkit::returns_within(
        [&] {
          first = call_plugin(*store, "load", json{{"path", "settings.json"}});
        },
        target));
    ASSERT_EQ(asides().size(), 1u);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.value, "settings.json could not be read (it is not a regular file); it was set aside as " +
                               asides()[0].filename().string() + " and the settings start empty");
    EXPECT_TRUE(fs::is_symlink(asides()[0]));
    EXPECT_EQ(fs::read_symlink(asides()[0]), points_to);
    target_unchanged();

    auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
    ASSERT_TRUE(rid.ok) << rid.value;
    ASSERT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "eulaAcceptedVersion"}, {"value", 1}}).ok);
    ASSERT_TRUE(call_plugin(*store, "save", json{{"rid", rid.value}}).ok);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(json::parse(testkit::read_file(link)), (json{{"eulaAcceptedVersion", 1}}));

    // One that takes the file's place between load and save: set aside as
    // well, and the save writes what the store holds.
    fs::remove(link);
    fs::create_symlink(points_to, link);
    Answer saved;
    ASSERT_TRUE(testkit::returns_within(
        [&] {
          saved = call_plugin(*store, "save", json{{"rid", rid.value}});
        },
        target));
    EXPECT_TRUE(saved.ok) << saved.value;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(json::parse(testkit::read_file(link)), (json{{"eulaAcceptedVersion", 1}}));
    ASSERT_EQ(asides().size(), 2u);
    for (const auto& aside : asides()) EXPECT_EQ(fs::read_symlink(aside), points_to);
    target_unchanged();
  }
}

TEST(SettingsStore, PluginCommands) {
  TempEnv env;
  env.write_settings(R"({"dataDir":"/d"})");
  FakeHost host(test_context());
  auto store = host::plugins::store();
  ASSERT_TRUE(store->initialize(host));

  auto rid = call_plugin(*store, "load", json{{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_EQ(call_plugin(*store, "load", json{{"path", "settings.json"}}).value, rid.value);  // one store per file
  EXPECT_EQ(call_plugin(*store, "get", json{{"rid", rid.value}, {"key", "dataDir"}}).value, json::array({"/d", true}));
  EXPECT_EQ(call_plugin(*store, "get", json{{"rid", rid.value}, {"key", "nope"}}).value, json::array({nullptr, false}));
  EXPECT_TRUE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "eulaAcceptedVersion"}, {"value", 1}}).ok);
  EXPECT_TRUE(call_plugin(*store, "save", json{{"rid", rid.value}}).ok);
  EXPECT_EQ(json::parse(testkit::read_file(env.settings_path())),
            (json{{"dataDir", "/d"}, {"eulaAcceptedVersion", 1}}));

  for (const char* path : {"../settings.json", "/etc/passwd", "a/b.json", "..", ""}) {
    auto refused = call_plugin(*store, "load", json{{"path", path}});
    EXPECT_FALSE(refused.ok) << path;
  }
  EXPECT_FALSE(call_plugin(*store, "get", json{{"rid", 999}, {"key", "k"}}).ok);
  EXPECT_FALSE(call_plugin(*store, "set", json{{"rid", rid.value}, {"key", "k"}}).ok);  // no value
  RecordedCall unknown("plugin:store|clear", json::object());
  EXPECT_FALSE(store->handle("clear", unknown.call));
  EXPECT_FALSE(unknown.call.reply.answered());
}

// ---- small plug-ins ----

TEST(Plugins, AppPathProcessOpenerDialog) {
  TempEnv env;
  FakeHost host(test_context());
  auto app = host::plugins::app_info();
  auto paths = host::plugins::paths();
  auto process = host::plugins::process({.program = "/bin/true"});
  auto opener = host::plugins::opener();
  auto dialog = host::plugins::dialog();
  for (auto* p : {app.get(), paths.get(), process.get(), opener.get(), dialog.get()}) ASSERT_TRUE(p->initialize(host));

  EXPECT_EQ(call_plugin(*app, "version", json::object()).value, json("1.0.0"));
  EXPECT_EQ(call_plugin(*app, "name", json::object()).value, json("ゼントロバスク"));
  EXPECT_EQ(call_plugin(*paths, "home_dir", json::object()).value, json(env.home().string()));
  EXPECT_EQ(call_plugin(*paths, "sep", json::object()).value, json("/"));

  EXPECT_TRUE(call_plugin(*process, "exit", json{{"code", 3}}).ok);
  EXPECT_FALSE(call_plugin(*process, "exit", json{{"code", "0"}}).ok);
  ASSERT_EQ(host.exits.size(), 1u);
  EXPECT_EQ(host.exits[0], std::make_pair(std::optional<int>(3), false));

  EXPECT_TRUE(call_plugin(*opener, "open_url", json{{"url", "https://example.com/"}}).ok);
  auto refused = call_plugin(*opener, "open_url", json{{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.com/"});

  host.pick_answer = std::nullopt;
  EXPECT_EQ(call_plugin(*dialog, "open",
                        json{{"options", {{"directory", true}, {"multiple", false}, {"defaultPath", "/tmp"}}}})
                .value,
            json(nullptr));
  ASSERT_EQ(host.picked.size(), 1u);
  EXPECT_TRUE(host.picked[0].directory);
  EXPECT_EQ(host.picked[0].start, std::optional<std::string>("/tmp"));
  host.pick_answer = std::vector<std::string>{"/home/u/data"};
  EXPECT_EQ(call_plugin(*dialog, "open", json{{"options", {{"directory", true}}}}).value, json("/home/u/data"));
  EXPECT_FALSE(call_plugin(*dialog, "open", json{{"options", {{"directory", "yes"}}}}).ok);
}

// A program that cannot be started is refused with the reason, and this
// program goes on running. A program whose interpreter is missing exists:
// the reason names the interpreter, not the program.
TEST(Plugins, ARestartThatCannotStartTheProgramExitsNothing) {
  TempEnv env;
  const fs::path plain = env.root() / "plain";
  testkit::write_file(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = env.root() / "garbage";
  testkit::write_file(garbage, std::string(64, '\x7f'));
  fs::permissions(garbage, fs::perms::owner_all);
  const fs::path script = env.root() / "script";
  testkit::write_file(script, "#!/nonexistent/sh\necho never\n");
  fs::permissions(script, fs::perms::owner_all);
  // A script whose interpreter is a script whose interpreter is missing.
  const fs::path chained = env.root() / "chained";
  testkit::write_file(chained, "#! " + script.string() + " -x\n");
  fs::permissions(chained, fs::perms::owner_all);
  // An ELF program whose loader is missing: /bin/true with another loader
  // path of the same length.
  const fs::path elf = env.root() / "elf";
  {
    std::string bytes = testkit::read_file("/bin/true");
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    const std::string missing = "/nonexistent/ld-x86-64.so.2";
    auto at = bytes.find(loader + '\0');
    ASSERT_NE(at, std::string::npos) << "/bin/true names no x86-64 loader";
    bytes.replace(at, loader.size(), missing);
    testkit::write_file(elf, bytes);
    fs::permissions(elf, fs::perms::owner_all);
  }
  struct Case {
    fs::path program;
    std::string reason;
  } cases[] = {
      {env.root() / "missing", platform::io_error_text(ENOENT)},
      {plain, platform::io_error_text(EACCES)},
      {garbage, platform::io_error_text(ENOEXEC)},
      {script, "its interpreter /nonexistent/sh is missing"},
      {chained, "its interpreter /nonexistent/sh is missing"},
      {elf, "its interpreter /nonexistent/ld-x86-64.so.2 is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    FakeHost host(test_context());
    auto process = host::plugins::process({.program = c.program});
    ASSERT_TRUE(process->initialize(host));
    auto restarted = call_plugin(*process, "restart", json::object());
    EXPECT_FALSE(restarted.ok);
    EXPECT_EQ(restarted.value, json("cannot start " + c.program.string() + ": " + c.reason));
    host.flush_ui();
    EXPECT_TRUE(host.exits.empty());
  }
}

// A program a restart started says, once, on the channel its environment
// names, that it has started, when its page has loaded; the variable is gone
// and the channel is not handed on to the programs it starts.
TEST(Plugins, AProgramARestartStartedSaysSoWhenItsPageHasLoaded) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  platform::File ours(ends[0]);
  ::setenv(std::string(host::plugins::kStartedChannelVariable).c_str(), std::to_string(ends[1]).c_str(), 1);
  FakeHost host(test_context());
  auto process = host::plugins::process({.program = "/bin/true"});
  ASSERT_TRUE(process->initialize(host));
  EXPECT_EQ(std::getenv(std::string(host::plugins::kStartedChannelVariable).c_str()), nullptr);
  EXPECT_EQ(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  process->page_loaded();
  process->page_loaded();
  std::string said;
  char buffer[64];
  for (ssize_t n; (n = ::read(ours.fd(), buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(said, "started\n");  // and then the end: the channel is closed

  // Without the variable nothing is said, and nothing else is touched.
  auto plain = host::plugins::process({.program = "/bin/true"});
  ASSERT_TRUE(plain->initialize(host));
  plain->page_loaded();
}

// ---- updater ----

TEST(Updater, SignatureChecks) {
  testkit::UpdateSigner signer, stranger;
  const std::string data = "new executable bytes";
  auto key = host::plugins::parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  auto message_for = [&](const host::plugins::Signature& sig, const std::string& bytes) {
    if (!sig.prehashed) return std::vector<uint8_t>(bytes.begin(), bytes.end());
    host::plugins::Blake2b512 hash;
    hash.update(bytes);
    auto h = hash.finish();
    return std::vector<uint8_t>(h.begin(), h.end());
  };
  auto check = [&](const std::string& signature, const std::string& bytes) -> std::expected<void, std::string> {
    auto sig = host::plugins::parse_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    return host::plugins::verify_signature(*key, *sig, message_for(*sig, bytes));
  };
  EXPECT_TRUE(check(signer.sign(data, true), data));
  EXPECT_TRUE(check(signer.sign(data, false), data));
  EXPECT_EQ(check(signer.sign(data), data + "!").error(), "the update's signature does not match");
  EXPECT_EQ(check(stranger.sign(data), data).error(), "the update was signed with another key");
  EXPECT_EQ(check("", data).error(), "the update is not signed");
  EXPECT_FALSE(check("not base64!", data));
  EXPECT_FALSE(check(testkit::base64("untrusted comment: x\nabc\n"), data));

  // A trusted comment changed after signing is refused.
  {
    std::string signature = signer.sign(data, true, "timestamp:1");
    std::vector<unsigned char> raw(signature.size());
    size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), signature.data(), signature.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string text(raw.begin(), raw.begin() + static_cast<long>(n));
    text.replace(text.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(check(testkit::base64(text), data).error(), "the update's trusted comment does not match its signature");
  }
  EXPECT_FALSE(host::plugins::parse_public_key(testkit::base64("just one line")));
}

TEST(Updater, VersionsAndManifests) {
  using host::plugins::compare_versions;
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.1", "1.0.0", 1},        {"1.0.0", "1.0.0", 0},       {"1.2.0", "1.10.0", -1},
      {"v2.0.0", "1.9.9", 1},       {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0+build7", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto order = compare_versions(c.a, c.b);
    ASSERT_TRUE(order) << c.a;
    EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, c.order) << c.a << " " << c.b;
  }
  for (const char* bad : {"1.0", "1.0.0.5", "x.y.z", "1.0.0-", ""}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;

  auto newer = host::plugins::read_manifest(
      R"({"version":"1.1.0","notes":"fixes","pub_date":"2025-01-02T00:00:00Z",
          "platforms":{"linux-x86_64":{"url":"https://e.example/z","signature":"c2ln"}}})",
      "1.0.0");
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "1.1.0");
  EXPECT_EQ((*newer)->body, std::optional<std::string>("fixes"));
  EXPECT_EQ((*newer)->url, "https://e.example/z");
  auto same = host::plugins::read_manifest(R"({"version":"1.0.0","platforms":{}})", "1.0.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  for (const char* bad : {R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":"u"}}})", R"({"platforms":{}})",
                          "[]", R"({"version":"soon"})"}) {
    EXPECT_FALSE(host::plugins::read_manifest(bad, "1.0.0")) << bad;
  }
}

namespace {

struct UpdaterFixture {
  TempEnv env;
  testkit::UpdateSigner signer;
  std::string binary = std::string(200000, 'B') + "new";
  fakes::StaticHttpServer server{{}};
  fs::path target;
  std::unique_ptr<FakeHost> host;
  host::PluginPtr updater;

  explicit UpdaterFixture(std::string signature) {
    target = env.root() / "bin" / "zentrovask";
    testkit::write_file(target, "old executable");
    server.set(
        "/update.json",
        {200, json{{"version", "1.2.0"},
                   {"notes", "n"},
                   {"pub_date", "2025-01-01T00:00:00Z"},
                   {"platforms", {{"linux-x86_64", {{"url", server.url("/download/z")}, {"signature", signature}}}}}}
                  .dump()});
    server.set("/download/z", {302, "", server.url("/files/z-1.2.0")});
    server.set("/files/z-1.2.0", {200, binary});
    host::Context context = test_context();
    context.updater.endpoints = {server.url("/missing.json"), server.url("/update.json")};
    context.updater.public_key = signer.public_key();
    host = std::make_unique<FakeHost>(context);
    updater = host::plugins::updater({.install_target = target});
    EXPECT_TRUE(updater->initialize(*host));
  }
  Answer check() { return call_plugin(*updater, "check", json::object()); }
  std::vector<std::string> progress_kinds() {
    host->flush_ui();
    std::vector<std::string> kinds;
    for (const auto& [event, payload] : host->delivered) {
      EXPECT_EQ(event, "updater://download-progress");
      kinds.push_back(json::parse(payload)["event"].get<std::string>());
    }
    return kinds;
  }
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) files.push_back(entry.path());
    return files;
  }
};

}  // namespace

TEST(Updater, ChecksDownloadsVerifiesAndInstalls) {
  UpdaterFixture f("");
  f.server.set(
      "/update.json",
      {200, json{{"version", "1.2.0"},
                 {"notes", "n"},
                 {"pub_date", "2025-01-01T00:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64", {{"url", f.server.url("/download/z")}, {"signature", f.signer.sign(f.binary)}}}}}}
                .dump()});
  f.host->event_hub().listen("updater://download-progress", 1);
  auto found = f.check();
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["currentVersion"], "1.0.0");
  EXPECT_EQ(found.value["version"], "1.2.0");
  EXPECT_EQ(found.value["body"], "n");
  EXPECT_EQ(found.value["date"], "2025-01-01T00:00:00Z");

  auto installed = call_plugin(*f.updater, "download_and_install", json{{"rid", found.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(testkit::read_file(f.target), f.binary);
  EXPECT_TRUE((fs::status(f.target).permissions() & fs::perms::owner_exec) != fs::perms::none);
  auto kinds = f.progress_kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(json::parse(f.host->delivered.front().second)["data"]["contentLength"], f.binary.size());
  size_t received = 0;
  for (const auto& [event, payload] : f.host->delivered) {
    auto p = json::parse(payload);
    if (p["event"] == "Progress") received += p["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, f.binary.size());
  EXPECT_EQ(f.leftovers().size(), 1u);
}

TEST(Updater, RefusesUnsignedOrBadlySignedUpdates) {
  testkit::UpdateSigner stranger;
  struct Case {
    const char* what;
    std::function<std::string(UpdaterFixture&)> signature;
    bool downloads;
  } cases[] = {
      {"unsigned", [](UpdaterFixture&) { return std::string(); }, false},
      {"another key", [&](UpdaterFixture& f) { return stranger.sign(f.binary); }, true},
      {"other bytes", [](UpdaterFixture& f) { return f.signer.sign(f.binary + "x"); }, true},
      {"garbage", [](UpdaterFixture&) { return std::string("bm90IGEgc2lnbmF0dXJl"); }, false},
  };
  for (const auto& c : cases) {
    UpdaterFixture f("");
    f.server.set(
        "/update.json",
        {200, json{{"version", "1.2.0"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", f.server.url("/files/z-1.2.0")}, {"signature", c.signature(f)}}}}}}
                  .dump()});
    auto found = f.check();
    ASSERT_TRUE(found.ok) << c.what;
    auto installed = call_plugin(*f.updater, "download_and_install", json{{"rid", found.value["rid"]}});
    EXPECT_FALSE(installed.ok) << c.what;
    EXPECT_EQ(testkit::read_file(f.target), "old executable") << c.what;
    EXPECT_EQ(f.leftovers().size(), 1u) << c.what;  // no temporary file left
    auto asked = f.server.requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/files/z-1.2.0"), c.downloads ? 1 : 0) << c.what;
  }
}

// An installed program whose folder the user cannot write: the update is not
// downloaded, the page hears which folder it is, nothing is left behind, and
// the updater goes on answering.
TEST(Updater, CannotReplaceAnExecutableInAnUnwritableFolder) {
  UpdaterFixture f("");
  f.server.set(
      "/update.json",
      {200,
       json{{"version", "1.2.0"},
            {"platforms",
             {{"linux-x86_64", {{"url", f.server.url("/files/z-1.2.0")}, {"signature", f.signer.sign(f.binary)}}}}}}
           .dump()});
  f.host->event_hub().listen("updater://download-progress", 1);
  const fs::path folder = f.target.parent_path();
  Unwritable unwritable(folder);
  if (!unwritable.refuses_writes()) GTEST_SKIP() << "this file system cannot make " << folder << " unwritable";

  auto found = f.check();
  ASSERT_TRUE(found.ok) << found.value;
  auto installed = call_plugin(*f.updater, "download_and_install", json{{"rid", found.value["rid"]}});
  ASSERT_FALSE(installed.ok);
  // Permission bits refuse with EACCES, the immutable attribute with EPERM.
  const std::string prefix = "cannot install the update into " + folder.string() + ": ";
  EXPECT_THAT(installed.value, testing::AnyOf(json(prefix + platform::io_error_text(EACCES)),
                                              json(prefix + platform::io_error_text(EPERM))));

  EXPECT_EQ(testkit::read_file(f.target), "old executable");
  EXPECT_EQ(f.leftovers(), std::vector<fs::path>{f.target});
  auto asked = f.server.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/files/z-1.2.0"), 0);
  EXPECT_TRUE(f.progress_kinds().empty());
  EXPECT_TRUE(f.check().ok);
}

TEST(Updater, NoNewerReleaseAndUnreachableEndpoint) {
  UpdaterFixture f("");
  f.server.set("/update.json", {200, R"({"version":"1.0.0","platforms":{}})"});
  auto none = f.check();
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, json(nullptr));
  f.server.set("/update.json", {500, "down"});
  auto failed = f.check();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json("cannot ask the update endpoint: the server answered with status 500"));
  EXPECT_FALSE(call_plugin(*f.updater, "download_and_install", json{{"rid", 42}}).ok);
}

// A manifest server that keeps the request alive with interim replies and
// never answers: once the check's time is spent it fails with the client's
// time-out, which the page shows, and asks no further endpoint.
TEST(Updater, ACheckIsBoundAsAWhole) {
  TempEnv env;
  fakes::FakeHttpServer server;
  server.set_handler(
      [](const auto&) { return fakes::Action{.raw = "HTTP/1.1 102 Processing\r\n\r\n", .raw_every = 50ms}; });
  host::Context context = test_context();
  context.updater.endpoints = {server.base_url() + "/update.json", server.base_url() + "/mirror/update.json"};
  FakeHost host(context);
  auto updater = host::plugins::updater({.install_target = env.root() / "zentrovask", .check_timeout = 500ms});
  ASSERT_TRUE(updater->initialize(host));
  auto failed = call_plugin(*updater, "check", json::object());
  ASSERT_EQ(failed.count, 1) << "the check is still unanswered";
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value,
            json("cannot ask the update endpoint: reading the answer failed: The socket was closed due to a timeout"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- restarting into an update ----

namespace {

// The updater and the process plug-in of one program, sharing the update
// that a restart confirms or undoes, over a temporary install folder.
struct UpdateRestart {
  UpdaterFixture f{""};
  std::shared_ptr<host::plugins::PendingUpdate> pending = std::make_shared<host::plugins::PendingUpdate>();
  host::PluginPtr process;
  static constexpr auto kOldMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

  explicit UpdateRestart(std::chrono::milliseconds start_bound = 20s) {
    fs::permissions(f.target, kOldMode);
    f.updater = host::plugins::updater({.install_target = f.target, .pending = pending});
    EXPECT_TRUE(f.updater->initialize(*f.host));
    process = host::plugins::process({.program = f.target, .start_bound = start_bound, .pending = pending});
    EXPECT_TRUE(process->initialize(*f.host));
  }

  // Offers `payload` as release 1.2.0, signed, and installs it.
  void install(const std::string& payload) {
    f.server.set("/files/z-1.2.0", {200, payload});
    f.server.set(
        "/update.json",
        {200,
         json{{"version", "1.2.0"},
              {"platforms",
               {{"linux-x86_64", {{"url", f.server.url("/files/z-1.2.0")}, {"signature", f.signer.sign(payload)}}}}}}
             .dump()});
    auto found = f.check();
    ASSERT_TRUE(found.ok) << found.value;
    auto installed = call_plugin(*f.updater, "download_and_install", json{{"rid", found.value["rid"]}});
    ASSERT_TRUE(installed.ok) << installed.value;
    ASSERT_EQ(testkit::read_file(f.target), payload);
  }

  Answer restart() {
    auto answer = call_plugin(*process, "restart", json::object());
    f.host->flush_ui();
    return answer;
  }

  // The program the update replaced is in its place again, as it was.
  void expect_old_program_back() {
    EXPECT_EQ(testkit::read_file(f.target), "old executable");
    EXPECT_EQ(fs::status(f.target).permissions(), kOldMode);
    EXPECT_EQ(f.leftovers(), std::vector<fs::path>{f.target});  // nothing beside it
    EXPECT_FALSE(pending->pending());
  }
};

// Whether a process of this id still exists (a zombie counts).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

// An update whose program does not start is undone: the old program is put
// back as it was, nothing is left beside it or running, this program keeps
// running, and the page hears what happened.
TEST(Restart, AnUpdateWhoseProgramDoesNotStartIsUndone) {
  struct Case {
    const char* what;
    const char* script;  // after "#!<interpreter>\n"
    const char* interpreter;
    std::string reason;  // the answer's text; {target} stands for the program's path
  } cases[] = {
      {"exits at once", "exit 127\n", "/bin/sh", "the new program ended before its window was shown (exit status 127)"},
      {"crashes", "ulimit -c 0\nkill -SEGV $$\n", "/bin/sh",
       "the new program ended before its window was shown (signal SIGSEGV (Segmentation fault))"},
      {"hangs without a window", "echo $$ > \"$0.pid\"\nexec sleep 600\n", "/bin/sh",
       "the new program did not show its window within 1 s and was ended"},
      {"misses its interpreter", "exit 0\n", "/nonexistent/sh",
       "cannot start {target}: its interpreter /nonexistent/sh is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRestart r(1s);
    r.install(std::string("#!") + c.interpreter + "\n" + c.script);
    auto restarted = r.restart();
    EXPECT_FALSE(restarted.ok);
    std::string reason = c.reason;
    if (auto at = reason.find("{target}"); at != std::string::npos) reason.replace(at, 8, r.f.target.string());
    EXPECT_EQ(restarted.value, json(reason));
    EXPECT_TRUE(r.f.host->exits.empty());
    // A program that hung was ended and reaped.
    const fs::path pid_file = r.f.target.string() + ".pid";
    EXPECT_EQ(fs::exists(pid_file), std::string_view(c.what) == "hangs without a window");
    if (fs::exists(pid_file)) {
      const pid_t pid = std::stoi(testkit::read_file(pid_file));
      fs::remove(pid_file);
      EXPECT_FALSE(process_exists(pid));
    }
    r.expect_old_program_back();
  }
}

// A good update restarts into the new program: this one ends (through the
// ordinary exit) only once the new one has said that it started, and the
// old program is let go.
TEST(Restart, AGoodUpdateRestartsIntoTheNewProgramOnceItHasStarted) {
  UpdateRestart r;
  const fs::path marker = r.f.env.root() / "new-program-started";
  // bash, not sh: the channel's descriptor may be 10 or above, which dash
  // cannot name in a redirection.
  r.install("#!/bin/bash\nsleep 0.3\necho up > '" + marker.string() + "'\nprintf 'started\\n' >&$" +
            std::string(host::plugins::kStartedChannelVariable) + "\n");
  auto restarted = r.restart();
  ASSERT_TRUE(restarted.ok) << restarted.value;
  EXPECT_EQ(testkit::read_file(marker), "up\n");  // it had started when the answer came
  EXPECT_EQ(r.f.host->exits, (std::vector<std::pair<std::optional<int>, bool>>{{std::nullopt, true}}));
  EXPECT_EQ(r.f.leftovers(), std::vector<fs::path>{r.f.target});
  EXPECT_FALSE(r.pending->pending());
  EXPECT_EQ(testkit::read_file(r.f.target).substr(0, 12), "#!/bin/bash\n");
}

// This program ends before the new one has said that it started (the window
// was closed while it waited, or the page never asked for the restart): the
// new one is ended and the update undone.
TEST(Restart, EndingBeforeTheNewProgramHasStartedUndoesTheUpdate) {
  {
    UpdateRestart r;
    r.install("#!/bin/sh\nexit 0\n");
    r.process->exiting();
    r.expect_old_program_back();
  }
  UpdateRestart r;
  const fs::path pid_file = r.f.env.root() / "pid";
  r.install("#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  RecordedCall restart("plugin:process|restart", json::object());
  ASSERT_TRUE(r.process->handle("restart", restart.call));
  for (int i = 0; i < 1000 && testkit::read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(10ms);
  const pid_t pid = std::stoi(testkit::read_file(pid_file));
  fs::remove(pid_file);
  r.process->exiting();
  EXPECT_FALSE(process_exists(pid));
  auto answer = restart.wait();
  EXPECT_FALSE(answer.ok);
  r.f.host->flush_ui();
  EXPECT_TRUE(r.f.host->exits.empty());
  r.expect_old_program_back();
}

// ---- configuration and hooks ----

TEST(Config, RecordValues) {
  host::Context context = config::build_context(config::embedded_assets());
  EXPECT_EQ(context.identity.product_name, "ゼントロバスク");
  EXPECT_EQ(context.identity.version, "1.0.0");
  EXPECT_EQ(context.identity.identifier, "com.zentrovask.app");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "ゼントロバスク");
  EXPECT_EQ(std::tie(context.window.width, context.window.height), std::make_tuple(1280, 880));
  EXPECT_EQ(std::tie(context.window.min_width, context.window.min_height), std::make_tuple(900, 700));
  EXPECT_EQ(context.default_window_icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_TRUE(host::plugins::parse_public_key(context.updater.public_key));
  // One endpoint in a build that names one (the test build), none otherwise:
  // never an empty address to ask.
  EXPECT_LE(context.updater.endpoints.size(), 1u);
  for (const auto& endpoint : context.updater.endpoints) EXPECT_TRUE(endpoint.ends_with("/update.json")) << endpoint;
  auto page = host::serve_asset(context.assets, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
}

// The web engine paints on the CPU only where Mesa draws without a GPU.
TEST(SoftwareGl, ReadsMesasVariablesAsMesaDoes) {
  struct Case {
    const char* always_software;
    const char* gallium_driver;
    bool software;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},    {"1", nullptr, true}, {"true", nullptr, true},     {"0", nullptr, false},
      {"false", nullptr, false},    {"", nullptr, false}, {nullptr, "llvmpipe", true}, {nullptr, "softpipe", true},
      {nullptr, "radeonsi", false}, {"0", "iris", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::webkitgtk::mesa_draws_in_software(c.always_software, c.gallium_driver), c.software)
        << (c.always_software ? c.always_software : "(unset)") << " / "
        << (c.gallium_driver ? c.gallium_driver : "(unset)");
  }
}

// Without the variables, software GL is a machine whose GL devices are all
// Mesa's software rasterizer, as EGL lists them (the extensions of each).
TEST(SoftwareGl, NoGpuAmongEglsDevices) {
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    std::vector<std::string> devices;
    bool software;
  };
  const Case cases[] = {
      {{software}, true},                                // Xvfb, no GPU (as Mesa lists it here)
      {{"EGL_MESA_device_software"}, true},              //
      {{gpu, software}, false},                          // a GPU and the software device beside it
      {{software, gpu}, false},                          //
      {{gpu}, false},                                    //
      {{}, false},                                       // EGL lists nothing: nothing known, GPU kept
      {{"EGL_MESA_device_softwareX"}, false},            // whole names only
      {{"EGL_EXT_foo EGL_MESA_device_software"}, true},  //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::webkitgtk::only_software_devices(c.devices), c.software) << testing::PrintToString(c.devices);
  }
}
