// The Windows bridge's framing. WebView2 carries plain strings between the page and the host and
// has no reply object per message, so each call carries an id: the page posts
// "<id>:<call JSON>" and gets back "<id>:<answer JSON>" for the same id. The page makes its ids
// from a random key of its own document and a counter ("k1f3a9c2e7b40d85-3"), so an answer that
// was meant for a document that has gone never matches a call of the next one. Plain code, no Win32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::shell_windows {

struct FramedCall {
  std::string_view id;    // as the page wrote it, handed back unchanged
  std::string_view call;  // the call message, as the page wrote it
};

// The id and the call of one posted message; nullopt when it is not framed as above (no id of 1
// to 64 letters, digits, '-' or '_', or no colon after it). Such a message cannot be answered.
std::optional<FramedCall> unframe(std::string_view message);

// The message that answers call `id` with the answer JSON.
std::string frame(std::string_view id, std::string_view answer);

// The page side of the bridge, run at the start of every document. It defines the host marker
// (window.__TANDREL_HOST__) only in the top document and only when that document's origin is
// `app_origin`; its invoke(cmd, args) posts through window.chrome.webview and resolves with the
// answer of the same id, which only this document's calls carry.
std::string bridge_script(std::string_view app_origin);

// Links the page may hand to the system: http, https and mailto addresses.
bool is_external_link(std::string_view uri);

}  // namespace tandrel::shell_windows
