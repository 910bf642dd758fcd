// The backend's places on Windows (see backend_places.h).
//
// The installer puts the program into %LOCALAPPDATA%\Programs\Tandrel Desktop; the backend is a
// product of its own and is found beside the program (a backend\ folder shipped with it) or in
// the well-known per-user place %LOCALAPPDATA%\Tandrel\backend.
//
// Windows 10 and 11 put "app-execution aliases" of the Microsoft Store on PATH, in
// %LOCALAPPDATA%\Microsoft\WindowsApps: a python.exe and a python3.exe that, while no Python from
// the Store is installed, print "Python was not found; run without arguments to install from the
// Microsoft Store..." and fail (or open the Store). They are never started: the lookup passes
// over any folder named WindowsApps and goes on with the folders after it. The py launcher that
// python.org's installer puts into C:\Windows is tried first, with -3 to ask for Python 3.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string_view>

#include "platform/backend_places.h"
#include "platform/process.h"
#include "platform/text_windows.h"

namespace tandrel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kAliasFolder = L"WindowsApps";

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether any folder in `path` is named WindowsApps (quotes around a PATH entry ignored).
bool under_alias_folder(std::wstring_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
    std::wstring_view part = path.substr(start, end - start);
    while (!part.empty() && part.front() == L'"') part.remove_prefix(1);
    while (!part.empty() && part.back() == L'"') part.remove_suffix(1);
    if (same_name(part, kAliasFolder)) return true;
    start = end + 1;
  }
  return false;
}

// %LOCALAPPDATA%, else the system's known folder of that name; nullopt when neither is usable.
std::optional<fs::path> local_app_data() {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size > 1) {
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
    if (n > 0 && n < size) {
      value.resize(n);
      const fs::path p(value);
      if (p.is_absolute()) return p;
    }
  }
  PWSTR known = nullptr;
  std::optional<fs::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) out = fs::path(known);
  CoTaskMemFree(known);
  return out;
}

}  // namespace

fs::path resource_folder_for(const fs::path& executable_dir) { return executable_dir; }

std::vector<fs::path> installed_backend_folders(const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> out;
  if (resource_dir) out.push_back(*resource_dir / L"backend");
  if (const auto base = local_app_data()) out.push_back(*base / L"Tandrel" / L"backend");
  return out;
}

// The program's folder or one of the three above it holds the CMakeCache.txt of the build that
// made it (build-windows\ ...).
bool program_in_build_tree() {
  std::optional<fs::path> dir = executable_dir();
  for (int i = 0; i < 4 && dir && dir->has_relative_path(); ++i) {
    std::error_code ec;
    if (fs::is_regular_file(*dir / L"CMakeCache.txt", ec)) return true;
    dir = dir->parent_path();
  }
  return false;
}

std::vector<InterpreterCandidate> python_candidates() {
  return {{"py", {"-3"}}, {"python", {}}, {"python3", {}}};
}

std::optional<std::string> find_interpreter(const std::string& program, const std::string& search_path) {
  const std::wstring path = widen(search_path);
  std::wstring usable;
  std::size_t kept = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L';', start);
    const std::wstring_view entry =
        std::wstring_view(path).substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!under_alias_folder(entry)) {
      if (kept++ > 0) usable.push_back(L';');
      usable.append(entry);
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // Every entry an alias folder: nothing is left to search (an empty path would mean ".").
  if (kept == 0) return std::nullopt;
  auto found = resolve_program(program, narrow(usable));
  const auto* file = std::get_if<std::string>(&found);
  if (!file) return std::nullopt;
  // A relative entry (".") may still lead into such a folder.
  wchar_t full[32768];
  const DWORD n = GetFullPathNameW(widen(*file).c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768 || under_alias_folder(std::wstring_view(full, n))) return std::nullopt;
  return *file;
}

}  // namespace tandrel::platform
