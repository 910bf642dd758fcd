#pragma once

#include "core/app_state.h"
#include "core/command_registry.h"
#include "core/product.h"

namespace tandrel {

// Installs the host commands, bound to `state`, into `registry`: the eight the interface is
// built on, plus the secret-store commands (the folder chooser needs GTK and is added by the
// window shell).
void register_commands(CommandRegistry& registry, AppState& state);

// The window host's way of running the sync commands: each on a worker lane of the shared async
// runtime, answering from there (the shell posts the answer to its window's thread). The lanes:
// one for start_backend and stop_backend together, one of its own for every other command.
void run_sync_commands_on_workers(CommandRegistry& registry);

}  // namespace tandrel
