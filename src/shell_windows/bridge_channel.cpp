/*
 * Splits a posted message into id and call, joins an id and an answer into the same form, fits the
 * page script to one origin and tests which links may go out. The id that unframe() yields goes
 * back through frame(), which is how the page pairs an answer with its call. No state is kept
 * between calls.
 */
#include "shell_windows/bridge_channel.h"

#include <cctype>

#include "shell_windows/bridge_script_text.h"

namespace tandrel::shell_windows {

// Both views point into `message`, so its buffer must outlive the result.
std::optional<FramedCall> unframe(std::string_view message) {
  // The first colon splits, so colons in the JSON stay in the call.
  const auto colon = message.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 64) return std::nullopt;
  const std::string_view id = message.substr(0, colon);
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return FramedCall{id, message.substr(colon + 1)};
}

std::string frame(std::string_view id, std::string_view answer) {
  std::string out(id);
  out.push_back(':');
  out.append(answer);
  return out;
}

std::string bridge_script(std::string_view app_origin) {
  std::string script(kBridgeScript);
  constexpr std::string_view kSlot = "@APP_ORIGIN@";
  // The origin goes into a single-quoted JavaScript string: only characters of an origin pass.
  std::string origin;
  for (char c : app_origin) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '/' || c == '.' || c == '-' ||
        c == '+' || c == '[' || c == ']') {
      origin.push_back(c);
    }
  }
  const auto at = script.find(kSlot);
  if (at != std::string::npos) script.replace(at, kSlot.size(), origin);
  return script;
}

bool is_external_link(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : uri.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (scheme == "mailto") return colon + 1 < uri.size();
  return (scheme == "http" || scheme == "https") && uri.substr(colon + 1, 2) == "//" && uri.size() > colon + 3;
}

}  // namespace tandrel::shell_windows
