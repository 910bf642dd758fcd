// proxy_request: performs one interface request against the local backend and answers the
// envelope {"_s": status, "_d": body as JSON, or {"_raw": text} when the body is not JSON}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/async_runtime.h"
#include "core/command_registry.h"

namespace tandrel {

inline constexpr const char* kProxyBaseUrl = "http://127.0.0.1:8000/api/v1";

struct ProxyRequest {
  std::string method;  // "POST", "PUT", "DELETE" (exact spelling); anything else sends GET
  std::string path;    // below the base address, any query already appended after "?"
  std::optional<std::string> body;   // sent unchanged when given, even empty
  std::optional<std::string> token;  // "Authorization: Bearer <token>" when given, even empty
};

// Starts the request on `runtime`; `reply` is called exactly once, from the runtime's event
// thread (or from the calling thread when the runtime has shut down). `base_url` is
// kProxyBaseUrl for the host; tests point it at their own loopback servers.
void proxy_request(AsyncRuntime& runtime, const std::string& base_url, ProxyRequest request,
                   Reply reply);

// Installs the `proxy_request` command, bound to kProxyBaseUrl and `runtime`.
void register_proxy_request(CommandRegistry& registry, AsyncRuntime& runtime);

// "/tasks" -> "/tasks/"; paths that carry a query ("?") are left alone; "" -> "/".
std::string normalize_proxy_path(std::string_view path);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The envelope's `_d` for a body: its JSON value, or {"_raw": text} when it is not JSON.
Json proxy_body_value(std::string_view body_bytes);

}  // namespace tandrel
