#include "host/webkitgtk/backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "host/app.hpp"
#include "host/webkitgtk/software_gl.hpp"

namespace zentrovask::host::webkitgtk {

namespace {

using Work = util::move_only_function<void()>;

// Runs `work` on the UI thread after everything posted before it: an idle
// source of default priority is dispatched in the order it was attached.
void post_to_main_context(Work work) {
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

// With GL drawing in software (under Xvfb, or on a machine without a GPU)
// the web engine's GPU painting runs on the CPU too, through llvmpipe, which
// compiles a shader for every new kind of drawing: the window's first frame
// and a replay's first opening came seconds later than with the engine's own
// CPU painting. Putting the page's layers together with that GL costs too:
// playing a replay at 60x the page drew half the frames it drew without
// compositing or fewer, a first open's replay face reached the screen a
// second later (shaders for the layers) and the web process grew larger (see
// bench/README.md). So the engine paints on the CPU and composites nothing.
// A GPU keeps both, and a value already set in the environment is left
// alone. Must run before the web process starts, which reads it once.
void paint_on_the_cpu_under_software_gl(bool software_gl) {
  if (software_gl) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The web view's half of the above: its hardware-acceleration policy
// "never", unless the engine's own variable for it is set.
void composite_nothing_under_software_gl(WebKitWebView* view, bool software_gl) {
  if (!software_gl || g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A string argument that holds `text`'s own storage, not a copy (its text is
// UTF-8 with no NUL inside and one at its end).
GVariant* string_argument(std::string text) {
  auto* kept = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->c_str(), kept->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return value;
}

}  // namespace

std::expected<void, std::string> WebKitBackend::open_display(const Identity& identity) {
  g_set_prgname(identity.package_name.c_str());
  g_set_application_name(identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  return {};
}

WebKitBackend::WebKitBackend() : loop_(g_main_loop_new(nullptr, FALSE)), software_gl_(gl_draws_in_software()) {
  paint_on_the_cpu_under_software_gl(software_gl_);
  give_the_page_a_language(webkit_web_context_get_default());
  // Only after the web context: a script context made first leaves the web
  // view's pages unloaded.
  js_ = jsc_context_new();
}

WebKitBackend::~WebKitBackend() {
  destroy_window();
  if (content_ != nullptr) g_object_unref(content_);
  g_object_unref(js_);
  g_main_loop_unref(loop_);
}

void WebKitBackend::serve_scheme(const std::string& scheme, WindowEvents& events) {
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      web, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto served = static_cast<WindowEvents*>(data)->serve(webkit_uri_scheme_request_get_path(request));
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
      &events, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void WebKitBackend::create_window(const WindowConfig& config, const Icon& icon, const std::string& handler,
                                  WindowEvents& events) {
  events_ = &events;
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<WebKitBackend*>(data);
                     webkit_script_message_reply_ref(reply);
                     const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
                     char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                     self->events_->page_message(uri != nullptr ? std::optional<std::string_view>(uri) : std::nullopt,
                                                 text != nullptr ? std::optional<std::string_view>(text) : std::nullopt,
                                                 [js = self->js_, reply](std::string answer) {
                                                   GBytes* bytes = g_bytes_new(answer.data(), answer.size());
                                                   JSCValue* result = jsc_value_new_string_from_bytes(js, bytes);
                                                   g_bytes_unref(bytes);
                                                   webkit_script_message_reply_return_value(reply, result);
                                                   g_object_unref(result);
                                                   webkit_script_message_reply_unref(reply);
                                                 });
                     g_free(text);
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
  composite_nothing_under_software_gl(view_, software_gl_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitBackend*>(data)->events_->page_replaced();
                   }),
                   this);
  // The web process crashed or was killed (whatever the reason: this backend
  // never ends it itself).
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<WebKitBackend*>(data)->events_->page_process_ended();
                   }),
                   this);
  // window.close() from the page closes the window like the user does.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<WebKitBackend*>(data)->events_->close_requested();
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!icon.rgba.empty() && icon.rgba.size() == size_t(icon.width) * size_t(icon.height) * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WebKitBackend*>(data)->events_->close_requested();
                     return TRUE;  // the window goes when the loop ends
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void WebKitBackend::add_page_script(const std::string& source, const std::vector<std::string>& allow) {
  std::vector<const char*> patterns;
  for (const auto& pattern : allow) patterns.push_back(pattern.c_str());
  patterns.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, patterns.data(), nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void WebKitBackend::load(const std::string& address) {
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show_all(window_);
}

void WebKitBackend::evaluate(PageScript script, util::move_only_function<void()> done) {
  if (view_ == nullptr) return done();
  auto* finish = new Work(std::move(done));
  if (script.arguments.empty()) {
    webkit_web_view_evaluate_javascript(
        view_, script.body.data(), static_cast<gssize>(script.body.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Work> finish(static_cast<Work*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            g_object_unref(value);
          }
          g_clear_error(&error);
          (*finish)();
        },
        finish);
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  for (auto& [name, text] : script.arguments) {
    g_variant_builder_add(&arguments, "{sv}", name.c_str(), string_argument(std::move(text)));
  }
  GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(
      view_, script.body.data(), static_cast<gssize>(script.body.size()), values, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Work> finish(static_cast<Work*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*finish)();
      },
      finish);
  g_variant_unref(values);
}

void WebKitBackend::post(util::move_only_function<void()> work) { post_to_main_context(std::move(work)); }

void WebKitBackend::run_loop() { g_main_loop_run(loop_); }

void WebKitBackend::quit_loop() { g_main_loop_quit(loop_); }

void WebKitBackend::destroy_window() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  view_ = nullptr;
  window_ = nullptr;
}

void WebKitBackend::pick_paths(FolderRequest request,
                               util::move_only_function<void(std::optional<std::vector<std::string>>)> done) {
  using Done = util::move_only_function<void(std::optional<std::vector<std::string>>)>;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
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

std::expected<void, std::string> WebKitBackend::open_uri(const std::string& uri) {
  if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::unexpected("not a valid address: " + uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open the address";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

std::expected<std::unique_ptr<Backend>, std::string> create_backend(const Identity& identity) {
  if (auto opened = WebKitBackend::open_display(identity); !opened) return std::unexpected(opened.error());
  return std::make_unique<WebKitBackend>();
}

}  // namespace zentrovask::host::webkitgtk

namespace zentrovask::host {

std::expected<App, std::string> Builder::build(Context context) {
  return build(std::move(context), &webkitgtk::create_backend);
}

}  // namespace zentrovask::host
