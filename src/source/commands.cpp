/*
 * Carries out the front end's source commands against whichever source is current in the shared
 * state. Apart from connecting, which builds a new source and makes it current only after the
 * service has accepted it, each command looks up the current source first and then awaits its
 * request. With no source, registering, unregistering given symbols and starting fail, while the
 * other commands still give a normal answer. Telemetry runs in detached tasks spawned once the
 * outcome is known, so it never delays a reply.
 */
#include "source/commands.hpp"

#include "recorder/recorder_source.hpp"
#include "telemetry/state.hpp"
#include "telemetry/tracking.hpp"

namespace zentrovask::source {

namespace {

using recorder::RecorderError;
using recorder::RecorderErrorKind;

RecorderError not_connected() { return RecorderError{RecorderErrorKind::other, kSourceNotConnected}; }

// Success carries no data and becomes JSON null; a failure keeps its kind and message.
CommandResult null_or_error(std::expected<void, RecorderError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return util::json(nullptr);
}

}  // namespace

runtime::Task<CommandResult> source_describe(SourceState& state) {
  auto current = co_await current_source(state);
  if (current) co_return recorder::source_texts_json((*current)->describe());
  // Without a source a fresh client describes itself; it is not kept and
  // sends nothing.
  recorder::RecorderSource fresh;
  co_return recorder::source_texts_json(fresh.describe());
}

runtime::Task<CommandResult> source_connect(SourceState& state) {
  // 1. A new client for every attempt, its recording flag cleared.
  SourceHandle fresh = std::make_shared<const recorder::RecorderSource>();
  // 2. Connect without the lock: the current source stays usable meanwhile.
  auto request = fresh->connect();
  // The task works on the new client through a plain pointer, so `fresh` has to hold it until this
  // await ends and may be moved or reset only afterwards.
  auto result = co_await std::move(request);
  auto executor = co_await boost::asio::this_coro::executor;
  if (result) {
    // 3. Swap it in, then report, without waiting for the report.
    co_await replace_source(state, std::move(fresh));
    runtime::spawn_detached(executor, connect_telemetry_task(state.telemetry));
    co_return util::json(nullptr);
  }
  // 4. Report the kind, drop the new client, leave the current source alone.
  std::string kind(recorder::error_kind_telemetry_text(result.error().kind));
  // The kind's text was copied out before the error is moved into the reply below. A failed login,
  // for example, is reported as "auth_failed".
  runtime::spawn_detached(executor, connect_failed_telemetry_task(state.telemetry, std::move(kind)));
  fresh.reset();
  co_return std::unexpected(std::move(result.error()));
}

runtime::Task<CommandResult> source_is_connected(SourceState& state) {
  auto current = co_await current_source(state);
  if (!current) co_return util::json(false);
  // The answer is the recording flag, not whether a source exists: after a successful connect it
  // is false until source_start succeeds, and a reconnect brings it back to false because the new
  // source starts with a cleared flag.
  co_return util::json((*current)->is_recording());
}

runtime::Task<CommandResult> source_register(SourceState& state, const std::vector<std::string>& symbols) {
  auto current = co_await current_source(state);
  if (!current) co_return std::unexpected(not_connected());
  auto request = (*current)->register_symbols(symbols);
  auto result = co_await std::move(request);
  co_return null_or_error(std::move(result));
}

runtime::Task<CommandResult> source_unregister(SourceState& state, const std::vector<std::string>& symbols) {
  auto current = co_await current_source(state);
  if (!current) co_return std::unexpected(not_connected());
  auto request = (*current)->unregister_symbols(symbols);
  auto result = co_await std::move(request);
  co_return null_or_error(std::move(result));
}

runtime::Task<CommandResult> source_unregister_all(SourceState& state) {
  auto current = co_await current_source(state);
  // With no source there is nothing to unregister, so this succeeds without sending a request,
  // unlike source_unregister.
  if (!current) co_return util::json(nullptr);
  auto request = (*current)->unregister_all();
  auto result = co_await std::move(request);
  co_return null_or_error(std::move(result));
}

runtime::Task<CommandResult> source_start(SourceState& state, std::uint64_t symbol_count) {
  auto current = co_await current_source(state);
  if (!current) co_return std::unexpected(not_connected());
  auto request = (*current)->start();
  auto result = co_await std::move(request);
  // Tested before `result` is moved into the reply. Only a start that the service accepted is
  // reported, and `symbol_count` goes to telemetry alone, not into the request.
  if (result) {
    auto executor = co_await boost::asio::this_coro::executor;
    runtime::spawn_detached(executor, record_telemetry_task(state.telemetry, symbol_count));
  }
  co_return null_or_error(std::move(result));
}

runtime::Task<CommandResult> source_stop(SourceState& state) {
  auto current = co_await current_source(state);
  // Stopping without a source counts as done, so the front end may stop without checking for a
  // connection first.
  if (!current) co_return util::json(nullptr);
  auto request = (*current)->stop();
  auto result = co_await std::move(request);
  co_return null_or_error(std::move(result));
}

namespace {

// The handle, name and payload are taken by value because the detached tasks can outlive the
// command that started them.
runtime::Task<void> report_once(std::shared_ptr<telemetry::TelemetryState> telemetry, std::string name,
                                std::optional<util::json> payload) {
  // A null handle means no reporting: the task ends quietly and the command's reply is unaffected.
  if (!telemetry) co_return;
  co_await telemetry::track_event_once(std::move(telemetry), std::move(name), std::move(payload));
}

}  // namespace

runtime::Task<void> connect_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry) {
  std::string name = "connect";
  // Left empty, which means no payload at all rather than a JSON null.
  std::optional<util::json> payload;
  co_await report_once(std::move(telemetry), std::move(name), std::move(payload));
}

runtime::Task<void> connect_failed_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                                  std::string error_kind) {
  std::string name = "connect_failed";
  std::optional<util::json> payload = util::json{{"error_kind", std::move(error_kind)}};
  co_await report_once(std::move(telemetry), std::move(name), std::move(payload));
}

runtime::Task<void> record_telemetry_task(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                          std::uint64_t symbol_count) {
  std::string name = "record";
  // The nested braces make an object, not an array: a count of 12 gives {"symbol_count":12}.
  std::optional<util::json> payload = util::json{{"symbol_count", symbol_count}};
  co_await report_once(std::move(telemetry), std::move(name), std::move(payload));
}

}  // namespace zentrovask::source
