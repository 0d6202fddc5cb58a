#include "host/webkitgtk/backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>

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

// The reply owed to one page message, given later on the UI thread. WebKit
// reads a reply's value in the script context that the message's own value
// came in (its shared context, with a JavaScript VM of its own): a value of
// any other VM has its strings entered in that VM's string tables and freed
// by its owner, which leaves WebKit's tables pointing at freed memory and
// ends the program a few hundred replies later. So the reply is made in the
// message's context, which it keeps alive until then: WebKit lets its shared
// context go after a few idle seconds, and a reply may come later than that.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PageReply(PageReply&& other) noexcept
      : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}
  PageReply& operator=(PageReply&&) = delete;
  // Unanswered, WebKit answers the page with undefined.
  ~PageReply() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  void operator()(std::string answer) {
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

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

// The window and the web view paint `colour` until the page draws (at
// start, and while a page loads again), not the toolkit's light default.
void paint_before_the_page(GtkWidget* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  char* css_colour = gdk_rgba_to_string(&rgba);
  std::string css = std::string("window { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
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

constexpr char kNoticeButton[] = "zv-notice-button";

// The notice's look, in the page's colours, given to the display once (the
// names are the notice's own, so nothing else takes it).
void style_the_notice() {
  static bool styled = false;
  if (styled) return;
  styled = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, R"(
    #zv-stopped { background-color: #060b18; }
    #zv-stopped-heading { color: #fb7185; font-size: 20px; font-weight: 700; }
    #zv-stopped-text { color: #cbd5e1; font-size: 14px; }
    #zv-stopped-reload { color: #ffffff; font-weight: 600; background-image: none; background-color: #0ea5e9;
                         border: none; border-radius: 6px; box-shadow: none; text-shadow: none; padding: 8px 22px; }
    #zv-stopped-reload:hover { background-color: #38bdf8; }
  )",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The notice over a window whose page's process ended: the page's dark
// background over the whole window (the dead page's last picture is not
// left showing), the heading, the text and the button in the middle.
GtkWidget* stopped_notice_widget(const StoppedNotice& notice, Work reload) {
  style_the_notice();
  // An event box paints its background and takes the pointer, so nothing
  // reaches the dead view below.
  GtkWidget* cover = gtk_event_box_new();
  gtk_widget_set_name(cover, "zv-stopped");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  GtkWidget* heading = gtk_label_new(notice.heading.c_str());
  gtk_widget_set_name(heading, "zv-stopped-heading");
  GtkWidget* text = gtk_label_new(notice.text.c_str());
  gtk_widget_set_name(text, "zv-stopped-text");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 72);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(notice.reload.c_str());
  gtk_widget_set_name(button, "zv-stopped-reload");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  // The reload takes the notice (and this button) away: it runs after the
  // click's handling is over.
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto* reload = static_cast<Work*>(data);
        if (*reload) post_to_main_context(std::exchange(*reload, nullptr));
      }),
      new Work(std::move(reload)), [](gpointer data, GClosure*) { delete static_cast<Work*>(data); }, GConnectFlags(0));
  gtk_box_pack_start(GTK_BOX(column), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 8);
  gtk_container_add(GTK_CONTAINER(cover), column);
  g_object_set_data(G_OBJECT(cover), kNoticeButton, button);
  return cover;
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
}

WebKitBackend::~WebKitBackend() {
  destroy_window();
  for (WebKitUserScript* script : page_scripts_) webkit_user_script_unref(script);
  if (content_ != nullptr) g_object_unref(content_);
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
                     const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
                     char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                     self->events_->page_message(uri != nullptr ? std::optional<std::string_view>(uri) : std::nullopt,
                                                 text != nullptr ? std::optional<std::string_view>(text) : std::nullopt,
                                                 PageReply(reply, jsc_value_get_context(value)));
                     g_free(text);
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
  composite_nothing_under_software_gl(view_, software_gl_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<WebKitBackend*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) self->events_->page_replaced();
                     if (event == WEBKIT_LOAD_FINISHED) self->events_->page_loaded();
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
  paint_before_the_page(window_, view_, config.background);
  // The view sits in an overlay, where a notice can cover it once its page's
  // process has ended (show_stopped).
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
}

void WebKitBackend::add_page_script(const std::string& source, const std::vector<std::string>& allow) {
  std::vector<const char*> patterns;
  for (const auto& pattern : allow) patterns.push_back(pattern.c_str());
  patterns.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, patterns.data(), nullptr);
  webkit_user_content_manager_add_script(content_, script);
  page_scripts_.push_back(script);
}

// Only these: a backend that adds to this one may have scripts of its own.
void WebKitBackend::remove_page_scripts() {
  for (WebKitUserScript* script : page_scripts_) {
    webkit_user_content_manager_remove_script(content_, script);
    webkit_user_script_unref(script);
  }
  page_scripts_.clear();
}

void WebKitBackend::load(const std::string& address) {
  take_notice_away();
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show_all(window_);
}

void WebKitBackend::show_stopped(const StoppedNotice& notice, util::move_only_function<void()> reload) {
  take_notice_away();
  notice_ = stopped_notice_widget(notice, std::move(reload));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), notice_);
  gtk_widget_show_all(notice_);
  // The button takes the keyboard: Enter or Space loads the page again.
  gtk_widget_grab_focus(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(notice_), kNoticeButton)));
}

void WebKitBackend::take_notice_away() {
  if (notice_ != nullptr) gtk_widget_destroy(notice_);
  notice_ = nullptr;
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
  overlay_ = nullptr;
  notice_ = nullptr;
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
