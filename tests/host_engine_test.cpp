// The host's engine over a fake backend, without a display: the builder and
// its plug-ins, the checks on the page's messages, event delivery into the
// page, and the run events of an exit or restart.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "host/app.hpp"
#include "host/backend.hpp"
#include "host/event_hub.hpp"
#include "host/plugins/plugins.hpp"
#include "host/reload_limit.hpp"

using namespace zentrovask;
using host::json;

namespace {

// A window system without a window: posted work runs in order on the thread
// that runs the loop; scripts handed to the page stay there until the test
// completes them.
class FakeBackend final : public host::Backend {
 public:
  struct Evaluated {
    host::PageScript script;
    util::move_only_function<void()> done;
  };

  void serve_scheme(const std::string& scheme, host::WindowEvents& events) override {
    served_scheme = scheme;
    events_ = &events;
  }
  void create_window(const host::WindowConfig& config, const host::Icon&, const std::string& handler,
                     host::WindowEvents& events) override {
    window_title = config.title;
    message_handler = handler;
    events_ = &events;
    log.push_back("window");
  }
  void add_page_script(const std::string& source, const std::vector<std::string>& allow) override {
    page_script = source;
    page_script_allow = allow;
    ++page_scripts;
  }
  void remove_page_scripts() override {
    page_script.clear();
    page_scripts = 0;
  }
  void load(const std::string& address) override {
    loaded = address;
    ++loads;
    notice.reset();
    reload_notice = nullptr;
  }
  void show_stopped(const host::StoppedNotice& shown, util::move_only_function<void()> reload) override {
    notice = shown;
    reload_notice = std::move(reload);
  }
  void evaluate(host::PageScript script, util::move_only_function<void()> done) override {
    in_page.push_back(Evaluated{std::move(script), std::move(done)});
  }
  void post(util::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    changed_.notify_all();
  }
  void run_loop() override {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      changed_.wait(lock, [&] { return quit_ || !posted_.empty(); });
      if (quit_) break;
      auto work = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  void quit_loop() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    log.push_back("quit");
  }
  void destroy_window() override { log.push_back("destroyed"); }
  void pick_paths(host::FolderRequest,
                  util::move_only_function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  std::expected<void, std::string> open_uri(const std::string&) override { return {}; }

  host::WindowEvents& events() { return *events_; }

  // Read on the UI thread, or after the loop has ended.
  std::string served_scheme, window_title, message_handler, page_script, loaded;
  int loads = 0;
  int page_scripts = 0;  // how many the documents starting now are given
  std::optional<host::StoppedNotice> notice;
  util::move_only_function<void()> reload_notice;  // the notice's button
  std::vector<std::string> page_script_allow;
  std::vector<std::string> log;
  std::deque<Evaluated> in_page;

 private:
  host::WindowEvents* events_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<util::move_only_function<void()>> posted_;
  bool quit_ = false;
};

// A plug-in that notes its initialisation and answers "who" with its tag.
class NotingPlugin final : public host::Plugin {
 public:
  NotingPlugin(std::string name, std::string tag, std::vector<std::string>* log, std::string fail = "")
      : name_(std::move(name)), tag_(std::move(tag)), log_(log), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> initialize(host::HostServices& host) override {
    host_ = &host;
    log_->push_back(name_ + ":" + tag_);
    if (!fail_.empty()) return std::unexpected(fail_);
    return {};
  }
  bool handle(std::string_view command, host::CommandCall& call) override {
    if (command == "who") return call.reply.resolve(tag_), true;
    if (command == "exit") {
      host_->request_exit(call.arguments.value("code", 0), call.arguments.value("restart", false));
      return call.reply.resolve(nullptr), true;
    }
    return false;
  }
  void page_loaded() override { log_->push_back(name_ + ":page-loaded"); }
  void exiting() override { log_->push_back(name_ + ":exiting"); }

 private:
  std::string name_, tag_;
  std::vector<std::string>* log_;
  std::string fail_;
  host::HostServices* host_ = nullptr;
};

host::Context test_context() {
  host::Context context;
  context.identity = {"Engine test", "1.2.3", "com.zentrovask.enginetest", "engine_test"};
  context.window = {"main", "/index.html", "Engine test", 800, 600, 0, 0, true};
  context.grants.window_label = "main";
  context.grants.commands = {"plugin:event|listen", "plugin:test|who", "plugin:test|exit", "plugin:app|version"};
  return context;
}

struct RunLog {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string what) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(what));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

std::string describe(const host::RunEvent& event) {
  const char* kind = event.kind == host::RunEvent::Kind::Ready           ? "ready"
                     : event.kind == host::RunEvent::Kind::ExitRequested ? "exit-requested"
                                                                         : "exit";
  return std::string(kind) + (event.exit_code ? "(" + std::to_string(*event.exit_code) + ")" : "");
}

// An application on the fake backend whose loop runs on a thread of its
// own, the UI thread, while the test drives it.
class Running {
 public:
  explicit Running(host::Builder builder, host::Context context = test_context()) {
    builder.executor(rt_.executor());
    builder.setup([this](host::App&) -> std::expected<void, std::string> {
      run_log.add("setup");
      return {};
    });
    events = builder.events();
    auto built = builder.build(std::move(context), [this](const host::Identity&) {
      auto made = std::make_unique<FakeBackend>();
      backend = made.get();
      return std::expected<std::unique_ptr<host::Backend>, std::string>(std::move(made));
    });
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
    std::promise<void> ready;
    ui_ = std::thread([this, &ready] {
      ending_ = app_->run_until_exit([this, &ready](host::App&, const host::RunEvent& event) {
        run_log.add(describe(event));
        if (event.kind == host::RunEvent::Kind::Ready) ready.set_value();
      });
    });
    // The window exists and the set-up ran.
    if (ready.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("the application never became ready");
    }
  }
  ~Running() {
    if (ui_.joinable()) {
      backend->post([this] { backend->events().close_requested(); });
      ui_.join();
    }
  }

  // Runs `work` on the UI thread and waits for it.
  void on_ui(std::function<void()> work) {
    std::promise<void> done;
    backend->post([&] {
      work();
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  // Sends a message from the page; the reply the page receives.
  json message(std::optional<std::string> page, std::optional<std::string> text) {
    auto reply = std::make_shared<std::promise<std::string>>();
    on_ui([&] {
      backend->events().page_message(page, text, [reply](std::string answer) { reply->set_value(std::move(answer)); });
    });
    auto answered = reply->get_future();
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return json("no reply");
    return json::parse(answered.get());
  }

  std::string token() const {
    std::smatch found;
    static const std::regex pattern("\"token\":\"([0-9a-f]+)\"");
    return std::regex_search(backend->page_script, found, pattern) ? found[1].str() : "";
  }
  json command(const std::string& name, json args = json::object()) {
    return message(kPage, json{{"token", token()}, {"cmd", name}, {"args", std::move(args)}}.dump());
  }

  // Waits for the loop to end.
  host::App::Ending ending() {
    ui_.join();
    return ending_;
  }

  static constexpr const char* kPage = "zentrovask://localhost/index.html";
  FakeBackend* backend = nullptr;
  std::shared_ptr<runtime::EventSink> events;
  RunLog run_log;

 private:
  runtime::Runtime rt_{1};
  std::optional<host::App> app_;
  std::thread ui_;
  host::App::Ending ending_;
};

}  // namespace

TEST(Engine, PluginsInitialiseInOrderAndALaterOneOfTheSameNameReplacesTheEarlier) {
  std::vector<std::string> log;
  host::Builder builder;
  builder.plugin(std::make_unique<NotingPlugin>("test", "first", &log))
      .plugin(std::make_unique<NotingPlugin>("other", "only", &log))
      .plugin(std::make_unique<NotingPlugin>("test", "second", &log))
      .plugin(std::make_unique<NotingPlugin>("app", "mine", &log));
  Running app(std::move(builder));
  // The host's own "app" keeps its place before the program's plug-ins; the
  // replacements keep the place of what they replace.
  EXPECT_EQ(log, (std::vector<std::string>{"app:mine", "test:second", "other:only"}));
  EXPECT_EQ(app.command("plugin:test|who"), (json{{"ok", true}, {"value", "second"}}));
  EXPECT_EQ(app.command("plugin:app|version"),
            (json{{"ok", false}, {"value", "command plugin:app|version not found"}}));
}

// Plug-ins hear when the window's page has loaded, and that the program ends
// once its loop has ended (before the window goes).
TEST(Engine, PluginsHearThatThePageLoadedAndThatTheProgramEnds) {
  std::vector<std::string> log;
  host::Builder builder;
  builder.plugin(std::make_unique<NotingPlugin>("test", "t", &log));
  Running app(std::move(builder));
  app.on_ui([&] { app.backend->events().page_loaded(); });
  app.on_ui([&] {
    EXPECT_EQ(log, (std::vector<std::string>{"test:t", "test:page-loaded"}));
    app.backend->events().close_requested();
  });
  app.ending();
  EXPECT_EQ(log, (std::vector<std::string>{"test:t", "test:page-loaded", "test:exiting"}));
  EXPECT_EQ(app.backend->log, (std::vector<std::string>{"window", "quit", "destroyed"}));
}

TEST(Engine, BuildFailsWithItsReason) {
  std::vector<std::string> log;
  auto no_backend = [](const host::Identity&) -> std::expected<std::unique_ptr<host::Backend>, std::string> {
    return std::unexpected(std::string("cannot open the display"));
  };
  auto fake = [](const host::Identity&) -> std::expected<std::unique_ptr<host::Backend>, std::string> {
    return std::make_unique<FakeBackend>();
  };
  runtime::Runtime rt(1);
  struct Case {
    const char* what;
    bool executor;
    bool failing_plugin;
    host::BackendFactory backend;
    std::string error;
  } cases[] = {
      {"no run time", false, false, fake, "no run time was given to the host"},
      {"no display", true, false, no_backend, "cannot open the display"},
      {"a plug-in fails", true, true, fake, "plug-in bad failed to initialise: no disk"},
  };
  for (const auto& c : cases) {
    host::Builder builder;
    if (c.executor) builder.executor(rt.executor());
    if (c.failing_plugin) builder.plugin(std::make_unique<NotingPlugin>("bad", "x", &log, "no disk"));
    auto app = builder.build(test_context(), c.backend);
    ASSERT_FALSE(app) << c.what;
    EXPECT_EQ(app.error(), c.error) << c.what;
  }
  host::Builder used;
  used.executor(rt.executor());
  ASSERT_TRUE(used.build(test_context(), fake));
  EXPECT_EQ(used.build(test_context(), fake).error(), "the builder was used already");
}

TEST(Engine, TheWindowShowsTheApplicationsPageWithTheBridgeAndItsToken) {
  Running app{host::Builder()};
  Running other{host::Builder()};
  app.on_ui([] {});
  EXPECT_EQ(app.backend->served_scheme, "zentrovask");
  EXPECT_EQ(app.backend->loaded, "zentrovask://localhost/index.html");  // the configured page, from the origin
  EXPECT_EQ(app.backend->window_title, "Engine test");
  EXPECT_EQ(app.backend->message_handler, "zentrovask");
  EXPECT_EQ(app.backend->page_script_allow, std::vector<std::string>{"zentrovask://*/*"});
  EXPECT_TRUE(app.backend->page_script.starts_with(host::bridge_script_source()));
  EXPECT_EQ(app.token().size(), 48u);
  EXPECT_NE(app.token(), other.token());  // a secret of each run
  // Window, set-up, then ready.
  EXPECT_EQ(app.backend->log, std::vector<std::string>{"window"});
  EXPECT_EQ(app.run_log.all(), (std::vector<std::string>{"setup", "ready"}));
  auto served = app.backend->events().serve("/anything");
  EXPECT_FALSE(served);  // the test's table holds no page
}

TEST(Engine, MessagesAreTakenOnlyFromTheOwnPagesWithTheTokenAndTheGrant) {
  std::vector<std::string> log;
  host::Builder builder;
  builder.plugin(std::make_unique<NotingPlugin>("test", "t", &log));
  builder.invoke_handler([](host::CommandCall& call) {
    if (call.name != "echo") return false;
    call.reply.resolve(call.arguments);
    return true;
  });
  Running app(std::move(builder));
  const std::string token = app.token();
  const json foreign = json{{"ok", false}, {"value", "commands are accepted only from the application's own pages"}};
  auto message = [&](std::string with_token, std::string cmd) {
    return json{{"token", with_token}, {"cmd", cmd}, {"args", {{"a", 1}}}}.dump();
  };
  struct Case {
    const char* what;
    std::optional<std::string> page;
    std::optional<std::string> text;
    json reply;
  } cases[] = {
      {"own page, token", Running::kPage, message(token, "echo"), json{{"ok", true}, {"value", {{"a", 1}}}}},
      {"granted plug-in command", Running::kPage, message(token, "plugin:test|who"),
       json{{"ok", true}, {"value", "t"}}},
      {"wrong token", Running::kPage, message(token + "0", "echo"), foreign},
      {"another origin", "https://example.invalid/index.html", message(token, "echo"), foreign},
      {"no page", std::nullopt, message(token, "echo"), foreign},
      {"not text", Running::kPage, std::nullopt, json{{"ok", false}, {"value", "malformed bridge message"}}},
      {"not granted", Running::kPage, message(token, "plugin:app|name"),
       json{{"ok", false}, {"value", "command plugin:app|name not allowed on window \"main\""}}},
      {"unknown", Running::kPage, message(token, "nothing"),
       json{{"ok", false}, {"value", "command nothing not found"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(app.message(c.page, c.text), c.reply) << c.what;
  // The page's close request is answered, then ends the run like a closed window.
  EXPECT_EQ(app.message(Running::kPage, json{{"token", token}, {"close", true}}.dump()),
            (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(app.ending().exit_code);
  EXPECT_EQ(app.run_log.all(), (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
}

TEST(Engine, EventsGoIntoThePageAsTheBridgesDeliveryAndWaitUntilItRanThem) {
  Running app{host::Builder()};
  json listener = app.command("plugin:event|listen", {{"event", "tick"}, {"handler", 9}});
  ASSERT_EQ(listener["ok"], true);
  ASSERT_TRUE(app.events->emit("tick", R"({"n":1})"));
  ASSERT_TRUE(app.events->emit_lines("tick", "a\nb"));
  app.on_ui([] {});
  ASSERT_EQ(app.backend->in_page.size(), 2u);
  const std::string targets = "[[" + listener["value"].dump() + ",9]]";
  using Arguments = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(app.backend->in_page[0].script.body, host::kDeliverBody);
  EXPECT_EQ(app.backend->in_page[0].script.arguments,
            (Arguments{{"e", "tick"}, {"t", targets}, {"p", R"({"n":1})"}, {"f", "json"}}));
  EXPECT_EQ(app.backend->in_page[1].script.arguments,
            (Arguments{{"e", "tick"}, {"t", targets}, {"p", "a\nb"}, {"f", "lines"}}));
  // An event waits for the page until the page has run it.
  auto& hub = dynamic_cast<host::EventHub&>(*app.events);
  EXPECT_EQ(hub.waiting(), 2u);
  app.on_ui([&] { app.backend->in_page[0].done(); });
  EXPECT_EQ(hub.waiting(), 1u);
  // A new document drops the old page's listeners.
  app.on_ui([&] { app.backend->events().page_replaced(); });
  ASSERT_TRUE(app.events->emit("tick", "2"));
  app.on_ui([] {});
  EXPECT_EQ(app.backend->in_page.size(), 2u);
}

TEST(Engine, OneExitEndsTheRunWithItsCodeAndRestart) {
  // What the test does on the UI thread: "close" closes the window; an
  // object asks the process plug-in's way for an exit.
  struct Case {
    const char* what;
    std::vector<json> actions;
    std::vector<std::string> run_events;
    std::optional<int> code;
    bool restart;
  } cases[] = {
      {"closed window", {"close"}, {"setup", "ready", "exit-requested", "exit"}, std::nullopt, false},
      {"closed twice", {"close", "close"}, {"setup", "ready", "exit-requested", "exit"}, std::nullopt, false},
      {"exit", {{{"code", 7}}}, {"setup", "ready", "exit-requested(7)", "exit(7)"}, 7, false},
      {"restart", {{{"code", 0}, {"restart", true}}}, {"setup", "ready", "exit-requested(0)", "exit(0)"}, 0, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    host::Builder builder;
    builder.plugin(std::make_unique<NotingPlugin>("test", "t", &log));
    Running app(std::move(builder));
    app.on_ui([&] {
      for (const auto& action : c.actions) {
        if (action == "close") {
          app.backend->events().close_requested();
        } else {
          app.backend->events().page_message(
              Running::kPage, json{{"token", app.token()}, {"cmd", "plugin:test|exit"}, {"args", action}}.dump(),
              [](std::string) {});
        }
      }
    });
    auto ending = app.ending();
    EXPECT_EQ(ending.exit_code, c.code) << c.what;
    EXPECT_EQ(ending.restart, c.restart) << c.what;
    EXPECT_EQ(app.run_log.all(), c.run_events) << c.what;
    // The loop ends once; the window goes after it.
    EXPECT_EQ(app.backend->log, (std::vector<std::string>{"window", "quit", "destroyed"})) << c.what;
  }
}

TEST(Engine, APageWhoseProcessEndedIsGivenUpAndLoadedAgain) {
  Running app{host::Builder()};
  auto& hub = dynamic_cast<host::EventHub&>(*app.events);
  ASSERT_EQ(app.command("plugin:event|listen", {{"event", "tick"}, {"handler", 1}})["ok"], true);
  // More events than the page takes at once: some run in the page, the rest wait.
  constexpr size_t kSent = host::EventHub::kInPage + 2;
  for (size_t i = 0; i < kSent; ++i) ASSERT_TRUE(app.events->emit("tick", std::to_string(i)));
  app.on_ui([] {});
  ASSERT_EQ(app.backend->in_page.size(), host::EventHub::kInPage);
  ASSERT_EQ(hub.waiting(), kSent);
  // A sender waits until the page has run everything.
  runtime::Runtime rt(1);
  std::promise<void> settled;
  auto waits = [&]() -> runtime::Task<void> {
    co_await app.events->settled();
    settled.set_value();
  };
  rt.spawn(waits());

  app.on_ui([&] { app.backend->events().page_process_ended(); });
  // Nothing waits for the dead page, and the same page is loaded anew.
  EXPECT_EQ(settled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(hub.waiting(), 0u);
  EXPECT_EQ(hub.in_page(), 0u);
  EXPECT_TRUE(hub.listeners_of("tick").empty());
  EXPECT_EQ(app.backend->loads, 2);
  EXPECT_EQ(app.backend->loaded, "zentrovask://localhost/index.html");
  // A completion the dead page still reports counts for nothing.
  app.on_ui([&] { app.backend->in_page[0].done(); });
  EXPECT_EQ(hub.waiting(), 0u);

  // The new page listens and is given its events as the first was.
  app.on_ui([&] { app.backend->events().page_replaced(); });
  ASSERT_EQ(app.command("plugin:event|listen", {{"event", "tick"}, {"handler", 2}})["ok"], true);
  for (size_t i = 0; i < host::EventHub::kInPage; ++i) ASSERT_TRUE(app.events->emit("tick", "\"again\""));
  app.on_ui([] {});
  ASSERT_EQ(app.backend->in_page.size(), 2 * host::EventHub::kInPage);
  EXPECT_EQ(app.backend->in_page.back().script.arguments[2].second, "\"again\"");
  app.on_ui([&] { app.backend->in_page.back().done(); });
  EXPECT_EQ(hub.waiting(), host::EventHub::kInPage - 1);

  // A page that keeps ending is loaded again only a few times in a row.
  for (int i = 0; i < 5; ++i) app.on_ui([&] { app.backend->events().page_process_ended(); });
  EXPECT_EQ(app.backend->loads, 4);
  EXPECT_EQ(hub.waiting(), 0u);
  // The window still closes as ever.
  app.on_ui([&] { app.backend->events().close_requested(); });
  EXPECT_FALSE(app.ending().exit_code);
  EXPECT_EQ(app.run_log.all(), (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
}

// What the bridge in the documents that start now is told: "true" or "false"
// for a page loaded again after its process ended, "" when it is told nothing.
std::string after_process_end(const FakeBackend& backend) {
  std::smatch found;
  static const std::regex pattern("\"afterProcessEnd\":(true|false)\\}\\);$");
  return std::regex_search(backend.page_script, found, pattern) ? found[1].str() : "";
}

TEST(Engine, OnlyTheDocumentLoadedAgainAfterAProcessEndIsToldSo) {
  Running app{host::Builder()};
  const std::string token = app.token();
  struct Step {
    const char* what;
    const char* event;  // what the window reports, or none at start
    int loads;
    const char* told;  // what the documents that start now are told
  } steps[] = {
      {"first start", nullptr, 1, "false"},
      {"its document", "replaced", 1, "false"},
      {"the process ends", "ended", 2, "true"},
      {"the document loaded again", "replaced", 2, "false"},
      {"that page reloads itself", "replaced", 2, "false"},
      {"the process ends again", "ended", 3, "true"},
      {"the document loaded again", "replaced", 3, "false"},
  };
  for (const auto& step : steps) {
    app.on_ui([&] {
      std::string_view event = step.event != nullptr ? step.event : "";
      if (event == "replaced") app.backend->events().page_replaced();
      if (event == "ended") app.backend->events().page_process_ended();
    });
    app.on_ui([] {});
    EXPECT_EQ(app.backend->loads, step.loads) << step.what;
    EXPECT_EQ(after_process_end(*app.backend), step.told) << step.what;
    // One bridge, with the run's one token, whatever it tells.
    EXPECT_EQ(app.backend->page_scripts, 1) << step.what;
    EXPECT_EQ(app.token(), token) << step.what;
  }
}

TEST(Engine, PastTheReloadLimitTheWindowSaysItsPageStoppedAndLoadsItAgainWhenAsked) {
  Running app{host::Builder()};
  auto ended = [&] { app.on_ui([&] { app.backend->events().page_process_ended(); }); };
  // Three ends within a minute: the page is loaded again each time.
  for (int i = 0; i < 3; ++i) {
    ended();
    app.on_ui([&] { app.backend->events().page_replaced(); });
  }
  EXPECT_EQ(app.backend->loads, 4);
  EXPECT_FALSE(app.backend->notice);

  // The fourth: the window says so instead of keeping the dead page's picture.
  ended();
  EXPECT_EQ(app.backend->loads, 4);
  ASSERT_TRUE(app.backend->notice);
  EXPECT_EQ(app.backend->notice->heading, "画面が停止しました");
  EXPECT_EQ(app.backend->notice->text,
            "画面を表示する処理が短い間に何度も終了したため、自動での再読み込みを止めました。");
  EXPECT_EQ(app.backend->notice->reload, "再読み込み");

  // Its button loads the page again, at once and told that it follows a
  // process end, though the limit is still spent.
  app.on_ui([&] { app.backend->reload_notice(); });
  EXPECT_EQ(app.backend->loads, 5);
  EXPECT_FALSE(app.backend->notice);
  EXPECT_EQ(after_process_end(*app.backend), "true");
  EXPECT_EQ(app.backend->loaded, "zentrovask://localhost/index.html");

  // The page ends once more: the notice again, not a loop of loads.
  app.on_ui([&] { app.backend->events().page_replaced(); });
  ended();
  EXPECT_EQ(app.backend->loads, 5);
  ASSERT_TRUE(app.backend->notice);

  // The window closes as ever, with the exit hook's run event; a press of
  // the button once the exit began loads nothing.
  app.on_ui([&] {
    app.backend->events().close_requested();
    app.backend->reload_notice();
  });
  EXPECT_FALSE(app.ending().exit_code);
  EXPECT_EQ(app.backend->loads, 5);
  EXPECT_EQ(app.run_log.all(), (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
}

namespace {

// A plug-in whose "late" command is answered later by worker threads, after
// a short random wait; one in five of those replies is dropped unanswered.
class LatePlugin final : public host::Plugin {
 public:
  explicit LatePlugin(int workers) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
  }
  ~LatePlugin() override { stop(); }

  std::string_view name() const override { return "late"; }
  std::expected<void, std::string> initialize(host::HostServices&) override { return {}; }
  bool handle(std::string_view command, host::CommandCall& call) override {
    if (command != "late") return false;
    std::lock_guard lock(mutex_);
    owed_.push_back({call.arguments.value("n", -1), std::move(call.reply)});
    changed_.notify_one();
    return true;
  }

  // Waits for the workers to give every reply they hold.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  void work(int seed) {
    std::mt19937 random(seed);
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !owed_.empty(); });
      if (owed_.empty()) return;
      auto [n, reply] = std::move(owed_.front());
      owed_.pop_front();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      if (random() % 5 != 0) reply.resolve(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<int, host::Reply>> owed_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// What became of each reply handed to the engine, as the backend sees it:
// the texts it was answered with, and where it was let go.
class ReplyLog {
 public:
  struct Entry {
    size_t page = 0;  // the page (document) that sent the message
    std::vector<std::string> answers;
    bool gone = false;
    bool off_the_ui_thread = false;
  };

  // The backend's side of one reply, as the engine is handed it.
  class Respond {
   public:
    Respond(ReplyLog* log, size_t index) : log_(log), index_(index) {}
    Respond(Respond&& other) noexcept : log_(std::exchange(other.log_, nullptr)), index_(other.index_) {}
    Respond& operator=(Respond&&) = delete;
    ~Respond() {
      if (log_ != nullptr) log_->let_go(index_);
    }
    void operator()(std::string text) { log_->answer(index_, std::move(text)); }

   private:
    ReplyLog* log_;
    size_t index_;
  };

  explicit ReplyLog(std::thread::id ui) : ui_(ui) {}

  Respond add(size_t page) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{page});
    return Respond(this, entries_.size() - 1);
  }
  // Waits until every reply has been let go.
  bool settled(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return gone_ == entries_.size(); });
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

 private:
  void answer(size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    entries_[index].answers.push_back(std::move(text));
    if (std::this_thread::get_id() != ui_) entries_[index].off_the_ui_thread = true;
  }
  void let_go(size_t index) {
    std::lock_guard lock(mutex_);
    entries_[index].gone = true;
    if (std::this_thread::get_id() != ui_) entries_[index].off_the_ui_thread = true;
    ++gone_;
    changed_.notify_all();
  }

  std::thread::id ui_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  size_t gone_ = 0;
};

}  // namespace

// Run under the sanitizers, this shows no reply outliving what it uses: the
// page sends many messages whose replies worker threads give late, or drop,
// while the page is replaced and its process ends and it is loaded again.
TEST(Engine, RepliesGivenLateFromOtherThreadsAreAnsweredOnceOnTheUiThreadWhateverBecameOfThePage) {
  constexpr int kBatches = 120;
  constexpr int kPerBatch = 40;
  host::Context context = test_context();
  context.grants.commands.push_back("plugin:late|late");
  host::Builder builder;
  auto late = std::make_unique<LatePlugin>(4);
  LatePlugin* workers = late.get();
  builder.plugin(std::move(late));
  Running app(std::move(builder), std::move(context));
  std::thread::id ui;
  app.on_ui([&] { ui = std::this_thread::get_id(); });
  const std::string token = app.token();
  ReplyLog log(ui);

  // Each batch is sent by the UI thread as the backend would; between
  // batches the page is now and then replaced by a new document, or its
  // process ends (and the engine loads it again).
  size_t page = 0;
  std::vector<bool> page_died;
  int n = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    app.on_ui([&] {
      for (int i = 0; i < kPerBatch; ++i, ++n) {
        json message =
            i % 4 == 3
                ? json{{"token", token}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "tick"}, {"handler", n}}}}
                : json{{"token", token}, {"cmd", "plugin:late|late"}, {"args", {{"n", n}}}};
        app.backend->events().page_message(Running::kPage, message.dump(), log.add(page));
      }
      if (batch % 5 == 4) {
        app.backend->events().page_replaced();
        page_died.push_back(true);
        ++page;
      } else if (batch % 7 == 6) {
        app.backend->events().page_process_ended();
        page_died.push_back(true);
        ++page;
      }
    });
  }
  page_died.push_back(false);  // the last page lives on
  ASSERT_TRUE(log.settled(std::chrono::seconds(60))) << "replies still held after a minute";
  workers->stop();

  // Faults counted, each with the first reply it was seen on.
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), size_t(kBatches * kPerBatch));
  std::map<std::string, std::pair<size_t, size_t>> faults;
  auto fault = [&](const std::string& what, size_t i) { faults.try_emplace(what, 0, i).first->second.first++; };
  size_t answered = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (entry.off_the_ui_thread) fault("answered or let go on another thread", i);
    if (entry.answers.size() > 1) fault("answered twice", i);
    // Only a page that is gone may be left without its answer.
    if (entry.answers.empty() && !page_died[entry.page]) fault("never answered, the page alive", i);
    if (entry.answers.empty()) continue;
    ++answered;
    json reply = json::parse(entry.answers[0]);
    bool right = i % 4 == 3            ? reply["ok"] == true                         // listen
                 : reply["ok"] == true ? reply["value"] == int(i)                    // given
                                       : reply["value"] == host::kReplyDroppedText;  // dropped
    if (!right) fault("answered with another message's answer", i);
  }
  for (const auto& [what, seen] : faults)
    ADD_FAILURE() << seen.first << " replies " << what << ", first " << seen.second;
  EXPECT_GT(answered, entries.size() / 2);
}

TEST(ReloadLimit, AFewWithinAMinuteThenAgainAsTheyAge) {
  using namespace std::chrono_literals;
  host::ReloadLimit limit(3, 60s);
  const host::ReloadLimit::Clock::time_point start;
  struct Case {
    std::chrono::milliseconds at;
    bool taken;
  } cases[] = {
      {0ms, true},        // three in a row
      {1000ms, true},     //
      {2000ms, true},     //
      {3000ms, false},    // a fourth within a minute
      {59999ms, false},   // the first still counts
      {60000ms, true},    // the first has aged out
      {60500ms, false},   // three within the last minute again
      {61000ms, true},    // the second has aged out; the refusals never counted
      {300000ms, true},   // long after: three again, no more
      {300001ms, true},   //
      {300002ms, true},   //
      {300003ms, false},  //
  };
  for (const auto& c : cases) EXPECT_EQ(limit.take(start + c.at), c.taken) << c.at.count() << " ms";
}
