#pragma once
// Strict reading of JSON text that comes from outside the program (settings,
// service replies, queue lines). Unlike a plain parse it
//  - refuses a byte-order mark (it is not JSON white space),
//  - refuses anything but white space after the value (also after a NUL
//    byte, where a plain parse stops reading),
//  - keeps repeated object keys, so callers can insist on "exactly once",
//  - can refuse values nested deeper than a limit, for callers that copy or
//    print what they read (both recurse once per level of nesting).
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zentrovask::util {

using json = nlohmann::ordered_json;

inline constexpr size_t kNoDepthLimit = std::numeric_limits<size_t>::max();

// How a well-formed number beyond the range of a double (1e400) is read.
enum class HugeNumbers {
  // The text is refused: the number could not be written back as it was.
  refuse,
  // The number is read as a floating-point infinity of its sign. For readers
  // that take a few members and skip the others whatever their value.
  infinity,
};

// One JSON value with only JSON white space around it, or nothing. With a
// `max_depth`, arrays and objects may nest at most that many levels (the
// outermost one counts as one); deeper text gives nothing. Reading itself
// never recurses, however deep the text.
std::optional<json> parse_strict(std::string_view text, HugeNumbers huge = HugeNumbers::refuse,
                                 size_t max_depth = kNoDepthLimit);

// Whether `value` nests arrays and objects more than `max_depth` levels
// deep, found without recursion.
bool nests_deeper_than(const json& value, size_t max_depth);

// How many members of `object` are named `key` (0 when it is not an object).
size_t member_count(const json& object, std::string_view key);

// The member named `key` when it occurs exactly once, else null.
const json* unique_member(const json& object, std::string_view key);

// The last member named `key` (a plain parser's "last one wins"), else null.
const json* last_member(const json& object, std::string_view key);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown.
std::string dump_compact(const json& value);

}  // namespace zentrovask::util
