#include "util/json_strict.hpp"

#include <vector>

namespace zentrovask::util {
namespace {

using object_base = std::vector<std::pair<const std::string, json>>;

// Builds the value like nlohmann's own DOM builder, except that a repeated key
// is appended instead of replacing the earlier member.
class DuplicateKeepingBuilder : public nlohmann::json_sax<json> {
 public:
  explicit DuplicateKeepingBuilder(size_t max_depth) : max_depth_(max_depth) {}
  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (stack_.size() >= max_depth_) return false;
    json* slot = put_slot(json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= max_depth_) return false;
    json* slot = put_slot(json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool put(json&& value) {
    put_slot(std::move(value));
    return true;
  }

  json* put_slot(json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    auto& members = static_cast<object_base&>(parent->get_ref<json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  size_t max_depth_;
  std::vector<json*> stack_;
  std::string pending_key_;
};

}  // namespace

std::optional<json> parse_strict(std::string_view text, size_t max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // The reader takes a NUL byte for the end of the input and would accept
  // whatever follows it; JSON text never holds one (inside a string it must
  // be escaped), so a NUL anywhere means the text is not one JSON value.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DuplicateKeepingBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(builder.root);
}

bool nests_deeper_than(const json& value, size_t max_depth) {
  // Each entry is a container and its nesting level (the outermost is 1).
  std::vector<std::pair<const json*, size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, depth] = pending.back();
    pending.pop_back();
    if (depth > max_depth) return true;
    for (const auto& child : *container) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

size_t member_count(const json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  size_t count = 0;
  for (const auto& [name, value] : object.get_ref<const json::object_t&>()) {
    if (name == key) ++count;
  }
  return count;
}

const json* unique_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const json::object_t&>()) {
    if (name == key) {
      if (found != nullptr) return nullptr;
      found = &value;
    }
  }
  return found;
}

const json* last_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const json::object_t&>()) {
    if (name == key) found = &value;
  }
  return found;
}

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zentrovask::util
