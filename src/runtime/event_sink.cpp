#include "runtime/event_sink.hpp"

#include "util/json_escape.hpp"

namespace zentrovask::runtime {

std::expected<void, std::string> EventSink::emit_lines(std::string_view event, std::string lines) {
  return emit(event, util::json_array_of_lines(lines));
}

Task<void> EventSink::room() { co_return; }

Task<void> EventSink::settled() { co_return; }

}  // namespace zentrovask::runtime
