#pragma once
// The host application: a builder gathers plug-ins, shared states, the
// invoke handler and the set-up hook; `build` turns it and a configuration
// record into an application whose event loop runs on the calling thread.
// No GTK or WebKit type shows here: the window system is a backend
// (host/backend.hpp), GTK and WebKit's by default (host/webkitgtk/).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/backend.hpp"
#include "host/command.hpp"
#include "host/context.hpp"
#include "host/plugin.hpp"
#include "host/router.hpp"
#include "host/state_registry.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/runtime.hpp"

namespace zentrovask::host {

struct RunEvent {
  enum class Kind {
    Ready,          // the event loop runs and the window exists
    ExitRequested,  // the last window closed, or an exit or restart was asked
    Exit,           // the event loop has ended
  };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;  // ExitRequested: the code an exit asked for
};

class App;
using SetupHook = std::move_only_function<std::expected<void, std::string>(App&)>;
using RunEventCallback = std::function<void(App&, const RunEvent&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plug-ins are initialised in registration order; a later plug-in of the
  // same name replaces an earlier one.
  Builder& plugin(PluginPtr plugin);
  // Hands a shared value to the state registry (a second value of one type
  // is a fatal error).
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states()->manage(std::move(value));
    return *this;
  }
  std::shared_ptr<StateRegistry> states() const;
  // Receives every command that is not a built-in one; false rejects it
  // with the not-found text.
  Builder& invoke_handler(InvokeHandler handler);
  // Called once, after the window exists.
  Builder& setup(SetupHook hook);
  // The run time on which plug-ins run their tasks.
  Builder& executor(runtime::Executor executor);
  // The events of the application this builder builds; usable before it
  // is built (events with no listener go nowhere).
  std::shared_ptr<runtime::EventSink> events() const;

  // Opens the display and prepares the web engine; fails with the reason.
  std::expected<App, std::string> build(Context context);
  // The same on the backend that `backend` makes.
  std::expected<App, std::string> build(Context context, const BackendFactory& backend);

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Runs the event loop until the application exits, then ends the process.
  // Never returns.
  [[noreturn]] void run(RunEventCallback on_run_event);

  // How the event loop ended: the code an exit asked for and whether the
  // exit ends a restart (whose new program the process plug-in started).
  struct Ending {
    std::optional<int> exit_code;
    bool restart = false;
  };
  // Runs the event loop until the application exits and closes the window:
  // `run` without ending the process. Once per application.
  Ending run_until_exit(RunEventCallback on_run_event);

  std::shared_ptr<StateRegistry> states() const;
  std::shared_ptr<runtime::EventSink> events() const;
  runtime::Executor executor() const;
  const Context& context() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// The page-side bridge script, injected at document start.
std::string_view bridge_script_source();

}  // namespace zentrovask::host
