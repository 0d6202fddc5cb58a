// The host on GTK 3 and WebKitGTK 4.1: one window with a web view, the
// embedded assets on the application's own scheme, the bridge (a user script
// and a script message handler with reply), event delivery, and the
// services that plug-ins use.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "host/app.hpp"
#include "host/event_hub.hpp"
#include "host/plugins/plugins.hpp"
#include "host/webkitgtk/delivery_mode.hpp"
#include "host/webkitgtk/software_gl.hpp"
#include "platform/executable.hpp"
#include "util/json_escape.hpp"

extern char** environ;

namespace zentrovask::host {

namespace {

// The application's own scheme: its pages are the only ones that may call commands.
constexpr const char* kScheme = "zentrovask";
constexpr const char* kOrigin = "zentrovask://localhost/";
constexpr const char* kMessageHandler = "zentrovask";

// Runs `work` on the UI thread after everything posted before it: an idle
// source of default priority is dispatched in the order it was attached.
void post_to_main_context(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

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

webkitgtk::DeliveryMode g_delivery_mode = webkitgtk::DeliveryMode::StringArgument;

// The C (POSIX) locale reaches the page as navigator.language "C", which is
// no language tag: Intl refuses it, so a page that formats with the user's
// language (a chart's axis labels, say) fails. That locale stands for
// English; every other locale is left to WebKit, which maps it itself.
void give_the_page_a_language(WebKitWebContext* web) {
  const gchar* const* names = g_get_language_names();
  std::string_view first = names != nullptr && names[0] != nullptr ? names[0] : "C";
  bool posix = first == "C" || first == "POSIX" || first.starts_with("C.");
  if (!posix) return;
  const gchar* const english[] = {"en-US", nullptr};
  webkit_web_context_set_preferred_languages(web, english);
}

// With Mesa drawing in software (under Xvfb, say) the web engine's GPU
// painting runs on the CPU too, through llvmpipe, which compiles a shader for
// every new kind of drawing: a page's first drawing of a face took seconds,
// and playing drew fewer frames than the engine's own CPU painting does. A
// GPU keeps GPU painting, and a value already set is left alone. Must run
// before the web process starts, which reads it once.
void paint_on_the_cpu_under_software_gl() {
  if (webkitgtk::mesa_draws_in_software(g_getenv("LIBGL_ALWAYS_SOFTWARE"), g_getenv("GALLIUM_DRIVER"))) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }
}

// A JSON string literal of `text` (also a valid script string literal).
std::string quoted(std::string_view text) { return json(std::string(text)).dump(); }

// A build for the load benchmark injects the script that the environment
// variable ZV_PAGE_PROBE names into the top frame, and writes the page's
// console to standard output, where the benchmark reads what the script
// reports. Other builds have no such door into their page.
void add_page_probe([[maybe_unused]] WebKitUserContentManager* content) {
#ifdef ZV_PAGE_PROBE
  const char* file = g_getenv("ZV_PAGE_PROBE");
  gchar* text = nullptr;
  if (file == nullptr || !g_file_get_contents(file, &text, nullptr, nullptr)) return;
  WebKitUserScript* probe = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_free(text);
#endif
}

void write_console_when_probed([[maybe_unused]] WebKitWebView* view) {
#ifdef ZV_PAGE_PROBE
  if (g_getenv("ZV_PAGE_PROBE") == nullptr) return;
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
#endif
}

}  // namespace

void webkitgtk::set_delivery_mode(DeliveryMode mode) { g_delivery_mode = mode; }

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  InvokeHandler invoke_handler;
  SetupHook setup;
  runtime::Executor executor;
  std::shared_ptr<EventHub> hub =
      std::make_shared<EventHub>([](std::function<void()> work) { post_to_main_context(std::move(work)); });
};

struct App::Impl final : HostServices {
  Context record;
  std::shared_ptr<StateRegistry> states;
  std::shared_ptr<EventHub> hub;
  runtime::Executor executor_;
  std::unique_ptr<Router> router;
  SetupHook setup;
  RunEventCallback on_run_event;
  std::optional<std::filesystem::path> executable = platform::current_executable_path();
  std::string token = random_token();

  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  JSCContext* js = nullptr;  // makes the reply values handed to WebKit
  App* handle = nullptr;

  bool exiting = false;
  std::optional<int> exit_code;
  bool restart = false;

  // HostServices
  const Context& context() const override { return record; }
  runtime::Executor executor() const override { return executor_; }
  runtime::EventSink& events() override { return *hub; }
  EventHub& event_hub() override { return *hub; }
  void post_to_ui(std::move_only_function<void()> work) override { post_to_main_context(std::move(work)); }
  void request_exit(std::optional<int> code, bool restart_after) override {
    post_to_ui([this, code, restart_after] { begin_exit(code, restart_after); });
  }
  void pick_paths(FolderRequest request,
                  std::move_only_function<void(std::optional<std::vector<std::string>>)> done) override;
  std::expected<void, std::string> open_uri(const std::string& uri) override;

  // Events go into the page a few at a time. WebKit runs the scripts it has
  // been handed back to back and draws nothing until the last has run, so a
  // replay of a whole day, handed over at once, would show no progress while
  // it loads. A few in the page keep it busy; once it has been busy for a
  // while, the next event waits until the page has run all before it, and in
  // that pause it draws.
  static constexpr int kDeliveriesInPage = 4;
  static constexpr std::chrono::milliseconds kDrawAtLeastEvery{200};
  std::deque<std::move_only_function<void()>> waiting_deliveries;
  int deliveries_in_page = 0;
  std::chrono::steady_clock::time_point page_idle_at;

  void create_window();
  void deliver(std::string_view event, const std::vector<Listener>& listeners, std::string payload, PayloadForm form,
               Settle settle);
  void send_delivery(std::move_only_function<void()> start);
  void delivery_done();
  void pump_deliveries();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void begin_exit(std::optional<int> code, bool restart_after);
  [[noreturn]] void finish();
};

// ---- Builder ----

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(PluginPtr plugin) {
  auto same = std::find_if(parts_->plugins.begin(), parts_->plugins.end(),
                           [&](const PluginPtr& p) { return p->name() == plugin->name(); });
  if (same != parts_->plugins.end()) {
    *same = std::move(plugin);
  } else {
    parts_->plugins.push_back(std::move(plugin));
  }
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

std::expected<App, std::string> Builder::build(Context context) {
  if (!parts_) return std::unexpected(std::string("the builder was used already"));
  if (!parts_->executor) return std::unexpected(std::string("no run time was given to the host"));
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));

  auto impl = std::make_shared<App::Impl>();
  impl->record = std::move(context);
  impl->states = parts_->states;
  impl->hub = parts_->hub;
  impl->executor_ = parts_->executor;
  impl->setup = std::move(parts_->setup);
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

  paint_on_the_cpu_under_software_gl();
  WebKitWebContext* web = webkit_web_context_get_default();
  give_the_page_a_language(web);
  webkit_web_context_register_uri_scheme(
      web, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<App::Impl*>(data);
        auto served = serve_asset(self->record.assets, webkit_uri_scheme_request_get_path(request));
        if (!served) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        auto* kept = new std::string(std::move(served->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(
            kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
        // The page's fetch() sees only what travels as headers.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  impl->loop = g_main_loop_new(nullptr, FALSE);
  impl->js = jsc_context_new();
  return App(std::move(impl));
}

// ---- App ----

std::shared_ptr<StateRegistry> App::states() const { return impl_->states; }
std::shared_ptr<runtime::EventSink> App::events() const { return impl_->hub; }
runtime::Executor App::executor() const { return impl_->executor_; }
const Context& App::context() const { return impl_->record; }

void App::run(RunEventCallback on_run_event) {
  Impl& impl = *impl_;
  impl.on_run_event = std::move(on_run_event);
  impl.handle = this;
  post_to_main_context([&impl] {
    impl.create_window();
    if (impl.setup) {
      auto hook = std::move(impl.setup);
      impl.setup = nullptr;
      (void)hook(*impl.handle);
    }
    if (impl.on_run_event) impl.on_run_event(*impl.handle, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  });
  g_main_loop_run(impl.loop);
  impl.finish();
}

void App::Impl::create_window() {
  content = webkit_user_content_manager_new();
  std::string script(bridge_script_source());
  script += "({\"handler\":\"" + std::string(kMessageHandler) + "\",\"token\":\"" + token + "\"});";
  const char* allow[] = {"zentrovask://*/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  add_page_probe(content);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  write_console_when_probed(view);
  // A new document starts with no listeners: the old page's are gone.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       self->hub->clear_listeners();
                       self->waiting_deliveries.clear();
                     }
                   }),
                   this);
  // window.close() from the page closes the window like the user does.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<Impl*>(data)->begin_exit(std::nullopt, false);
                   }),
                   this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowConfig& config = record.window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const Icon& icon = record.default_window_icon;
  if (!icon.rgba.empty() && icon.rgba.size() == size_t(icon.width) * size_t(icon.height) * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->begin_exit(std::nullopt, false);
                     return TRUE;  // the window goes when the loop ends
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  hub->set_deliver([this](std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                          PayloadForm form,
                          Settle settle) { deliver(event, listeners, std::move(payload), form, std::move(settle)); });
  webkit_web_view_load_uri(view, page_url(config).c_str());
  gtk_widget_show_all(window);
}

// One event on its way through the page: its delivery ends when the page has
// run it.
struct InPage {
  App::Impl* impl;
  Settle settle;
};

void App::Impl::deliver(std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                        PayloadForm form, Settle settle) {
  if (view == nullptr) return;
  std::string targets = "[";
  for (const auto& listener : listeners) {
    if (targets.size() > 1) targets += ',';
    targets += "[" + std::to_string(listener.id) + "," + std::to_string(listener.handler) + "]";
  }
  targets += "]";
  const bool lines = form == PayloadForm::Lines;
  if (g_delivery_mode != webkitgtk::DeliveryMode::StringArgument) {
    // The payload was checked to be JSON text when it was emitted, so as a
    // literal it is data and nothing else; the engine parses it once.
    // Joined texts always go as a string literal.
    bool literal = g_delivery_mode == webkitgtk::DeliveryMode::ScriptLiteral && !lines;
    std::string script;
    script.reserve(payload.size() + targets.size() + event.size() + 96);
    script += "window.__ZENTROVASK__&&window.__ZENTROVASK__.__deliver(";
    script += quoted(event) + "," + targets + ",";
    if (literal) {
      script.append(payload);
      script += ",true)";
    } else {
      util::append_json_string(script, payload);
      script += lines ? ",\"lines\")" : ")";
    }
    send_delivery([this, script = std::move(script), settle = std::move(settle)]() mutable {
      webkit_web_view_evaluate_javascript(
          view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<InPage> done(static_cast<InPage*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
              g_object_unref(value);
            }
            g_clear_error(&error);
            done->impl->delivery_done();
          },
          new InPage{this, std::move(settle)});
    });
    return;
  }
  // The payload travels as a string argument: JSON text that the page parses
  // with JSON.parse, or joined texts that it splits.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&arguments, "{sv}", "t", g_variant_new_string(targets.c_str()));
  // The argument holds the payload's own storage (its text is UTF-8 with no
  // NUL inside and one at its end), not a copy.
  auto* kept = new std::string(std::move(payload));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->c_str(), kept->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  g_variant_builder_add(&arguments, "{sv}", "p", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
  g_bytes_unref(bytes);
  g_variant_builder_add(&arguments, "{sv}", "f", g_variant_new_string(lines ? "lines" : "json"));
  static constexpr const char kBody[] = "const b = window.__ZENTROVASK__; if (b) b.__deliver(e, JSON.parse(t), p, f);";
  std::shared_ptr<GVariant> values(g_variant_ref_sink(g_variant_builder_end(&arguments)), g_variant_unref);
  send_delivery([this, values, settle = std::move(settle)]() mutable {
    webkit_web_view_call_async_javascript_function(
        view, kBody, -1, values.get(), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<InPage> done(static_cast<InPage*>(data));
          GError* error = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            g_object_unref(value);
          }
          g_clear_error(&error);
          done->impl->delivery_done();
        },
        new InPage{this, std::move(settle)});
  });
}

void App::Impl::send_delivery(std::move_only_function<void()> start) {
  waiting_deliveries.push_back(std::move(start));
  pump_deliveries();
}

void App::Impl::delivery_done() {
  --deliveries_in_page;
  pump_deliveries();
}

void App::Impl::pump_deliveries() {
  while (view != nullptr && !waiting_deliveries.empty()) {
    auto now = std::chrono::steady_clock::now();
    if (deliveries_in_page == 0) {
      page_idle_at = now;
    } else if (deliveries_in_page >= kDeliveriesInPage || now - page_idle_at >= kDrawAtLeastEvery) {
      return;
    }
    auto next = std::move(waiting_deliveries.front());
    waiting_deliveries.pop_front();
    ++deliveries_in_page;
    next();
  }
}

void App::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  // The reply goes back on the UI thread, whichever thread answers.
  auto send = [this, reply](bool ok, json answer) {
    std::string text = reply_text(ok, answer);
    post_to_main_context([this, reply, text = std::move(text)] {
      JSCValue* result = jsc_value_new_string_from_bytes(js, g_bytes_new(text.data(), text.size()));
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
    });
  };
  Reply answer(std::move(send));

  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  receive_bridge_message(*router, {kOrigin, token, record.window.label},
                         uri != nullptr ? std::optional<std::string_view>(uri) : std::nullopt,
                         text != nullptr ? std::optional<std::string_view>(text) : std::nullopt, std::move(answer),
                         [this] { request_exit(std::nullopt, false); });
  g_free(text);
}

void App::Impl::begin_exit(std::optional<int> code, bool restart_after) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  restart = restart_after;
  if (on_run_event) on_run_event(*handle, RunEvent{RunEvent::Kind::ExitRequested, code});
  g_main_loop_quit(loop);
}

void App::Impl::finish() {
  if (on_run_event) on_run_event(*handle, RunEvent{RunEvent::Kind::Exit, exit_code});
  hub->set_deliver(nullptr);
  if (window != nullptr) gtk_widget_destroy(window);
  view = nullptr;
  window = nullptr;
  if (restart && executable) {
    std::string path = executable->string();
    char* argv[] = {path.data(), nullptr};
    pid_t child;
    posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
  }
  std::fflush(nullptr);
  // Worker tasks may still run; leave without running static destructors under them.
  std::_Exit(exit_code.value_or(0));
}

void App::Impl::pick_paths(FolderRequest request,
                           std::move_only_function<void(std::optional<std::vector<std::string>>)> done) {
  using Done = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, window != nullptr ? GTK_WINDOW(window) : nullptr,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  if (request.start && !request.start->empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start->c_str());
  }
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* finish = static_cast<Done*>(data);
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          chosen.emplace();
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          for (GSList* item = names; item != nullptr; item = item->next) {
            chosen->emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
          }
          g_slist_free(names);
        }
        (*finish)(std::move(chosen));
        *finish = nullptr;
        g_object_unref(dialog);
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::expected<void, std::string> App::Impl::open_uri(const std::string& uri) {
  if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::unexpected("not a valid address: " + uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open the address";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace zentrovask::host
