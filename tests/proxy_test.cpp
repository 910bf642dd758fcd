#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <stdexcept>
#include <thread>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "commands/async_runtime.h"
#include "commands/proxy.h"
#include "app/register_commands.h"
#include "support/loopback.h"

namespace tandrel {
namespace {

using testing::RawServer;
using testing::Scripted;
using testing::ScriptedServer;
using testing::StreamingServer;

constexpr auto kWait = std::chrono::seconds(20);

// Runs one proxy_request against `base` and waits for its outcome.
CommandOutcome run(AsyncRuntime& rt, const std::string& base, ProxyRequest req,
                   std::chrono::seconds wait = kWait) {
  auto done = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = done->get_future();
  proxy_request(rt, base, std::move(req), [done](CommandOutcome o) { done->set_value(std::move(o)); });
  if (answer.wait_for(wait) != std::future_status::ready) {
    return CommandOutcome::reject("test: no reply within the wait");
  }
  return answer.get();
}

class Proxy : public ::testing::Test {
 protected:
  CommandOutcome call(ProxyRequest req) { return run(rt_, server_.url() + "/api/v1", std::move(req)); }

  AsyncRuntime rt_;
  ScriptedServer server_;
};

TEST_F(Proxy, PathNormalisationAndTheTrailingSlashRetry) {
  server_.on("/api/v1/tasks", {200, R"({"items":[]})"});
  server_.on("/api/v1/kept/", {404, R"({"detail":"first"})"});
  server_.on("/api/v1/kept", {404, R"({"detail":"second"})"});
  server_.on("/api/v1/made", {201, R"({"id":7})"});
  server_.on("/api/v1/", {200, R"({"root":true})"});
  server_.on("/api/v1/a/b/", {200, "1"});

  struct Case {
    const char* path;
    std::vector<std::string> targets;
    int status;
    const char* body;
  };
  const Case cases[] = {
      // 404 at the slashed form, the bare form answers: the second answer is returned.
      {"/tasks", {"/api/v1/tasks/", "/api/v1/tasks"}, 200, R"({"items":[]})"},
      {"/made", {"/api/v1/made/", "/api/v1/made"}, 201, R"({"id":7})"},
      // Both 404: the first answer (and its body) stands.
      {"/kept", {"/api/v1/kept/", "/api/v1/kept"}, 404, R"({"detail":"first"})"},
      // A query is never touched and never retried.
      {"/tasks?limit=20", {"/api/v1/tasks?limit=20"}, 404, R"({"detail":"Not Found"})"},
      {"/tasks/?a=1", {"/api/v1/tasks/?a=1"}, 404, R"({"detail":"Not Found"})"},
      // Empty path and a path already ending in "/".
      {"", {"/api/v1/"}, 200, R"({"root":true})"},
      {"/a/b/", {"/api/v1/a/b/"}, 200, "1"},
      // The retry strips every trailing slash.
      {"/gone//", {"/api/v1/gone//", "/api/v1/gone"}, 404, R"({"detail":"Not Found"})"},
  };
  for (const Case& c : cases) {
    const size_t before = server_.requests().size();
    auto out = call({"GET", c.path, std::nullopt, std::nullopt});
    ASSERT_TRUE(out.ok) << c.path << ": " << out.error;
    EXPECT_EQ(out.value["_s"], c.status) << c.path;
    EXPECT_EQ(out.value["_d"], Json::parse(c.body)) << c.path;
    auto targets = server_.targets();
    EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(before), targets.end()),
              c.targets)
        << c.path;
  }
}

TEST_F(Proxy, MethodMappingIsExactUpperCase) {
  server_.on_any({200, "{}"});
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "POST"},  {"PUT", "PUT"},  {"DELETE", "DELETE"}, {"GET", "GET"},
      {"PATCH", "GET"},  {"get", "GET"},  {"post", "GET"},      {"delete", "GET"},
      {"", "GET"},       {"POST ", "GET"},
  };
  for (const auto& [given, sent] : cases) {
    const size_t before = server_.requests().size();
    auto out = call({given, "/m", std::nullopt, std::nullopt});
    ASSERT_TRUE(out.ok) << given << ": " << out.error;
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 1) << given;
    EXPECT_EQ(seen.back().method, sent) << "method given: '" << given << "'";
  }
}

TEST_F(Proxy, HeadersAndBodyAreSentAsGiven) {
  server_.on_any({200, "{}"});
  struct Case {
    ProxyRequest req;
    std::optional<std::string> authorization;  // nullopt: header must be absent
    std::optional<std::string> body;           // nullopt: no body at all
  };
  const std::string chinese = R"({"input":"整理今天的订单","employee_id":3})";
  const Case cases[] = {
      {{"GET", "/h", std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {{"GET", "/h", std::nullopt, "abc.def"}, "Bearer abc.def", std::nullopt},
      // An empty token: "Bearer " on the wire (servers trim the blank; see EmptyTokenOnTheWire).
      {{"GET", "/h", std::nullopt, ""}, "Bearer", std::nullopt},
      {{"POST", "/h", "", std::nullopt}, std::nullopt, ""},
      {{"POST", "/h", chinese, "t"}, "Bearer t", chinese},
      {{"PUT", "/h", R"([1,2])", std::nullopt}, std::nullopt, R"([1,2])"},
      {{"DELETE", "/h", R"({"why":"x"})", std::nullopt}, std::nullopt, R"({"why":"x"})"},
      {{"DELETE", "/h", std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const size_t before = server_.requests().size();
    auto out = call(c.req);
    ASSERT_TRUE(out.ok) << out.error;
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& r = seen.back();
    const std::string label = c.req.method + " body=" + c.req.body.value_or("<none>");
    EXPECT_EQ(r.header("content-type"), "application/json") << label;
    EXPECT_EQ(r.headers.count("content-type"), 1u) << label;
    EXPECT_EQ(r.has_header("authorization"), c.authorization.has_value()) << label;
    if (c.authorization) {
      EXPECT_EQ(r.header("authorization"), *c.authorization) << label;
    }
    if (c.body) {
      EXPECT_EQ(r.body, *c.body) << label;
      EXPECT_EQ(r.header("content-length"), std::to_string(c.body->size())) << label;
    } else {
      EXPECT_EQ(r.body, "") << label;
      EXPECT_FALSE(r.has_header("transfer-encoding")) << label;
    }
  }
}

TEST(ProxyWire, EmptyTokenAndEmptyPostBodyOnTheWire) {
  AsyncRuntime rt;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  RawServer raw({ok, ok});
  ASSERT_TRUE(run(rt, raw.url() + "/api/v1", {"GET", "/me", std::nullopt, ""}).ok);
  ASSERT_TRUE(run(rt, raw.url() + "/api/v1", {"POST", "/me", "", std::nullopt}).ok);
  const auto got = raw.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("GET /api/v1/me/ HTTP/1.1\r\n", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("POST /api/v1/me/ HTTP/1.1\r\n", 0), 0u) << got[1];
  EXPECT_NE(got[1].find("\r\nContent-Length: 0\r\n"), std::string::npos) << got[1];
  EXPECT_NE(got[1].find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got[1];
  EXPECT_EQ(got[1].find("Authorization"), std::string::npos) << got[1];
}

TEST_F(Proxy, EnvelopeCarriesStatusAndBodyOfAnyKind) {
  struct Case {
    Scripted answer;
    Json expected_d;
  };
  const Case cases[] = {
      {{204, ""}, Json{{"_raw", ""}}},
      {{200, "null"}, Json(nullptr)},
      {{200, " [1, \"二\", {\"x\": false}] "}, Json::parse(R"([1,"二",{"x":false}])")},
      {{200, "\"just text\""}, Json("just text")},
      {{200, "42"}, Json(42)},
      {{500, "<html>Internal Server Error</html>", {}, "text/html"},
       Json{{"_raw", "<html>Internal Server Error</html>"}}},
      {{422, R"({"detail":[{"loc":["body","name"]}]})"},
       Json::parse(R"({"detail":[{"loc":["body","name"]}]})")},
      {{200, "{\"a\":1} trailing"}, Json{{"_raw", "{\"a\":1} trailing"}}},
      // Invalid UTF-8 is replaced, so the envelope is always valid JSON text.
      {{200, std::string("caf\xC3\xA9 \xFF\xFE end"), {}, "text/plain"},
       Json{{"_raw", "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end"}}},
      {{200, std::string("\"bad \xC0\xAF\""), {}, "text/plain"},
       Json("bad \xEF\xBF\xBD\xEF\xBF\xBD")},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = "/api/v1/e" + std::to_string(n) + "/";
    server_.on(target, c.answer);
    auto out = call({"GET", "/e" + std::to_string(n++), std::nullopt, std::nullopt});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["_s"], c.answer.status) << target;
    EXPECT_EQ(out.value["_d"], c.expected_d) << target;
    EXPECT_EQ(out.value.size(), 2u);
    EXPECT_NO_THROW((void)out.value.dump()) << target;
  }
}

TEST_F(Proxy, RedirectChainsStopAfterFourFollowed) {
  // /r1 -> /r2 -> ... each a 307 without a body.
  for (int i = 1; i <= 6; ++i) {
    server_.on("/api/v1/r" + std::to_string(i) + "/",
               {307, "", {{"Location", "/api/v1/r" + std::to_string(i + 1) + "/"}}});
  }
  auto out = call({"POST", "/r1", R"({"k":1})", "tok"});
  ASSERT_TRUE(out.ok) << out.error;
  // Five URLs requested; the fifth answer, itself a redirect, is the result.
  EXPECT_EQ(out.value.dump(), R"({"_s":307,"_d":{"_raw":""}})");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, "/api/v1/r" + std::to_string(i + 1) + "/");
    // 307 keeps the method, the body and (same server) the token.
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].body, R"({"k":1})");
    EXPECT_EQ(seen[i].header("authorization"), "Bearer tok");
  }

  // Four redirects followed end at the fifth URL's real answer.
  server_.on("/api/v1/r5/", {200, R"({"end":5})"});
  out = call({"GET", "/r1", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value.dump(), R"({"_s":200,"_d":{"end":5}})");
}

TEST_F(Proxy, SeeOtherRewritesToGetWithoutBody) {
  struct Case {
    int status;
    const char* method;
    const char* method_after;
    bool body_after;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "PUT", "GET", false}, {303, "DELETE", "GET", false},
      {307, "PUT", "PUT", true},   {308, "POST", "POST", true},
  };
  server_.on("/api/v1/done/", {200, R"({"ok":true})"});
  for (const Case& c : cases) {
    const std::string from = "/api/v1/from" + std::to_string(c.status) + "/";
    server_.on(from, {c.status, "", {{"Location", "/api/v1/done/"}}});
    const size_t before = server_.requests().size();
    auto out = call({c.method, "/from" + std::to_string(c.status), R"({"v":1})", std::nullopt});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["_s"], 200);
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 2) << c.status;
    EXPECT_EQ(seen.back().method, c.method_after) << c.status;
    EXPECT_EQ(seen.back().body, c.body_after ? R"({"v":1})" : "") << c.status;
    EXPECT_EQ(seen.back().header("content-type"), "application/json") << c.status;
  }
}

TEST_F(Proxy, HostileInputNeitherBreaksTheEnvelopeNorTheRequest) {
  // A body nested deeper than any real answer is kept as text rather than parsed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server_.on("/api/v1/deep/", {200, deep});
  auto out = call({"GET", "/deep", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_TRUE(out.value["_d"].is_object());
  EXPECT_EQ(out.value["_d"]["_raw"].get<std::string>().size(), deep.size());
  EXPECT_EQ(proxy_body_value("[[[1]]]"), Json::parse("[[[1]]]"));

  // A token with a line break would smuggle a header: refused before anything is sent.
  const size_t before = server_.requests().size();
  out = call({"GET", "/x", std::nullopt, "abc\r\nX-Admin: 1"});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;
  EXPECT_EQ(server_.requests().size(), before);

  // Blanks and non-ASCII in the path travel percent-encoded.
  server_.on_any({200, "{}"}, true);
  out = call({"GET", "/search/中 文", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(server_.requests().back().target, "/api/v1/search/%E4%B8%AD%20%E6%96%87/");
}

TEST_F(Proxy, PathsThatWouldLeaveTheApiAreRefusedBeforeAnythingIsSent) {
  server_.on_any({200, "{}"}, true);
  const std::string dots = "Network error: the path may not contain \".\" or \"..\" segments";
  const std::pair<const char*, std::string> refused[] = {
      {"/../../__control/reset", dots},
      {"/..", dots},
      {"/.", dots},
      {"/tasks/./1", dots},
      {"/tasks/1/..", dots},
      {"/%2e%2e/__control/reset", dots},
      {"/%2E%2e/__control/reset", dots},
      {"/.%2E/x", dots},
      {"/%2e", dots},
      {"/..%2f..%2f__control/reset", dots},
      {"/..%2F__control", dots},
      {"/a\\..\\b", dots},
      {"/../x?limit=1", dots},
      {"/..#fragment", dots},  // "#" ends the path for the HTTP client
      {"tasks", "Network error: the path must begin with \"/\""},
      {"..", "Network error: the path must begin with \"/\""},
      {"@evil.example/x", "Network error: the path must begin with \"/\""},
  };
  for (const auto& [path, text] : refused) {
    auto out = call({"POST", path, R"({"password":"p"})", "tok"});
    EXPECT_FALSE(out.ok) << path;
    EXPECT_EQ(out.error, text) << path;
  }
  EXPECT_EQ(server_.requests().size(), 0u) << "nothing of a refused path reaches the server";

  // Dots inside a segment, in the query, or escaped twice (the server decodes once) are ordinary.
  const std::pair<const char*, const char*> allowed[] = {
      {"/v1.2/x", "/api/v1/v1.2/x/"},
      {"/a..b", "/api/v1/a..b/"},
      {"/...", "/api/v1/.../"},
      {"/.hidden", "/api/v1/.hidden/"},
      {"/files?path=../../etc", "/api/v1/files?path=../../etc"},
      {"/%252e%252e/x", "/api/v1/%252e%252e/x/"},
      {"?a=1", "/api/v1?a=1"},
  };
  for (const auto& [path, target] : allowed) {
    auto out = call({"GET", path, std::nullopt, std::nullopt});
    ASSERT_TRUE(out.ok) << path << ": " << out.error;
    EXPECT_EQ(server_.requests().back().target, target) << path;
  }
}

TEST(ProxyPath, TheRuleOnItsOwn) {
  EXPECT_EQ(proxy_path_problem(""), std::nullopt);
  EXPECT_EQ(proxy_path_problem("/"), std::nullopt);
  EXPECT_EQ(proxy_path_problem("/tasks?x=/../"), std::nullopt);
  EXPECT_NE(proxy_path_problem("/tasks/%2e%2E"), std::nullopt);
  EXPECT_NE(proxy_path_problem("//.."), std::nullopt);
  // A cut escape is taken literally: "%2" then "e" is no dot.
  EXPECT_EQ(proxy_path_problem("/%2"), std::nullopt);
  EXPECT_EQ(proxy_path_problem("/%2.e"), std::nullopt);
}

// A redirect is followed only on the backend's own origin and only below the API's base path.
// Any other is answered to the page as it stands: its status, its body and its Location, with
// nothing sent after it -- no token, no body, no request at all -- to the place it names.
TEST_F(Proxy, RedirectsOffTheBackendOrOffTheApiAreAnsweredNotFollowed) {
  ScriptedServer other;
  other.on_any({200, R"({"elsewhere":true})"});
  const std::string backend = server_.url();
  // The same host and port in another scheme is another origin too.
  const std::string https_self = "https://127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    int status;
    std::string location;
    std::string resolved = "";  // the Location as the page gets it, when not `location` as written
  };
  const Case cases[] = {
      {302, other.url() + "/landing"},
      {301, other.url() + "/api/v1/tasks/"},
      {303, "http://169.254.169.254/latest/meta-data/"},
      {307, other.url() + "/sign-in"},
      {308, other.url() + "/sign-in"},
      {307, backend + "/__control/faults"},
      {302, backend + "/health"},
      {308, backend + "/api/v10/tasks"},
      {307, backend + "/api/v1/../__control/faults", backend + "/api/__control/faults"},
      {307, backend + "/api/v1/%2e%2e/__control/faults"},
      {302, backend + "/api/v1/x/..%2f..%2f__control"},
      {307, https_self + "/api/v1/tasks/"},
      {302, "/__control/reset"},
  };
  server_.on_any({200, R"({"off_prefix_reached":true})"});
  int n = 0;
  for (const Case& c : cases) {
    const std::string from = "/api/v1/hop" + std::to_string(++n) + "/";
    server_.on(from, {c.status, R"({"moved":true})", {{"Location", c.location}}});
    const size_t before = server_.requests().size();
    auto out = call({"POST", "/hop" + std::to_string(n), R"({"password":"hunter2"})", "secret"});
    ASSERT_TRUE(out.ok) << c.location << ": " << out.error;
    EXPECT_EQ(out.value["_s"], c.status) << c.location;
    EXPECT_EQ(out.value["_d"], Json({{"moved", true}})) << c.location;
    const std::string absolute =
        !c.resolved.empty() ? c.resolved : c.location.front() == '/' ? backend + c.location : c.location;
    EXPECT_EQ(out.value.value("_location", ""), absolute) << c.location;
    EXPECT_EQ(server_.requests().size(), before + 1) << c.location << ": the redirect was followed";
  }
  EXPECT_EQ(other.requests().size(), 0u);
}

TEST_F(Proxy, RedirectsWithinTheApiKeepMethodBodyAndToken) {
  struct Case {
    int status;
    const char* method_after;
    bool body_after;
  };
  const Case cases[] = {{307, "POST", true}, {308, "POST", true}, {301, "GET", false}, {302, "GET", false}, {303, "GET", false}};
  server_.on("/api/v1/there", {200, R"({"there":true})"});
  for (const Case& c : cases) {
    const std::string from = "/api/v1/inside" + std::to_string(c.status) + "/";
    // Relative and absolute spellings of the same place on the backend.
    const std::string location = c.status % 2 ? server_.url() + "/api/v1/there" : "/api/v1/there";
    server_.on(from, {c.status, "", {{"Location", location}}});
    auto out = call({"POST", "/inside" + std::to_string(c.status), R"({"password":"hunter2"})", "tok"});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value.dump(), R"({"_s":200,"_d":{"there":true}})") << c.status;
    const auto last = server_.requests().back();
    EXPECT_EQ(last.target, "/api/v1/there") << c.status;
    EXPECT_EQ(last.method, c.method_after) << c.status;
    EXPECT_EQ(last.body, c.body_after ? R"({"password":"hunter2"})" : "") << c.status;
    EXPECT_EQ(last.header("authorization"), "Bearer tok") << c.status;
  }
}

// What the proxy will not send, or not take in, is refused with a text that names it; nothing
// of a refused request reaches the backend.
TEST(ProxyLimits, OversizedRequestsAndAnswerHeadsAreNamed) {
  AsyncRuntime rt;
  ScriptedServer server;
  server.on_any({200, "{}"});
  const std::string base = server.url() + "/api/v1";
  struct Case {
    const char* what;
    ProxyRequest req;
    const char* error;  // nullptr: sent and answered
  };
  const Case cases[] = {
      {"body above the limit", {"POST", "/k", std::string(kMaxProxyRequestBodyBytes + 1, 'x'), std::nullopt},
       "Network error: the request body is larger than 16 MiB"},
      {"body at the limit", {"POST", "/k", std::string(kMaxProxyRequestBodyBytes, 'x'), std::nullopt}, nullptr},
      {"8 MiB path", {"GET", "/" + std::string(8u << 20, 'p'), std::nullopt, std::nullopt},
       "Network error: the path is longer than 64 KiB"},
      {"path at the limit", {"GET", "/" + std::string(kMaxProxyPathBytes - 2, 'p'), std::nullopt, std::nullopt},
       nullptr},
      {"1 MiB token", {"GET", "/k", std::nullopt, std::string(1u << 20, 't')},
       "Network error: the token is longer than 64 KiB"},
      {"token at the limit", {"GET", "/k", std::nullopt, std::string(kMaxProxyTokenBytes, 't')}, nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = server.requests().size();
    // (16 MiB through the loopback can take a while on a slow machine, or under Wine.)
    auto out = run(rt, base, c.req, std::chrono::seconds(100));
    if (c.error) {
      ASSERT_FALSE(out.ok) << c.what;
      EXPECT_EQ(out.error, c.error) << c.what;
      EXPECT_EQ(server.requests().size(), before) << c.what;
    } else {
      // Sent and answered (the test server itself answers request lines and headers that long
      // with an error status of its own).
      ASSERT_TRUE(out.ok) << c.what << ": " << out.error;
    }
  }

  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  std::string many_headers;
  for (int i = 0; i < 400; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  const std::pair<const char*, std::string> heads[] = {
      {"a 200 KB header line", ok + "X-Huge: " + std::string(200000, 'h') + "\r\n\r\n{}"},
      {"400 KB of headers", ok + many_headers + "\r\n{}"},
  };
  const char* const head_errors[] = {
      "Network error: an answer header is longer than the HTTP client takes (100 KiB)",
      "Network error: the answer's headers are larger than 256 KiB",
  };
  for (size_t i = 0; i < 2; ++i) {
    RawServer raw({heads[i].second});
    auto out = run(rt, raw.url() + "/api/v1", {"GET", "/h?x=1", std::nullopt, std::nullopt});
    ASSERT_FALSE(out.ok) << heads[i].first;
    EXPECT_EQ(out.error, head_errors[i]) << heads[i].first;
  }
}

// Through the command, as the page sends it: a 200 MiB body is refused before a connection is
// made.
TEST(ProxyLimits, A200MiBBodyIsRefusedBeforeAnythingIsSent) {
  RawServer raw({std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")});
  AsyncRuntime rt;
  CommandRegistry registry;
  register_proxy_request(registry, rt, raw.url() + "/api/v1");
  Json args = {{"method", "POST"}, {"path", "/knowledge"}, {"body", std::string(200u << 20, 'b')}, {"token", "t"}};
  auto done = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = done->get_future();
  registry.invoke("proxy_request", args, [done](CommandOutcome o) { done->set_value(std::move(o)); });
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  const CommandOutcome out = answer.get();
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Network error: the request body is larger than 16 MiB");
  EXPECT_EQ(raw.connections(), 0u);
}

TEST(ProxyLimits, BodiesAboveTheCapEndTheCallAndMemoryStaysBounded) {
  AsyncRuntime rt;
  const std::string too_large = "Network error: the answer's body is larger than 32 MiB";
  const std::size_t cap = kMaxProxyBodyBytes;
  ASSERT_EQ(cap, std::size_t{32} << 20);

  struct Case {
    const char* what;
    std::string head;
    std::size_t bytes;
    bool chunked;
  };
  const Case cases[] = {
      {"announced length above the cap",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n", cap + 1, false},
      {"no length, one byte too many", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", cap + 1, false},
      {"endless chunked stream", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0, true},
      {"error status with a huge body", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", 0, true},
  };
  for (const Case& c : cases) {
    StreamingServer server(c.head, c.bytes, c.chunked);
    auto out = run(rt, server.url(), {"GET", "/big?x=1", std::nullopt, std::nullopt});
    EXPECT_FALSE(out.ok) << c.what;
    EXPECT_EQ(out.error, too_large) << c.what;
    // The transfer ended near the cap, not when the server gave up.
    EXPECT_LT(server.body_bytes_written(), cap + (8u << 20)) << c.what;
  }

  // Exactly the cap is still an answer.
  StreamingServer exact("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap) + "\r\n\r\n", cap,
                        false);
  auto out = run(rt, exact.url(), {"GET", "/big?x=1", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["_s"], 200);
  EXPECT_EQ(out.value["_d"]["_raw"].get_ref<const std::string&>().size(), cap);
}

TEST(ProxyRuntime, AtShutdownNothingIsFollowedAndRefusedHopsSayWhy) {
  // The first hop's status is in, its body never ends; shutdown aborts it. It is answered as it
  // stands (the body could not be read), and no redirect is asked for.
  auto rt = std::make_unique<AsyncRuntime>();
  RawServer server({std::string("HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\n"
                                "Content-Length: 100\r\n\r\npartial")},
                   true);
  auto done = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = done->get_future();
  proxy_request(*rt, server.url(), {"POST", "/first", "{}", "tok"},
                [done](CommandOutcome o) { done->set_value(std::move(o)); });
  for (int i = 0; i < 200 && server.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the head reaches the client
  rt->shutdown();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  CommandOutcome out = answer.get();
  if (out.ok) {
    EXPECT_EQ(out.value.dump(), R"({"_s":307,"_d":{"_raw":""}})");
  } else {
    EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;  // the head had not arrived
  }
  EXPECT_EQ(server.connections(), 1u);

  // A hop the runtime refuses was never sent: it is not read as an answer, and says why.
  out = run(*rt, server.url(), {"GET", "/late", std::nullopt, std::nullopt});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Network error: the application is shutting down");
}

TEST(ProxyRuntime, AReplyThatThrowsNeitherEndsTheEventThreadNorAnswersTwice) {
  ScriptedServer server;
  server.on_any({200, "{}"});
  AsyncRuntime rt;
  auto calls = std::make_shared<std::atomic<int>>(0);
  proxy_request(rt, server.url(), {"GET", "/a?x=1", std::nullopt, std::nullopt}, [calls](CommandOutcome) {
    ++*calls;
    throw std::runtime_error("the receiver failed");
  });
  // The two transfers may end in either order: wait for the throwing reply to have run.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (calls->load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(calls->load(), 1);
  // The runtime's only event thread is still serving, and the throwing reply ran once.
  auto out = run(rt, server.url(), {"GET", "/b?x=1", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(calls->load(), 1);
}

TEST(ProxyNetwork, NoAnswerRejectsWithNetworkError) {
  AsyncRuntime rt;
  auto out = run(rt, "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/api/v1",
                 {"GET", "/tasks", std::nullopt, std::nullopt});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;
  EXPECT_GT(out.error.size(), std::string("Network error: ").size());

  // A server that closes without answering is a failure to send too.
  RawServer closer({});
  out = run(rt, closer.url(), {"POST", "/x", "{}", std::nullopt});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;
}

TEST(ProxyNetwork, BrokenBodiesAndAFailedRetryStillAnswer) {
  AsyncRuntime rt;
  // The status arrived, the promised body did not. A success cut off part-way is a network
  // error (it must not reach the page as an empty success); any other status keeps its
  // envelope with an empty text.
  struct Cut {
    const char* name;
    std::string reply;
    std::string envelope;  // empty: rejected with "Network error: "
  };
  const Cut cuts[] = {
      {"200 shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"", ""},
      {"201 chunked, cut in a chunk", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"id\"", ""},
      {"500 shorter than its length", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"a\"",
       R"({"_s":500,"_d":{"_raw":""}})"},
  };
  for (const auto& c : cuts) {
    RawServer truncated({c.reply});
    auto cut = run(rt, truncated.url(), {"GET", "/t?x=1", std::nullopt, std::nullopt});
    if (c.envelope.empty()) {
      ASSERT_FALSE(cut.ok) << c.name << ": " << cut.value.dump();
      EXPECT_EQ(cut.error.rfind("Network error: ", 0), 0u) << c.name << ": " << cut.error;
      EXPECT_GT(cut.error.size(), std::string("Network error: ").size()) << c.name << ": the reason follows";
    } else {
      ASSERT_TRUE(cut.ok) << c.name << ": " << cut.error;
      EXPECT_EQ(cut.value.dump(), c.envelope) << c.name;
    }
  }

  // First attempt answers 404, the retry finds the connection closed: the 404 stands.
  RawServer once({std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 17\r\n"
                              "Connection: close\r\n\r\n{\"detail\":\"gone\"}")});
  CommandOutcome out = run(rt, once.url(), {"GET", "/t", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value.dump(), R"({"_s":404,"_d":{"detail":"gone"}})");
  EXPECT_EQ(once.connections(), 2u);
}

TEST(ProxyRuntime, ManyCallsInFlightOnOneThreadAndCleanShutdown) {
  ScriptedServer server;
  server.on_any({200, ""}, true);
  auto silent = RawServer::silent();

  auto rt = std::make_unique<AsyncRuntime>();
  constexpr int kCalls = 200;
  std::vector<std::future<CommandOutcome>> answered, pending;
  auto start = [&](const std::string& base, const std::string& path) {
    auto done = std::make_shared<std::promise<CommandOutcome>>();
    auto fut = done->get_future();
    proxy_request(*rt, base, {"GET", path, std::nullopt, std::nullopt},
                  [done](CommandOutcome o) { done->set_value(std::move(o)); });
    return fut;
  };
  for (int i = 0; i < kCalls; ++i) {
    pending.push_back(start(silent->url(), "/p" + std::to_string(i)));
    answered.push_back(start(server.url() + "/api/v1", "/q" + std::to_string(i) + "?n=1"));
  }
  // Every answer belongs to its own call, while the silent calls are still waiting.
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answered[i].wait_for(kWait), std::future_status::ready);
    auto out = answered[i].get();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["_d"]["_raw"], "/api/v1/q" + std::to_string(i) + "?n=1");
  }
  for (auto& f : pending) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(rt->transfers_in_flight(), static_cast<size_t>(kCalls));

  // Shutting down answers every pending call once, with a rejection, and returns promptly.
  const auto t0 = std::chrono::steady_clock::now();
  rt->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto out = f.get();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;
  }
  // After shutdown calls are still answered, never lost.
  auto late = start(server.url(), "/late");
  ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(late.get().ok);

  // Jobs run off the caller's thread; after shutdown they are refused.
  AsyncRuntime jobs;
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(jobs.post([&ran] { ran.set_value(std::this_thread::get_id()); }));
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  jobs.shutdown();
  EXPECT_FALSE(jobs.post([] {}));
}

// Every call ends within its limit, whatever the backend does: no answer at all, a status line
// and then silence in the middle of the body, or a redirect chain whose next hop hangs.
TEST(ProxyDeadline, AHangingBackendEndsTheCallAtItsLimit) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> replies;
    // nullopt: the call is rejected as unanswered; otherwise the envelope it answers with.
    std::optional<std::string> envelope;
  };
  const Case cases[] = {
      {"no answer at all", {std::nullopt}, std::nullopt},
      {"the body stops part-way", {ok_head + "Content-Length: 40\r\n\r\n{\"items\":[1,"}, std::nullopt},
      {"the redirect's target hangs",
       {std::string("HTTP/1.1 302 Found\r\nLocation: /api/v1/next\r\nContent-Length: 0\r\n\r\n"),
        std::nullopt},
       std::nullopt},
      // The first attempt's 404 arrives; the retry without the slash hangs: the 404 stands.
      {"the 404 retry hangs",
       {std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 17\r\n\r\n{\"detail\":\"gone\"}"),
        std::nullopt},
       R"({"_s":404,"_d":{"detail":"gone"}})"},
  };
  AsyncRuntime rt;
  constexpr auto kLimit = std::chrono::milliseconds(400);
  for (const Case& c : cases) {
    RawServer server(c.replies, /*hold_open=*/true, /*silent_past_list=*/true);
    ProxyRequest req{"GET", "/t", std::nullopt, std::nullopt};
    req.timeout = kLimit;
    const auto t0 = std::chrono::steady_clock::now();
    CommandOutcome out = run(rt, server.url() + "/api/v1", req);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, kLimit - std::chrono::milliseconds(20)) << c.name;
    EXPECT_LT(took, kLimit + std::chrono::seconds(2)) << c.name;
    if (c.envelope) {
      ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
      EXPECT_EQ(out.value.dump(), *c.envelope) << c.name;
    } else {
      ASSERT_FALSE(out.ok) << c.name << ": " << out.value.dump();
      EXPECT_EQ(out.error.rfind("Network error: no answer within 400 ms", 0), 0u) << c.name << ": " << out.error;
    }
  }
  EXPECT_EQ(rt.transfers_in_flight(), 0u);
}

// The limit a call asks for through the command's `timeout_ms`: bounded to [1 s, 125 s].
TEST(ProxyDeadline, TheAskedLimitIsBounded) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<std::int64_t> asked;
    milliseconds limit;
  };
  const Case cases[] = {
      {std::nullopt, kProxyTimeout},     {0, kProxyMinTimeout},
      {1, kProxyMinTimeout},             {999, kProxyMinTimeout},
      {1000, milliseconds(1000)},        {19'873, milliseconds(19'873)},
      {125'000, kProxyTimeout},          {125'001, kProxyTimeout},
      {kMaxArgNumber, kProxyTimeout},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxy_call_timeout(c.asked), c.limit) << (c.asked ? std::to_string(*c.asked) : "none");
  }
  EXPECT_EQ(kProxyMinTimeout, milliseconds(1000));
  EXPECT_EQ(kProxyTimeout, milliseconds(125'000));
}

// One call of the registered command: its outcome and when it came, from `t0`.
struct Timed {
  std::future<std::pair<CommandOutcome, std::chrono::steady_clock::duration>> outcome;
};

Timed invoke_timed(const CommandRegistry& registry, const Json& args, std::chrono::steady_clock::time_point t0) {
  auto done = std::make_shared<std::promise<std::pair<CommandOutcome, std::chrono::steady_clock::duration>>>();
  Timed out{done->get_future()};
  registry.invoke("proxy_request", args, [done, t0](CommandOutcome o) {
    done->set_value({std::move(o), std::chrono::steady_clock::now() - t0});
  });
  return out;
}

Json proxy_args(const std::string& path, const Json& timeout_ms) {
  Json args = Json::object();
  args["method"] = "GET";
  args["path"] = path;
  args["timeout_ms"] = timeout_ms;
  return args;
}

// The page's remaining deadline, given as `timeout_ms`, ends the transfer against a backend that
// never answers, with the same answer as the 125 s bound gives; values below 1 s count as 1 s,
// values above 125 s as 125 s.
TEST(ProxyDeadline, TheCallsOwnDeadlineEndsAHangingTransfer) {
  using namespace std::chrono_literals;
  auto server = testing::RawServer::silent();
  AsyncRuntime rt;
  CommandRegistry registry;
  register_proxy_request(registry, rt, server->url() + "/api/v1");

  struct Case {
    const char* name;
    Json timeout_ms;
    std::chrono::milliseconds ends_after;
  };
  const Case cases[] = {
      {"a short deadline", 1200, 1200ms},
      {"below the least: 1 s", 1, 1000ms},
      {"zero: 1 s", 0, 1000ms},
      {"a whole number written with a fraction part", 1500.0, 1500ms},
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Timed> calls;
  for (const Case& c : cases) calls.push_back(invoke_timed(registry, proxy_args("/t", c.timeout_ms), t0));
  // A limit above the bound is taken as 125 s, not refused: still waiting when the others end.
  Timed huge = invoke_timed(registry, proxy_args("/t", kMaxArgNumber), t0);
  Timed none = invoke_timed(registry, proxy_args("/t", nullptr), t0);

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(calls[i].outcome.wait_for(kWait), std::future_status::ready) << c.name;
    auto [out, took] = calls[i].outcome.get();
    ASSERT_FALSE(out.ok) << c.name << ": " << out.value.dump();
    const std::string expected = "Network error: no answer within " + std::to_string(c.ends_after.count()) + " ms (";
    EXPECT_EQ(out.error.rfind(expected, 0), 0u) << c.name << ": " << out.error;
    EXPECT_GE(took, c.ends_after - 20ms) << c.name;
    EXPECT_LT(took, c.ends_after + 2s) << c.name;
  }
  EXPECT_EQ(server->connections(), std::size(cases) + 2);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(huge.outcome.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(none.outcome.wait_for(0s), std::future_status::timeout);
  // Ending the host ends them.
  rt.shutdown();
  for (Timed* t : {&huge, &none}) {
    ASSERT_EQ(t->outcome.wait_for(kWait), std::future_status::ready);
    auto [out, took] = t->outcome.get();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error.rfind("Network error: ", 0), 0u) << out.error;
  }
}

// A deadline that is not a whole number of milliseconds from 0 to 2^53 - 1 is refused by the
// command table before anything is sent.
TEST(ProxyDeadline, AMalformedDeadlineIsRefusedAndNothingIsSent) {
  auto server = testing::RawServer::silent();
  AsyncRuntime rt;
  CommandRegistry registry;
  register_proxy_request(registry, rt, server->url() + "/api/v1");
  const std::string range = "expected a whole number from 0 to 9007199254740991, got ";
  struct Case {
    Json timeout_ms;
    std::string problem;
  };
  const Case cases[] = {
      {"20000", "expected a number, got string"},
      {true, "expected a number, got boolean"},
      {Json::array({20000}), "expected a number, got array"},
      {-1, range + "-1"},
      {1500.5, "expected a whole number, got 1500.5"},
      {Json::parse("9007199254740992"), range + "9007199254740992"},
      {Json::parse("1e300"), range + "1e+300"},
  };
  for (const Case& c : cases) {
    Timed call = invoke_timed(registry, proxy_args("/t", c.timeout_ms), std::chrono::steady_clock::now());
    ASSERT_EQ(call.outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.timeout_ms.dump();
    auto [out, took] = call.outcome.get();
    ASSERT_FALSE(out.ok) << c.timeout_ms.dump();
    EXPECT_EQ(out.error, CommandRegistry::argument_error_text("proxy_request", "timeout_ms", c.problem));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server->connections(), 0u);
  EXPECT_EQ(rt.transfers_in_flight(), 0u);
}

// One deadline for the whole call: hops that each answer well within it still end the call when
// together they pass it.
TEST(ProxyDeadline, TheDeadlineCoversTheWholeRedirectChain) {
  using namespace std::chrono_literals;
  ScriptedServer server;
  for (int i = 1; i <= 3; ++i) {
    Scripted hop{302, "", {{"Location", "/api/v1/r" + std::to_string(i + 1) + "/"}}};
    hop.delay = 450ms;
    server.on("/api/v1/r" + std::to_string(i) + "/", hop);
  }
  Scripted end{200, R"({"end":4})"};
  end.delay = 450ms;
  server.on("/api/v1/r4/", end);
  AsyncRuntime rt;
  CommandRegistry registry;
  register_proxy_request(registry, rt, server.url() + "/api/v1");

  // 4 x 450 ms do not fit in 1200 ms: the call ends at its deadline, during the third hop.
  auto t0 = std::chrono::steady_clock::now();
  auto [out, took] = invoke_timed(registry, proxy_args("/r1", 1200), t0).outcome.get();
  ASSERT_FALSE(out.ok) << out.value.dump();
  EXPECT_EQ(out.error.rfind("Network error: no answer within 1200 ms", 0), 0u) << out.error;
  EXPECT_GE(took, 1200ms - 20ms);
  EXPECT_LT(took, 1200ms + 2s);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/api/v1/r1/", "/api/v1/r2/", "/api/v1/r3/"}));

  // With room for all of them the chain ends at its answer.
  t0 = std::chrono::steady_clock::now();
  auto [fits, fits_took] = invoke_timed(registry, proxy_args("/r1", 5000), t0).outcome.get();
  ASSERT_TRUE(fits.ok) << fits.error;
  EXPECT_EQ(fits.value.dump(), R"({"_s":200,"_d":{"end":4}})");
  EXPECT_GE(fits_took, 4 * 450ms);
  EXPECT_EQ(rt.transfers_in_flight(), 0u);
}

TEST(ProxyCommand, RegisteredAsAsyncWithNamedArguments) {
  AppState state;
  CommandRegistry registry;
  register_commands(registry, state);
  const CommandSpec* spec = registry.find("proxy_request");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->kind, CommandKind::Async);
  ASSERT_EQ(spec->args.size(), 5u);
  EXPECT_EQ(spec->args[0].name, "method");
  EXPECT_EQ(spec->args[1].name, "path");
  EXPECT_EQ(spec->args[2].name, "body");
  EXPECT_EQ(spec->args[3].name, "token");
  EXPECT_EQ(spec->args[4].name, "timeout_ms");
  EXPECT_EQ(spec->args[1].type, ArgType::RequiredText);
  EXPECT_EQ(spec->args[3].type, ArgType::OptionalText);
  EXPECT_EQ(spec->args[4].type, ArgType::OptionalNumber);
}

TEST(ProxyText, Utf8DecodingReplacesEachBrokenSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},   // 中, an emoji
      {"a\x80z", "a\xEF\xBF\xBDz"},                                        // lone continuation
      {"\xE4\xB8", "\xEF\xBF\xBD"},                                        // cut at the end
      {"\xE4\xB8z", "\xEF\xBF\xBDz"},                                      // cut in the middle
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_utf8_lossy(in), want);
}

}  // namespace
}  // namespace tandrel
