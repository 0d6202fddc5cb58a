// The application as the load benchmark runs it (built in place of
// src/main.cpp with -DZV_PAGE_PROBE=ON): when the environment variable
// ZV_PAGE_PROBE names a script (bench/page_probe.js), its window runs that
// script at the end of every document of the top frame and writes the page's
// console to standard output, where the benchmark reads what the script
// reports. The application itself has no such door into its page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app/run.hpp"
#include "host/webkitgtk/backend.hpp"

using namespace zentrovask;

namespace {

class ProbedBackend final : public host::webkitgtk::WebKitBackend {
 public:
  explicit ProbedBackend(std::optional<std::string> probe) : probe_(std::move(probe)) {}

  void create_window(const host::WindowConfig& config, const host::Icon& icon, const std::string& handler,
                     host::WindowEvents& events) override {
    WebKitBackend::create_window(config, icon, handler, events);
    if (probe_) {
      WebKitUserScript* script = webkit_user_script_new(probe_->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(content(), script);
      webkit_user_script_unref(script);
    }
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view()), TRUE);
  }

 private:
  std::optional<std::string> probe_;
};

}  // namespace

int main() {
  const char* file = g_getenv("ZV_PAGE_PROBE");
  if (file == nullptr) app::run();
  std::optional<std::string> probe;
  gchar* text = nullptr;
  if (g_file_get_contents(file, &text, nullptr, nullptr)) {
    probe = text;
    g_free(text);
  }
  app::run([probe](const host::Identity& identity) -> std::expected<std::unique_ptr<host::Backend>, std::string> {
    if (auto opened = host::webkitgtk::WebKitBackend::open_display(identity); !opened) {
      return std::unexpected(opened.error());
    }
    return std::make_unique<ProbedBackend>(probe);
  });
}
