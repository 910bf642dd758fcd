/*
 * Keeps the table of commands and carries one call from JSON text to its answer. parse_call()
 * splits the text into a name and arguments. invoke() goes through run(), which wraps the reply
 * and turns exceptions into rejections, to dispatch(), which checks the arguments against the
 * command's specification and starts the handler. A synchronous handler runs on the calling thread
 * unless a runner is set, which then receives it as a job; an asynchronous one is handed the reply
 * itself.
 */
#include "core/command_registry.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/host_log.h"

namespace tandrel {

namespace {
// Empty values with static lifetime, so that text() and number() can return a reference for a name
// they do not hold.
const std::optional<std::string> kNoValue;
const std::optional<std::int64_t> kNoNumber;

// `value` (not null) as the value of an OptionalNumber argument, or the problem it is refused with.
std::variant<std::int64_t, std::string> whole_number(const Json& value) {
  if (!value.is_number()) return "expected a number, got " + std::string(value.type_name());
  const std::string out_of_range =
      "expected a whole number from 0 to " + std::to_string(kMaxArgNumber) + ", got " + value.dump();
  // Tested before is_number_integer(), which is also true for unsigned values: read as signed, a
  // number above the int64 range would turn negative. The comparison is unsigned for the same
  // reason.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kMaxArgNumber)) return out_of_range;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > kMaxArgNumber) return out_of_range;
    return v;
  }
  // A fraction is accepted when it is whole: 5.0 gives 5, 2.5 is refused.
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::string("expected a whole number, got a number that is not finite");
  if (d != std::floor(d)) return "expected a whole number, got " + value.dump();
  // The range is checked before the cast, because converting a double that int64 cannot hold is
  // undefined behaviour.
  if (d < 0 || d > static_cast<double>(kMaxArgNumber)) return out_of_range;
  return static_cast<std::int64_t>(d);
}

}  // namespace

const std::optional<std::string>& Args::text(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? kNoValue : it->second;
}

const std::optional<std::int64_t>& Args::number(const std::string& name) const {
  auto it = numbers_.find(name);
  return it == numbers_.end() ? kNoNumber : it->second;
}

// Moves the text out and leaves the name with no value, so a second take() of it answers nullopt
// and required() throws.
std::optional<std::string> Args::take(const std::string& name) {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  std::optional<std::string> out = std::move(it->second);
  it->second.reset();
  return out;
}

const std::string& Args::required(const std::string& name) const {
  const auto& v = text(name);
  if (!v) throw std::logic_error("argument not decoded: " + name);
  return *v;
}

void CommandRegistry::add(CommandSpec spec) {
  std::string name = spec.name;
  // Adding a name again replaces the earlier command.
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

std::string CommandRegistry::unknown_command_text(std::string_view name) {
  return "unknown command: " + std::string(name);
}

std::string CommandRegistry::argument_error_text(std::string_view command, std::string_view argument,
                                                 std::string_view problem) {
  return "invalid argument `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(problem);
}

std::variant<ParsedCall, CallParseError> parse_call(std::string_view text) {
  // Depths as the parser counts them: the message object's members are at 1, the members of
  // "args" at 2, and a container opened at depth d holds members at d + 1.
  bool too_deep = false;
  // Set by the latest top-level key, so keys at depth 2 count as argument names only below "args".
  bool in_args = false;
  std::string argument;  // the argument under which the nesting went too deep
  auto on_event = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (event == Event::key) {
      if (depth == 1) in_args = parsed.is_string() && parsed.get_ref<const std::string&>() == "args";
      // Stops changing once the limit is passed, so the refusal names the first argument that went
      // too deep and not a later one.
      if (depth == 2 && in_args && !too_deep) argument = parsed.get<std::string>();
      return true;
    }
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxCallDepth) {
      // Outside "args" the last argument seen is not to blame: in {"args": {"a": 1}, "x": [[...]]}
      // the name "a" is cleared before "x" is reported.
      if (!too_deep && !(in_args && depth >= 2)) argument.clear();
      too_deep = true;
      return false;  // dropped, with everything inside it
    }
    return true;
  };
  // The final false makes a syntax error come back as a discarded value instead of an exception.
  Json call = Json::parse(text.begin(), text.end(), on_event, false);
  if (call.is_discarded() || !call.is_object()) return CallParseError{CallParseError::Kind::Malformed, {}};
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return CallParseError{CallParseError::Kind::Malformed, {}};
  ParsedCall out;
  out.name = cmd->get<std::string>();
  // Reported only now because the text has to name the command, and "cmd" may come after "args".
  // Going on instead would run the command with the dropped parts missing.
  if (too_deep) {
    const std::string problem = "nested deeper than " + std::to_string(kMaxCallDepth) + " levels";
    return CallParseError{
        CallParseError::Kind::TooDeep,
        argument.empty() ? "invalid arguments for command `" + out.name + "`: " + problem
                         : CommandRegistry::argument_error_text(out.name, argument, problem)};
  }
  auto args = call.find("args");
  if (args != call.end()) out.args = std::move(*args);
  return out;
}

void CommandRegistry::invoke(std::string_view name, const Json& args, Reply reply) const {
  run(name, args, nullptr, std::move(reply));
}

void CommandRegistry::invoke(std::string_view name, Json&& args, Reply reply) const {
  // The pointer is the permission to move texts out of `args`; the other overload passes nullptr
  // and its texts are copied.
  run(name, args, &args, std::move(reply));
}

void CommandRegistry::run(std::string_view name, const Json& args, Json* owned, Reply reply_once) const {
  // Every call answers exactly once, whatever its handler does.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [replied, inner = std::move(reply_once)](CommandOutcome outcome) {
    // The exchange lets one answer through even when two threads reply together. The flag is set
    // before `inner` runs, so a handler that answers and then throws has the later rejection
    // dropped here.
    if (replied->exchange(true)) return;
    inner(std::move(outcome));
  };
  std::string failure;
  try {
    dispatch(name, args, owned, reply);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Nothing escapes: invoke() runs inside GLib's and libcurl's callbacks, which cannot be unwound.
  try {
    reply(CommandOutcome::reject("command `" + std::string(name) + "` failed: " + failure));
  } catch (...) {
  }
}

// Decodes in the order of the specification and rejects at the first problem, before the handler
// has started. Keys that the specification does not list are ignored, and null `args` counts as no
// arguments.
void CommandRegistry::dispatch(std::string_view name, const Json& args, Json* owned, const Reply& reply) const {
  const CommandSpec* spec = find(name);
  if (!spec) {
    hostlog::write("bridge", "refused a call: " + unknown_command_text(name));
    reply(CommandOutcome::reject(unknown_command_text(name)));
    return;
  }
  if (!args.is_null() && !args.is_object()) {
    reply(CommandOutcome::reject("invalid arguments for command `" + spec->name +
                                 "`: expected a JSON object of named arguments"));
    return;
  }

  Args decoded;
  for (const ArgSpec& arg : spec->args) {
    const Json* value = nullptr;
    Json* owned_value = nullptr;  // the same value, when its text may be moved out
    if (owned && owned->is_object()) {
      auto it = owned->find(arg.name);
      if (it != owned->end()) value = owned_value = &*it;
    } else if (args.is_object()) {
      auto it = args.find(arg.name);
      if (it != args.end()) value = &*it;
    }
    // Null and a missing key are the same for optional arguments. For required ones both are
    // refused, with different texts: "expected a string, got null" or "missing required key".
    const bool absent = value == nullptr || value->is_null();
    if (absent) {
      if (arg.type == ArgType::OptionalNumber) {
        decoded.set_number(arg.name, std::nullopt);
        continue;
      }
      if (arg.type != ArgType::OptionalText) {
        const char* expected = arg.type == ArgType::RequiredFlag ? "expected a boolean, got null" : "expected a string, got null";
        reply(CommandOutcome::reject(argument_error_text(
            spec->name, arg.name, value ? expected : "missing required key")));
        return;
      }
      decoded.set(arg.name, std::nullopt);
      continue;
    }
    if (arg.type == ArgType::OptionalNumber) {
      auto number = whole_number(*value);
      if (auto* problem = std::get_if<std::string>(&number)) {
        reply(CommandOutcome::reject(argument_error_text(spec->name, arg.name, *problem)));
        return;
      }
      decoded.set_number(arg.name, std::get<std::int64_t>(number));
      continue;
    }
    if (arg.type == ArgType::RequiredFlag) {
      if (!value->is_boolean()) {
        reply(CommandOutcome::reject(argument_error_text(
            spec->name, arg.name, std::string("expected a boolean, got ") + value->type_name())));
        return;
      }
      // A flag is stored as text, so the handler reads it through text() or required() as "true"
      // or "false".
      decoded.set(arg.name, value->get<bool>() ? "true" : "false");
      continue;
    }
    if (!value->is_string()) {
      reply(CommandOutcome::reject(argument_error_text(
          spec->name, arg.name, std::string("expected a string, got ") + value->type_name())));
      return;
    }
    // Moving spares a copy of a large text, at the cost of emptying that string in the caller's
    // object.
    decoded.set(arg.name, owned_value ? std::move(owned_value->get_ref<std::string&>()) : value->get<std::string>());
  }

  // Without a runner the handler finishes before invoke() returns, and its exceptions are caught
  // in run().
  if (spec->kind == CommandKind::Sync && !runner_) {
    reply(CommandOutcome::answer(spec->sync(decoded)));
  } else if (spec->kind == CommandKind::Sync) {
    auto lane = lanes_.find(spec->name);
    // A command with no lane assigned uses its own name as the lane.
    const std::string& lane_name = lane == lanes_.end() ? spec->name : lane->second;
    // The same answers as on the calling thread: the record, or a throw's text.
    auto job = [run = spec->sync, decoded = std::move(decoded), reply, name = spec->name] {
      std::string failure;
      try {
        reply(CommandOutcome::answer(run(decoded)));
        return;
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
      try {
        reply(CommandOutcome::reject("command `" + name + "` failed: " + failure));
      } catch (...) {
      }
    };
    // A runner that answers false has not taken the job, so the call is answered here; `reply` was
    // copied into the job and is still usable.
    if (!runner_(lane_name, std::move(job))) {
      reply(CommandOutcome::reject("command `" + spec->name + "` failed: the host is shutting down"));
    }
  } else {
    // The handler owns the arguments and may answer after this returns; what it throws before
    // returning becomes a rejection in run().
    spec->async(std::move(decoded), reply);
  }
}

}  // namespace tandrel
