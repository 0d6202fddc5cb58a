/*
 * Turns error codes into display text, with kNotRegularFile caught before the system is asked,
 * since it has no errno message. The error_code and file-name forms both end in the plain errno
 * form.
 */
#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace zentrovask::platform {

std::string io_error_text(int errno_value) {
  if (errno_value == kNotRegularFile) return std::string(kNotRegularFileText);
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(errno_value) + ")";
}

std::string io_error_text(const std::error_code& ec) {
  // Only these two categories carry errno values here; another category's number would pick an
  // unrelated message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io_error_text(ec.value());
  }
  return ec.message();
}

std::string file_error_text(std::string_view name, int errno_value) {
  if (errno_value == kNotRegularFile) return std::string(name) + " is " + std::string(kNotRegularFileText);
  return io_error_text(errno_value);
}

// Call it right after the failure, as a later library call may overwrite errno.
std::string last_io_error_text() { return io_error_text(errno); }

}  // namespace zentrovask::platform
