#include "commands/appearance_command.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace tandrel {

namespace {

std::mutex listener_lock;
std::function<void(Appearance)>& listener_slot() {
  static std::function<void(Appearance)> slot;
  return slot;
}

void tell_listener(Appearance appearance) {
  std::function<void(Appearance)> listener;
  {
    std::lock_guard<std::mutex> hold(listener_lock);
    listener = listener_slot();
  }
  if (listener) listener(appearance);
}

}  // namespace

void set_appearance_listener(std::function<void(Appearance)> listener) {
  std::lock_guard<std::mutex> hold(listener_lock);
  listener_slot() = std::move(listener);
}

void register_appearance_command(CommandRegistry& registry, std::optional<std::filesystem::path> file) {
  registry.add({"set_appearance", CommandKind::Sync, {{"appearance", ArgType::RequiredText}},
                [file = std::move(file)](const Args& args) {
                  const std::string& word = args.required("appearance");
                  Json out = Json::object();
                  const auto stored = file ? read_appearance(*file) : Appearance::System;
                  const auto choice = parse_appearance(word);
                  if (!choice) {
                    out["success"] = false;
                    out["message"] = "Unknown appearance (expected system, light or dark)";
                    out["appearance"] = std::string(appearance_name(stored));
                    return out;
                  }
                  tell_listener(*choice);
                  out["appearance"] = std::string(appearance_name(*choice));
                  if (!file) {
                    out["success"] = false;
                    out["message"] = "Appearance applied but not kept: no settings folder";
                    return out;
                  }
                  try {
                    if (read_appearance(*file) != *choice || !std::filesystem::exists(*file)) write_appearance(*file, *choice);
                    out["success"] = true;
                    out["message"] = "Appearance set to " + word;
                  } catch (const std::exception& e) {
                    out["success"] = false;
                    out["message"] = std::string("Appearance applied but not kept: ") + e.what();
                  }
                  return out;
                },
                {}});
}

}  // namespace tandrel
