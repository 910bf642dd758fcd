/*
 * Turns a page's message into a call or a refusal, and a command's outcome into JSON text. The
 * size test comes before parse_call(), so an oversized message costs no parsing.
 */
#include "core/bridge_protocol.h"

#include <utility>

namespace tandrel::bridge {

std::string too_large_text(std::size_t limit) {
  const std::size_t mib = std::size_t{1} << 20;
  // 34603008 gives "33 MiB"; 1000 gives "1000 bytes".
  const std::string size = limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
  return "the bridge message is larger than " + size;
}

std::variant<ParsedCall, Refusal> decode_call(std::string_view text, std::size_t limit) {
  if (text.size() > limit) return Refusal{too_large_text(limit)};
  auto parsed = parse_call(text);
  if (const auto* refused = std::get_if<CallParseError>(&parsed)) {
    // A malformed call arrives without a text of its own, so the fixed one is used.
    return Refusal{refused->kind == CallParseError::Kind::TooDeep ? refused->text : std::string(kMalformed)};
  }
  return std::get<ParsedCall>(std::move(parsed));
}

std::string encode_answer(const CommandOutcome& outcome) noexcept {
  try {
    Json answer = Json::object();
    if (outcome.ok) {
      answer["ok"] = outcome.value;
    } else {
      answer["error"] = outcome.error;
    }
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return R"({"error":"the host could not write the answer"})";
  }
}

}  // namespace tandrel::bridge
