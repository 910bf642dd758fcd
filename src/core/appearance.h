// The owner's choice of appearance for the window: follow the system, always light, always dark.
// The page keeps its own copy (local storage) and tells the host with `set_appearance`; the host
// keeps it in a one-word file among the per-user settings, so that at the next start the window
// and its empty web view are dark before the page has drawn anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tandrel {

enum class Appearance { System, Light, Dark };

// "system", "light" or "dark" (exactly; nothing else).
std::optional<Appearance> parse_appearance(std::string_view word);
std::string_view appearance_name(Appearance appearance);

// Whether the window is drawn dark for `appearance` on a system that does (or does not) prefer it.
inline bool appearance_is_dark(Appearance appearance, bool system_prefers_dark) {
  return appearance == Appearance::Dark || (appearance == Appearance::System && system_prefers_dark);
}

// The file of the choice among the per-user settings; nullopt when there is no such folder.
std::optional<std::filesystem::path> appearance_file();

// The stored choice; System when the file is missing, unreadable or holds anything else.
Appearance read_appearance(const std::filesystem::path& file);

// Stores the choice (creating the folder; replacing the file in one step). Throws
// std::runtime_error with the reason when it cannot.
void write_appearance(const std::filesystem::path& file, Appearance appearance);

}  // namespace tandrel
