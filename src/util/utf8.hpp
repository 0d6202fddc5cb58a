#pragma once
// UTF-8 checks and the Unicode White_Space property, for text read from files.
#include <string>
#include <string_view>

namespace zentrovask::util {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without White_Space characters at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// Whether the text is empty or only White_Space. `text` must be valid UTF-8.
bool is_blank(std::string_view text);

}  // namespace zentrovask::util
