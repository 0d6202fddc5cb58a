// The host's engine, above its backend: the builder and the plug-ins, the
// window's page and its bridge (token, page and grant checks on every
// message), event delivery, and the exit of the program.
#include "host/app.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/event_hub.hpp"
#include "host/plugins/plugins.hpp"
#include "host/reload_limit.hpp"

namespace zentrovask::host {

namespace {

// The application's own scheme: its pages are the only ones that may call commands.
constexpr const char* kScheme = "zentrovask";
constexpr const char* kOrigin = "zentrovask://localhost/";
constexpr const char* kMessageHandler = "zentrovask";

// A page whose process ended is loaded again by itself at most this often;
// past that (it ends at every start, say) the window says so and loads it
// again when the user asks.
constexpr size_t kMostReloads = 3;
constexpr std::chrono::minutes kReloadsWithin{1};
constexpr char kStoppedHeading[] = "画面が停止しました";
constexpr char kStoppedText[] = "画面を表示する処理が短い間に何度も終了したため、自動での再読み込みを止めました。";
constexpr char kStoppedReload[] = "再読み込み";

// The secret that the bridge in the window's pages sends with every message:
// a page the host did not set up cannot call commands.
std::string random_token() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

std::string page_url(const WindowConfig& window) {
  std::string page = window.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  return std::string(kOrigin) + page;
}

}  // namespace

PageScript delivery_script(std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                           PayloadForm form) {
  std::string targets = "[";
  for (const auto& listener : listeners) {
    if (targets.size() > 1) targets += ',';
    targets += "[" + std::to_string(listener.id) + "," + std::to_string(listener.handler) + "]";
  }
  targets += "]";
  // The payload travels as a string argument: JSON text that the page parses
  // with JSON.parse, or joined texts that it splits.
  PageScript script{kDeliverBody, {}};
  script.arguments.reserve(4);
  script.arguments.emplace_back("e", std::string(event));
  script.arguments.emplace_back("t", std::move(targets));
  script.arguments.emplace_back("p", std::move(payload));
  script.arguments.emplace_back("f", form == PayloadForm::Lines ? "lines" : "json");
  return script;
}

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  InvokeHandler invoke_handler;
  SetupHook setup;
  runtime::Executor executor;
  // The hub exists before the backend, which is known once built; nothing is
  // posted before then, as no page listens yet.
  std::shared_ptr<std::atomic<Backend*>> ui = std::make_shared<std::atomic<Backend*>>(nullptr);
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>([ui = ui](std::function<void()> work) {
    if (Backend* backend = ui->load()) backend->post(std::move(work));
  });
};

struct App::Impl final : HostServices, WindowEvents {
  Context record;
  std::shared_ptr<StateRegistry> states;
  std::shared_ptr<EventHub> hub;
  runtime::Executor executor_;
  std::unique_ptr<Router> router;
  std::unique_ptr<Backend> backend;
  SetupHook setup;
  RunEventCallback on_run_event;
  std::string token = random_token();
  App* handle = nullptr;

  bool window_open = false;
  bool exiting = false;
  Ending ending;
  ReloadLimit reloads{kMostReloads, kReloadsWithin};
  // Whether the bridge tells the documents that start now that their page
  // was loaded again after its process ended.
  bool bridge_after_process_end = false;

  // HostServices
  const Context& context() const override { return record; }
  runtime::Executor executor() const override { return executor_; }
  runtime::EventSink& events() override { return *hub; }
  EventHub& event_hub() override { return *hub; }
  void post_to_ui(util::move_only_function<void()> work) override { backend->post(std::move(work)); }
  void request_exit(std::optional<int> code, bool restart_after) override {
    post_to_ui([this, code, restart_after] { begin_exit(code, restart_after); });
  }
  void pick_paths(FolderRequest request,
                  util::move_only_function<void(std::optional<std::vector<std::string>>)> done) override {
    backend->pick_paths(std::move(request), std::move(done));
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override { return backend->open_uri(uri); }

  // WindowEvents
  void page_message(std::optional<std::string_view> page_address, std::optional<std::string_view> text,
                    util::move_only_function<void(std::string)> respond) override;
  // A new document starts with no listeners: the old page's are gone.
  void page_replaced() override;
  void page_loaded() override {
    for (Plugin* plugin : router->plugins()) plugin->page_loaded();
  }
  void page_process_ended() override;
  void close_requested() override { begin_exit(std::nullopt, false); }
  std::optional<ServedAsset> serve(std::string_view path) override { return serve_asset(record.assets, path); }

  void open_window();
  void install_bridge(bool after_process_end);
  void load_after_process_end();
  void deliver(std::string_view event, const std::vector<Listener>& listeners, std::string payload, PayloadForm form,
               Settle settle);
  void begin_exit(std::optional<int> code, bool restart_after);
};

// ---- Builder ----

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(PluginPtr plugin) {
  // The router keeps the order and replaces a plug-in of the same name.
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

std::shared_ptr<StateRegistry> Builder::states() const { return parts_->states; }

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::executor(runtime::Executor executor) {
  parts_->executor = std::move(executor);
  return *this;
}

std::shared_ptr<runtime::EventSink> Builder::events() const { return parts_->hub; }

std::expected<App, std::string> Builder::build(Context context, const BackendFactory& make_backend) {
  if (!parts_) return std::unexpected(std::string("the builder was used already"));
  if (!parts_->executor) return std::unexpected(std::string("no run time was given to the host"));
  auto backend = make_backend(context.identity);
  if (!backend) return std::unexpected(backend.error());

  auto impl = std::make_shared<App::Impl>();
  impl->record = std::move(context);
  impl->states = parts_->states;
  impl->hub = parts_->hub;
  impl->executor_ = parts_->executor;
  impl->setup = std::move(parts_->setup);
  impl->backend = std::move(*backend);
  parts_->ui->store(impl->backend.get());
  impl->router = std::make_unique<Router>(impl->record.grants, std::move(parts_->invoke_handler));
  impl->router->add_plugin(plugins::app_info());
  impl->router->add_plugin(plugins::events());
  impl->router->add_plugin(plugins::paths());
  for (auto& plugin : parts_->plugins) impl->router->add_plugin(std::move(plugin));
  parts_.reset();
  for (Plugin* plugin : impl->router->plugins()) {
    if (auto ready = plugin->initialize(*impl); !ready) {
      return std::unexpected("plug-in " + std::string(plugin->name()) + " failed to initialise: " + ready.error());
    }
  }
  impl->backend->serve_scheme(kScheme, *impl);
  return App(std::move(impl));
}

// ---- App ----

std::shared_ptr<StateRegistry> App::states() const { return impl_->states; }
std::shared_ptr<runtime::EventSink> App::events() const { return impl_->hub; }
runtime::Executor App::executor() const { return impl_->executor_; }
const Context& App::context() const { return impl_->record; }

App::Ending App::run_until_exit(RunEventCallback on_run_event) {
  Impl& impl = *impl_;
  impl.on_run_event = std::move(on_run_event);
  impl.handle = this;
  impl.backend->post([&impl] {
    impl.open_window();
    if (impl.setup) {
      auto hook = std::move(impl.setup);
      impl.setup = nullptr;
      (void)hook(*impl.handle);
    }
    if (impl.on_run_event) impl.on_run_event(*impl.handle, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  });
  impl.backend->run_loop();
  for (Plugin* plugin : impl.router->plugins()) plugin->exiting();
  if (impl.on_run_event) impl.on_run_event(*this, RunEvent{RunEvent::Kind::Exit, impl.ending.exit_code});
  impl.hub->set_deliver(nullptr);
  impl.window_open = false;
  impl.backend->destroy_window();
  return impl.ending;
}

void App::run(RunEventCallback on_run_event) {
  // A restart's new program is running already: it was started before the
  // exit was asked, so that a failure to start it could keep this one going.
  Ending ending = run_until_exit(std::move(on_run_event));
  std::fflush(nullptr);
  // Worker tasks may still run; leave without running static destructors under them.
  std::_Exit(ending.exit_code.value_or(0));
}

void App::Impl::open_window() {
  backend->create_window(record.window, record.default_window_icon, kMessageHandler, *this);
  install_bridge(false);
  window_open = true;
  hub->set_deliver([this](std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                          PayloadForm form,
                          Settle settle) { deliver(event, listeners, std::move(payload), form, std::move(settle)); });
  backend->load(page_url(record.window));
}

// The event's wait ends when the page has run it.
void App::Impl::deliver(std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                        PayloadForm form, Settle settle) {
  if (!window_open) return;
  backend->evaluate(delivery_script(event, listeners, std::move(payload), form),
                    [settle = std::move(settle)]() mutable { settle.release(); });
}

// The bridge, with what it tells the page: the handler, the token, and
// whether the page is loaded again after its process ended.
void App::Impl::install_bridge(bool after_process_end) {
  std::string script(bridge_script_source());
  script += "({\"handler\":\"" + std::string(kMessageHandler) + "\",\"token\":\"" + token +
            "\",\"afterProcessEnd\":" + (after_process_end ? "true" : "false") + "});";
  backend->remove_page_scripts();
  backend->add_page_script(script, {std::string(kScheme) + "://*/*"});
  bridge_after_process_end = after_process_end;
}

// Only the first document after a process end is told so: when that page
// reloads itself (its error card's button), it starts afresh, as at a first
// start. The document that has just begun has its scripts already.
void App::Impl::page_replaced() {
  hub->forget_page();
  if (bridge_after_process_end) install_bridge(false);
}

// Nothing of the dead page may hold anything up: its listeners and the
// events it was given and had not run are given up, so a sender waiting for
// the page goes on (sending to nobody) and the events of the next page are
// not held behind them; replies still owed to it go to its reply handles,
// which nobody waits for. Then the same page is loaded in a new process: the
// user has a working window again, and what the native side holds (the
// recorder's connection, a recording in progress, the settings) is untouched.
// A page that keeps ending is loaded again by itself only a few times a
// minute; past that the window says that its page stopped and loads it again
// when the user asks (the user's own reloads are not limited). Either way the
// window never shows a dead page's last picture without a word.
void App::Impl::page_process_ended() {
  hub->forget_page();
  if (exiting || !window_open) return;
  if (reloads.take(ReloadLimit::Clock::now())) return load_after_process_end();
  backend->show_stopped(StoppedNotice{kStoppedHeading, kStoppedText, kStoppedReload}, [this] {
    if (!exiting && window_open) load_after_process_end();
  });
}

// The new page learns that it follows one whose process ended, so that it
// can come back to what the native side holds.
void App::Impl::load_after_process_end() {
  install_bridge(true);
  backend->load(page_url(record.window));
}

void App::Impl::page_message(std::optional<std::string_view> page_address, std::optional<std::string_view> text,
                             util::move_only_function<void(std::string)> respond) {
  // The reply goes back on the UI thread, whichever thread answers.
  Reply answer([this, respond = std::move(respond)](bool ok, json value) mutable {
    post_to_ui([respond = std::move(respond), text = reply_text(ok, value)]() mutable { respond(std::move(text)); });
  });
  receive_bridge_message(*router, {kOrigin, token, record.window.label}, page_address, text, std::move(answer),
                         [this] { request_exit(std::nullopt, false); });
}

void App::Impl::begin_exit(std::optional<int> code, bool restart_after) {
  if (exiting) return;
  exiting = true;
  ending = Ending{code, restart_after};
  if (on_run_event) on_run_event(*handle, RunEvent{RunEvent::Kind::ExitRequested, code});
  backend->quit_loop();
}

}  // namespace zentrovask::host
