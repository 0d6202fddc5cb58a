#pragma once
// Whether Mesa was told to draw without the GPU, from the values of its
// environment variables LIBGL_ALWAYS_SOFTWARE and GALLIUM_DRIVER (null when
// not set), read the way Mesa reads them.
#include <string_view>

namespace zentrovask::host::webkitgtk {

inline bool mesa_draws_in_software(const char* always_software, const char* gallium_driver) {
  if (always_software != nullptr) {
    std::string_view value(always_software);
    if (value == "1" || value == "true" || value == "y" || value == "yes") return true;
  }
  if (gallium_driver != nullptr) {
    std::string_view driver(gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "lavapipe") return true;
  }
  return false;
}

}  // namespace zentrovask::host::webkitgtk
