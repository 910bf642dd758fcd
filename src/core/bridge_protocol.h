// The page side of the command bridge, shared by both window shells: taking a call message
// apart into a command and its arguments (or the text it is refused with), and writing the
// answer the page's wrapper reads back ({"ok": value} or {"error": text}).
#pragma once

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

// A message the bridge answers at once with this text, without running anything.
struct Refusal {
  std::string text;
};

// Parses a call message with the nesting bound of parse_call(); the arguments are moved out,
// never copied.
std::variant<ParsedCall, Refusal> decode_call(std::string_view text);

// The answer as JSON text. Never throws: an answer that cannot be written becomes an error
// answer; text that is not valid UTF-8 is written with replacement characters.
std::string encode_answer(const CommandOutcome& outcome) noexcept;

}  // namespace tandrel::bridge
