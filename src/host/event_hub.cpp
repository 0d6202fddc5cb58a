#include "host/event_hub.hpp"

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "host/json_text.hpp"
#include "util/json_escape.hpp"
#include "util/utf8.hpp"

namespace zentrovask::host {

namespace asio = boost::asio;

Settle& Settle::operator=(Settle&& other) noexcept {
  if (this != &other) {
    release();
    hub_ = std::exchange(other.hub_, nullptr);
  }
  return *this;
}

void Settle::release() {
  if (hub_ != nullptr) std::exchange(hub_, nullptr)->settle();
}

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

size_t EventHub::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool EventHub::listened(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& entry) { return entry.first == event; });
}

std::expected<void, std::string> EventHub::emit(std::string_view event, std::string_view payload_json) {
  // Nobody listens now: nothing to carry across (a listener that arrives
  // later does not see earlier events).
  if (!listened(event)) return {};
  // The payload may go into the page as a script literal: it must be JSON and
  // nothing else. Checked here, on the emitting thread, not on the UI thread.
  if (!util::is_valid_utf8(event) || !util::is_valid_utf8(payload_json)) {
    return std::unexpected(std::string("event payload is not valid UTF-8"));
  }
  if (!is_json_text(payload_json)) return std::unexpected(std::string("event payload is not JSON text"));
  return enqueue(event, std::string(payload_json), PayloadForm::Json);
}

std::expected<void, std::string> EventHub::emit_lines(std::string_view event, std::string lines) {
  if (!listened(event)) return {};
  if (!util::is_valid_utf8(event) || !util::is_valid_utf8(lines)) {
    return std::unexpected(std::string("event payload is not valid UTF-8"));
  }
  // The page's string arguments end at a NUL: such texts go as JSON.
  if (lines.find('\0') != std::string_view::npos) {
    return enqueue(event, util::json_array_of_lines(lines), PayloadForm::Json);
  }
  return enqueue(event, std::move(lines), PayloadForm::Lines);
}

std::expected<void, std::string> EventHub::enqueue(std::string_view event, std::string payload, PayloadForm form) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.push_back(Pending{std::string(event), std::move(payload), form});
    ++waiting_;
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
  while (!batch.empty()) {
    Pending pending = std::move(batch.front());
    batch.pop_front();
    Settle settle(this);  // an event that finds nobody is settled here
    auto listeners = listeners_of(pending.event);
    if (listeners.empty() || !deliver) continue;
    deliver(pending.event, listeners, std::move(pending.payload), pending.form, std::move(settle));
  }
}

void EventHub::settle() {
  std::deque<util::move_only_function<void()>> resume;
  {
    std::lock_guard lock(mutex_);
    --waiting_;
    if (waiting_ < kRoomBelow) resume.swap(room_waiters_);
  }
  for (auto& next : resume) next();
}

runtime::Task<void> EventHub::room() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        std::unique_lock lock(mutex_);
        if (waiting_ < kRoomBelow) {
          lock.unlock();
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
          return;
        }
        room_waiters_.emplace_back([handler = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
}

}  // namespace zentrovask::host
