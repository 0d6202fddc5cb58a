// The telemetry queue file: its line reader, the reading of one line as an
// event, and appending under the cap of 1000 lines, over arbitrary file
// content.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line_reader.hpp"
#include "support/fuzz_support.hpp"
#include "telemetry/event.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
using util::json;
namespace fs = std::filesystem;

namespace {

// What a plain JSON reader makes of the line, for comparison. (The line's
// reader takes a number beyond the range of a double in a member it skips;
// so does this one.)
void check_against_plain_reader(std::string_view line, const telemetry::TelemetryEvent& event) {
  const auto value = fuzz::plain_parse(line);
  FUZZ_CHECK(value && value->is_object());
  const json& plain = *value;
  FUZZ_CHECK(plain["machine_id"] == event.machine_id);
  FUZZ_CHECK(plain["tier"] == event.tier);
  FUZZ_CHECK(plain["app_version"] == event.app_version);
  FUZZ_CHECK(plain["event"] == event.event);
  FUZZ_CHECK(plain["client_ts"] == event.client_ts);
  FUZZ_CHECK(plain.contains("os") ? plain["os"] == event.os : event.os.empty());
  if (event.payload) {
    FUZZ_CHECK(plain["payload"] == *event.payload);
  } else {
    FUZZ_CHECK(!plain.contains("payload") || plain["payload"].is_null());
  }
}

telemetry::TelemetryEvent sample_event() {
  return telemetry::TelemetryEvent{.machine_id = "m",
                                   .tier = "free",
                                   .app_version = "1.0.0",
                                   .os = "linux/x86_64",
                                   .event = "playback",
                                   .payload = std::nullopt,
                                   .client_ts = "2025-01-31T06:00:00+00:00"};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const fs::path path = *telemetry::telemetry_queue_path();
  fuzz::write_bytes(path, content);

  // The reader gives exactly the lines of the content.
  const auto expected = fuzz::split_lines(content);
  std::vector<std::string> lines;
  {
    auto reader = platform::LineReader::open(path);
    FUZZ_CHECK(reader.has_value());
    for (auto line = reader->next_line(); line && *line; line = reader->next_line()) lines.emplace_back(**line);
  }
  FUZZ_CHECK(lines.size() == expected.size());
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(lines[i] == expected[i]);

  // Each line is an event or not; an event reads back from its own text.
  for (const auto& line : lines) {
    auto event = telemetry::read_event_line(line);
    if (!event) continue;
    FUZZ_CHECK(util::is_valid_utf8(line));
    check_against_plain_reader(line, *event);
    const std::string text = telemetry::event_json_text(*event);
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    auto again = telemetry::read_event_line(text);
    FUZZ_CHECK(again && *again == *event);
  }

  // Appending one event: the file ends with it, and holds at most 1000
  // lines when it had to be cut, keeping the newest valid old lines.
  const auto event = sample_event();
  const std::string event_line = telemetry::event_json_text(event) + "\n";
  telemetry::append_telemetry_event(std::span(&event, 1));
  const std::string after = fuzz::read_bytes(path);
  if (expected.size() + 1 <= telemetry::kQueueLineCap) {
    // A cut-short last line is ended before the event, never merged with it.
    std::string want(content);
    if (!want.empty() && want.back() != '\n') want += '\n';
    FUZZ_CHECK(after == want + event_line);
  } else {
    std::vector<std::string_view> valid;
    for (auto line : expected) {
      if (util::is_valid_utf8(line)) valid.push_back(line);
    }
    const size_t keep = telemetry::kQueueLineCap - 1;
    std::string want;
    for (size_t i = valid.size() > keep ? valid.size() - keep : 0; i < valid.size(); ++i) {
      want += valid[i];
      want += '\n';
    }
    want += event_line;
    FUZZ_CHECK(after == want);
  }
  return 0;
}
