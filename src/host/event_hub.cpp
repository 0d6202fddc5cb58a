#include "host/event_hub.hpp"

#include <algorithm>

#include "host/json_text.hpp"
#include "util/utf8.hpp"

namespace zentrovask::host {

void EventHub::set_deliver(Deliver deliver) {
  std::lock_guard lock(mutex_);
  deliver_ = std::move(deliver);
}

uint64_t EventHub::listen(std::string event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_.emplace_back(std::move(event), Listener{id, handler});
  return id;
}

void EventHub::unlisten(std::string_view event, uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == event && entry.second.id == id; });
}

void EventHub::clear_listeners() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

std::vector<Listener> EventHub::listeners_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> found;
  for (const auto& [name, listener] : listeners_) {
    if (name == event) found.push_back(listener);
  }
  return found;
}

std::expected<void, std::string> EventHub::emit(std::string_view event, std::string_view payload_json) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    // Nobody listens now: nothing to carry across (a listener that arrives
    // later does not see earlier events).
    bool listened = std::any_of(listeners_.begin(), listeners_.end(),
                                [&](const auto& entry) { return entry.first == event; });
    if (!listened) return {};
  }
  // The payload goes into the page as a script literal: it must be JSON and
  // nothing else. Checked here, on the emitting thread, not on the UI thread.
  if (!util::is_valid_utf8(event) || !util::is_valid_utf8(payload_json)) {
    return std::unexpected(std::string("event payload is not valid UTF-8"));
  }
  if (!is_json_text(payload_json)) return std::unexpected(std::string("event payload is not JSON text"));
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.push_back(Pending{std::string(event), std::string(payload_json)});
  }
  // One drain per batch keeps the order: it takes everything queued so far.
  if (first) post_([this] { drain(); });
  return {};
}

void EventHub::drain() {
  std::deque<Pending> batch;
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    deliver = deliver_;
  }
  for (const auto& pending : batch) {
    auto listeners = listeners_of(pending.event);
    if (listeners.empty() || !deliver) continue;
    deliver(pending.event, listeners, pending.payload);
  }
}

}  // namespace zentrovask::host
