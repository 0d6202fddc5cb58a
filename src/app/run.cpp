// Start-up: prepare the shared states, assemble the host application and
// hand the UI thread to its event loop. Each step completes before the next.
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "config/build_context.hpp"
#include "host/app.hpp"
#include "host/plugins/pending_update.hpp"
#include "host/plugins/plugins.hpp"
#include "platform/identity.hpp"
#include "source/source_state.hpp"
#include "telemetry/state.hpp"

namespace zentrovask::app {

void run(const host::BackendFactory& backend) {
  // The shared states, before any thread of our own exists.
  std::string machine_id = telemetry::load_or_create_machine_id();
  std::shared_ptr<telemetry::TelemetryState> telemetry_state =
      telemetry::TelemetryState::create(std::move(machine_id), std::string(identity::kVersion));
  std::shared_ptr<source::SourceState> source_state = source::SourceState::create(telemetry_state);

  // The worker threads of the whole process. `run` never returns and the
  // process ends without unwinding it, so it lives as long as the process.
  static runtime::Runtime runtime;

  host::Builder builder;
  builder.executor(runtime.executor());

  // The plug-ins, in this order. An update the updater installs is
  // confirmed, or undone, by the process plug-in's restart.
  auto pending_update = std::make_shared<host::plugins::PendingUpdate>();
  builder.plugin(host::plugins::opener())
      .plugin(host::plugins::dialog())
      .plugin(host::plugins::process({.pending = pending_update}))
      .plugin(host::plugins::updater({.pending = pending_update}))
      .plugin(host::plugins::store());

  builder.manage(source_state);
  builder.manage(telemetry_state);

  // Every command reaches the shared states, the run time and the events.
  AppContext context{builder.states(), runtime.executor(), builder.events()};
  builder.invoke_handler([context](host::CommandCall& call) { return invoke_handler(call, context); });
  builder.setup([telemetry_state, executor = runtime.executor()](host::App&) mutable {
    return setup_hook(std::move(telemetry_state), executor);
  });

  host::Context record = config::build_context(config::embedded_assets());
  auto app = backend ? builder.build(std::move(record), backend) : builder.build(std::move(record));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  app->run([context](host::App&, const host::RunEvent& event) { on_run_event(context, event); });
}

}  // namespace zentrovask::app
