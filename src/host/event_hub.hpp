#pragma once
// Named events from the program to the page. Any thread may emit; events are
// handed to the UI thread in emission order and delivered there to every
// listener the page registered under the name.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/event_sink.hpp"

namespace zentrovask::host {

// One registered listener: the host's id and the page's handler id.
struct Listener {
  uint64_t id = 0;
  uint64_t handler = 0;
};

class EventHub : public runtime::EventSink {
 public:
  // Delivers one event to the page on the UI thread: the name, the
  // listeners registered under it, and the payload as JSON text.
  using Deliver = std::function<void(std::string_view event, const std::vector<Listener>& listeners,
                                     std::string_view payload_json)>;
  using Post = std::function<void(std::function<void()>)>;

  // `post` runs a function on the UI thread (in the order of posting).
  explicit EventHub(Post post) : post_(std::move(post)) {}

  // Set once the page can receive events; until then events find no listener.
  void set_deliver(Deliver deliver);

  // Registers the page's `handler` for `event`; the listener's id.
  uint64_t listen(std::string event, uint64_t handler);
  // Drops the listener `id` of `event`; nothing when there is none.
  void unlisten(std::string_view event, uint64_t id);
  std::vector<Listener> listeners_of(std::string_view event) const;
  // Forgets every listener: a new document registers its own.
  void clear_listeners();

  // runtime::EventSink. The payload must be JSON text in UTF-8.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

 private:
  struct Pending {
    std::string event;
    std::string payload;
  };
  void drain();

  Post post_;
  mutable std::mutex mutex_;
  Deliver deliver_;
  std::vector<std::pair<std::string, Listener>> listeners_;  // in registration order
  uint64_t next_id_ = 1;
  std::deque<Pending> queue_;
};

}  // namespace zentrovask::host
