// log_page_message: the page's console warnings, errors and unhandled rejections into the
// host's log (core/host_log.h), bounded in rate there.
#pragma once

#include "core/command_registry.h"

namespace tandrel {

// Arguments: `level` ("warn", "error" or "unhandledrejection") and `message`. Answers
// {"logged": true} when the line was written, {"logged": false} when it was dropped (an unknown
// level, or too many at once).
void register_page_log_command(CommandRegistry& registry);

}  // namespace tandrel
