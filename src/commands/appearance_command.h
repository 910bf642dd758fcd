// The window's appearance, as the page chose it:
//
//   set_appearance {appearance: "system" | "light" | "dark"}
//     -> {"success": bool, "message": text, "appearance": the choice that stands}
//
// A sync command that never rejects beyond the bridge's argument checks: another word answers
// `success` false and changes nothing; a choice that cannot be stored is still applied to the
// open window (through the listener) and answers `success` false with the reason.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/appearance.h"
#include "core/command_registry.h"

namespace tandrel {

// `file`: where the choice is kept (nullopt: nowhere; the answer says so).
void register_appearance_command(CommandRegistry& registry, std::optional<std::filesystem::path> file);

// Who applies a new choice to the open window (the shell); called on the thread that runs the
// command, so the listener posts the work to its own loop. One listener; a later one replaces it.
void set_appearance_listener(std::function<void(Appearance)> listener);

}  // namespace tandrel
