// The page side of the command bridge that both window shells share: what a call message
// becomes, and the answer text the page's wrapper reads.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/bridge_protocol.h"

namespace tandrel::bridge {
namespace {

// Checks both text ends of the bridge: decode_call turns a message into a variant holding either a
// ParsedCall or a Refusal, and encode_answer turns an outcome into JSON with an ok or an error
// key. Tests assert which alternative is held before std::get, which throws on the wrong one. The
// helper here nests empty arrays as the body argument, so a depth of 2 gives [[]] and the whole
// message is two levels deeper than the depth passed.
std::string nested_args(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"cmd":"proxy_request","args":{"body":)" + open + close + "}}";
}

TEST(BridgeProtocol, DecodesCallsAndRefusesWhatIsNotOne) {
  auto ok = decode_call(R"({"cmd":"get_version","args":{"a":"b"}})");
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(ok));
  EXPECT_EQ(std::get<ParsedCall>(ok).name, "get_version");
  EXPECT_EQ(std::get<ParsedCall>(ok).args, Json({{"a", "b"}}));

  auto no_args = decode_call(R"({"cmd":"get_version"})");
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(no_args));
  // Left-out arguments are not refused; they arrive as null, not as an empty object.
  EXPECT_TRUE(std::get<ParsedCall>(no_args).args.is_null());

  // Covers empty text, valid JSON that is not an object, a cmd that is missing or not a string,
  // and an object cut short; each gets the same text.
  for (const char* bad : {"", "null", "[]", "{\"cmd\":1}", "{\"args\":{}}", "{\"cmd\":\"x\"", "\"text\""}) {
    SCOPED_TRACE(bad);
    auto refused = decode_call(bad);
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    EXPECT_EQ(std::get<Refusal>(refused).text, kMalformed);
  }
}

TEST(BridgeProtocol, TheNestingBoundNamesTheArgument) {
  // Level 1 is the message, 2 the args, 3 the body array: 30 arrays reach level 32.
  EXPECT_TRUE(std::holds_alternative<ParsedCall>(decode_call(nested_args(30))));
  // 31 arrays plus the two outer levels make 33, one past the bound.
  auto deep = decode_call(nested_args(31));
  ASSERT_TRUE(std::holds_alternative<Refusal>(deep));
  EXPECT_EQ(std::get<Refusal>(deep).text,
            "invalid argument `body` for command `proxy_request`: nested deeper than 32 levels");
  // Far deeper than any stack would take built as a tree: refused all the same.
  auto very_deep = decode_call(nested_args(100000));
  ASSERT_TRUE(std::holds_alternative<Refusal>(very_deep));
}

TEST(BridgeProtocol, AMessageOverTheLimitIsRefusedOnItsSizeAlone) {
  EXPECT_EQ(too_large_text(), "the bridge message is larger than 33 MiB");
  // 33 times 1,048,576, which is 34,603,008 bytes.
  EXPECT_EQ(kMaxMessageBytes, std::size_t{33} << 20);
  const std::string call = R"({"cmd":"get_version","args":{}})";
  struct Case {
    std::string message;
    // The limit is inclusive: a message of exactly this many bytes is taken, and one byte over is
    // refused.
    std::size_t limit;
    bool taken;
  };
  const std::string padded = R"({"cmd":"get_version","args":{"pad":")" + std::string(100, 'x') + "\"}}";
  const Case cases[] = {
      {call, call.size(), true},
      {call, call.size() - 1, false},
      {padded, padded.size(), true},
      {padded, padded.size() - 1, false},
      // Not even JSON: the size answers first.
      {std::string(65, '['), 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.message.size()) + " bytes, limit " + std::to_string(c.limit));
    auto got = decode_call(c.message, c.limit);
    ASSERT_EQ(std::holds_alternative<ParsedCall>(got), c.taken);
    if (!c.taken) {
      // The refusal names the limit passed to this call, not the default one.
      EXPECT_EQ(std::get<Refusal>(got).text, too_large_text(c.limit));
    }
  }
  // A limit of 64 is worded in bytes, while the default reads in MiB.
  EXPECT_EQ(too_large_text(64), "the bridge message is larger than 64 bytes");
}

TEST(BridgeProtocol, EncodesAnswersAndErrorsAsTheWrapperReadsThem) {
  Json value = Json::object();
  value["running"] = false;
  value["url"] = "http://127.0.0.1:8000";
  struct Case {
    CommandOutcome outcome;
    std::string text;
  };
  // Valid non-ASCII text goes out as raw UTF-8 rather than as escapes. The invalid byte ff is
  // replaced by ef bf bd, the encoding of U+FFFD, so the page still gets the rest of the message.
  const Case cases[] = {
      {CommandOutcome::answer(value), R"({"ok":{"running":false,"url":"http://127.0.0.1:8000"}})"},
      {CommandOutcome::answer(nullptr), R"({"ok":null})"},
      {CommandOutcome::answer("\xe5\xb7\xa5\xe4\xbd\x9c"), "{\"ok\":\"\xe5\xb7\xa5\xe4\xbd\x9c\"}"},
      {CommandOutcome::reject("Backend is already running"), R"({"error":"Backend is already running"})"},
      {CommandOutcome::reject("line\n\"quoted\""), R"({"error":"line\n\"quoted\""})"},
      // A text that is not UTF-8 still gives valid JSON.
      {CommandOutcome::reject("bad \xff byte"), "{\"error\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_answer(c.outcome), c.text);
    // Parses the result as well, so a mistake in an expected text above cannot let invalid JSON
    // pass.
    EXPECT_TRUE(Json::accept(encode_answer(c.outcome)));
  }
}

}  // namespace
}  // namespace tandrel::bridge
