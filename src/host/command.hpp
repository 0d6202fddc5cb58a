#pragma once
// One call of an application command as the host hands it over: its name,
// its JSON arguments and a reply handle that answers exactly once.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/move_only_function.hpp"

namespace zentrovask::host {

using json = nlohmann::ordered_json;

class Reply {
 public:
  // Receives the one answer: ok (resolve) or not (reject), with its value.
  using Sink = util::move_only_function<void(bool ok, json value)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A reply dropped unanswered rejects, so the page never waits forever.
  ~Reply();

  void resolve(json value) { answer(true, std::move(value)); }
  void reject(json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, json value);
  Sink sink_;
};

struct CommandCall {
  std::string name;
  json arguments;  // an object; keys a command does not read are ignored
  Reply reply;
};

// The host's rejection texts.
std::string command_not_found_text(std::string_view name);
inline constexpr const char* kReplyDroppedText = "command ended without a reply";

// Argument extraction by key and type. The error is the host's argument
// error: a JSON string naming the argument and the command, with the reason.
std::expected<std::string, json> arg_string(const CommandCall& call, std::string_view key);
std::expected<std::vector<std::string>, json> arg_string_array(const CommandCall& call, std::string_view key);
std::expected<uint64_t, json> arg_u64(const CommandCall& call, std::string_view key);
std::expected<uint32_t, json> arg_u32(const CommandCall& call, std::string_view key);
std::expected<int32_t, json> arg_i32(const CommandCall& call, std::string_view key);
// Any JSON value, null included; only a missing key fails.
std::expected<json, json> arg_value(const CommandCall& call, std::string_view key);

}  // namespace zentrovask::host
