// The updater's HTTP client: GET over HTTPS only, redirects followed one hop at a time so that
// every hop is checked (a redirect to plain HTTP is refused), the body bounded in size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/cancellation.h"
#include "platform/system_proxy.h"

namespace tandrel::update {

class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FetchOptions {
  std::uint64_t max_bytes = 0;       // the body may not exceed this
  long connect_timeout_ms = 30000;   // TCP and TLS handshake
  long stall_seconds = 60;           // give up when less than one byte arrives in this time
  int max_redirects = 10;
  std::string accept;                // Accept header; empty for none
  // Test hook: maps each (HTTPS) address to the one actually contacted, so that tests can serve
  // https:// addresses from a plain loopback server. The shipped application never sets it.
  std::function<std::string(const std::string&)> transport;
  // When set and cancelled, a transfer in progress is aborted within moments and https_get
  // throws FetchError; none starts any more.
  const Cancellation* cancel = nullptr;
};

// Receives the body piece by piece; throw to abort.
using BodySink = std::function<void(const char* data, size_t size)>;

// Fetches `url` and hands the body of the final 2xx answer to `sink`. Throws FetchError with a
// plain English text on anything else.
void https_get(const std::string& url, const FetchOptions& options, const BodySink& sink);

// Convenience: the whole body as text.
std::string https_get_text(const std::string& url, const FetchOptions& options);

// True when `url` is an absolute https:// address with a host.
bool is_https_url(const std::string& url);

// Reads an environment variable (std::getenv in the application).
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy a request to `url` goes through: "" for none, a proxy address, or nullopt to leave
// the choice to libcurl, which follows the proxy environment variables (https_proxy, all_proxy,
// no_proxy and their upper-case forms). In this order:
//   - a loopback address (localhost, 127.0.0.0/8, ::1) is always reached directly;
//   - where a proxy environment variable is set, libcurl follows the environment;
//   - the user's system setting (`system`; Windows only): a host its bypass list names ("*"
//     wildcards, "<local>" for names without a dot) directly, else the setting's proxy for the
//     address's scheme ("https=..." of a per-scheme list; a plain "host:port" serves all);
//   - without one, libcurl's default (the environment, that is: nothing here).
std::optional<std::string> proxy_for(const std::string& url, const std::optional<platform::ProxySetting>& system,
                                     const EnvironmentLookup& env);

}  // namespace tandrel::update
