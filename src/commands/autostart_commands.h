// Start at log-in, in the tray:
//
//   get_autostart {}         -> {"enabled": bool}
//   set_autostart {enabled}  -> {"success": bool, "message": text, "enabled": bool}
//
// Both are sync commands and never reject (beyond the bridge's argument checks): a failure to
// write or remove the entry answers `success` false with the reason, and `enabled` tells what
// stands afterwards. On Linux the entry is an XDG autostart file, on Windows the user's Run key
// (see platform/autostart.h); it starts `program` with --hidden.
#pragma once

#include <filesystem>

#include "core/command_registry.h"

namespace tandrel {

void register_autostart_commands(CommandRegistry& registry, std::filesystem::path program);

}  // namespace tandrel
