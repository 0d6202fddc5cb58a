#pragma once
// The usage-telemetry command of the front end.
#include "app/dispatcher.hpp"

namespace zentrovask::app {

// {"version": u32}: reports "eula_accepted" with {"eula_version": version}
// and answers null once the report is over (delivered or queued).
runtime::Task<void> report_eula_accepted_command(host::CommandCall call, AppContext context);

}  // namespace zentrovask::app
