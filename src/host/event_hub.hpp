#pragma once
// Named events from the program to the page. Any thread may emit; events are
// handed to the UI thread in emission order and delivered there to every
// listener the page registered under the name (a sender's events: to those
// of them registered before the sender was opened).
//
// An event waits for the page from its emission until the page has run it,
// and the hub paces both sides of that wait:
// - A busy sender asks for `room` between events and is held back while a
//   few wait already, so a fast sender and a slow page do not pile the
//   sender's whole output up in memory. A held sender holds no thread.
// - Only a few events are in the page at once. The web engine runs the
//   scripts it has been handed back to back and draws nothing until the last
//   has run, so a replay of a whole day, handed over at once, would show no
//   progress while it loads. A few in the page keep it busy; once it has been
//   busy for a while, the next event waits until the page has run all before
//   it, and in that pause it draws.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/event_sink.hpp"
#include "runtime/wait_queue.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::host {

// One registered listener: the host's id and the page's handler id.
struct Listener {
  uint64_t id = 0;
  uint64_t handler = 0;
};

// How a payload travels to the page.
enum class PayloadForm {
  Json,   // JSON text
  Lines,  // texts joined by "\n"; the listeners receive the array of them
};

class EventHub;

// Held by the delivery of one event until the page has run it; dropping it
// (after the page ran the event, or when the event is given up) ends the
// event's wait.
class Settle {
 public:
  Settle() = default;
  Settle(EventHub* hub, bool in_page, uint64_t page) : hub_(hub), in_page_(in_page), page_(page) {}
  Settle(Settle&& other) noexcept
      : hub_(std::exchange(other.hub_, nullptr)), in_page_(other.in_page_), page_(other.page_) {}
  Settle& operator=(Settle&& other) noexcept;
  Settle(const Settle&) = delete;
  Settle& operator=(const Settle&) = delete;
  ~Settle() { release(); }
  void release();

 private:
  EventHub* hub_ = nullptr;
  bool in_page_ = false;  // the event was handed to the page
  uint64_t page_ = 0;     // the page it was handed to
};

class EventHub : public runtime::EventSink {
 public:
  // Delivers one event to the page on the UI thread: the name, the
  // listeners registered under it, and the payload (its text, handed over)
  // in its form. The hub must outlive every `Settle` it hands out.
  using Deliver = std::function<void(std::string_view event, const std::vector<Listener>& listeners,
                                     std::string payload, PayloadForm form, Settle settle)>;
  using Post = std::function<void(std::function<void()>)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `room` completes while fewer events than this wait for the page.
  static constexpr size_t kRoomBelow = 3;
  // At most this many events are in the page at once.
  static constexpr size_t kInPage = 4;
  // The page, busy without a pause for this long, runs what it has before it
  // is given more.
  static constexpr std::chrono::milliseconds kDrawAtLeastEvery{200};

  // `post` runs a function on the UI thread (in the order of posting);
  // `clock` tells the time for the pause.
  explicit EventHub(Post post, Clock clock = &std::chrono::steady_clock::now)
      : post_(std::move(post)), clock_(std::move(clock)) {}

  // Set once the page can receive events; until then events find no listener.
  void set_deliver(Deliver deliver);

  // Registers the page's `handler` for `event`; the listener's id.
  uint64_t listen(std::string event, uint64_t handler);
  // Drops the listener `id` of `event`; nothing when there is none.
  void unlisten(std::string_view event, uint64_t id);
  std::vector<Listener> listeners_of(std::string_view event) const;
  // The page is gone (a new document replaced it, or its process ended):
  // forgets its listeners and gives up every event it has not run, those not
  // yet handed to it and those it was running. Nothing waits for them any
  // more; should the old page still report one as run, that counts for
  // nothing. A new document registers its own listeners.
  void forget_page();

  // runtime::EventSink. The payload must be JSON text in UTF-8.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  // The texts travel as they stand, joined; they must be UTF-8.
  std::expected<void, std::string> emit_lines(std::string_view event, std::string lines) override;
  runtime::Task<void> room() override;
  // Completes once the page has run every event emitted so far (or they were
  // given up); idle, the page then draws what they changed.
  runtime::Task<void> settled() override;
  // A sender's events go to the listeners registered before it was opened
  // (those still there when the event is handed to the page).
  std::shared_ptr<runtime::EventSender> open_sender() override;

  // Events emitted and not yet run by the page.
  size_t waiting() const;
  // Events handed to the page and not yet run by it.
  size_t in_page() const;

 private:
  friend class Settle;
  class Sender;
  // Who sent an event: a sender (0 for the hub's own emit) and the listeners
  // it may reach, those whose id is below `heard_below`.
  struct Origin {
    uint64_t sender = 0;
    uint64_t heard_below = UINT64_MAX;
  };
  struct Pending {
    std::string event;
    std::string payload;
    PayloadForm form;
    Origin origin;
  };
  std::expected<void, std::string> send_json(std::string_view event, std::string_view payload_json, Origin origin);
  std::expected<void, std::string> send_lines(std::string_view event, std::string lines, Origin origin);
  std::expected<void, std::string> enqueue(std::string_view event, std::string payload, PayloadForm form,
                                           Origin origin);
  bool listened(std::string_view event, Origin origin) const;
  std::vector<Listener> listeners_locked(std::string_view event, Origin origin) const;
  void withdraw(uint64_t sender);
  void pump();
  void settle(bool in_page, uint64_t page);
  // With the mutex held: the waits that may end now.
  std::deque<runtime::WaitQueue::Resume> waits_to_end_locked();

  Post post_;
  Clock clock_;
  mutable std::mutex mutex_;
  Deliver deliver_;
  std::vector<std::pair<std::string, Listener>> listeners_;  // in registration order
  uint64_t next_id_ = 1;
  uint64_t next_sender_ = 1;
  uint64_t page_ = 0;                                   // counts the pages gone
  std::deque<Pending> queue_;                           // emitted, not yet handed to the page
  size_t waiting_ = 0;                                  // emitted, not yet run by the page
  size_t in_page_ = 0;                                  // handed to the page, not yet run by it
  std::chrono::steady_clock::time_point page_idle_at_;  // when the page last had nothing to run
  bool pump_posted_ = false;                            // a pump is posted or running
  runtime::WaitQueue room_waiters_;
  runtime::WaitQueue settled_waiters_;
};

}  // namespace zentrovask::host
