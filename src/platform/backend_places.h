// Where this system keeps what the backend supervisor (commands/supervisor.h) looks for: the
// application's resource folder, the installed places of the backend folder, and the Python
// interpreters to try with the arguments that select Python 3.
//
//               POSIX (backend_places.cpp)          Windows (backend_places_windows.cpp)
//   resources   <prefix>/lib/tandrel-desktop for    the program's own folder
//               <prefix>/bin, else the program's
//               own folder
//   backend     <resources>/backend for a package;  <program folder>\backend (shipped beside
//   (installed) else the third ancestor of the      the program), then
//               resource folder + backend           %LOCALAPPDATA%\Tandrel\backend (installed
//                                                   per user by the backend product)
//   Python      python3, python, py                 py -3 (the launcher), python, python3;
//                                                   the Store's app-execution aliases (files
//                                                   under a folder named WindowsApps) are
//                                                   passed over without being run
//
// The development search relative to the working directory follows the installed places on
// both systems (commands/supervisor.cpp), and only for a program run from its build tree
// (program_in_build_tree): an installed program never runs a backend/ that happens to lie in
// the folder it was started from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::platform {

// The application's resource folder for a program whose file is in `executable_dir`.
std::filesystem::path resource_folder_for(const std::filesystem::path& executable_dir);

// The places an installed backend folder may be, in the order they are tried, for the resource
// folder `resource_dir` (nullopt when it cannot be told). Whether they exist is not checked.
std::vector<std::filesystem::path> installed_backend_folders(const std::optional<std::filesystem::path>& resource_dir);

// Whether the running program was started from the build tree that made it (a CMakeCache.txt in
// its folder or one of the three above it). Only such a program searches the working directory.
bool program_in_build_tree();

// One interpreter to try: the program's name and the arguments that come before any other
// (both in its version query and in the launch).
struct InterpreterCandidate {
  std::string program;
  std::vector<std::string> leading_args;
};

// The interpreters to try, in order.
std::vector<InterpreterCandidate> python_candidates();

// Looks `program` up on `search_path` as resolve_program does, passing over files that must
// never be started as an interpreter (on Windows the Store's app-execution aliases: any file
// under a folder named WindowsApps; none on POSIX). The file found, or nullopt.
std::optional<std::string> find_interpreter(const std::string& program, const std::string& search_path);

}  // namespace tandrel::platform
