/*
 * Registers a sync command that passes the page's messages to the host's log and answers whether
 * the line was written.
 */
#include "commands/page_log_command.h"

#include "core/host_log.h"

namespace tandrel {

void register_page_log_command(CommandRegistry& registry) {
  registry.add({"log_page_message", CommandKind::Sync,
                {{"level", ArgType::RequiredText}, {"message", ArgType::RequiredText}},
                [](const Args& args) {
                  const std::string& level = args.required("level");
                  const bool known = level == "warn" || level == "error" || level == "unhandledrejection";
                  Json answer = Json::object();
                  // An unknown level stops at the &&, so page_message is not called and the page
                  // gets false, not a rejection.
                  answer["logged"] = known && hostlog::page_message(level, args.required("message"));
                  return answer;
                },
                {}});
}

}  // namespace tandrel
