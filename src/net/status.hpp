#pragma once
// HTTP status codes as people read them.
#include <string>
#include <string_view>

namespace zentrovask::net {

// The classic reason phrase of the HTTP status code registry ("Not Found",
// "Payload Too Large" ...), or empty for a code without one.
std::string_view reason_phrase(unsigned status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(unsigned status);

}  // namespace zentrovask::net
