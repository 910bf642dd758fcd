// The proxy's path rule and envelope. A path the rule lets through never leads outside the API
// base once the HTTP client has resolved it; any answer body gives an envelope value that can be
// written out as valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string base = "http://127.0.0.1:8000/api/v1";

  const std::string normalised = tandrel::normalize_proxy_path(text);
  if (text.find('?') == std::string_view::npos && (normalised.empty() || normalised.back() != '/')) std::abort();
  if (!tandrel::proxy_path_problem(text)) {
    const std::string url = tandrel::proxy_target_url(base, text);
    if (!tandrel::proxy_url_stays_below(url, base)) std::abort();
  }

  const tandrel::Json value = tandrel::proxy_body_value(std::string(text));
  const std::string written = value.dump();  // throws on invalid UTF-8: must never happen
  (void)tandrel::Json::parse(written);
  const std::string decoded = tandrel::decode_utf8_lossy(text);
  if (tandrel::decode_utf8_lossy(decoded) != decoded) std::abort();
  return 0;
}
