// The backend's places on POSIX systems (see backend_places.h).
#include "platform/backend_places.h"

#include "platform/process.h"

namespace tandrel::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBackendFolder = "backend";
// An installed program's resources: <prefix>/lib/tandrel-desktop for <prefix>/bin/tandrel-desktop.
constexpr const char* kInstalledProgramFolder = "bin";
constexpr const char* kPackageLibFolder = "lib";
constexpr const char* kPackageDataFolder = "tandrel-desktop";

// The parent of `p`, or nullopt for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// Whether `dir` is a package's data folder as resource_folder_for answers it (.../lib/tandrel-desktop).
bool is_package_data_folder(const fs::path& dir) {
  return dir.filename() == kPackageDataFolder && dir.parent_path().filename() == kPackageLibFolder;
}

}  // namespace

// A program run from its build folder (or any folder other than a "bin") keeps its resources
// beside itself. An installed program (/usr/bin/tandrel-desktop, or under another prefix's bin)
// has them in the package's data folder, <prefix>/lib/tandrel-desktop, where the backend's own
// package can install backend/.
fs::path resource_folder_for(const fs::path& executable_dir) {
  const fs::path dir = executable_dir.has_filename() ? executable_dir : executable_dir.parent_path();
  if (dir.filename() != kInstalledProgramFolder || !parent_of(dir)) return executable_dir;
  return dir.parent_path() / kPackageLibFolder / kPackageDataFolder;
}

// A package's data folder offers its own backend/ only; any other resource folder its third
// ancestor's (resource folder, parent, grandparent, great-grandparent), skipped when it has
// fewer than three ancestors.
std::vector<fs::path> installed_backend_folders(const std::optional<fs::path>& resource_dir) {
  if (!resource_dir) return {};
  if (is_package_data_folder(*resource_dir)) return {*resource_dir / kBackendFolder};
  std::optional<fs::path> ancestor = *resource_dir;
  for (int i = 0; i < 3 && ancestor; ++i) ancestor = parent_of(*ancestor);
  if (!ancestor) return {};
  return {*ancestor / kBackendFolder};
}

// The program's folder or one of the three above it holds the CMakeCache.txt of the build that
// made it (build/, build/src/, build/src/shell_gtk/ ...).
bool program_in_build_tree() {
  std::optional<fs::path> dir = executable_dir();
  for (int i = 0; i < 4 && dir; ++i) {
    std::error_code ec;
    if (fs::is_regular_file(*dir / "CMakeCache.txt", ec)) return true;
    dir = parent_of(*dir);
  }
  return false;
}

std::vector<InterpreterCandidate> python_candidates() { return {{"python3", {}}, {"python", {}}, {"py", {}}}; }

std::optional<std::string> find_interpreter(const std::string& program, const std::string& search_path) {
  auto found = resolve_program(program, search_path);
  if (auto* file = std::get_if<std::string>(&found)) return *file;
  return std::nullopt;
}

}  // namespace tandrel::platform
