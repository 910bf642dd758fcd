// Text at the operating system's edges, always UTF-8 inside the host: the program's arguments
// and file paths (which Windows keeps in UTF-16).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::platform {

// The program's arguments in UTF-8 (on Windows read from the UTF-16 command line, whatever the
// code page of `argv`).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A path from UTF-8 text, and its UTF-8 text.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tandrel::platform
