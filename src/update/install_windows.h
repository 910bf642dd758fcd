// Updates on Windows. A release is a signed setup program (the NSIS installer): the host
// downloads it into a private folder under the user's temporary folder, verifies its signature
// over the bytes on disk (fetch_verified), starts it in its update mode and ends, so that the
// setup program can replace the installed files; it then starts the new version. A setup program
// that cannot be started leaves everything as it was, and the host keeps running.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::update {

// The arguments the setup program gets for an update: silent, update mode. It updates the
// installation its own registry entry names, waits for the program there to end, and starts the
// new version (or the old one again when it could not replace it).
std::vector<std::string> windows_installer_arguments();

// Starts the verified setup program `installer` with windows_installer_arguments, without waiting
// for it. Throws UpdateError when it cannot start.
void start_windows_installer(const std::filesystem::path& installer);

// The path of the running executable (GetModuleFileNameW).
std::filesystem::path windows_executable_path();

// Ends this process so that the setup program can replace its files. Does not return.
[[noreturn]] void end_for_windows_installer();

}  // namespace tandrel::update
