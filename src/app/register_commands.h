#pragma once

#include "core/app_state.h"
#include "core/command_registry.h"
#include "core/product.h"

namespace tandrel {

// Installs the host commands, bound to `state`, into `registry`: the eight the interface is
// built on, plus the secret-store commands (the folder chooser needs GTK and is added by the
// window shell).
void register_commands(CommandRegistry& registry, AppState& state);

}  // namespace tandrel
