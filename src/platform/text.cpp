#include "platform/text.h"

namespace tandrel::platform {

// POSIX arguments and paths are bytes, UTF-8 by convention: they pass as they are.
std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::filesystem::path path_from_utf8(const std::string& text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace tandrel::platform
