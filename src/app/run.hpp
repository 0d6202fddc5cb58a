#pragma once
#include "host/backend.hpp"

namespace zentrovask::app {

// Assembles the application and runs it; the process ends inside. The
// window is GTK and WebKit's unless `backend` makes another.
[[noreturn]] void run(const host::BackendFactory& backend = nullptr);

}  // namespace zentrovask::app
