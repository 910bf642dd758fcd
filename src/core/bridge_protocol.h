// The page side of the command bridge, shared by both window shells: taking a call message
// apart into a command and its arguments (or the text it is refused with), and writing the
// answer the page's wrapper reads back ({"ok": value} or {"error": text}).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/command_registry.h"

namespace tandrel::bridge {

// Refusal texts of the bridge itself.
inline constexpr std::string_view kForeignPage = "the host bridge only answers the app's own pages";
inline constexpr std::string_view kNotText = "malformed bridge message: expected JSON text";
inline constexpr std::string_view kMalformed =
    "malformed bridge message: expected {\"cmd\": NAME, \"args\": {...}}";
inline constexpr std::string_view kNoHandler = "no command handler is installed";

// Largest call message the bridge takes, counted in bytes of its UTF-8 text (the JSON the page's
// wrapper writes; on Linux the run's key in front of it counts too). The largest call the
// interface makes is a proxy_request with a request body of up to 16 MiB: written as a JSON
// string inside the message every quote and backslash of that body is doubled, so the limit
// leaves room for twice the body and its path and token, and the command's own limits answer
// first for anything the proxy would refuse. A larger message is refused by both shells and by
// tandrel-invoke on its size alone, before any of it is parsed or copied, and nothing runs.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{33} << 20;  // 33 MiB

// The refusal of a message over `limit` bytes: "the bridge message is larger than 33 MiB".
std::string too_large_text(std::size_t limit = kMaxMessageBytes);

// A message the bridge answers at once with this text, without running anything.
struct Refusal {
  std::string text;
};

// Parses a call message with the nesting bound of parse_call(); the arguments are moved out,
// never copied. A message over `limit` bytes is refused with too_large_text() unread.
std::variant<ParsedCall, Refusal> decode_call(std::string_view text, std::size_t limit = kMaxMessageBytes);

// The answer as JSON text. Never throws: an answer that cannot be written becomes an error
// answer; text that is not valid UTF-8 is written with replacement characters.
std::string encode_answer(const CommandOutcome& outcome) noexcept;

}  // namespace tandrel::bridge
