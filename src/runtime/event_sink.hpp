#pragma once
// Where background tasks send named events for the front end. The payload is
// JSON text, so large payloads are written once and never re-serialised.
#include <expected>
#include <string>
#include <string_view>

namespace zentrovask::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every listener; fails with the host's text.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace zentrovask::runtime
