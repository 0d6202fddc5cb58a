/*
 * Carries named events from any thread to the page's listeners, in order and at a pace the page
 * can follow. An emit checks the payload, queues it and posts a pump to the UI thread; the pump
 * hands events to the deliver function, each with a Settle. Dropping that Settle counts the event
 * as run, wakes waiting senders and posts the next pump if events are queued. One mutex guards the
 * queue, the listeners and the counters; resumed waits, posted functions and deliveries run after
 * it is released, since they may call back into the hub.
 */
#include "host/event_hub.hpp"

#include <algorithm>

#include "host/json_text.hpp"
#include "util/json_escape.hpp"
#include "util/utf8.hpp"

namespace zentrovask::host {

Settle& Settle::operator=(Settle&& other) noexcept {
  if (this != &other) {
    // The event held so far is settled first; overwritten without this, it would count as waiting
    // for good.
    release();
    hub_ = std::exchange(other.hub_, nullptr);
    in_page_ = other.in_page_;
    page_ = other.page_;
  }
  return *this;
}

void Settle::release() {
  // The pointer is cleared before the call, so an explicit release followed by the destructor
  // settles the event once.
  if (hub_ != nullptr) std::exchange(hub_, nullptr)->settle(in_page_, page_);
}

// One sender's way into the hub: its events carry its mark and reach only
// the listeners registered before it was opened.
class EventHub::Sender final : public runtime::EventSender {
 public:
  Sender(std::shared_ptr<EventHub> hub, Origin origin) : hub_(std::move(hub)), origin_(origin) {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    return hub_->send_json(event, payload_json, origin_);
  }
  std::expected<void, std::string> emit_lines(std::string_view event, std::string lines) override {
    return hub_->send_lines(event, std::move(lines), origin_);
  }
  // Room and settled look at the hub's total, so events of other senders hold this one back too.
  runtime::Task<void> room() override { return hub_->room(); }
  runtime::Task<void> settled() override { return hub_->settled(); }
  void withdraw() override { hub_->withdraw(origin_.sender); }

 private:
  std::shared_ptr<EventHub> hub_;
  Origin origin_;
};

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

void EventHub::forget_page() {
  std::deque<Pending> given_up;
  std::deque<runtime::WaitQueue::Resume> resume;
  {
    std::lock_guard lock(mutex_);
    listeners_.clear();
    given_up.swap(queue_);
    // Both groups leave the count: with 2 events queued and 3 in the page, waiting_ drops by 5. An
    // event the pump has just taken out but found no listener for is in neither group and still
    // settles itself.
    waiting_ -= given_up.size() + in_page_;
    in_page_ = 0;
    // A Settle from the old page now carries an outdated number, by which settle() knows that its
    // event was already subtracted here.
    ++page_;
    resume = waits_to_end_locked();
  }
  for (auto& next : resume) next();
}

std::shared_ptr<runtime::EventSender> EventHub::open_sender() {
  std::lock_guard lock(mutex_);
  // Listener ids only grow, so next_id_ marks the moment of opening: with listeners 1 and 2
  // registered, heard_below is 3 and a later listener 3 is passed over. The hub must be owned by a
  // shared_ptr, which the sender shares.
  Origin origin{next_sender_++, next_id_};
  return std::make_shared<Sender>(std::static_pointer_cast<EventHub>(shared_from_this()), origin);
}

void EventHub::withdraw(uint64_t sender) {
  std::deque<Pending> withdrawn;
  std::deque<runtime::WaitQueue::Resume> resume;
  {
    std::lock_guard lock(mutex_);
    std::deque<Pending> kept;
    // Only queued events are taken back, and the rest keep their order. Events already in the page
    // stay counted until their Settle is dropped.
    for (auto& pending : queue_) (pending.origin.sender == sender ? withdrawn : kept).push_back(std::move(pending));
    queue_.swap(kept);
    waiting_ -= withdrawn.size();
    resume = waits_to_end_locked();
  }
  for (auto& next : resume) next();
}

std::vector<Listener> EventHub::listeners_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_locked(event, Origin{});
}

std::vector<Listener> EventHub::listeners_locked(std::string_view event, Origin origin) const {
  std::vector<Listener> found;
  for (const auto& [name, listener] : listeners_) {
    if (name == event && listener.id < origin.heard_below) found.push_back(listener);
  }
  return found;
}

size_t EventHub::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

size_t EventHub::in_page() const {
  std::lock_guard lock(mutex_);
  return in_page_;
}

bool EventHub::listened(std::string_view event, Origin origin) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const auto& entry) { return entry.first == event && entry.second.id < origin.heard_below; });
}

std::expected<void, std::string> EventHub::emit(std::string_view event, std::string_view payload_json) {
  return send_json(event, payload_json, Origin{});
}

std::expected<void, std::string> EventHub::emit_lines(std::string_view event, std::string lines) {
  return send_lines(event, std::move(lines), Origin{});
}

std::expected<void, std::string> EventHub::send_json(std::string_view event, std::string_view payload_json,
                                                     Origin origin) {
  // Nobody listens now: nothing to carry across (a listener that arrives
  // later does not see earlier events).
  if (!listened(event, origin)) return {};
  // The payload may go into the page as a script literal: it must be JSON and
  // nothing else. Checked here, on the emitting thread, not on the UI thread.
  if (!util::is_valid_utf8(event) || !util::is_valid_utf8(payload_json)) {
    return std::unexpected(std::string("event payload is not valid UTF-8"));
  }
  if (!is_json_text(payload_json)) return std::unexpected(std::string("event payload is not JSON text"));
  return enqueue(event, std::string(payload_json), PayloadForm::Json, origin);
}

std::expected<void, std::string> EventHub::send_lines(std::string_view event, std::string lines, Origin origin) {
  if (!listened(event, origin)) return {};
  if (!util::is_valid_utf8(event) || !util::is_valid_utf8(lines)) {
    return std::unexpected(std::string("event payload is not valid UTF-8"));
  }
  // The page's string arguments end at a NUL: such texts go as JSON.
  if (lines.find('\0') != std::string_view::npos) {
    return enqueue(event, util::json_array_of_lines(lines), PayloadForm::Json, origin);
  }
  return enqueue(event, std::move(lines), PayloadForm::Lines, origin);
}

std::expected<void, std::string> EventHub::enqueue(std::string_view event, std::string payload, PayloadForm form,
                                                   Origin origin) {
  bool post;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Pending{std::string(event), std::move(payload), form, origin});
    ++waiting_;
    // Only the caller that finds the flag clear posts. Five events emitted before the UI thread
    // gets to run cause one post, and that pump takes them in turn.
    post = !std::exchange(pump_posted_, true);
  }
  if (post) post_([this] { pump(); });
  return {};
}

// Hands the queued events to the page, in order, while the page has room.
// Runs on the UI thread.
void EventHub::pump() {
  for (;;) {
    Pending next;
    std::vector<Listener> listeners;
    Deliver deliver;
    uint64_t page;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock that saw the queue empty, so an event queued right
        // afterwards posts a new pump and is not left lying.
        pump_posted_ = false;
        return;
      }
      auto now = clock_();
      // Busy time counts from the last moment the page was seen with nothing to run. If that was
      // at 0 ms, an event may join others in the page at 199 ms; from 200 ms on the queue rests
      // until in_page_ is back to 0.
      if (in_page_ == 0) {
        page_idle_at_ = now;
      } else if (in_page_ >= kInPage || now - page_idle_at_ >= kDrawAtLeastEvery) {
        // The next event the page runs pumps again.
        pump_posted_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
      listeners = listeners_locked(next.event, next.origin);
      if (!listeners.empty() && deliver_) {
        // Copied so that it can be called without the mutex, even if set_deliver replaces it
        // meanwhile. Left empty, it marks an event that does not enter the page.
        deliver = deliver_;
        ++in_page_;
      }
      page = page_;
    }
    // An event that finds nobody is settled here.
    Settle settle(this, static_cast<bool>(deliver), page);
    if (deliver) deliver(next.event, listeners, std::move(next.payload), next.form, std::move(settle));
  }
}

std::deque<runtime::WaitQueue::Resume> EventHub::waits_to_end_locked() {
  std::deque<runtime::WaitQueue::Resume> resume;
  // These limits must match the conditions in room() and settled(), or a wait could end too early
  // or stay asleep.
  if (waiting_ < kRoomBelow) resume = room_waiters_.take_all();
  if (waiting_ == 0) {
    for (auto& next : settled_waiters_.take_all()) resume.push_back(std::move(next));
  }
  return resume;
}

void EventHub::settle(bool in_page, uint64_t page) {
  std::deque<runtime::WaitQueue::Resume> resume;
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    // Given up with its page already.
    if (in_page && page != page_) return;
    --waiting_;
    if (in_page) {
      --in_page_;
      // The flag is set only if something is queued; set without a post, it would keep later
      // events from being pumped.
      post = !queue_.empty() && !std::exchange(pump_posted_, true);
    }
    resume = waits_to_end_locked();
  }
  for (auto& next : resume) next();
  if (post) post_([this] { pump(); });
}

runtime::Task<void> EventHub::room() {
  return room_waiters_.wait(mutex_, [this] { return waiting_ < kRoomBelow; });
}

runtime::Task<void> EventHub::settled() {
  // Waits end here only at a count of 0, so events emitted in the meantime prolong the wait.
  return settled_waiters_.wait(mutex_, [this] { return waiting_ == 0; });
}

}  // namespace zentrovask::host
