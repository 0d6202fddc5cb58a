#pragma once
// Writing JSON string literals straight into a text buffer, for payloads that
// are built once from many lines and never go through a JSON value.
#include <string>
#include <string_view>

namespace zentrovask::util {

// Appends `text` as a JSON string literal (with its quotes) to `out`.
// Escapes '"', '\\' and the control characters below U+0020; every other byte
// is copied as it stands, so `text` should be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// The JSON array of the texts in `lines`, which are joined by "\n".
std::string json_array_of_lines(std::string_view lines);

}  // namespace zentrovask::util
