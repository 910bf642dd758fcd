#include "platform/app_identity.h"

namespace tandrel::platform {

bool claim_app_id(const std::string&) { return true; }

std::string current_app_id() { return {}; }

std::filesystem::path start_menu_shortcut(const std::string&) { return {}; }

ShortcutStamp stamp_shortcut_app_id(const std::filesystem::path&, const std::filesystem::path&, const std::string&) {
  return ShortcutStamp::Missing;
}

std::string shortcut_app_id(const std::filesystem::path&) { return {}; }

}  // namespace tandrel::platform
