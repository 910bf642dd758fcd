// tandrel-invoke as a developer runs it: JSON lines in, one JSON line out per call, one process
// and one state for the whole input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/bridge_protocol.h"
#include "core/fatal.h"
#include "support/loopback.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Drives the built tandrel-invoke program from outside: run_invoke writes the calls to a file,
// runs the program on it through a shell, and hands back the exit code with the output split into
// lines. The tests then compare those lines by position with the calls they sent. One run_invoke
// is one process, so a backend started by one line is known to the later lines of the same input.
// The last test differs: it calls report_fatal inside the test process.
struct RunResult {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs tandrel-invoke (the build's, or `program`) in `dir` with `options`, feeding `input` on
// standard input.
RunResult run_invoke(const TempTree& tree, const fs::path& dir, const std::string& options, const std::string& input,
                     const std::string& program = TANDREL_INVOKE_PATH) {
  const fs::path in = tree.path("input.jsonl");
  {
    std::ofstream out(in);
    out << input;
  }
  const std::string command = "cd '" + dir.string() + "' && '" + program + "' " + options + " < '" +
                              in.string() + "' 2>/dev/null";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::string text;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

// A backend/ planted in the folder a program is started from runs only for a program in its build
// tree, as a developer runs it; the same program installed elsewhere looks only in its own places.
TEST(TandrelInvoke, OnlyAProgramInItsBuildTreeLooksInTheWorkingFolder) {
  TempTree tree;
  tree.write_stub_interpreter("bin", "python3");
  const fs::path work = tree.make_dir("w");
  tree.make_dir("w/backend");
  const fs::path installed = tree.make_dir("opt/tandrel") / "tandrel-invoke";
  fs::copy_file(TANDREL_INVOKE_PATH, installed);
  // Its own place: the resource folder's third ancestor + backend, here the tree's backend/.
  const std::string options = "--resource-dir '" + tree.make_dir("r1/r2/r3").string() + "' --search-path '" +
                              tree.path("bin").string() + "'";
  const std::string start = "{\"cmd\":\"start_backend\",\"args\":{}}\n";

  const RunResult outside = run_invoke(tree, work, options, start, installed.string());
  ASSERT_EQ(outside.lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(outside.lines[0]),
            nlohmann::json::parse(R"({"ok":{"success":false,"message":"Backend directory not found: )" +
                                  tree.path("backend").string() + R"(","pid":null}})"));
  EXPECT_EQ(tree.launch_count(), 0u);

  const RunResult inside = run_invoke(tree, work, options, start);
  ASSERT_EQ(inside.lines.size(), 1u);
  const auto started = nlohmann::json::parse(inside.lines[0]);
  ASSERT_TRUE(started["ok"]["pid"].is_number_unsigned()) << inside.lines[0];
  const auto launch = tree.wait_for_launch(started["ok"]["pid"].get<std::uint32_t>());
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(launch->work_dir, fs::canonical(work / "backend"));
  tree.kill_leftovers();
}

TEST(TandrelInvoke, StartPidStartStopStopAgainstAStubInterpreter) {
  TempTree tree;
  tree.write_stub_interpreter("bin", "python3");
  const fs::path work = tree.make_dir("w");
  tree.make_dir("w/backend");
  const std::string options = "--resource-dir '" + tree.make_dir("res").string() + "' --search-path '" +
                              tree.path("bin").string() + "'";

  const RunResult run = run_invoke(tree, work, options,
                                   "{\"cmd\":\"get_backend_pid\",\"args\":{}}\n"
                                   "{\"cmd\":\"start_backend\",\"args\":{}}\n"
                                   "{\"cmd\":\"get_backend_pid\",\"args\":{}}\n"
                                   "{\"cmd\":\"start_backend\",\"args\":{}}\n"
                                   "{\"cmd\":\"stop_backend\",\"args\":{}}\n"
                                   "{\"cmd\":\"stop_backend\",\"args\":{}}\n");
  EXPECT_EQ(run.exit_code, 0);
  // Fatal on a mismatch, since the code below indexes into lines.
  ASSERT_EQ(run.lines.size(), 6u);

  // The pid is not known beforehand, so it is taken from the second answer and the expected lines
  // are built around it. The later answers must then repeat that same pid.
  const auto started = nlohmann::json::parse(run.lines[1]);
  ASSERT_TRUE(started["ok"]["pid"].is_number_unsigned()) << run.lines[1];
  const std::string pid = std::to_string(started["ok"]["pid"].get<std::uint32_t>());
  // The pieces after the pid use the delimiter j because their text holds a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::vector<std::string> expected = {
      R"({"ok":null})",
      R"({"ok":{"success":true,"message":"Backend started successfully (PID: )" + pid + R"j()","pid":)j" + pid + "}}",
      R"({"ok":)" + pid + "}",
      R"({"ok":{"success":true,"message":"Backend is already running","pid":)" + pid + "}}",
      R"({"ok":{"success":true,"message":"Backend stopped (PID: )" + pid + R"j()","pid":)j" + pid + "}}",
      R"({"ok":{"success":true,"message":"No backend process to stop","pid":null}})",
  };
  EXPECT_EQ(run.lines, expected);
  // The stop answer alone is not enough: the process with that pid must really be gone.
  EXPECT_FALSE(testing::process_alive(static_cast<std::uint32_t>(std::stoul(pid))));
}

TEST(TandrelInvoke, BadLinesAndUnknownCommandsAnswerErrorsAndTheRestStillRuns) {
  TempTree tree;
  const RunResult run = run_invoke(tree, tree.root(), "",
                                   "not json\n"
                                   "\n"
                                   "{\"cmd\":\"get_versoin\"}\n"
                                   "{\"cmd\":\"proxy_request\",\"args\":{\"method\":\"GET\"}}\n"
                                   "{\"cmd\":\"get_version\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  // Five input lines give four answers: the empty line is passed over without one, so the answers
  // after it move up by one place.
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_NE(run.lines[0].find("\"error\""), std::string::npos) << run.lines[0];
  EXPECT_EQ(run.lines[1], R"({"error":"unknown command: get_versoin"})");
  EXPECT_NE(run.lines[2].find("\"error\""), std::string::npos) << run.lines[2];
  EXPECT_EQ(run.lines[3], R"({"ok":{"version":"0.1.0","name":"Tandrel Desktop"}})");
}

TEST(TandrelInvoke, DeeplyNestedArgumentsAreRefusedAndTheNextLineRuns) {
  TempTree tree;
  // 100000 opening and as many closing brackets, far past the limit of 32 levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const RunResult run = run_invoke(tree, tree.root(), "",
                                   R"({"cmd":"proxy_request","args":{"method":"GET","path":)" + deep + "}}\n" +
                                       R"({"cmd":"get_version","args":{"x":)" + deep + "}}\n" +
                                       "{\"cmd\":\"get_version\"}\n");
  EXPECT_EQ(run.exit_code, 0) << "no crash";
  ASSERT_EQ(run.lines.size(), 3u);
  // The refusal names the argument that went too deep, path here and x in the next answer, and the
  // third line still gets its normal answer.
  EXPECT_EQ(run.lines[0],
            R"({"error":"invalid argument `path` for command `proxy_request`: nested deeper than 32 levels"})");
  EXPECT_EQ(run.lines[1], R"({"error":"invalid argument `x` for command `get_version`: nested deeper than 32 levels"})");
  EXPECT_EQ(run.lines[2], R"({"ok":{"version":"0.1.0","name":"Tandrel Desktop"}})");
}

TEST(TandrelInvoke, ProxyRequestsGoToTheGivenApiBase) {
  TempTree tree;
  testing::ScriptedServer server;
  // Only the path with the trailing slash is scripted, while the call asks for /tasks: the 200
  // below shows that the slash was added before sending.
  server.on("/api/v1/tasks/", {200, R"({"items":[1]})"});
  const RunResult run =
      run_invoke(tree, tree.root(), "--api-base '" + server.url() + "/api/v1'",
                 "{\"cmd\":\"proxy_request\",\"args\":{\"method\":\"GET\",\"path\":\"/tasks\"}}\n"
                 "{\"cmd\":\"proxy_request\",\"args\":{\"method\":\"GET\",\"path\":\"/../__control/reset\"}}\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"ok":{"_s":200,"_d":{"items":[1]}}})");
  EXPECT_EQ(run.lines[1], R"({"error":"Network error: the path may not contain \".\" or \"..\" segments"})");
  // One target for two calls: the path with the ".." segment was refused before a request left the
  // program.
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/api/v1/tasks/"});
}

// A run of the build's tandrel-invoke whose input is written by `feed` (through a pipe, so the
// test itself never holds a large input), with the peak memory the process reached.
struct MeasuredRun {
  std::vector<std::string> lines;
  long peak_kib = -1;  // the child's largest resident set (ru_maxrss)
};

MeasuredRun run_measured(const std::vector<std::string>& options,
                         const std::function<void(const std::function<void(std::string_view)>&)>& feed) {
  MeasuredRun result;
  int in[2], out[2];
  if (::pipe(in) != 0) return result;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(TANDREL_INVOKE_PATH)};
    for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
    argv.push_back(nullptr);
    ::execv(TANDREL_INVOKE_PATH, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::thread writer([&feed, fd = in[1]] {
    feed([fd](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    });
    ::close(fd);
  });
  std::string text;
  std::array<char, 65536> buffer{};
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  writer.join();
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) == pid) result.peak_kib = usage.ru_maxrss;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

// One proxy_request line whose body, as written in the message, is `count` times `fill` (so a
// fill of backslash and quote is one quote of the body).
void feed_proxy_line(const std::function<void(std::string_view)>& write, std::size_t count, std::string_view fill) {
  write(R"({"cmd":"proxy_request","args":{"method":"POST","path":"/notes","body":")");
  const std::string chunk = [&] {
    std::string c;
    for (int i = 0; i < 4096; ++i) c += fill;
    return c;
  }();
  std::size_t left = count;
  for (; left >= 4096; left -= 4096) write(chunk);
  for (; left > 0; --left) write(fill);
  write("\"}}\n");
}

constexpr std::size_t kProxyLinePrefix =
    std::string_view(R"({"cmd":"proxy_request","args":{"method":"POST","path":"/notes","body":")").size();
constexpr std::size_t kProxyLineSuffix = std::string_view("\"}}").size();

TEST(TandrelInvoke, AMessageOverTheBridgeLimitIsRefusedWithinBoundedMemory) {
  testing::ScriptedServer server;
  server.on_any({200, "{}"});
  const std::vector<std::string> options = {"--api-base", server.url() + "/api/v1"};
  const std::string version = "{\"cmd\":\"get_version\"}\n";
  const std::string version_answer = R"({"ok":{"version":"0.1.0","name":"Tandrel Desktop"}})";
  const std::string refused = R"({"error":")" + bridge::too_large_text() + R"("})";
  ASSERT_EQ(bridge::too_large_text(), "the bridge message is larger than 33 MiB");

  const MeasuredRun small = run_measured(options, [&](const auto& write) { write(version); });
  ASSERT_EQ(small.lines, std::vector<std::string>{version_answer});

  // 200 MiB of body: refused on its length, and the next line still runs.
  const MeasuredRun huge = run_measured(options, [&](const auto& write) {
    feed_proxy_line(write, std::size_t{200} << 20, "x");
    write(version);
  });
  EXPECT_EQ(huge.lines, (std::vector<std::string>{refused, version_answer}));
  // The process never holds more than about one limit's worth of the line (the bound is
  // generous: the limit twice over what a run without the message took).
  const long limit_kib = static_cast<long>(bridge::kMaxMessageBytes >> 10);
  std::printf("peak resident: %ld KiB with a 200 MiB message, %ld KiB without\n", huge.peak_kib, small.peak_kib);
  EXPECT_LT(huge.peak_kib, small.peak_kib + 2 * limit_kib) << "peak " << huge.peak_kib << " KiB";

  // One byte over the limit is refused, a message of exactly the limit reaches its command (the
  // proxy refuses that body with its own, smaller limit); neither is sent.
  const std::size_t fits = bridge::kMaxMessageBytes - kProxyLinePrefix - kProxyLineSuffix;
  const MeasuredRun edge = run_measured(options, [&](const auto& write) {
    feed_proxy_line(write, fits + 1, "x");
    feed_proxy_line(write, fits, "x");
  });
  EXPECT_EQ(edge.lines, (std::vector<std::string>{
                            refused, R"({"error":"Network error: the request body is larger than 16 MiB"})"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(TandrelInvoke, TheLargestBodyTheProxySendsPassesTheBridgeIntact) {
  // 16 MiB of quotes: written in the message each takes two bytes, the message 32 MiB.
  testing::ScriptedServer server;
  server.on_any({200, R"({"saved":true})"});
  const std::size_t body_bytes = std::size_t{16} << 20;
  const MeasuredRun run = run_measured({"--api-base", server.url() + "/api/v1"}, [&](const auto& write) {
    feed_proxy_line(write, body_bytes, "\\\"");
  });
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"ok":{"_s":200,"_d":{"saved":true}}})"});
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body.size(), body_bytes);
  EXPECT_EQ(seen[0].body.find_first_not_of('"'), std::string::npos);
}

TEST(TandrelInvoke, UnknownOptionEndsWithUsage) {
  TempTree tree;
  EXPECT_EQ(run_invoke(tree, tree.root(), "--bogus", "").exit_code, 2);
  // The input redirection that follows is no argument, so --search-path comes last and has no
  // value.
  EXPECT_EQ(run_invoke(tree, tree.root(), "--search-path", "").exit_code, 2);
}

TEST(FatalStartup, PrintsTheFixedTextAndTheErrorAndFails) {
  ::testing::internal::CaptureStderr();
  const int code = report_fatal("tray icon could not be created");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error while running Tandrel Desktop: tray icon could not be created\n");
  EXPECT_NE(code, 0);
}

}  // namespace
}  // namespace tandrel
