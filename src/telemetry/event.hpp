#pragma once
// One usage event as it travels to the telemetry endpoint and as it waits in
// the queue file: its JSON text and the strict reading of one queue line.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zentrovask::telemetry {

struct TelemetryEvent {
  std::string machine_id;
  std::string tier;
  std::string app_version;
  std::string os;
  std::string event;
  std::optional<std::string> payload;  // compact JSON text of the payload object
  std::string client_ts;               // RFC 3339, UTC

  bool operator==(const TelemetryEvent&) const = default;
};

// RFC 3339 in UTC with the offset "+00:00": seconds, then a fraction of 3, 6
// or 9 digits only when it is not zero (the fewest that show it exactly).
std::string format_client_ts(std::chrono::system_clock::time_point time);

// The compact JSON object of the event, members in field order, every value a
// JSON string, "payload" left out when there is none. No line end.
std::string event_json_text(const TelemetryEvent& event);

// Reads one queue line (without its line end) as an event: exactly one JSON
// object holding "machine_id", "tier", "app_version", "event" and "client_ts"
// as strings, "os" as a string or not at all, "payload" as a string, null or
// not at all; any of these seven twice, or text after the object, and the
// line is not an event. Other members are skipped.
std::optional<TelemetryEvent> read_event_line(std::string_view line);

}  // namespace zentrovask::telemetry
