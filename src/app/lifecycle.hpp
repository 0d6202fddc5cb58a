#pragma once
// The program's part in the host's life cycle: the set-up hook (once, after
// the window exists), the run-event callback, and the exit hook that the
// callback runs when the application is asked to exit.
#include <chrono>
#include <expected>
#include <string>

#include "app/dispatcher.hpp"
#include "host/app.hpp"

namespace zentrovask::app {

// How long exit waits, in all, for the exit hook's requests before the
// application ends anyway: a service that accepts a request and never
// answers must not hold the window open for ever.
inline constexpr std::chrono::seconds kExitHookBound{5};

// Runs once, on the UI thread, after the window exists. Never fails.
std::expected<void, std::string> setup_hook(const AppContext& context);

// Every run event of the host, on the UI thread. Acts on exit requested
// only: it blocks the UI thread on `exit_hook` for at most kExitHookBound.
void on_run_event(const AppContext& context, const host::RunEvent& event);

// What must happen before the application ends; results are ignored.
runtime::Task<void> exit_hook(AppContext context);

}  // namespace zentrovask::app
