/*
 * Supplies the default behaviour of a sink whose reader takes each event as it is sent: joined
 * lines become a JSON array passed to emit(), both waits complete at once, and a sender merely
 * forwards to the sink it holds.
 */
#include "runtime/event_sink.hpp"

#include "util/json_escape.hpp"

namespace zentrovask::runtime {

namespace {

// Sends through its sink as it stands; nothing waits to be withdrawn.
class PassingSender final : public EventSender {
 public:
  explicit PassingSender(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    return sink_->emit(event, payload_json);
  }
  std::expected<void, std::string> emit_lines(std::string_view event, std::string lines) override {
    return sink_->emit_lines(event, std::move(lines));
  }
  Task<void> room() override { return sink_->room(); }
  Task<void> settled() override { return sink_->settled(); }
  void withdraw() override {}

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace

std::expected<void, std::string> EventSink::emit_lines(std::string_view event, std::string lines) {
  return emit(event, util::json_array_of_lines(lines));
}

Task<void> EventSink::room() { co_return; }

Task<void> EventSink::settled() { co_return; }

// shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the sink, so a sink
// on the stack cannot open a sender.
std::shared_ptr<EventSender> EventSink::open_sender() { return std::make_shared<PassingSender>(shared_from_this()); }

}  // namespace zentrovask::runtime
