#pragma once

namespace zentrovask::app {

// Assembles the application and runs it; the process ends inside.
[[noreturn]] void run();

}  // namespace zentrovask::app
