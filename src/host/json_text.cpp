/*
 * Tells whether a text is exactly one JSON value, without building the value. The checker walks a
 * pointer through the text once and keeps the open containers in a vector instead of recursing, so
 * deep nesting costs heap memory and not call stack. UTF-8 is not checked here; send_json in the
 * event hub does that beforehand.
 */
#include "host/json_text.hpp"

#include <array>
#include <vector>

namespace zentrovask::host {

namespace {

// Bytes that end the plain run of a string: the quote, the backslash and
// the control characters.
constexpr auto kSpecial = [] {
  // One entry for each byte value, indexed as unsigned char; bytes from 0x80 up count as plain.
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  special['"'] = true;
  special['\\'] = true;
  return special;
}();

// The text need not end in a NUL, so p_ is compared with end_ before it is read. A run uses the
// position up, so a checker serves for one run.
class Checker {
 public:
  explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    std::vector<char> open;  // '{' or '[' of every container we are inside
    for (;;) {
      // A value.
      skip_space();
      if (p_ == end_) return false;
      char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
        } else {
          // For {"a":[1,2]} the brace is pushed, the name and colon are consumed, and the loop
          // comes round for the value, where the bracket is pushed in turn.
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else if (!word("true") && !word("false") && !word("null")) {
        return false;
      }
      // After a value: close containers, or go on to the next element.
      for (;;) {
        skip_space();
        // Outside all containers only the end of the text may follow, which refuses "1 2".
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        char top = open.back();
        if (*p_ == ',') {
          ++p_;
          if (top == '{' && !member_name()) return false;
          // A comma demands another value, so [1,] fails at the bracket; in an object
          // member_name() has already refused {"a":1,}.
          break;
        }
        if (*p_ != (top == '{' ? '}' : ']')) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `"name" :` of an object member.
  bool member_name() {
    skip_space();
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // Expects p_ on the opening quote and, on success, leaves it just behind the closing one.
  bool string() {
    ++p_;  // the opening quote
    while (p_ != end_) {
      // Most bytes of a string need no look: skip them in a tight loop.
      while (p_ != end_ && !kSpecial[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (p_ == end_) return false;
      char e = *p_++;
      if (e == 'u') {
        // Exactly four hex digits must follow; surrogates are not checked for pairing.
        for (int i = 0; i < 4; ++i, ++p_) {
          if (p_ == end_ || !hex(*p_)) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
    }
    return false;
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in 01 the number ends after the 0, and run() then refuses the
    // 1.
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool word(std::string_view w) {
    // p_ moves only on a match, so run() can try the three words from the same place. For "truex"
    // the word fits and run() stumbles over the x.
    if (std::string_view(p_, static_cast<size_t>(end_ - p_)).starts_with(w)) {
      p_ += w.size();
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool is_json_text(std::string_view text) { return Checker(text).run(); }

}  // namespace zentrovask::host
