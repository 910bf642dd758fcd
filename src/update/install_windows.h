// Updates on Windows (install_windows.cpp): a release is the signed setup program, run in its
// update mode once this program has quit.
#pragma once

#include <string>
#include <vector>

namespace tandrel::update {

// The arguments the setup program gets for an update: silent, update mode. It updates the
// installation its own registry entry names, waits for the program there to end, and starts the
// new version (or the old one again when it could not replace it).
std::vector<std::string> windows_installer_arguments();

}  // namespace tandrel::update
