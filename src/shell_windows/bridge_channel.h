// The Windows bridge's framing. WebView2 carries plain strings between the page and the host and
// has no reply object per message, so each call carries its number: the page posts
// "<id>:<call JSON>" and gets back "<id>:<answer JSON>" for the same id. Plain code, no Win32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::shell_windows {

struct FramedCall {
  std::uint64_t id;
  std::string_view call;  // the call message, as the page wrote it
};

// The id and the call of one posted message; nullopt when it is not framed as above (no
// decimal id of 1 to 15 digits, or no colon after it). Such a message cannot be answered.
std::optional<FramedCall> unframe(std::string_view message);

// The message that answers call `id` with the answer JSON.
std::string frame(std::uint64_t id, std::string_view answer);

// The page side of the bridge, run at the start of every document. It defines the host marker
// (window.__TANDREL_HOST__) only in the top document and only when that document's origin is
// `app_origin`; its invoke(cmd, args) posts through window.chrome.webview and resolves with the
// answer of the same id.
std::string bridge_script(std::string_view app_origin);

// Links the page may hand to the system: http, https and mailto addresses.
bool is_external_link(std::string_view uri);

}  // namespace tandrel::shell_windows
