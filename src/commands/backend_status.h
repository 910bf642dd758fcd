// get_backend_status: probes the backend's health endpoint and reports the outcome as a
// BackendStatus record {running, url, message, pid}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/backend_process.h"
#include "core/command_registry.h"

namespace tandrel {

inline constexpr const char* kBackendBaseUrl = "http://127.0.0.1:8000";
inline constexpr const char* kBackendHealthUrl = "http://127.0.0.1:8000/health";
inline constexpr long kHealthProbeLimitMs = 3000;

// Runs one probe of `health_url` (a new client, a 3-second limit for the whole exchange) and
// answers the BackendStatus record. `note_pid` is asked once, before any traffic. The host
// passes kBackendHealthUrl; tests point it at their own loopback servers. `url` in the record
// is always kBackendBaseUrl.
Json probe_backend_status(const std::function<std::optional<std::uint32_t>()>& note_pid,
                          const std::string& health_url);

// The command itself: the noted pid comes from `backend`, the URL is kBackendHealthUrl.
Json get_backend_status(BackendProcess& backend);

// Installs the `get_backend_status` command, bound to `backend`.
void register_backend_status(CommandRegistry& registry, BackendProcess& backend);

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// "<unknown status code>" when the code has none.
std::string status_reason_phrase(long code);

}  // namespace tandrel
