#include "util/json_strict.hpp"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace zentrovask::util {
namespace {

using object_base = std::vector<std::pair<const std::string, json>>;

// Builds the value like nlohmann's own DOM builder, except that a repeated key
// is appended instead of replacing the earlier member.
// Numbers that stand in for huge ones are read as infinities: `huge` holds
// the ordinals (among all numbers of the text, from 0) of those stand-ins and
// their signs, in ascending order.
class DuplicateKeepingBuilder : public nlohmann::json_sax<json> {
 public:
  struct Huge {
    size_t ordinal;
    bool negative;
  };

  DuplicateKeepingBuilder(size_t max_depth, std::vector<Huge> huge) : max_depth_(max_depth), huge_(std::move(huge)) {}

  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put_number(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put_number(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put_number(json(value)); }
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool put_number(json&& value) {
    const size_t ordinal = numbers_++;
    if (next_huge_ < huge_.size() && huge_[next_huge_].ordinal == ordinal) {
      const double infinity = std::numeric_limits<double>::infinity();
      value = json(huge_[next_huge_++].negative ? -infinity : infinity);
    }
    return put(std::move(value));
  }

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
  std::vector<Huge> huge_;
  size_t next_huge_ = 0;
  size_t numbers_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The grammar of a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  size_t i = 0;
  auto digits = [&] {
    const size_t first = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > first;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// Whether a well-formed number lies beyond the largest double. Out of range
// means too big or too small; too small (1e-400) reads as 0 and is left to
// the reader, so only a magnitude above 1 counts here.
bool is_huge(std::string_view token) {
  // strtod in the C locale rather than from_chars: not every standard library
  // this code is built with (the fuzz build's libc++) reads doubles there.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(token);
  errno = 0;
  strtod_l(copy.c_str(), nullptr, c_locale);
  if (errno != ERANGE) return false;
  size_t i = token[0] == '-' ? 1 : 0;
  // The decimal exponent of the first significant digit, before the exponent part.
  std::int64_t lead = 0;
  const size_t integer_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  if (token.substr(integer_start, i - integer_start) != "0") {
    lead = static_cast<std::int64_t>(i - integer_start) - 1;
  } else {
    lead = -1;
    if (i < token.size() && token[i] == '.') ++i;
    while (i < token.size() && token[i] == '0') {
      --lead;
      ++i;
    }
  }
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < token.size()) {
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

// The text with every well-formed number beyond the range of a double
// replaced by 0, and where those stand-ins are. A number token here is a run
// of number characters outside strings; in a well-formed text these runs are
// exactly its numbers, and a text that is not well-formed stays so.
std::string replace_huge_numbers(std::string_view text, std::vector<DuplicateKeepingBuilder::Huge>& huge) {
  std::string out;
  size_t copied = 0;
  size_t ordinal = 0;
  auto is_number_char = [](char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (is_json_number(token) && is_huge(token)) {
      huge.push_back({ordinal, c == '-'});
      out.append(text.substr(copied, i - copied));
      out += '0';
      copied = end;
    }
    ++ordinal;
    i = end;
  }
  if (huge.empty()) return {};
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<json> parse_strict(std::string_view text, HugeNumbers huge, size_t max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // The reader takes a NUL byte for the end of the input and would accept
  // whatever follows it; JSON text never holds one (inside a string it must
  // be escaped), so a NUL anywhere means the text is not one JSON value.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<DuplicateKeepingBuilder::Huge> huge_numbers;
  std::string replaced;
  if (huge == HugeNumbers::infinity) {
    replaced = replace_huge_numbers(text, huge_numbers);
    if (!huge_numbers.empty()) text = replaced;
  }
  DuplicateKeepingBuilder builder(max_depth, std::move(huge_numbers));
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

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zentrovask::util
