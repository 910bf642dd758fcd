#include <gtest/gtest.h>

#include "app/register_commands.h"

namespace tandrel {
namespace {

CommandOutcome call(const CommandRegistry& r, const std::string& name, const Json& args) {
  CommandOutcome got = CommandOutcome::reject("no reply");
  r.invoke(name, args, [&](CommandOutcome o) { got = std::move(o); });
  return got;
}

TEST(CommandRegistry, GetVersionAnswersFixedRecordInOrder) {
  AppState state;
  CommandRegistry r;
  register_commands(r, state);
  auto out = call(r, "get_version", Json::object());
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"version":"0.1.0","name":"Tandrel Desktop"})");
}

TEST(CommandRegistry, UnknownAndMiscasedNamesAreRejected) {
  AppState state;
  CommandRegistry r;
  register_commands(r, state);
  for (const char* name : {"get_versions", "Get_Version", "", "proxy_request "}) {
    auto out = call(r, name, Json::object());
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error, CommandRegistry::unknown_command_text(name));
  }
}

TEST(CommandRegistry, DecodesNamedTextArguments) {
  CommandRegistry r;
  Args seen;
  r.add({"echo", CommandKind::Async,
         {{"method", ArgType::RequiredText}, {"path", ArgType::RequiredText},
          {"body", ArgType::OptionalText}, {"token", ArgType::OptionalText}},
         {},
         [&](const Args& a, Reply reply) {
           seen = a;
           reply(CommandOutcome::answer(nullptr));
         }});

  struct Case {
    const char* args;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"method":"GET","path":"/x"})", true, ""},
      {R"({"method":"GET","path":"/x","body":null,"token":null})", true, ""},
      {R"({"method":"GET","path":"/x","body":"","token":""})", true, ""},
      {R"({"method":"GET"})", false, "`path`"},
      {R"({"path":"/x"})", false, "`method`"},
      {R"({"method":"GET","path":null})", false, "`path`"},
      {R"({"method":"GET","path":7})", false, "`path`"},
      {R"({"method":"GET","path":"/x","body":{}})", false, "`body`"},
      {R"({"method":"GET","path":"/x","token":false})", false, "`token`"},
      {R"([1,2])", false, "JSON object"},
  };
  for (const auto& c : cases) {
    auto out = call(r, "echo", Json::parse(c.args));
    EXPECT_EQ(out.ok, c.ok) << c.args;
    if (!c.ok) {
      EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
      EXPECT_NE(out.error.find("echo"), std::string::npos) << out.error;
    }
  }

  auto out = call(r, "echo", Json::parse(R"({"method":"GET","path":"/x","body":""})"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(seen.text("body"), std::optional<std::string>(""));
  EXPECT_EQ(seen.text("token"), std::nullopt);
}

}  // namespace
}  // namespace tandrel
