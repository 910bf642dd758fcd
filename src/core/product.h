#pragma once

namespace tandrel {

inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kProductName = "Tandrel Desktop";

}  // namespace tandrel
