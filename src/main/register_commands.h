#pragma once

#include "main/app_state.h"
#include "main/command_registry.h"

namespace tandrel {

inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kProductName = "Tandrel Desktop";

// Installs the host commands, bound to `state`, into `registry`: the eight the interface is
// built on, plus the secret-store commands (the folder chooser needs GTK and is added by the
// window shell).
void register_commands(CommandRegistry& registry, AppState& state);

}  // namespace tandrel
