#pragma once
// The host's backend on GTK 3 and WebKitGTK 4.1: one window with a web view,
// the application's scheme served from the engine, the bridge's message
// handler with reply, scripts run in the page, the GLib main loop, the file
// chooser and the desktop's opener. GTK and WebKit calls only; the rules are
// the engine's.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;

namespace zentrovask::host::webkitgtk {

class WebKitBackend : public Backend {
 public:
  // Names the program after `identity` and opens the display; a backend can
  // be made only after this succeeded.
  static std::expected<void, std::string> open_display(const Identity& identity);

  WebKitBackend();
  ~WebKitBackend() override;
  WebKitBackend(const WebKitBackend&) = delete;
  WebKitBackend& operator=(const WebKitBackend&) = delete;

  void serve_scheme(const std::string& scheme, WindowEvents& events) override;
  void create_window(const WindowConfig& config, const Icon& icon, const std::string& handler,
                     WindowEvents& events) override;
  void add_page_script(const std::string& source, const std::vector<std::string>& allow) override;
  void remove_page_scripts() override;
  void load(const std::string& address) override;
  void show_stopped(const StoppedNotice& notice, util::move_only_function<void()> reload) override;
  void evaluate(PageScript script, util::move_only_function<void()> done) override;
  void post(util::move_only_function<void()> work) override;
  void run_loop() override;
  void quit_loop() override;
  void destroy_window() override;
  void pick_paths(FolderRequest request,
                  util::move_only_function<void(std::optional<std::vector<std::string>>)> done) override;
  std::expected<void, std::string> open_uri(const std::string& uri) override;

 protected:
  // For a backend that adds to this one (a benchmark's probe, say).
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content() const { return content_; }

 private:
  void take_notice_away();

  GMainLoop* loop_ = nullptr;
  bool software_gl_ = false;  // the engine's GL draws without a GPU
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;  // holds the view, and the notice over it
  GtkWidget* notice_ = nullptr;   // while the window says its page stopped
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<WebKitUserScript*> page_scripts_;  // added by add_page_script, held until removed
  WindowEvents* events_ = nullptr;
};

// open_display, then a WebKitBackend: the default backend.
std::expected<std::unique_ptr<Backend>, std::string> create_backend(const Identity& identity);

}  // namespace zentrovask::host::webkitgtk
