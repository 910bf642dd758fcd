/*
 * Derives both per-user folders from one local application-data root, looked up afresh at each
 * call. The environment variable wins over the known folder, and failure travels up as an empty
 * path.
 */
#include "platform/user_folders.h"

#include <string>

#include <windows.h>
#include <shlobj.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

// %LOCALAPPDATA%\Tandrel, else the same under the system's known folder; empty when neither
// is usable.
fs::path tandrel_folder() {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size > 1) {
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
    // A successful second call returns the length without the null, so n is below size; a larger
    // value means the variable grew between the calls.
    if (n > 0 && n < size) {
      value.resize(n);
      const fs::path p(value);
      if (p.is_absolute()) return p / L"Tandrel";
    }
  }
  PWSTR known = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) out = fs::path(known) / L"Tandrel";
  CoTaskMemFree(known);
  return out;
}

}  // namespace

fs::path settings_folder() { return tandrel_folder(); }

fs::path logs_folder() {
  const fs::path b = tandrel_folder();
  // Appending to an empty root would give the relative path "logs".
  return b.empty() ? b : b / L"logs";
}

}  // namespace tandrel::platform
