// proxy_request: performs one interface request against the local backend and answers the
// envelope {"_s": status, "_d": body as JSON, or {"_raw": text} when the body is not JSON}.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/async_runtime.h"
#include "core/command_registry.h"

namespace tandrel {

inline constexpr const char* kProxyBaseUrl = "http://127.0.0.1:8000/api/v1";

// Largest answer body taken in; a larger one ends the call with "Network error: ". It also bounds
// the memory a call can take, whatever the backend sends (the body is held at most about three
// times over while the envelope is built and written out).
inline constexpr std::size_t kMaxProxyBodyBytes = std::size_t{32} << 20;  // 32 MiB

// Largest request body sent. The interface's largest bodies are typed or pasted texts (a
// knowledge document, a memory entry), far below this; a larger body is refused before anything
// is sent, with "Network error: the request body is larger than 16 MiB".
inline constexpr std::size_t kMaxProxyRequestBodyBytes = std::size_t{16} << 20;  // 16 MiB
// Longest path (query included) and token taken; longer ones are refused before anything is sent.
inline constexpr std::size_t kMaxProxyPathBytes = std::size_t{64} << 10;   // 64 KiB
inline constexpr std::size_t kMaxProxyTokenBytes = std::size_t{64} << 10;  // 64 KiB
// Largest head (status line and headers) of one answer taken in; the HTTP client itself takes no
// single header line above 100 KiB.
inline constexpr std::size_t kMaxProxyHeadBytes = std::size_t{256} << 10;  // 256 KiB

// Longest a call may take as a whole (every redirect hop and the 404 retry included): the
// interface gives up on reads after 20 s and on requests that start AI work after 120 s. A call
// that passes it is ended and answered with "Network error: no answer within N ms (...)".
inline constexpr std::chrono::milliseconds kProxyTimeout{125'000};
// Shortest limit a call may ask for with `timeout_ms`: a page that sends the few milliseconds
// it has left still gives the backend a moment (it stops waiting at its own deadline anyway).
inline constexpr std::chrono::milliseconds kProxyMinTimeout{1'000};

struct ProxyRequest {
  std::string method;  // "POST", "PUT", "DELETE" (exact spelling); anything else sends GET
  std::string path;    // below the base address, any query already appended after "?"
  std::optional<std::string> body;   // sent unchanged when given, even empty
  std::optional<std::string> token;  // "Authorization: Bearer <token>" when given, even empty
  // The whole call's limit, taken as it is (the command bounds what the page asks for with
  // proxy_call_timeout()).
  std::chrono::milliseconds timeout = kProxyTimeout;
};

// The limit of a call whose `timeout_ms` argument is `asked_ms` (the time the page has left for
// the request, in whole milliseconds): `asked_ms` bounded to [kProxyMinTimeout, kProxyTimeout];
// kProxyTimeout when the argument was null or left out.
std::chrono::milliseconds proxy_call_timeout(std::optional<std::int64_t> asked_ms);

// Starts the request on `runtime`; `reply` is called exactly once, from the runtime's event
// thread (or from the calling thread when the runtime has shut down). `base_url` is
// kProxyBaseUrl for the host; tests point it at their own loopback servers.
void proxy_request(AsyncRuntime& runtime, const std::string& base_url, ProxyRequest request,
                   Reply reply);

// Installs the `proxy_request` command, bound to `base_url` and `runtime`. Its arguments: `method`
// and `path` (texts), `body` and `token` (text or null), `timeout_ms` (a whole number or null:
// the call's limit, see proxy_call_timeout()).
void register_proxy_request(CommandRegistry& registry, AsyncRuntime& runtime,
                            std::string base_url = kProxyBaseUrl);

// "/tasks" -> "/tasks/"; paths that carry a query ("?") are left alone; "" -> "/".
std::string normalize_proxy_path(std::string_view path);

// Why `path` may not be sent below the base address, or nullopt when it may. A path is refused
// when it does not begin with "/" or "?" (and is not empty), or when a segment before the query
// or fragment ("?" or "#") is "." or ".." -- also spelt with percent-escapes ("%2e", "%2E") or separated by an escaped
// slash ("%2f") or a backslash -- since the HTTP client or the server would resolve it and leave
// the API.
std::optional<std::string> proxy_path_problem(std::string_view path);

// The URL a call asks for: `base_url` followed by the normalised path, bytes that cannot stand
// in a URL (blanks, control characters, non-ASCII) percent-encoded.
std::string proxy_target_url(const std::string& base_url, std::string_view path);

// Whether `url`, resolved as the HTTP client resolves it, asks the server of `base_url` for
// something at or below the base's path. Every call is checked with it before it is sent.
bool proxy_url_stays_below(const std::string& url, const std::string& base_url);

// Whether a redirect to `location` (an absolute URL) is followed: only to the origin of
// `base_url` (same scheme, host and port) and only at or below its path, with no "." or ".."
// segment left in any spelling. Any other redirect is answered to the page as it stands.
bool proxy_redirect_allowed(const std::string& location, const std::string& base_url);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The envelope's `_d` for a body: its JSON value, or {"_raw": text} when it is not JSON.
Json proxy_body_value(std::string body_bytes);

}  // namespace tandrel
