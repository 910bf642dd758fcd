#pragma once

namespace tandrel {

inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kProductName = "Tandrel Desktop";
// The package and release name: Debian package, signed release comments, update helper.
inline constexpr const char* kProductPackage = "tandrel-desktop";

}  // namespace tandrel
