#pragma once
// Where background tasks send named events for the front end. The payload is
// JSON text, so large payloads are written once and never re-serialised.
#include <expected>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace zentrovask::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every listener; fails with the host's text.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;

  // Sends an array of texts: `lines` holds them joined by "\n" (so no text
  // holds a line feed, and there is at least one). The listeners receive the
  // array. A sink that can carry the joined text as it stands saves writing
  // and parsing the array's JSON (and, holding the text it is given, a
  // copy of it); this one sends that JSON.
  virtual std::expected<void, std::string> emit_lines(std::string_view event, std::string lines);

  // Completes once the sink has room for more events. A sink that feeds a
  // slower reader holds a busy sender back here, without holding its thread,
  // so that what waits for the reader stays small; this one always has room.
  virtual Task<void> room();

  // Completes once the reader has taken every event sent before the call,
  // so that a sender can let it show what it has before sending more; this
  // sink's reader takes each event as it is sent.
  virtual Task<void> settled();
};

}  // namespace zentrovask::runtime
