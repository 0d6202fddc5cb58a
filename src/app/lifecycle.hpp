#pragma once
// The program's part in the host's life cycle: the set-up hook (once, after
// the window exists), the run-event callback, and the exit hook that the
// callback runs when the application is asked to exit.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "host/app.hpp"
#include "source/source_state.hpp"
#include "telemetry/state.hpp"

namespace zentrovask::app {

// How long exit waits, in all, for the exit hook's requests before the
// application ends anyway: a service that accepts a request and never
// answers must not hold the window open for ever.
inline constexpr std::chrono::seconds kExitHookBound{5};

// Runs once, on the UI thread, after the window exists: starts the start-up
// telemetry task and does not wait for it. Never fails.
std::expected<void, std::string> setup_hook(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                            const runtime::Executor& executor);

// Every run event of the host, on the UI thread. Acts on exit requested
// only: it blocks the UI thread on `exit_hook` for at most `bound`.
void on_run_event(const AppContext& context, const host::RunEvent& event,
                  std::chrono::milliseconds bound = kExitHookBound);

// Asks the current source, if any, to unregister all symbols and then to
// stop recording, one after the other; both results are ignored.
runtime::Task<void> exit_hook(std::shared_ptr<source::SourceState> state);

}  // namespace zentrovask::app
