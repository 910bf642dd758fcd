// The script injected at document start into the top document of the app's own pages: it
// defines the host marker object whose invoke(cmd, args) returns a Promise answered by the
// command table. WebKitGTK tells the host nothing of the frame a message came from, and its
// message channel exists in every frame; so each message carries `key`, a random text of this
// run that only this script (never a frame, never the page's own globals) holds, and the host
// answers no message without it.
#pragma once

#include <string>

#include "core/bridge_protocol.h"

namespace tandrel::shell {

// The marker's name on window; the interface's ApiClient looks for the same name.
inline constexpr const char* kHostMarker = "__TANDREL_HOST__";

inline std::string bridge_script(const std::string& key) {
  return std::string(R"JS((() => {
  const name = ")JS") + kHostMarker + R"JS(";
  const key = ")JS" + key + R"JS(";
  // The host's limit on a message, in UTF-8 bytes: a larger call is refused here, with the
  // host's text, and never handed over.
  const limit = )JS" + std::to_string(bridge::kMaxMessageBytes) + R"JS(;
  const tooLarge = ")JS" + bridge::too_large_text() + R"JS(";
  const utf8Bytes = (text) => {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        n += 4;
        i++;
      } else n += 3;
    }
    return n;
  };
  const fits = (text) =>
    text.length * 3 <= limit || (text.length <= limit && utf8Bytes(text) <= limit);
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, name)) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tandrel;
  if (!channel) return;
  // Taken now, before any of the page's scripts could replace it and read what it is given.
  const post = channel.postMessage.bind(channel);
  const reason = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    if (!fits(key + message)) return Promise.reject(tooLarge);
    return post(key + message).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.ok;
    }, (e) => {
      throw reason(e);
    });
  };
  Object.defineProperty(window, name, {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

}  // namespace tandrel::shell
