#pragma once
// The text of an I/O error as the front end shows it:
// the system's message for the code, then " (os error N)".
#include <string>
#include <system_error>

namespace zentrovask::platform {

std::string io_error_text(int errno_value);
std::string io_error_text(const std::error_code& ec);
// The current errno.
std::string last_io_error_text();

}  // namespace zentrovask::platform
