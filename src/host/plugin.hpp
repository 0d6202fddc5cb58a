#pragma once
// Built-in commands come from plug-ins: "plugin:<name>|<command>". A plug-in
// reaches the window and the process only through `HostServices`, so each
// one runs in tests against a fake host.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/context.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::host {

class EventHub;

struct FolderRequest {
  bool directory = true;             // pick folders (else files)
  bool multiple = false;             // allow more than one choice
  std::optional<std::string> start;  // the folder the dialog opens in
};

// What the host offers its plug-ins. Every member is called on the UI
// thread, except `context`, `executor`, `events` and `post_to_ui`, which any
// thread may call.
class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual const Context& context() const = 0;
  // The shared run time on which plug-ins run their tasks.
  virtual runtime::Executor executor() const = 0;
  // Events for the page, from any thread.
  virtual runtime::EventSink& events() = 0;
  virtual EventHub& event_hub() = 0;
  // Runs `work` on the UI thread, after what was posted before it.
  virtual void post_to_ui(util::move_only_function<void()> work) = 0;
  // Raises exit requested, then ends the event loop with `code`; `restart`
  // tells that the exit ends a restart, whose new program already runs.
  virtual void request_exit(std::optional<int> code, bool restart) = 0;
  // Shows a modal file chooser on the window; `done` receives the chosen
  // paths, or none when the user cancelled.
  virtual void pick_paths(FolderRequest request,
                          util::move_only_function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Opens an address with the desktop's default handler for its scheme.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, when the application is built.
  virtual std::expected<void, std::string> initialize(HostServices& host) = 0;
  // Handles `command` (the part after "|"), answering `call` now or later.
  // False when the plug-in has no such command; the call is then untouched.
  virtual bool handle(std::string_view command, CommandCall& call) = 0;
  // The window's page has finished loading, its window shown. On the UI
  // thread, at every load.
  virtual void page_loaded() {}
  // The event loop has ended and the process ends next. On the UI thread.
  virtual void exiting() {}
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace zentrovask::host
