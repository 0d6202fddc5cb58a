/*
 * Converts telemetry events to compact JSON text and back, and formats the time stamp they carry.
 * Writing and reading mirror each other: a line made by event_json_text is meant to pass through
 * read_event_line, which fills an event only after the required members have been found. The time
 * stamp is treated as plain text when read, so its format is not checked there.
 */
#include "telemetry/event.hpp"

#include <cstdio>

#include "util/json_strict.hpp"

namespace zentrovask::telemetry {

std::string format_client_ts(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto nanos = time_point_cast<nanoseconds>(time);
  // floor rounds towards the past, so the time of day stays non-negative before 1970 too: one
  // second before the epoch gives day 1969-12-31 and clock 23:59:59.
  const auto day = floor<days>(nanos);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{nanos - day};
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  std::string result(text, static_cast<size_t>(length));
  const long long fraction = clock.subseconds().count();
  if (fraction != 0) {
    // Picks the shortest exact width: 120000000 ns gives ".120", 120500000 gives ".120500" and 1
    // gives ".000000001". The zero padding keeps the leading zeros of the fraction.
    if (fraction % 1'000'000 == 0) {
      length = std::snprintf(text, sizeof text, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      length = std::snprintf(text, sizeof text, ".%06lld", fraction / 1'000);
    } else {
      length = std::snprintf(text, sizeof text, ".%09lld", fraction);
    }
    result.append(text, static_cast<size_t>(length));
  }
  result += "+00:00";
  return result;
}

std::string event_json_text(const TelemetryEvent& event) {
  util::json object = util::json::object();
  object["machine_id"] = event.machine_id;
  object["tier"] = event.tier;
  object["app_version"] = event.app_version;
  object["os"] = event.os;
  object["event"] = event.event;
  // The payload is stored as a string that itself contains JSON, not as a nested object;
  // read_event_line refuses an object here.
  if (event.payload) object["payload"] = *event.payload;
  object["client_ts"] = event.client_ts;
  return util::dump_compact(object);
}

namespace {

// The member's string when `key` occurs exactly once with a string value.
std::optional<std::string> required_string(const util::json& object, std::string_view key) {
  const util::json* value = util::unique_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::optional<TelemetryEvent> read_event_line(std::string_view line) {
  auto document = util::parse_strict(line, util::HugeNumbers::infinity);
  if (!document || !document->is_object()) return std::nullopt;

  TelemetryEvent event;
  auto machine_id = required_string(*document, "machine_id");
  auto tier = required_string(*document, "tier");
  auto app_version = required_string(*document, "app_version");
  auto name = required_string(*document, "event");
  auto client_ts = required_string(*document, "client_ts");
  if (!machine_id || !tier || !app_version || !name || !client_ts) return std::nullopt;
  event.machine_id = std::move(*machine_id);
  event.tier = std::move(*tier);
  event.app_version = std::move(*app_version);
  event.event = std::move(*name);
  event.client_ts = std::move(*client_ts);

  // Counted first because required_string gives the same empty answer for an absent and a repeated
  // member. Absent leaves os empty; null, another type or a repeat rejects the line.
  switch (util::member_count(*document, "os")) {
    case 0: break;
    case 1: {
      auto os = required_string(*document, "os");
      if (!os) return std::nullopt;
      event.os = std::move(*os);
      break;
    }
    default: return std::nullopt;
  }

  switch (util::member_count(*document, "payload")) {
    case 0: break;
    case 1: {
      const util::json* payload = util::unique_member(*document, "payload");
      if (payload->is_string()) {
        event.payload = payload->get<std::string>();
      } else if (!payload->is_null()) {
        // A null payload is accepted and leaves event.payload unset, so the member disappears when
        // the event is written again.
        return std::nullopt;
      }
      break;
    }
    default: return std::nullopt;
  }
  return event;
}

}  // namespace zentrovask::telemetry
