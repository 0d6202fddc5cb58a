#pragma once
// The text of an I/O error as the front end shows it:
// the system's message for the code, then " (os error N)".
#include <string>
#include <string_view>
#include <system_error>

namespace zentrovask::platform {

// Not an errno value, and none of them: what an open of a file the
// application expects answers when it finds something else in its place (a
// FIFO, a device, a socket). A file system's own EINVAL stays EINVAL.
inline constexpr int kNotRegularFile = -1;
// Its text; named after the file where the file is known.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// kNotRegularFile reads kNotRegularFileText.
std::string io_error_text(int errno_value);
std::string io_error_text(const std::error_code& ec);
// The text of an error about the file shown as `name`: "{name} is not a
// regular file" for kNotRegularFile, io_error_text for any other.
std::string file_error_text(std::string_view name, int errno_value);
// The current errno.
std::string last_io_error_text();

}  // namespace zentrovask::platform
