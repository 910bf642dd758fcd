// The updater's HTTP client: GET over HTTPS only, redirects followed one hop at a time so that
// every hop is checked (a redirect to plain HTTP is refused), the body bounded in size.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/cancellation.h"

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

}  // namespace tandrel::update
