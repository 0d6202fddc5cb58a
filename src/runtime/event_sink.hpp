#pragma once
// Where background tasks send named events for the front end. The payload is
// JSON text, so large payloads are written once and never re-serialised.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace zentrovask::runtime {

class EventSender;

// Owned through a shared handle (a sender keeps its sink alive).
class EventSink : public std::enable_shared_from_this<EventSink> {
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

  // A way in for one sender whose events belong together (one replay's
  // stream, say) and must not be mistaken for a later sender's: they keep
  // their place among everything sent here, but reach only the listeners
  // that were there when it was opened (those of them still there), and
  // what of them the reader has not taken yet can be withdrawn. This sink's
  // reader takes each event as it is sent, to whoever listens: its sender
  // sends through it as it stands.
  virtual std::shared_ptr<EventSender> open_sender();
};

// One sender's way into a sink (`EventSink::open_sender`).
class EventSender : public EventSink {
 public:
  // Drops the events sent through this sender that the reader has not taken
  // yet: it never sees them, and `room` and `settled` no longer wait for them.
  virtual void withdraw() = 0;
};

}  // namespace zentrovask::runtime
