#include "app/telemetry_commands.hpp"

#include "telemetry/state.hpp"
#include "telemetry/tracking.hpp"

namespace zentrovask::app {

namespace {
// Start-up hands the telemetry state to the host before any command runs, so
// this is a wiring fault, answered like the host answers a missing state.
constexpr const char* kTelemetryStateMissingText = "state not managed: TelemetryState";
}  // namespace

runtime::Task<void> report_eula_accepted_command(host::CommandCall call, AppContext context) {
  auto version = host::arg_u32(call, "version");
  if (!version) {
    call.reply.reject(version.error());
    co_return;
  }
  auto state = context.states->get<telemetry::TelemetryState>();
  if (!state) {
    call.reply.reject(host::json(kTelemetryStateMissingText));
    co_return;
  }
  std::string name = "eula_accepted";
  std::optional<util::json> payload = util::json{{"eula_version", *version}};
  co_await telemetry::track_event(std::move(state), std::move(name), std::move(payload));
  call.reply.resolve(nullptr);
}

}  // namespace zentrovask::app
