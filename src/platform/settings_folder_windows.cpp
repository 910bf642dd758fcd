/*
 * Takes the roaming application-data folder from APPDATA, or from the shell's known folders when
 * the variable is unset, empty or relative.
 */
#include "platform/settings_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace tandrel::platform {

std::optional<std::filesystem::path> user_settings_folder() {
  const DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  // The size includes the terminating null: 0 means unset, 1 means empty.
  if (size > 1) {
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", value.data(), size);
    if (n > 0 && n < size) {
      value.resize(n);
      const std::filesystem::path p(value);
      if (p.is_absolute()) return p / L"Tandrel";
    }
  }
  PWSTR known = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) {
    out = std::filesystem::path(known) / L"Tandrel";
  }
  // Needed even when the call failed; freeing null does nothing.
  CoTaskMemFree(known);
  return out;
}

}  // namespace tandrel::platform
