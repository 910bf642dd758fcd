#include "core/command_registry.h"

#include <stdexcept>

namespace tandrel {

namespace {
const std::optional<std::string> kNoValue;
}

const std::optional<std::string>& Args::text(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? kNoValue : it->second;
}

const std::string& Args::required(const std::string& name) const {
  const auto& v = text(name);
  if (!v) throw std::logic_error("argument not decoded: " + name);
  return *v;
}

void CommandRegistry::add(CommandSpec spec) {
  std::string name = spec.name;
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

void CommandRegistry::invoke(std::string_view name, const Json& args, Reply reply) const {
  const CommandSpec* spec = find(name);
  if (!spec) {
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
    if (args.is_object()) {
      auto it = args.find(arg.name);
      if (it != args.end()) value = &*it;
    }
    const bool absent = value == nullptr || value->is_null();
    if (absent) {
      if (arg.type == ArgType::RequiredText) {
        reply(CommandOutcome::reject(argument_error_text(
            spec->name, arg.name, value ? "expected a string, got null" : "missing required key")));
        return;
      }
      decoded.set(arg.name, std::nullopt);
      continue;
    }
    if (!value->is_string()) {
      reply(CommandOutcome::reject(argument_error_text(
          spec->name, arg.name, std::string("expected a string, got ") + value->type_name())));
      return;
    }
    decoded.set(arg.name, value->get<std::string>());
  }

  if (spec->kind == CommandKind::Sync) {
    reply(CommandOutcome::answer(spec->sync(decoded)));
  } else {
    spec->async(decoded, std::move(reply));
  }
}

}  // namespace tandrel
