// The host commands check_for_update and install_update.
#pragma once

#include "commands/async_runtime.h"
#include "core/command_registry.h"
#include "update/updater.h"

namespace tandrel::update {

// Registers both commands with the compiled-in configuration; their work runs as jobs of
// `runtime` and ends when it shuts down, and a successful install restarts the host by exec.
void register_update_commands(CommandRegistry& registry, AsyncRuntime& runtime);

// The same with a given configuration and restart step (tests).
void register_update_commands(CommandRegistry& registry, AsyncRuntime& runtime,
                              UpdaterConfig config, RestartFn restart);

// The bodies of the two commands, run on the calling thread; each calls `reply` at most once
// (install_update does not when the restart returns, nor when `cancel` keeps it from starting).
// Cancelling `cancel` aborts their transfers; an install then replaces nothing if it can still
// help it, removes its staged download and never restarts. Only one install runs at a time; a
// second one is rejected while the first runs.
void run_check_for_update(const UpdaterConfig& config, const Reply& reply,
                          const Cancellation* cancel = nullptr);
void run_install_update(const UpdaterConfig& config, const RestartFn& restart, const Reply& reply,
                        const Cancellation* cancel = nullptr);

}  // namespace tandrel::update
