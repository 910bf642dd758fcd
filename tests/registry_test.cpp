/*
 * Drives the command registry and the call parser through their public functions and compares
 * exact answers and error texts. The registry tests build a CommandRegistry, add either the
 * application's commands or small handlers of their own, and pass JSON arguments to invoke(),
 * which decodes them into Args before the handler runs. Handlers leave what they saw in locals
 * captured by reference, so those locals have to outlive the calls. The parsing test covers the
 * step before that, where parse_call() turns message text into a command name and arguments, or
 * into an error with a kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "app/register_commands.h"

namespace tandrel {
namespace {

// Turns the callback style of invoke() into a return value. This works because the handlers used
// with it reply before invoke() returns: the callback writes to a local, so a handler that kept
// its Reply for later could not be tested this way. If nothing replies, the caller gets the "no
// reply" rejection instead of a false success.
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
  // The whole text is compared, so key order matters too: "version" precedes "name", which a JSON
  // type that sorts its keys would turn round.
  EXPECT_EQ(out.value.dump(), R"({"version":"0.1.0","name":"Tandrel Desktop"})");
}

TEST(CommandRegistry, UnknownAndMiscasedNamesAreRejected) {
  AppState state;
  CommandRegistry r;
  register_commands(r, state);
  // Lookup is by exact name: one extra letter, another case, an empty name and a trailing space
  // each miss, so nothing is trimmed or folded on the way.
  for (const char* name : {"get_versions", "Get_Version", "", "proxy_request "}) {
    auto out = call(r, name, Json::object());
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error, CommandRegistry::unknown_command_text(name));
  }
}

TEST(CommandRegistry, DecodesNamedTextArguments) {
  CommandRegistry r;
  Args seen;
  // The last two fields are the synchronous and the asynchronous handler. An Async command leaves
  // the first of them empty and answers through its Reply; a Sync one, such as "wait" below, fills
  // the first and returns its answer.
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
  // For an optional argument, null means the same as leaving it out, while a required one refuses
  // null just as it refuses a missing key. A wrong type is refused even for optional arguments,
  // and arguments that are an array fail as a whole, before any name is looked at.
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
    // The backquotes are part of the searched text, so the message must quote the offending
    // argument and not merely contain the word. It must name the command as well.
    if (!c.ok) {
      EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
      EXPECT_NE(out.error.find("echo"), std::string::npos) << out.error;
    }
  }

  // An empty text is a value and stays distinct from an absent one: "body" reads back as "" while
  // the omitted "token" reads back as nullopt. A fresh call is needed because `seen` still holds
  // the last accepted case.
  auto out = call(r, "echo", Json::parse(R"({"method":"GET","path":"/x","body":""})"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(seen.text("body"), std::optional<std::string>(""));
  EXPECT_EQ(seen.text("token"), std::nullopt);
}

TEST(CommandRegistry, ArgumentsGivenUpReachTheCommandWithoutACopy) {
  // The command sees where its body's bytes are: the very buffer the caller's JSON held when the
  // caller gave its arguments up, a copy of them otherwise.
  CommandRegistry r;
  const char* received = nullptr;
  std::size_t received_size = 0;
  r.add({"take_body", CommandKind::Async, {{"body", ArgType::OptionalText}}, {},
         [&](Args a, Reply reply) {
           // take() moves the text out of the Args, which is why this handler receives them by
           // value. Afterwards the name reads as absent.
           std::optional<std::string> body = a.take("body");
           received = body ? body->data() : nullptr;
           received_size = body ? body->size() : 0;
           EXPECT_EQ(a.text("body"), std::nullopt) << "taken";
           reply(CommandOutcome::answer(nullptr));
         }});
  // One mebibyte is far beyond what a string stores inside itself, so the bytes live on the heap
  // and a move hands over the same address. A short text could change address even when moved, and
  // the comparison below would prove nothing.
  const std::string big(1 << 20, 'b');

  Json kept = Json::object();
  kept["body"] = big;
  const char* kept_bytes = kept["body"].get_ref<const std::string&>().data();
  // `kept` is passed as an lvalue and stays alive, so its buffer cannot be freed and reused for
  // the copy. Different addresses therefore do mean a copy was made.
  r.invoke("take_body", kept, [](CommandOutcome) {});
  EXPECT_NE(received, kept_bytes);
  EXPECT_EQ(received_size, big.size());
  EXPECT_EQ(kept["body"], big) << "a caller that keeps its arguments keeps them whole";

  Json given = Json::object();
  given["body"] = big;
  const char* given_bytes = given["body"].get_ref<const std::string&>().data();
  r.invoke("take_body", std::move(given), [](CommandOutcome) {});
  EXPECT_EQ(received, given_bytes);
  EXPECT_EQ(received_size, big.size());
}

TEST(CommandRegistry, DecodesOptionalWholeNumbers) {
  CommandRegistry r;
  Args seen;
  bool ran = false;
  r.add({"wait", CommandKind::Sync,
         {{"path", ArgType::OptionalText}, {"timeout_ms", ArgType::OptionalNumber}},
         [&](const Args& a) {
           seen = a;
           ran = true;
           return Json(nullptr);
         },
         {}});

  const std::string range = "expected a whole number from 0 to 9007199254740991, got ";
  struct Case {
    const char* args;
    std::optional<std::int64_t> value;  // what the command reads, when it runs
    const char* problem;                // the refusal's problem text, when it does not
  };
  // A number counts as whole by value, not by spelling, so 5e3 and 5000.0 both read as 5000. The
  // upper limit is 2^53 - 1, up to which a double holds each integer exactly; one more is refused.
  // 18446744073709551615 would become -1 if narrowed to 64 signed bits, so the range has to be
  // tested before converting. Fractions are reported ahead of range: -1.5 is "not whole", while -1
  // is out of range. Arguments that are null altogether count as none given.
  const Case cases[] = {
      {R"({"timeout_ms":20000})", 20000, nullptr},
      {R"({"timeout_ms":0})", 0, nullptr},
      {R"({"timeout_ms":-0})", 0, nullptr},
      {R"({"timeout_ms":5000.0})", 5000, nullptr},
      {R"({"timeout_ms":5e3})", 5000, nullptr},
      {R"({"timeout_ms":-0.0})", 0, nullptr},
      {R"({"timeout_ms":9007199254740991})", kMaxArgNumber, nullptr},
      {R"({"timeout_ms":null})", std::nullopt, nullptr},
      {R"({})", std::nullopt, nullptr},
      {R"(null)", std::nullopt, nullptr},
      {R"({"timeout_ms":"20000"})", std::nullopt, "expected a number, got string"},
      {R"({"timeout_ms":true})", std::nullopt, "expected a number, got boolean"},
      {R"({"timeout_ms":[20000]})", std::nullopt, "expected a number, got array"},
      {R"({"timeout_ms":{"ms":1}})", std::nullopt, "expected a number, got object"},
      {R"({"timeout_ms":1.5})", std::nullopt, "expected a whole number, got 1.5"},
      {R"({"timeout_ms":-1.5})", std::nullopt, "expected a whole number, got -1.5"},
      {R"({"timeout_ms":-1})", std::nullopt, "expected a whole number from 0 to 9007199254740991, got -1"},
      {R"({"timeout_ms":-1e3})", std::nullopt, "expected a whole number from 0 to 9007199254740991, got -1000.0"},
      {R"({"timeout_ms":9007199254740992})", std::nullopt,
       "expected a whole number from 0 to 9007199254740991, got 9007199254740992"},
      {R"({"timeout_ms":18446744073709551615})", std::nullopt,
       "expected a whole number from 0 to 9007199254740991, got 18446744073709551615"},
      {R"({"timeout_ms":-9223372036854775808})", std::nullopt,
       "expected a whole number from 0 to 9007199254740991, got -9223372036854775808"},
      {R"({"timeout_ms":1e300})", std::nullopt, "expected a whole number from 0 to 9007199254740991, got 1e+300"},
      {R"({"timeout_ms":1e20})", std::nullopt,
       "expected a whole number from 0 to 9007199254740991, got 1e+20"},
  };
  for (const auto& c : cases) {
    // Both are cleared for each case, otherwise a value or a flag left by the previous one could
    // satisfy the checks.
    ran = false;
    seen = Args{};
    auto out = call(r, "wait", Json::parse(c.args));
    if (c.problem) {
      EXPECT_FALSE(out.ok) << c.args;
      // A refusal has to come before the handler, which must not run with an argument it cannot
      // read.
      EXPECT_FALSE(ran) << c.args;
      EXPECT_EQ(out.error, CommandRegistry::argument_error_text("wait", "timeout_ms", c.problem)) << c.args;
    } else {
      ASSERT_TRUE(out.ok) << c.args << ": " << out.error;
      EXPECT_TRUE(ran) << c.args;
      EXPECT_EQ(seen.number("timeout_ms"), c.value) << c.args;
    }
  }

  // Values no JSON text can hold, as a caller inside the host might build them.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    ran = false;
    Json args = Json::object();
    args["timeout_ms"] = odd;
    auto out = call(r, "wait", args);
    EXPECT_FALSE(out.ok) << odd;
    EXPECT_FALSE(ran) << odd;
    EXPECT_EQ(out.error, CommandRegistry::argument_error_text("wait", "timeout_ms",
                                                              "expected a whole number, got a number that is not finite"));
  }
  Json signed_positive = Json::object();
  signed_positive["timeout_ms"] = std::int64_t{1500};  // held as a signed integer, not parsed
  auto out = call(r, "wait", signed_positive);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(seen.number("timeout_ms"), std::optional<std::int64_t>(1500));

  // A number argument is not a text, and a text argument is not a number.
  EXPECT_EQ(seen.text("timeout_ms"), std::nullopt);
  EXPECT_EQ(seen.number("path"), std::nullopt);
}

// {"cmd":"proxy_request","args":{"method":"GET","path":<levels of nested arrays>}} with the
// arrays around `inner`; the message reaches levels + 2 levels in all.
std::string nested_call(int levels, const std::string& inner = "1") {
  // The two further levels are the message object and its "args" object. With levels = 2 the path
  // is [[1]] and the depth is 4; an `inner` that is itself an object or array adds its own.
  return R"({"cmd":"proxy_request","args":{"method":"GET","path":)" + std::string(levels, '[') + inner +
         std::string(levels, ']') + "}}";
}

TEST(CallParsing, NestingIsBoundedWhileParsing) {
  // The refusal has the same wording as the registry's argument errors and names the argument that
  // holds the nesting, here "path".
  const std::string too_deep = CommandRegistry::argument_error_text(
      "proxy_request", "path", "nested deeper than " + std::to_string(kMaxCallDepth) + " levels");
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refused;  // nullopt: parsed
  };
  // The bound is inclusive: kMaxCallDepth - 2 arrays plus the two objects make exactly
  // kMaxCallDepth and pass, and one more array or an object in the middle does not. Nesting
  // outside "args" belongs to no argument, so that text names only the command.
  const Case cases[] = {
      {"at the bound", nested_call(kMaxCallDepth - 2), std::nullopt},
      {"one level more", nested_call(kMaxCallDepth - 1), too_deep},
      {"objects count too", nested_call(kMaxCallDepth - 2, R"({"a":1})"), too_deep},
      {"100,000 levels", nested_call(100000), too_deep},
      {"deep outside the arguments",
       R"({"cmd":"get_version","extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "invalid arguments for command `get_version`: nested deeper than " + std::to_string(kMaxCallDepth) +
           " levels"},
      {"brackets inside a string are text",
       R"({"cmd":"proxy_request","args":{"path":")" + std::string(5000, '[') + R"("}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_call(c.text);
    if (const auto* error = std::get_if<CallParseError>(&parsed)) {
      // Asserted rather than expected, because `refused` is dereferenced below.
      ASSERT_TRUE(c.refused.has_value()) << c.what << ": " << error->text;
      EXPECT_EQ(error->kind, CallParseError::Kind::TooDeep) << c.what;
      EXPECT_EQ(error->text, *c.refused) << c.what;
    } else {
      EXPECT_FALSE(c.refused.has_value()) << c.what;
      EXPECT_EQ(std::get<ParsedCall>(parsed).args.is_object(), true) << c.what;
    }
  }

  // The command table then answers the argument error for a value it cannot take.
  auto at_bound = std::get<ParsedCall>(parse_call(nested_call(kMaxCallDepth - 2)));
  EXPECT_EQ(at_bound.name, "proxy_request");
  // The array arrives as it was sent: parse_call() bounds the depth but does not hold a value
  // against the type a command declares.
  EXPECT_EQ(at_bound.args["path"].is_array(), true);

  // Far deeper than the bound but never closed, and expected to be Malformed, not TooDeep. Passing
  // the bound therefore does not settle the result; the rest of the text still has to be valid
  // JSON.
  const std::string unbalanced = R"({"cmd":"x","args":{"a":)" + std::string(100000, '[');
  for (const std::string& malformed :
       {std::string(), std::string("not json"), std::string("[]"), std::string(R"({"args":{}})"),
        std::string(R"({"cmd":7})"), std::string(R"({"cmd":"x")"), unbalanced}) {
    auto parsed = parse_call(malformed);
    ASSERT_TRUE(std::holds_alternative<CallParseError>(parsed)) << malformed;
    EXPECT_EQ(std::get<CallParseError>(parsed).kind, CallParseError::Kind::Malformed) << malformed;
  }
  // Missing "args" become null rather than an empty object, and the registry accepts null as no
  // arguments.
  auto no_args = std::get<ParsedCall>(parse_call(R"({"cmd":"get_version"})"));
  EXPECT_TRUE(no_args.args.is_null());
}

TEST(CommandRegistry, EveryCallAnswersExactlyOnceEvenWhenItsHandlerThrows) {
  CommandRegistry r;
  // The return type must be spelled out: a lambda that only throws is deduced to return void and
  // would not fit a handler returning Json.
  r.add({"sync_throws", CommandKind::Sync, {},
         [](const Args&) -> Json { throw std::runtime_error("disk on fire"); }, {}});
  r.add({"async_throws", CommandKind::Async, {}, {},
         [](const Args&, Reply) { throw std::runtime_error("no thread left"); }});
  // The first reply stands. The exception thrown after it must neither escape from invoke() nor
  // produce an error as a second reply.
  r.add({"async_replies_then_throws", CommandKind::Async, {}, {},
         [](const Args&, Reply reply) {
           reply(CommandOutcome::answer("first"));
           throw std::runtime_error("late failure");
         }});
  r.add({"async_replies_twice", CommandKind::Async, {}, {},
         [](const Args&, Reply reply) {
           reply(CommandOutcome::answer("first"));
           reply(CommandOutcome::answer("second"));
         }});
  // An int carries no what() text, so the error falls back to "unknown error".
  r.add({"throws_non_exception", CommandKind::Sync, {}, [](const Args&) -> Json { throw 42; }, {}});

  struct Case {
    const char* name;
    bool ok;
    std::string text;  // the error, or the answer as JSON
  };
  const Case cases[] = {
      {"sync_throws", false, "command `sync_throws` failed: disk on fire"},
      {"async_throws", false, "command `async_throws` failed: no thread left"},
      {"async_replies_then_throws", true, R"("first")"},
      {"async_replies_twice", true, R"("first")"},
      {"throws_non_exception", false, "command `throws_non_exception` failed: unknown error"},
  };
  for (const Case& c : cases) {
    // Replies are collected instead of using call(), which keeps only the last outcome and would
    // hide a duplicate.
    std::vector<CommandOutcome> replies;
    EXPECT_NO_THROW(r.invoke(c.name, Json::object(), [&](CommandOutcome o) { replies.push_back(std::move(o)); }))
        << c.name;
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0].ok, c.ok) << c.name;
    EXPECT_EQ(c.ok ? replies[0].value.dump() : replies[0].error, c.text) << c.name;
  }

  // A receiver that throws does not make invoke() throw, nor get a second reply.
  int calls = 0;
  EXPECT_NO_THROW(r.invoke("async_replies_twice", Json::object(), [&](CommandOutcome) {
    // Counted before throwing, so a total of 1 shows that the call was already settled when its
    // receiver failed, and the handler's second reply went nowhere.
    ++calls;
    throw std::runtime_error("receiver gone");
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tandrel
