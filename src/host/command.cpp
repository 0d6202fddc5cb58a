/*
 * Delivers the answer of a command call and reads its JSON arguments as C++ values. A reply owns a
 * sink; answering empties it, and destroying or overwriting a reply that still has one rejects
 * with a fixed text. The argument readers share one path: look the key up, test the JSON type and
 * range, then copy the value out. A failure comes back as a finished JSON error string, which a
 * command can hand to its reply's reject.
 */
#include "host/command.hpp"

#include <limits>
#include <optional>

namespace zentrovask::host {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call this reply still owes an answer is rejected before its sink is overwritten;
    // otherwise that caller would hear nothing.
    if (sink_) answer(false, json(kReplyDroppedText));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) answer(false, json(kReplyDroppedText));
}

void Reply::answer(bool ok, json value) {
  if (!sink_) return;  // answered already: a second answer is dropped
  // The sink leaves the member before it runs, so a sink that answers again or destroys this reply
  // finds it already answered. No member is touched after the call.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(ok, std::move(value));
}

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

namespace {

// How a JSON value shows in an argument error.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // Dumped as JSON, so the text shows quoted and escaped: abc gives string "abc".
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

json arg_error(const CommandCall& call, std::string_view key, const std::string& reason) {
  return json("invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + reason);
}

// The pointer aims into call.arguments and holds only while the call lives unchanged. Arguments
// that are not an object, null for instance, give the same error as an absent key.
std::expected<const json*, json> find_arg(const CommandCall& call, std::string_view key) {
  if (call.arguments.is_object()) {
    auto it = call.arguments.find(std::string(key));
    if (it != call.arguments.end()) return &*it;
  }
  return std::unexpected(arg_error(call, key, "missing required key " + std::string(key)));
}

json type_error(const CommandCall& call, std::string_view key, const json& found, std::string_view expected) {
  return arg_error(call, key, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

}  // namespace

std::expected<std::string, json> arg_string(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(type_error(call, key, **value, "a string"));
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, json> arg_string_array(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(type_error(call, key, **value, "a sequence of strings"));
  std::vector<std::string> items;
  items.reserve((*value)->size());
  for (const auto& item : **value) {
    // One wrong element fails the whole array, and the error names the key, not the position. An
    // empty array yields an empty vector.
    if (!item.is_string()) return std::unexpected(type_error(call, key, item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

namespace {

// A JSON integer that is not negative, whichever way the value was built.
std::optional<uint64_t> non_negative_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A value built in code from a signed 5 is stored as signed, so the sign has to be tested here
  // and not taken from the stored type.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<uint64_t, json> arg_u64(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  if (auto n = non_negative_integer(v)) return *n;
  // -1 is an integer out of range and reports an invalid value; 1.0 is stored as floating point
  // and reports an invalid type.
  if (v.is_number_integer()) {
    return std::unexpected(arg_error(call, key, "invalid value: " + describe(v) + ", expected u64"));
  }
  return std::unexpected(type_error(call, key, v, "u64"));
}

std::expected<uint32_t, json> arg_u32(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  auto n = non_negative_integer(v);
  // 4294967295 still fits; 4294967296 goes on to the invalid value error instead of being cut to
  // 0.
  if (n && *n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(*n);
  if (v.is_number_integer()) {
    return std::unexpected(arg_error(call, key, "invalid value: " + describe(v) + ", expected u32"));
  }
  return std::unexpected(type_error(call, key, v, "u32"));
}

std::expected<int32_t, json> arg_i32(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())) {
    return static_cast<int32_t>(v.get<uint64_t>());
  }
  // is_number_integer is true for unsigned numbers too, and those must stay out: read as int64_t,
  // 18446744073709551615 would become -1 and pass the range test. They go on to the invalid value
  // error.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(n);
  }
  if (v.is_number_integer()) {
    return std::unexpected(arg_error(call, key, "invalid value: " + describe(v) + ", expected i32"));
  }
  return std::unexpected(type_error(call, key, v, "i32"));
}

std::expected<json, json> arg_value(const CommandCall& call, std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(value.error());
  return **value;
}

}  // namespace zentrovask::host
