#pragma once
#include <string_view>

namespace zentrovask::host {

// Whether `text` is exactly one JSON value (RFC 8259 syntax, white space
// around it allowed). A syntax check only: nothing is built, nesting depth
// is not limited by the call stack. UTF-8 validity is checked elsewhere.
bool is_json_text(std::string_view text);

}  // namespace zentrovask::host
