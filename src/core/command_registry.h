// The host command table: maps command names to handlers, decodes the named arguments of a
// call from one JSON object, and answers with JSON or a rejection text.
//
// Threading: an async handler returns at once and calls its reply exactly once, later, from
// whatever thread finished the work. A sync handler runs where the table's runner puts it: the
// window host gives one that runs every sync command on a worker thread (its lane), so nothing
// waits on the window's thread; without a runner (tandrel-invoke, tests) it runs on the calling
// thread and replies before invoke() returns. Either way the caller (the window shell,
// tandrel-invoke) decides on which thread the answer is delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel {

// Answers keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// The result of one call: an answer, or a rejection with a plain text.
struct CommandOutcome {
  bool ok = true;
  Json value;
  std::string error;

  static CommandOutcome answer(Json v) { return {true, std::move(v), {}}; }
  static CommandOutcome reject(std::string text) { return {false, nullptr, std::move(text)}; }
};

using Reply = std::function<void(CommandOutcome)>;

enum class CommandKind { Sync, Async };

// How one named argument is decoded from the call's JSON object.
enum class ArgType {
  RequiredText,  // must be present and a JSON string
  OptionalText,  // a JSON string, null, or missing (missing counts as null)
  RequiredFlag,  // must be present and a JSON boolean; read with Args::flag()
  // A whole JSON number from 0 to kMaxArgNumber, null, or missing (missing counts as null);
  // read with Args::number(). 5000, 5000.0 and 5e3 are the same number; 1.5, -1, a string or a
  // number beyond the bound are refused. What a number means (a unit, a narrower range) is the
  // command's to decide.
  OptionalNumber,
};

// Largest whole number an OptionalNumber argument takes: 2^53 - 1, the largest a page's own
// numbers (and its JSON) carry exactly.
inline constexpr std::int64_t kMaxArgNumber = 9'007'199'254'740'991;

struct ArgSpec {
  std::string name;
  ArgType type;
};

// Decoded arguments of one call.
class Args {
 public:
  // The text of a decoded argument; nullopt for an optional one given as null or left out.
  const std::optional<std::string>& text(const std::string& name) const;
  // For required texts: the value itself.
  const std::string& required(const std::string& name) const;
  // Moves the text of a decoded argument out (the argument then reads as left out): for large
  // texts a command hands on, such as a request body.
  std::optional<std::string> take(const std::string& name);
  // For required flags: the value itself.
  bool flag(const std::string& name) const { return required(name) == "true"; }

  // The value of a decoded number argument; nullopt when given as null or left out.
  const std::optional<std::int64_t>& number(const std::string& name) const;

  void set(const std::string& name, std::optional<std::string> value) { values_[name] = std::move(value); }
  void set_number(const std::string& name, std::optional<std::int64_t> value) { numbers_[name] = value; }

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> values_;
  std::map<std::string, std::optional<std::int64_t>, std::less<>> numbers_;
};

struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<ArgSpec> args;
  // Sync commands never reject: every outcome is an answer.
  std::function<Json(const Args&)> sync;
  // Async commands call `reply` exactly once, from any thread. They get the decoded arguments
  // as their own (a handler may take() a large text instead of copying it).
  std::function<void(Args, Reply)> async;
};

// One call as the page (or tandrel-invoke) sends it: {"cmd": NAME, "args": {...}}.
struct ParsedCall {
  std::string name;
  Json args;  // null when the message has no "args"
};

// How a call message could not be taken.
struct CallParseError {
  enum class Kind {
    Malformed,  // not JSON, not an object, or no text "cmd"
    TooDeep,    // nested deeper than kMaxCallDepth; `text` is the argument error text
  };
  Kind kind;
  std::string text;  // for TooDeep: the rejection text to answer; empty for Malformed
};

// Deepest nesting a call message may have: the message object is level 1, "args" level 2, so an
// argument value may hold containers 30 levels deep. Nothing the interface sends comes close;
// the bound keeps every later step (copying, comparing, writing out) far from the stack limit.
inline constexpr int kMaxCallDepth = 32;

// Parses a call message without ever building anything deeper than kMaxCallDepth: deeper
// containers are dropped while parsing, and the call is refused with the argument error text
// (naming the command and the argument) instead.
std::variant<ParsedCall, CallParseError> parse_call(std::string_view text);

class CommandRegistry {
 public:
  // Runs `job` on the worker lane named `lane` (jobs of one lane one at a time, in order);
  // false when it cannot any more (the host is shutting down), and `job` is then not run.
  using Runner = std::function<bool(const std::string& lane, std::function<void()> job)>;

  // From now on sync commands run through `runner` and answer from its thread.
  void set_runner(Runner runner) { runner_ = std::move(runner); }
  // Sync commands run on the lane of their own name unless told to share one here: calls of one
  // lane run one after the other, in the order they came, so a caller sees their answers in that
  // order (start_backend and stop_backend share one: a stop asked after a start stops it).
  void share_lane(const std::string& command, std::string lane) { lanes_[command] = std::move(lane); }

  // Adds a command; a second command with the same name replaces the first.
  void add(CommandSpec spec);

  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs the command `name` with the named arguments in `args` (a JSON object; null counts as
  // an empty object). Unknown names and undecodable arguments are rejected before anything runs.
  // `reply` is called exactly once: a handler that throws answers with the exception's text
  // (prefixed with the command's name), and later replies of that call are dropped.
  void invoke(std::string_view name, const Json& args, Reply reply) const;
  // The same for arguments the caller gives up: their texts are moved into the command, never
  // copied (the bridge's path for a large body).
  void invoke(std::string_view name, Json&& args, Reply reply) const;

  // Rejection texts of the bridge itself.
  static std::string unknown_command_text(std::string_view name);
  static std::string argument_error_text(std::string_view command, std::string_view argument,
                                         std::string_view problem);

 private:
  // `owned` is `args` itself when the caller gave it up (its texts are moved out), else null.
  void run(std::string_view name, const Json& args, Json* owned, Reply reply_once) const;
  void dispatch(std::string_view name, const Json& args, Json* owned, const Reply& reply) const;

  std::map<std::string, CommandSpec, std::less<>> commands_;
  std::map<std::string, std::string, std::less<>> lanes_;
  Runner runner_;
};

}  // namespace tandrel
