#pragma once

#include "main/app_state.h"
#include "main/command_registry.h"

namespace tandrel {

inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kProductName = "Tandrel Desktop";

// Installs the eight host commands, bound to `state`, into `registry`.
void register_commands(CommandRegistry& registry, AppState& state);

}  // namespace tandrel
