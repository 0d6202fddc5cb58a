/*
 * Turns a named event into a record, posts it over HTTP and falls back to the on-disk queue. Both
 * tracking coroutines copy what they need out of the shared state under its lock, then await the
 * send with no state lock held. The send result is inverted: true means the event still has to be
 * queued.
 */
#include "telemetry/tracking.hpp"

#include "net/http_client.hpp"
#include "telemetry/queue.hpp"

namespace zentrovask::telemetry {

namespace {

// The event as the state describes this run. Called with the lock held.
TelemetryEvent build_event(const TelemetryInner& inner, const std::string& name,
                           const std::optional<util::json>& payload) {
  TelemetryEvent event;
  event.machine_id = inner.machine_id;
  event.tier = inner.tier;
  event.app_version = inner.app_version;
  event.os = inner.os;
  event.event = name;
  if (payload) event.payload = util::dump_compact(*payload);
  // Stamped when the event is built, so a queued event keeps this time, not that of a later
  // delivery.
  event.client_ts = format_client_ts(std::chrono::system_clock::now());
  return event;
}

// Sends one event and queues it when it was not delivered.
runtime::Task<void> deliver_or_queue(TelemetryOptions options, TelemetryEvent event) {
  // The batch gets a copy because it is moved into the send, while `event` is still needed for the
  // queue.
  std::vector<TelemetryEvent> batch{event};
  const bool not_delivered = co_await send_telemetry_batch(std::move(options), std::move(batch));
  if (!not_delivered) co_return;
  // Taken only after the send, so a slow request never holds up other users of the queue; the
  // guard lives until the append is done.
  auto guard = co_await telemetry_queue_lock().lock();
  append_telemetry_event(std::span<const TelemetryEvent>(&event, 1));
}

}  // namespace

std::string batch_body(const std::vector<TelemetryEvent>& events) {
  std::string body = R"({"events":[)";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    body += event_json_text(events[i]);
  }
  body += "]}";
  return body;
}

runtime::Task<bool> send_telemetry_batch(TelemetryOptions options, std::vector<TelemetryEvent> events) {
  net::ClientOptions client_options{.timeout = options.timeout, .extra_ca_file = options.extra_ca_file};
  net::HttpClient client(std::move(client_options));
  net::Request request{.method = "POST", .url = options.endpoint, .json_body = batch_body(events)};
  auto response = co_await client.send(std::move(request));
  if (!response) co_return true;
  // A 204 gives false (delivered); a 302 or 500 gives true.
  co_return !(response->status >= 200 && response->status <= 299);
}

runtime::Task<void> track_event(std::shared_ptr<TelemetryState> state, std::string name,
                                std::optional<util::json> payload) {
  TelemetryEvent event =
      state->with_inner([&](const TelemetryInner& inner) { return build_event(inner, name, payload); });
  TelemetryOptions options = state->options();
  co_await deliver_or_queue(std::move(options), std::move(event));
}

runtime::Task<void> track_event_once(std::shared_ptr<TelemetryState> state, std::string name,
                                     std::optional<util::json> payload) {
  std::optional<TelemetryEvent> event = state->with_inner([&](TelemetryInner& inner) -> std::optional<TelemetryEvent> {
    // Test and insert share one lock, so of two simultaneous calls with the same name only one
    // gets an event.
    if (!inner.sent_once.insert(name).second) return std::nullopt;
    return build_event(inner, name, payload);
  });
  if (!event) co_return;
  TelemetryOptions options = state->options();
  co_await deliver_or_queue(std::move(options), std::move(*event));
}

}  // namespace zentrovask::telemetry
