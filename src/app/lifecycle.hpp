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

// How long exit waits for each of the exit hook's requests before it goes
// on: a service that accepts a request and never answers must not hold the
// window open for ever. Each request has a share of its own, so that a
// service that never answers unregister-all is still asked to stop, which
// matters more (a recording left running). The stop's share is what remains
// of the whole bound once unregister-all is over.
struct ExitBounds {
  std::chrono::milliseconds unregister_all{2000};
  std::chrono::milliseconds stop{3000};

  std::chrono::milliseconds whole() const { return unregister_all + stop; }
};

// Runs once, on the UI thread, after the window exists: starts the start-up
// telemetry task and does not wait for it. Never fails.
std::expected<void, std::string> setup_hook(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                            const runtime::Executor& executor);

// Every run event of the host, on the UI thread. Acts on exit requested
// only: it blocks the UI thread on `exit_hook` for at most `bounds.whole()`.
void on_run_event(const AppContext& context, const host::RunEvent& event, ExitBounds bounds = {});

// Asks the current source, if any, to unregister all symbols and then to
// stop recording, one after the other; both results are ignored. The stop is
// sent once unregister-all is over or `unregister_all_bound` has passed,
// whichever comes first.
runtime::Task<void> exit_hook(std::shared_ptr<source::SourceState> state,
                              std::chrono::milliseconds unregister_all_bound = ExitBounds{}.unregister_all);

}  // namespace zentrovask::app
