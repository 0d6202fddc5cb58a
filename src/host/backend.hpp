#pragma once
// What the host needs of a window system and its web engine. The host's own
// rules (plug-ins, checks on the page's messages, event pacing, exit and
// restart) live above this in the engine; a backend only carries out these
// calls, so the engine runs in tests against a fake one.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/assets.hpp"
#include "host/context.hpp"
#include "host/event_hub.hpp"
#include "host/plugin.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::host {

// A script for the page: with no arguments, a script run as it stands;
// with arguments, the body of an async function whose parameters are the
// arguments' names, each a string (its text is handed over, not copied).
struct PageScript {
  std::string body;
  std::vector<std::pair<std::string, std::string>> arguments;
};

// How the engine hands one event to the page: the bridge's delivery with the
// event's name, its listeners, the payload as it travels and its form.
inline constexpr char kDeliverBody[] = "const b = window.__ZENTROVASK__; if (b) b.__deliver(e, JSON.parse(t), p, f);";
PageScript delivery_script(std::string_view event, const std::vector<Listener>& listeners, std::string payload,
                           PayloadForm form);

// What the window says in place of a page whose process ended and that is
// not loaded again by itself: a heading, a line of text, and the label of the
// button that loads the page again.
struct StoppedNotice {
  std::string heading;
  std::string text;
  std::string reload;
};

// What the backend tells the engine, on the UI thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A message from the page's bridge: the address of the page that sent it
  // (none when the window shows none) and its text (none when it was not a
  // string). `respond` sends the reply's text back; the engine calls it
  // once, on the UI thread, and lets it go there too (a backend's reply may
  // hold objects of the web engine that only that thread may touch).
  virtual void page_message(std::optional<std::string_view> page_address, std::optional<std::string_view> text,
                            util::move_only_function<void(std::string reply)> respond) = 0;
  // A new document has replaced the page.
  virtual void page_replaced() = 0;
  // The page has finished loading.
  virtual void page_loaded() = 0;
  // The process that ran the page has ended (it crashed, or was killed): the
  // window shows the last picture it drew and nothing on it responds.
  virtual void page_process_ended() = 0;
  // The user closed the window, or the page asked to close it.
  virtual void close_requested() = 0;
  // A request on the application's scheme: what to answer, or none (not found).
  virtual std::optional<ServedAsset> serve(std::string_view path) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Serves every address of `scheme` through `events.serve`; the scheme's
  // pages are secure and may fetch from each other. Called once, before
  // the loop runs.
  virtual void serve_scheme(const std::string& scheme, WindowEvents& events) = 0;
  // Creates the window and its web view; the page's messages to `handler`
  // and the window's happenings go to `events`.
  virtual void create_window(const WindowConfig& config, const Icon& icon, const std::string& handler,
                             WindowEvents& events) = 0;
  // Adds a script run at the start of every document of the top frame whose
  // address matches one of `allow` (patterns such as "scheme://*/*").
  virtual void add_page_script(const std::string& source, const std::vector<std::string>& allow) = 0;
  // Takes away every script added with `add_page_script`; documents started
  // from then on get none of them.
  virtual void remove_page_scripts() = 0;
  // Shows the window with the page at `address` (taking away a notice that
  // `show_stopped` put up).
  virtual void load(const std::string& address) = 0;
  // Covers the window, whose page's process ended, with `notice`; its button
  // runs `reload` on the UI thread (the notice stays until the next `load`).
  // The window still closes as ever.
  virtual void show_stopped(const StoppedNotice& notice, util::move_only_function<void()> reload) = 0;
  // Runs `script` in the page; `done` runs on the UI thread once it has run
  // (or failed).
  virtual void evaluate(PageScript script, util::move_only_function<void()> done) = 0;
  // Runs `work` on the UI thread after everything posted before it; any
  // thread may call it.
  virtual void post(util::move_only_function<void()> work) = 0;
  // Runs the event loop on the calling thread until `quit_loop`.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Closes the window for good (after the loop has ended).
  virtual void destroy_window() = 0;
  // Shows a modal file chooser on the window; `done` receives the chosen
  // paths, or none when the user cancelled.
  virtual void pick_paths(FolderRequest request,
                          util::move_only_function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Opens an address with the desktop's default handler for its scheme.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
};

// Makes the backend for a program of this identity; fails with the reason
// (no display, say).
using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, std::string>(const Identity& identity)>;

}  // namespace zentrovask::host
