#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "commands/backend_status.h"
#include "app/register_commands.h"
#include "support/loopback.h"

namespace tandrel {
namespace {

using testing::RawServer;
using testing::ScriptedServer;

const auto kNoPid = [] { return std::optional<std::uint32_t>(); };
const auto kPid4242 = [] { return std::optional<std::uint32_t>(4242); };

TEST(BackendStatus, AnswersOfTheHealthEndpoint) {
  ScriptedServer server;
  server.on("/health", {200, R"({"status":"ok"})"});
  server.on("/h204", {204, ""});
  server.on("/h404", {404, R"({"detail":"Not Found"})"});
  server.on("/h500", {500, "oops", {}, "text/plain"});
  server.on("/h503", {503, ""});
  server.on("/h599", {599, ""});
  server.on("/h302", {302, "", {{"Location", "/health"}}});
  server.on("/h300", {300, ""});

  struct Case {
    const char* path;
    bool running;
    const char* message;
  };
  const Case cases[] = {
      {"/health", true, "Backend is healthy"},
      {"/h204", true, "Backend is healthy"},
      {"/h302", true, "Backend is healthy"},  // redirects are followed
      {"/h404", false, "Backend returned status: 404 Not Found"},
      {"/h500", false, "Backend returned status: 500 Internal Server Error"},
      {"/h503", false, "Backend returned status: 503 Service Unavailable"},
      {"/h599", false, "Backend returned status: 599 <unknown status code>"},
      {"/h300", false, "Backend returned status: 300 Multiple Choices"},
  };
  for (const Case& c : cases) {
    Json got = probe_backend_status(kPid4242, server.url() + c.path);
    Json want = Json::object();
    want["running"] = c.running;
    want["url"] = "http://127.0.0.1:8000";
    want["message"] = c.message;
    want["pid"] = 4242;
    EXPECT_EQ(got.dump(), want.dump()) << c.path;
  }
  // The probe is a plain GET without headers of its own.
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_FALSE(seen.has_header("authorization"));
  EXPECT_FALSE(seen.has_header("content-type"));

  // A backend started by other means: healthy, and no pid was recorded.
  EXPECT_EQ(probe_backend_status(kNoPid, server.url() + "/health").dump(),
            R"({"running":true,"url":"http://127.0.0.1:8000","message":"Backend is healthy","pid":null})");
}

TEST(BackendStatus, TransportFailuresAreClassified) {
  // Nothing listening: not running, and no pid even when one is recorded.
  EXPECT_EQ(
      probe_backend_status(kPid4242,
                           "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/health")
          .dump(),
      R"({"running":false,"url":"http://127.0.0.1:8000","message":"Backend is not running","pid":null})");

  // Something that is not an HTTP server: another transport error, no pid.
  RawServer garbage({std::string("SSH-2.0-OpenSSH\r\n\r\n")});
  Json got = probe_backend_status(kPid4242, garbage.url() + "/health");
  EXPECT_FALSE(got["running"].get<bool>());
  EXPECT_EQ(got["message"].get<std::string>().rfind("Connection error: ", 0), 0u) << got.dump();
  EXPECT_GT(got["message"].get<std::string>().size(), std::string("Connection error: ").size());
  EXPECT_TRUE(got["pid"].is_null());

  // Only the status is awaited: a body that never finishes does not hold the probe.
  RawServer stalls({std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{")}, true);
  const auto t0 = std::chrono::steady_clock::now();
  got = probe_backend_status(kNoPid, stalls.url() + "/health");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  EXPECT_EQ(got["message"], "Backend is healthy");
}

// Redirects lead only to loopback addresses written as such: a target that needs a name lookup
// (one that never resolves, say) or leaves the machine is answered as the redirect it is, at
// once; and the whole chain stays within the one 3-second limit.
TEST(BackendStatus, RedirectsAreFollowedOnlyToLoopbackAddresses) {
  ScriptedServer server;
  auto silent = RawServer::silent();
  server.on("/health", {200, R"({"status":"ok"})"});
  server.on("/to-name", {302, "", {{"Location", "http://tandrel-probe-never-resolves.invalid/health"}}});
  server.on("/to-remote", {302, "", {{"Location", "http://192.0.2.1/health"}}});
  server.on("/to-loopback", {307, "", {{"Location", server.url() + "/health"}}});
  server.on("/to-v6-loopback", {302, "", {{"Location", "http://[::1]:" + std::to_string(testing::refused_port()) + "/health"}}});
  server.on("/loop", {302, "", {{"Location", "/loop"}}});
  server.on("/to-silent", {302, "", {{"Location", silent->url() + "/health"}}});
  struct Case {
    const char* path;
    const char* message;
    std::chrono::milliseconds within;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {"/to-name", "Backend returned status: 302 Found", milliseconds(1000)},
      {"/to-remote", "Backend returned status: 302 Found", milliseconds(1000)},
      {"/to-loopback", "Backend is healthy", milliseconds(1000)},
      {"/to-v6-loopback", "Backend is not running", milliseconds(1000)},
      {"/loop", "Backend returned status: 302 Found", milliseconds(1500)},
      {"/to-silent", "Backend health check timed out", milliseconds(3500)},
  };
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const Json got = probe_backend_status(kNoPid, server.url() + c.path);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got["message"], c.message) << c.path << ": " << got.dump();
    EXPECT_LT(took, c.within) << c.path;
  }
  const auto targets = server.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/loop"), 11) << "the first request and ten redirects";
}

// The one slow case: a server that accepts and never answers.
TEST(BackendStatus, SilentServerTimesOutWithTheRecordedPidAndTheLockFree) {
  auto silent = RawServer::silent();
  BackendProcess backend;
  {
    auto held = backend.lock();
    backend.slot(held).emplace(4242u, -1);
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto probe = std::async(std::launch::async, [&] {
    return probe_backend_status([&backend] { return backend.recorded_pid(); },
                                silent->url() + "/health");
  });
  // While the probe waits, the backend lock is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto lock_taken = std::async(std::launch::async, [&backend] { auto held = backend.lock(); });
  EXPECT_EQ(lock_taken.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);

  Json got = probe.get();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got.dump(),
            R"({"running":false,"url":"http://127.0.0.1:8000","message":"Backend health check timed out","pid":4242})");
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  {
    auto held = backend.lock();
    backend.slot(held).reset();
  }
}

TEST(BackendStatus, RegisteredAsSyncWithoutArguments) {
  AppState state;
  CommandRegistry registry;
  register_commands(registry, state);
  const CommandSpec* spec = registry.find("get_backend_status");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->kind, CommandKind::Sync);
  EXPECT_TRUE(spec->args.empty());
  EXPECT_EQ(status_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(status_reason_phrase(299), "<unknown status code>");
}

}  // namespace
}  // namespace tandrel
