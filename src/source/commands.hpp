#pragma once
// The eight source commands through which the front end drives the recorder
// service, and the telemetry tasks that two of them start. Each command's
// result is its reply: a JSON value, or the RecorderError to reject with.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "recorder/errors.hpp"
#include "runtime/runtime.hpp"
#include "source/source_state.hpp"
#include "util/json_strict.hpp"

namespace zentrovask::source {

using CommandResult = std::expected<util::json, recorder::RecorderError>;

// The failure of a command that needs a source while none is current.
inline constexpr const char* kSourceNotConnected = "source not connected";

// Every command keeps `state` (and its argument) alive until it has finished;
// the handlers do so by holding the state's shared handle for the whole call.
runtime::Task<CommandResult> source_describe(SourceState& state);
runtime::Task<CommandResult> source_connect(SourceState& state);
runtime::Task<CommandResult> source_is_connected(SourceState& state);
runtime::Task<CommandResult> source_register(SourceState& state, const std::vector<std::string>& symbols);
runtime::Task<CommandResult> source_unregister(SourceState& state, const std::vector<std::string>& symbols);
runtime::Task<CommandResult> source_unregister_all(SourceState& state);
runtime::Task<CommandResult> source_start(SourceState& state, std::uint64_t symbol_count);
runtime::Task<CommandResult> source_stop(SourceState& state);

// Started detached by the commands; each reports its event once per run.
runtime::Task<void> connect_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry);
runtime::Task<void> connect_failed_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                                  std::string error_kind);
runtime::Task<void> record_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                          std::uint64_t symbol_count);

}  // namespace zentrovask::source
