// Whether the WebView2 runtime on this machine can show the interface, and the zh-CN message
// shown instead of a window when it cannot. Plain code: the version string comes from the
// WebView2 loader (webview2_host.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::shell_windows {

// The oldest runtime with everything the shell uses (custom scheme registration in particular).
inline constexpr std::string_view kMinimumRuntime = "110.0.1587.40";
inline constexpr std::string_view kRuntimeDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view kMessageTitle = "Tandrel";

// Exit codes of a start that could not show the window.
inline constexpr int kExitRuntimeMissing = 2;
inline constexpr int kExitWebViewFailed = 3;

enum class RuntimeState { Missing, TooOld, Ready };

// `installed`: the loader's version string ("131.0.2903.40", possibly followed by a channel
// name as in "132.0.2957.11 beta"), or nullopt when it found no runtime. A string that does not
// start with a version counts as missing.
RuntimeState runtime_state(const std::optional<std::string>& installed);

// <0, 0, >0 as `a` is older than, equal to or newer than `b`; missing parts count as 0, and
// anything after the dotted numbers is ignored.
int compare_versions(std::string_view a, std::string_view b);

// The message box text (UTF-8) for a runtime that is missing or too old.
std::string runtime_message(RuntimeState state, const std::optional<std::string>& installed);

// The message box text (UTF-8) when the runtime is there but the web view could not be made.
std::string webview_failed_message(long hresult);

// The message box text (UTF-8) when WebView2Loader.dll is not beside the program.
std::string loader_missing_message();

}  // namespace tandrel::shell_windows
