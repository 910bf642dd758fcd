// The bridge's decoding of a call message: the size limit (here a small one, so that inputs pass
// it both ways), parsing with the nesting bound, then the command table's decoding of named
// arguments, which moves the texts out. Every message gets exactly one answer, and the answer
// can always be written out as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "core/bridge_protocol.h"
#include "core/command_registry.h"

namespace {

tandrel::CommandRegistry& registry() {
  static tandrel::CommandRegistry r = [] {
    tandrel::CommandRegistry table;
    table.add({"proxy_like", tandrel::CommandKind::Async,
               {{"method", tandrel::ArgType::RequiredText},
                {"path", tandrel::ArgType::RequiredText},
                {"body", tandrel::ArgType::OptionalText},
                {"token", tandrel::ArgType::OptionalText},
                {"timeout_ms", tandrel::ArgType::OptionalNumber}},
               {},
               [](const tandrel::Args& args, tandrel::Reply reply) {
                 tandrel::Json echo = tandrel::Json::object();
                 echo["method"] = args.required("method");
                 echo["path"] = args.required("path");
                 echo["body"] = args.text("body") ? tandrel::Json(*args.text("body")) : tandrel::Json(nullptr);
                 const auto& timeout = args.number("timeout_ms");
                 if (timeout && (*timeout < 0 || *timeout > tandrel::kMaxArgNumber)) std::abort();
                 echo["timeout_ms"] = timeout ? tandrel::Json(*timeout) : tandrel::Json(nullptr);
                 reply(tandrel::CommandOutcome::answer(std::move(echo)));
               }});
    table.add({"get_version", tandrel::CommandKind::Sync, {},
               [](const tandrel::Args&) { return tandrel::Json::object(); }, {}});
    return table;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 4096;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tandrel::bridge::decode_call(text, kLimit);
  if (auto* refused = std::get_if<tandrel::bridge::Refusal>(&parsed)) {
    if (refused->text.empty()) std::abort();
    if ((size > kLimit) != (refused->text == tandrel::bridge::too_large_text(kLimit))) std::abort();
    return 0;
  }
  if (size > kLimit) std::abort();
  auto& call = std::get<tandrel::ParsedCall>(parsed);
  const tandrel::Json args = call.args;
  int replies = 0;
  registry().invoke(call.name, std::move(call.args), [&replies](tandrel::CommandOutcome outcome) {
    ++replies;
    tandrel::Json answer = tandrel::Json::object();
    if (outcome.ok) {
      answer["ok"] = std::move(outcome.value);
    } else {
      answer["error"] = std::move(outcome.error);
    }
    (void)answer.dump(-1, ' ', false, tandrel::Json::error_handler_t::replace);
  });
  if (replies != 1) std::abort();
  // What was parsed can be written out again: the bound keeps it shallow.
  (void)args.dump(-1, ' ', false, tandrel::Json::error_handler_t::replace);
  return 0;
}
