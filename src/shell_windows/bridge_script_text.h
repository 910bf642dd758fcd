// The page side of the Windows bridge, run at the start of every document (see bridge_script()
// in bridge_channel.h). '@APP_ORIGIN@' is replaced with the app's origin before it is handed to
// the web view. The interface's tests run this same text against the interface's host module.
#pragma once

#include <string_view>

namespace tandrel::shell_windows {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  const name = '__TANDREL_HOST__';
  const here = window.location.protocol + '//' + window.location.host;
  if (window !== window.top || here !== '@APP_ORIGIN@') return;
  if (Object.prototype.hasOwnProperty.call(window, name)) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const reason = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  // This document's key: every id it posts starts with it, so an answer meant for an earlier
  // document (the host may still be sending one while this one loads) matches no call here.
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const key = 'k' + Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
  const pending = new Map();
  let next = 1;
  channel.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data !== 'string') return;
    const colon = data.indexOf(':');
    const id = data.slice(0, colon);
    const call = colon > 0 ? pending.get(id) : undefined;
    if (!call) return;
    pending.delete(id);
    let answer;
    try {
      answer = JSON.parse(data.slice(colon + 1));
    } catch (e) {
      call.reject(reason(e));
      return;
    }
    if (has(answer, 'error')) call.reject(answer.error);
    else call.resolve(has(answer, 'ok') ? answer.ok : null);
  });
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    const id = key + '-' + next++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(id + ':' + message);
      } catch (e) {
        pending.delete(id);
        reject(reason(e));
      }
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

}  // namespace tandrel::shell_windows
