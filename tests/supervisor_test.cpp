// The backend supervisor against real processes: a temporary folder tree, a temporary search
// path holding stub interpreters (shell scripts), and the command table as the host installs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <thread>

#include "commands/backend_status.h"
#include "commands/supervisor.h"
#include "core/app_state.h"
#include "app/register_commands.h"
#include "platform/backend_places.h"
#include "platform/process.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::LaunchRecord;
using testing::ScopedCwd;
using testing::TempTree;
using testing::process_alive;
using testing::wait_until_dead;

// The whole argument list a launch must carry after the interpreter's name. Tests compare it as
// one vector, so a missing, extra or reordered entry fails. Port 8000 is fixed here, which is why
// the uvicorn test checks that same port first.
const std::vector<std::string> kSevenArguments = {"-m",        "uvicorn", "app.main:app", "--host",
                                                  "127.0.0.1", "--port",  "8000"};

// The tree every supervisor test runs in:
//   <root>/res/a/b          resource folder (its third ancestor is <root>)
//   <root>/w1/w2/w3         working directory of the test
//   <root>/bin              the search path for interpreters
class SupervisorTest : public ::testing::Test {
 protected:
  // The process moves into w1/w2/w3 for the test's lifetime, so a backend folder made there is the
  // working-directory candidate, and the relative last resort ../backend means w1/w2/backend.
  SupervisorTest() : cwd_(tree_.make_dir("w1/w2/w3")) {
    tree_.make_dir("res/a/b");
    tree_.make_dir("bin");
    // The resource folder exists but has no backend/ three levels up: from res/a/b the ancestors
    // are res/a, res and the root. Fixture tests therefore decide the folder search through the
    // working directory alone.
    options_.resource_dir = [this] { return std::optional<fs::path>(tree_.path("res/a/b")); };
    options_.search_path = tree_.path("bin").string();
    register_commands(registry_, state_);
    // The commands share state_.backend with the tests, so a child started through the command
    // table can be stopped by a direct stop_backend call, and the other way round.
    register_supervisor_commands(registry_, state_.backend, options_);
  }

  // The stop runs first, while the record still knows its child, and it covers tests that left
  // early through a failed ASSERT. The body runs before the members are destroyed, so options_ and
  // tree_ are still usable here.
  ~SupervisorTest() override {
    stop_backend(state_.backend, options_);
    tree_.kill_leftovers();
  }

  fs::path cwd() const { return tree_.path("w1/w2/w3"); }

  // Runs a command through the command table and answers its JSON text.
  std::string call(const std::string& name) {
    // The callback writes to this local by reference, so the command has to reply before invoke
    // returns. If it does not reply, the placeholder is returned and shows up in the failed
    // comparison.
    std::string text = "<no reply>";
    registry_.invoke(name, Json::object(), [&](CommandOutcome o) {
      text = o.ok ? o.value.dump() : "rejected: " + o.error;
    });
    return text;
  }

  // Suits commands that resolve with JSON. The "rejected: ..." and "<no reply>" texts are not
  // JSON, so parsing throws and the test fails there.
  Json call_json(const std::string& name) { return Json::parse(call(name)); }

  // Checks with EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  // Without an unsigned pid in the reply the result is 0, on top of the recorded failure.
  std::uint32_t start_ok() {
    const Json out = call_json("start_backend");
    EXPECT_EQ(out["success"], true) << out.dump();
    EXPECT_TRUE(out["pid"].is_number_unsigned()) << out.dump();
    return out["pid"].is_number_unsigned() ? out["pid"].get<std::uint32_t>() : 0;
  }

  // Declaration order matters: tree_ must exist before cwd_, which is built from one of its
  // folders. Destruction runs backwards, so registry_ goes before the state_ its commands use, and
  // cwd_ goes before the tree it points into.
  TempTree tree_;
  ScopedCwd cwd_;
  SupervisorOptions options_;
  AppState state_;
  CommandRegistry registry_;
};

// The exact wire text of a BackendCommandResult.
std::string result_text(bool success, const std::string& message, std::optional<std::uint32_t> pid) {
  // The text is assembled by hand to pin key order and spacing as well as values. For example
  // (true, "Backend is already running", 42) gives {"success":true,"message":"Backend is already
  // running","pid":42}. The message is inserted unescaped, so it must not contain quotes or
  // backslashes.
  const std::string pid_text = pid ? std::to_string(*pid) : "null";
  return std::string("{\"success\":") + (success ? "true" : "false") + ",\"message\":\"" + message +
         "\",\"pid\":" + pid_text + "}";
}

// The pid appears twice on the wire, inside the message and as its own field, and both must name
// the same process.
std::string started_text(std::uint32_t pid) {
  return result_text(true, "Backend started successfully (PID: " + std::to_string(pid) + ")", pid);
}

std::string stopped_text(std::uint32_t pid) {
  return result_text(true, "Backend stopped (PID: " + std::to_string(pid) + ")", pid);
}

// ---------------------------------------------------------------------------------------------
// Folder search

// The session id of process `pid` (the sixth field of /proc/PID/stat), or -1.
long session_of(std::uint32_t pid) {
  // For a process that is gone the open fails, the text stays empty, no ')' is found and the
  // answer is -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself contain spaces or ')', so
  // parsing starts after the last one. With "42 (a) b) S 1 42 42 ..." the offset close + 2 lands
  // on "S", and the session read is 42.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = -1;
  fields >> state >> ppid >> pgrp >> session;
  return session;
}

TEST(BackendFolderSearch, FirstExistingCandidateInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;  // relative to the case's root; "=file" makes a file
    bool with_resource_dir;
    bool with_cwd;
    std::string expected;  // "@" stands for the case's root, "~" for the working directory
  };
  // From the first row to the fourth, the previous winner is removed while the later candidates
  // stay, so the next in line has to win. The last two rows withhold one input although a folder
  // exists that it would have led to.
  const std::vector<Case> cases = {
      {"resource folder's third ancestor wins", {"backend", "w/x/y/backend", "w/x/backend", "w/tandrel/backend"},
       true, true, "@/backend"},
      {"then the working directory", {"w/x/y/backend", "w/x/backend", "w/tandrel/backend"}, true, true,
       "~/backend"},
      {"then its parent, '..' kept as written", {"w/x/backend", "w/tandrel/backend"}, true, true, "~/../backend"},
      {"then the sibling product folder", {"w/tandrel/backend"}, true, true, "~/../../tandrel/backend"},
      {"a file counts as existing", {"w/x/y/backend=file"}, true, true, "~/backend"},
      {"nothing anywhere: the relative last resort", {}, true, true, "../backend"},
      {"no resource folder: that candidate is skipped", {"backend"}, false, true, "../backend"},
      {"no working directory: the last resort", {"w/x/y/backend"}, true, false, "../backend"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps folders from leaking into the next one. The working directory
    // is passed as an argument here, so the process itself does not move.
    TempTree tree;
    const fs::path resource = tree.make_dir("r/a/b");
    const fs::path cwd = tree.make_dir("w/x/y");
    for (const auto& e : c.existing) {
      // The suffix is five characters long and is cut off before the file is created:
      // "w/x/y/backend=file" makes a file named w/x/y/backend.
      if (e.ends_with("=file")) {
        tree.write_file(e.substr(0, e.size() - 5), "not a folder");
      } else {
        tree.make_dir(e);
      }
    }
    std::string expected = c.expected;
    // Markers are replaced by plain text so that ".." survives. With the working directory
    // <root>/w/x/y, "~/../../tandrel/backend" expects exactly <root>/w/x/y/../../tandrel/backend,
    // which names w/tandrel/backend. Normalising either side would break the comparison.
    if (expected.starts_with("@")) expected = tree.root().string() + expected.substr(1);
    if (expected.starts_with("~")) expected = cwd.string() + expected.substr(1);
    const fs::path got = choose_backend_dir(c.with_resource_dir ? std::optional<fs::path>(resource) : std::nullopt,
                                            c.with_cwd ? std::optional<fs::path>(cwd) : std::nullopt);
    EXPECT_EQ(got.string(), expected) << c.what;
  }
}

// The parent of "/" is "/" again, so simply taking parent_path() three times would not notice that
// the ancestors ran out and would search /backend.
TEST(BackendFolderSearch, ResourceFolderWithFewerThanThreeAncestorsIsSkipped) {
  TempTree tree;
  const fs::path cwd = tree.make_dir("w");
  tree.make_dir("w/backend");
  // "/x" has only "/" above it; the first candidate cannot be formed, so the working directory's wins.
  EXPECT_EQ(choose_backend_dir(fs::path("/x"), cwd), cwd / "backend");
  // Still one short: above "/x/y" there are just "/x" and "/".
  EXPECT_EQ(choose_backend_dir(fs::path("/x/y"), cwd), cwd / "backend");
}

TEST(BackendFolderSearch, ResourceFolderOfAnInstalledOrABuiltProgram) {
  // A last component of exactly "bin" is replaced by lib/tandrel-desktop beside it, with or
  // without a trailing slash. Other folders come back unchanged, including "bin-tools", which
  // merely begins with those letters, and the root, which has no last component.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin", "/usr/lib/tandrel-desktop"},
      {"/usr/local/bin/", "/usr/local/lib/tandrel-desktop"},
      {"/opt/tandrel/bin", "/opt/tandrel/lib/tandrel-desktop"},
      {"/bin", "/lib/tandrel-desktop"},
      {"/home/me/tandrel/build/src/shell_gtk", "/home/me/tandrel/build/src/shell_gtk"},
      {"/home/me/bin-tools", "/home/me/bin-tools"},
      {"/", "/"},
  };
  for (const auto& [exe_dir, expected] : cases) {
    EXPECT_EQ(platform::resource_folder_for(exe_dir).string(), expected) << exe_dir;
  }
}

TEST(BackendFolderSearch, PackageDataFolderOffersItsOwnBackendFirst) {
  TempTree tree;
  // This depth is chosen so that the third ancestor of the data folder is the tree's root:
  // usr/lib, usr, then the root. The backend/ made there later is thus a decoy in the place the
  // general rule would search.
  const fs::path data = tree.make_dir("usr/lib/tandrel-desktop");
  const fs::path cwd = tree.make_dir("home/me");
  tree.make_dir("home/me/backend");
  // Without the package's backend/ the working directory's candidates follow as before.
  EXPECT_EQ(choose_backend_dir(data, cwd), cwd / "backend");
  // With neither a package backend nor a working directory to try, the relative last resort is
  // returned without being checked for existence.
  EXPECT_EQ(choose_backend_dir(data, std::nullopt), fs::path("../backend"));
  tree.make_dir("usr/lib/tandrel-desktop/backend");
  EXPECT_EQ(choose_backend_dir(data, cwd), data / "backend");
  // The third ancestor of a package data folder is never searched.
  tree.make_dir("backend");
  // The package's own backend has to go again, or it would win and hide whether the decoy at the
  // root is considered.
  fs::remove_all(data / "backend");
  EXPECT_EQ(choose_backend_dir(data, cwd), cwd / "backend");
}

// A working python3 is on the search path, so the missing folder is the sole reason for the
// failure. The message names ../backend because the search returns that last resort even though
// nothing is there.
TEST_F(SupervisorTest, NoBackendFolderAnywhere) {
  tree_.write_stub_interpreter("bin", "python3");
  EXPECT_EQ(call("start_backend"), R"({"success":false,"message":"Backend directory not found: ../backend","pid":null})");
  EXPECT_TRUE(tree_.probes().empty()) << "no interpreter is probed without a folder";
  EXPECT_EQ(call("get_backend_pid"), "null");
}

// ---------------------------------------------------------------------------------------------
// Interpreter probing

using testing::VersionAnswer;
// The fields are, in order, the text answered to --version, the exit code, whether the text goes
// to standard error, and whether the stub hangs.
const VersionAnswer kPython3{};  // "Python 3.11.2", exit 0
// Fails on both counts, the text and the exit code.
const VersionAnswer kBroken{"broken on purpose", 7, true};
// What the Microsoft Store's app-execution alias answers while no Python is installed.
const VersionAnswer kStoreAlias{"Python was not found; run without arguments to install from the Microsoft Store", 9009};

TEST_F(SupervisorTest, InterpreterProbingOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, VersionAnswer>> stubs;  // executable stubs in bin/
    std::vector<std::string> not_executable;                   // files in bin/ without the execute bit
    const char* chosen;                                        // nullptr: none found
    // The names whose --version was actually run, in order. A file without the execute bit is not
    // run and so does not appear, even when it comes earlier in the order.
    std::vector<std::string> probes;
  };
  const std::vector<Case> cases = {
      {"python3 first", {{"python3", kPython3}, {"python", kPython3}, {"py", kPython3}}, {}, "python3", {"python3"}},
      {"python when python3 is missing", {{"python", kPython3}, {"py", kPython3}}, {}, "python", {"python"}},
      {"py last", {{"py", kPython3}}, {}, "py", {"py"}},
      {"a python3 whose --version fails is passed over",
       {{"python3", kBroken}, {"python", kBroken}, {"py", kPython3}}, {}, "py", {"python3", "python", "py"}},
      {"a file that cannot be executed does not count", {{"py", kPython3}}, {"python3", "python"}, "py", {"py"}},
      {"none at all", {}, {"python3"}, nullptr, {}},
      {"none that answers Python 3", {{"python3", kBroken}, {"python", kStoreAlias}, {"py", kBroken}}, {}, nullptr,
       {"python3", "python", "py"}},
  };
  // Made once for the whole table: the folder search succeeds in each case, and the outcome
  // depends on the interpreters alone.
  tree_.make_dir("w1/w2/w3/backend");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the stubs and the probe log are cleared, otherwise a stub from the previous row could
    // be picked and its probes would be counted again.
    fs::remove_all(tree_.path("bin"));
    fs::remove(tree_.path("probes"));
    tree_.make_dir("bin");
    for (const auto& [name, answer] : c.stubs) tree_.write_stub_interpreter("bin", name, answer);
    for (const auto& s : c.not_executable) tree_.write_file(fs::path("bin") / s, "#!/bin/sh\nexit 0\n");

    // Launch records are not cleared between cases, so the failing rows compare against the count
    // taken just before the call instead of against zero.
    const std::size_t launched_before = tree_.launch_count();
    const Json out = call_json("start_backend");
    EXPECT_EQ(tree_.probes(), c.probes);
    if (!c.chosen) {
      EXPECT_EQ(out.dump(), R"({"success":false,"message":"Python not found. Please install Python 3.10+.","pid":null})");
      EXPECT_EQ(call("get_backend_pid"), "null");
      EXPECT_EQ(tree_.launch_count(), launched_before);
      // Nothing was started, so there is no launch to inspect and nothing to stop.
      continue;
    }
    ASSERT_EQ(out["success"], true) << out.dump();
    const auto pid = out["pid"].get<std::uint32_t>();
    // start_backend answers as soon as the process is created, possibly before the stub has
    // written its record, so the record has to be waited for.
    const auto rec = tree_.wait_for_launch(pid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->name, c.chosen);
    EXPECT_EQ(rec->args, kSevenArguments);
    // Also clears the way for the next row: with this child still recorded, the next start would
    // answer "already running" and probe nothing.
    EXPECT_EQ(call("stop_backend"), stopped_text(pid));
  }
}

// An interpreter counts only when its version query ends by itself with 0 and names Python 3.
TEST_F(SupervisorTest, AnInterpreterCountsOnlyWhenItAnswersPython3WithExitCodeZero) {
  struct Case {
    const char* what;
    VersionAnswer python3;  // the first candidate; "python" behind it always answers Python 3
    bool chosen;            // whether python3 is taken
  };
  // The rejected rows separate the two conditions: "Python 2.7.18" with exit 0 fails on the text
  // alone, "Python 3.11.2" with exit 1 on the code alone. The hanging row would pass both, so the
  // time limit is what rejects it. Either output stream is accepted.
  const std::vector<Case> cases = {
      {"the Store alias: prints Python was not found, exits 1",
       {"Python was not found; run without arguments to install from the Microsoft Store", 1}, false},
      {"Python 2 with exit 0 (on standard error, as Python 2 prints it)", {"Python 2.7.18", 0, true}, false},
      {"Python 3 but exit 1", {"Python 3.11.2", 1}, false},
      {"exit 0 and nothing said", {"", 0}, false},
      {"a different program", {"Python3 lookalike 3.1", 0}, false},
      {"Python 3 on standard output, exit 0", {"Python 3.11.2", 0}, true},
      {"Python 3 on standard error, exit 0", {"Python 3.12.0rc1", 0, true}, true},
      {"hangs: killed at the bound", {"Python 3.11.2", 0, false, true}, false},
  };
  tree_.make_dir("w1/w2/w3/backend");
  // Keeps the hanging row short. The 5 s checked below leaves ample room for one expired 700 ms
  // query plus a normal one on a loaded machine.
  options_.probe_limit = std::chrono::milliseconds(700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_.path("bin"));
    fs::remove(tree_.path("probes"));
    tree_.write_stub_interpreter("bin", "python3", c.python3);
    tree_.write_stub_interpreter("bin", "python", kPython3);

    const auto begun = std::chrono::steady_clock::now();
    // Called directly with options_, so the shortened limit set above applies to this start.
    const BackendCommandResult out = start_backend(state_.backend, options_);
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(out.success) << out.message;
    const auto rec = tree_.wait_for_launch(*out.pid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->name, c.chosen ? "python3" : "python");
    // A rejected python3 still shows up as probed, followed by its fallback. Once python3 is
    // accepted, python must not be queried at all.
    const std::vector<std::string> probed = c.chosen ? std::vector<std::string>{"python3"}
                                                     : std::vector<std::string>{"python3", "python"};
    EXPECT_EQ(tree_.probes(), probed);
    EXPECT_LT(took, std::chrono::seconds(5)) << "a hanging query is not waited for beyond its bound";
    EXPECT_TRUE(stop_backend(state_.backend, options_).success);
  }
}

TEST(InterpreterVersion, NamesPython3) {
  // Leading blanks and line breaks are skipped; then the text must start with "Python 3." in this
  // exact case and go on with a digit. "Python 3." and "Python 3.x" fail on the digit, and a
  // warning line in front fails even though a valid version follows it.
  const std::pair<const char*, bool> cases[] = {
      {"Python 3.11.2\n", true},
      {"Python 3.12.1\r\n", true},
      {"\n  Python 3.10.0", true},
      {"Python 3.", false},
      {"Python 3.x", false},
      {"Python 2.7.18\n", false},
      {"Python was not found; run without arguments to install from the Microsoft Store", false},
      {"python 3.11.2", false},
      {"", false},
      {"Warning: something\nPython 3.11.2", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(names_python3(text), expected) << text;
}

TEST_F(SupervisorTest, EmptySearchPathFindsNothing) {
  tree_.make_dir("w1/w2/w3/backend");
  // The path names a folder that was not created, so the lookup meets a missing directory. The
  // message is the same as when interpreters exist but none qualifies.
  options_.search_path = tree_.path("nowhere").string();
  EXPECT_EQ(start_backend(state_.backend, options_).message, "Python not found. Please install Python 3.10+.");
}

// ---------------------------------------------------------------------------------------------
// A real backend: the system's Python 3 and uvicorn serving app.main:app

// Whether something accepts connections on 127.0.0.1:`port`.
bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting rather than binding asks whether someone is listening, so connections lingering
  // after a server has closed do not count as taken. On loopback a closed port refuses at once, so
  // the blocking call does not stall.
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return taken;
}

// The processes whose working folder is `dir`.
std::vector<long> processes_in(const fs::path& dir) {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; names made up entirely of digits are
    // the processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    // A process may end between the listing and this read, or belong to another user. Either sets
    // link_error, and the entry is skipped instead of throwing.
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_error);
    if (!link_error && cwd == dir) out.push_back(std::stol(name));
  }
  return out;
}

TEST_F(SupervisorTest, ARealUvicornBackendStartsAnswersItsHealthAndStopsWithNothingLeft) {
  if (!fs::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import uvicorn' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-uvicorn is not installed (scripts/install-deps)";
  // The port is part of the fixed arguments, so the test cannot move to a free one, and a foreign
  // server there would keep uvicorn from binding it.
  if (port_taken(8000)) GTEST_SKIP() << "127.0.0.1:8000 is taken by another program";
  // A plain ASGI application: /health answers 200, anything else 404.
  tree_.write_file("w1/w2/w3/backend/app/__init__.py", "");
  // The lifespan call lasts as long as the server, so it loops, acknowledges startup and shutdown,
  // and returns before the HTTP part, whose "path" key a lifespan scope does not have.
  tree_.write_file("w1/w2/w3/backend/app/main.py", R"(
async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    ok = scope["path"] == "/health"
    await send({"type": "http.response.start", "status": 200 if ok else 404,
                "headers": [(b"content-type", b"application/json")]})
    await send({"type": "http.response.body", "body": b'{"status":"ok"}' if ok else b"{}"})
)");
  // A copy, so that the real interpreter is found through /usr/bin while the fixture's own options
  // keep pointing at the stub folder.
  SupervisorOptions options = options_;
  options.search_path = "/usr/bin";
  // The kernel reports a working folder with symbolic links resolved. Without the canonical form,
  // a temporary folder reached through a link would match no process.
  const fs::path backend_dir = fs::canonical(cwd() / "backend");

  const BackendCommandResult started = start_backend(state_.backend, options);
  ASSERT_TRUE(started.success) << started.message;
  ASSERT_TRUE(started.pid);
  const std::uint32_t pid = *started.pid;

  // Running once uvicorn has bound its port: healthy, with the pid of the process started.
  Json status;
  // Polls for about 15 s at most, 150 rounds of 100 ms, because importing and binding take time
  // after the launch is reported. The last status is kept for the failure messages.
  for (int i = 0; i < 150; ++i) {
    status = get_backend_status(state_.backend);
    if (status.value("running", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status.value("running", false), true) << status.dump();
  EXPECT_EQ(status["pid"], pid) << status.dump();
  // Exactly one process, the one started: a wrapper shell or an extra worker in the same folder
  // would make the list longer.
  EXPECT_EQ(processes_in(backend_dir), std::vector<long>{static_cast<long>(pid)});

  const BackendCommandResult stopped = stop_backend(state_.backend, options);
  EXPECT_TRUE(stopped.success) << stopped.message;
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(processes_in(backend_dir).empty()) << "no process is left behind";
  EXPECT_FALSE(port_taken(8000));
  // The default is true here and false in the polling above, so in both places a status without
  // the "running" key counts against the test.
  EXPECT_EQ(get_backend_status(state_.backend).value("running", true), false);
}

// ---------------------------------------------------------------------------------------------
// Launch, already running, stop

TEST_F(SupervisorTest, LaunchesTheSevenArgumentsInTheBackendFolderAndStops) {
  tree_.write_stub_interpreter("bin", "python3");
  tree_.make_dir("w1/w2/w3/backend");
  EXPECT_EQ(call("get_backend_pid"), "null") << "nothing is launched before start_backend";

  const Json first = call_json("start_backend");
  ASSERT_EQ(first["success"], true) << first.dump();
  const auto pid = first["pid"].get<std::uint32_t>();
  EXPECT_EQ(first.dump(), started_text(pid));
  EXPECT_EQ(call("get_backend_pid"), std::to_string(pid));

  const auto rec = tree_.wait_for_launch(pid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->name, "python3");
  EXPECT_EQ(rec->work_dir, cwd() / "backend");
  EXPECT_EQ(rec->args, kSevenArguments);
  // In a session of its own: the host's terminal (Ctrl-C, hang-up) does not reach it.
  EXPECT_EQ(session_of(pid), static_cast<long>(pid));
  // Guards the check above: the child's session must also differ from the one the test itself runs
  // in.
  EXPECT_NE(session_of(pid), static_cast<long>(::getsid(0)));

  // A second start while it lives: same pid, nothing probed or launched.
  const auto probes_before = tree_.probes();
  EXPECT_EQ(call("start_backend"), result_text(true, "Backend is already running", pid));
  EXPECT_EQ(tree_.probes(), probes_before);
  EXPECT_EQ(tree_.launch_count(), 1u);

  EXPECT_EQ(call("stop_backend"), stopped_text(pid));
  EXPECT_FALSE(process_alive(pid)) << "stop_backend returns only after the process has ended";
  EXPECT_EQ(call("get_backend_pid"), "null");
  EXPECT_EQ(call("stop_backend"), R"({"success":true,"message":"No backend process to stop","pid":null})");
}

// The folder search accepts anything that exists, so the file gets through it and the interpreter
// is probed. The error appears only when the launch tries to use the file as its working folder,
// which the system refuses with ENOTDIR.
TEST_F(SupervisorTest, FileNamedBackendIsAcceptedAndTheLaunchFailsWithTheOsText) {
  tree_.write_stub_interpreter("bin", "python3");
  tree_.write_file("w1/w2/w3/backend", "not a folder");
  const Json out = call_json("start_backend");
  EXPECT_EQ(out["success"], false);
  EXPECT_EQ(out["message"], "Failed to start backend: " + platform::os_error_text(ENOTDIR));
  EXPECT_TRUE(out["pid"].is_null());
  EXPECT_EQ(tree_.probes(), std::vector<std::string>{"python3"}) << "the interpreter was probed first";
  EXPECT_EQ(tree_.launch_count(), 0u);
  EXPECT_EQ(call("get_backend_pid"), "null");
}

TEST_F(SupervisorTest, KilledFromOutsideThenRestarted) {
  tree_.write_stub_interpreter("bin", "python3");
  tree_.make_dir("w1/w2/w3/backend");
  const auto old_pid = start_ok();
  ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
  ASSERT_TRUE(wait_until_dead(old_pid));

  // The supervisor does not watch its child: the dead one stays recorded until the next start.
  EXPECT_EQ(call("get_backend_pid"), std::to_string(old_pid));

  const Json again = call_json("start_backend");
  ASSERT_EQ(again["success"], true) << again.dump();
  const auto new_pid = again["pid"].get<std::uint32_t>();
  EXPECT_NE(new_pid, old_pid);
  EXPECT_EQ(again.dump(), started_text(new_pid));
  EXPECT_TRUE(tree_.wait_for_launch(new_pid));
  EXPECT_EQ(call("get_backend_pid"), std::to_string(new_pid));
  // -1 means the process is no longer a child of this one. A zombie left behind would return its
  // pid here, and a living child 0.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(old_pid), nullptr, WNOHANG), -1) << "the old child was reaped";
}

// Success means the process was created, not that the backend works. The launch passes -m as its
// first argument, so the stub skips its version branch and exits with 1.
TEST_F(SupervisorTest, BackendThatExitsAtOnceIsStillReportedLaunched) {
  // A Python 3 that answers its version query, but whose backend fails at once.
  tree_.write_file("bin/python3", "#!/bin/sh\n[ \"$1\" = --version ] && { echo Python 3.11.2; exit 0; }\nexit 1\n",
                   true);
  tree_.make_dir("w1/w2/w3/backend");
  const auto pid = start_ok();
  ASSERT_TRUE(wait_until_dead(pid));
  EXPECT_EQ(call("get_backend_pid"), std::to_string(pid));
  // Stopping a child that already ended still answers "stopped" and clears the record.
  EXPECT_EQ(call_json("stop_backend")["message"], "Backend stopped (PID: " + std::to_string(pid) + ")");
  EXPECT_EQ(call("get_backend_pid"), "null");
}

TEST_F(SupervisorTest, AChildThatOutlivesTheStopWaitStaysRecordedAndIsReapedWhenItEnds) {
  tree_.write_stub_interpreter("bin", "python3");
  tree_.make_dir("w1/w2/w3/backend");
  // SIGSTOP stands for a kill that does not take effect in time (a process stuck in the kernel).
  options_.stop_signal = SIGSTOP;
  // Shown in the message in seconds, so 200 ms must read "0.2 s".
  options_.stop_wait = std::chrono::milliseconds(200);
  // Puts a handler in place of the fixture's stop_backend that reads options_ at call time. The
  // stopping signal and short wait set above apply to it, and so does the switch back to SIGKILL
  // at the end.
  registry_.add({"stop_backend", CommandKind::Sync, {},
                 [this](const Args&) { return stop_backend(state_.backend, options_).to_json(); }, {}});

  const auto pid = start_ok();
  ASSERT_TRUE(tree_.wait_for_launch(pid));
  EXPECT_EQ(call("stop_backend"),
            result_text(false, "Backend did not stop within 0.2 s (PID: " + std::to_string(pid) + ")", pid));
  EXPECT_TRUE(process_alive(pid));
  // Still ours: no second backend beside it.
  EXPECT_EQ(call("get_backend_pid"), std::to_string(pid));
  EXPECT_EQ(call("start_backend"), result_text(true, "Backend is already running", pid));
  EXPECT_EQ(tree_.launch_count(), 1u);
  // A second stop that also times out changes nothing.
  EXPECT_EQ(call_json("stop_backend")["success"], false);

  // When it finally ends it is reaped without any command being called: no zombie is left.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const fs::path proc = "/proc/" + std::to_string(pid);
  // Waits up to about 5 s. A zombie keeps its /proc entry, so the entry's disappearance proves
  // that the child was reaped and not merely killed.
  for (int i = 0; i < 500 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(proc)) << "the ended child was reaped";

  // The next start finds the record stale and launches anew.
  const Json again = call_json("start_backend");
  ASSERT_EQ(again["success"], true) << again.dump();
  EXPECT_NE(again["pid"], pid);
  // A real kill is needed again to end the new child, both for the stop below and for the
  // fixture's destructor, which uses the same options_.
  options_.stop_signal = SIGKILL;
  options_.stop_wait = std::chrono::milliseconds(5000);
  EXPECT_EQ(call_json("stop_backend")["success"], true);
}

// Makes the next process created on this machine receive `wanted` as its pid (root only), and
// forks a sleeping child that should get it. Returns the child's pid, or -1 if that could not be
// arranged (no permission, or another process took the number first, after a few tries).
pid_t fork_unrelated_process_with_pid(pid_t wanted) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      // The kernel hands out the number after the last one used, so to get 500 next, 499 is
      // written. Another process can fork in between and take it, hence the repeated attempts.
      last << (wanted - 1);
      // Without the flush the number would sit in the stream's buffer, and a refused write would
      // go unnoticed by the check that follows.
      last.flush();
      if (!last) return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // The child is a copy of the test program and must not return into the test, so it sleeps
      // until killed. The loop covers pause() returning after a handled signal.
      for (;;) ::pause();
    }
    if (child == wanted) return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return -1;
}

TEST_F(SupervisorTest, StaleRecordNeverSignalsAProcessThatReusedThePid) {
  tree_.write_stub_interpreter("bin", "python3");
  tree_.make_dir("w1/w2/w3/backend");

  for (const std::string command : {"stop_backend", "start_backend"}) {
    SCOPED_TRACE(command);
    const auto pid = start_ok();
    ASSERT_TRUE(tree_.wait_for_launch(pid));
    // Someone else ends and reaps our child: the record is stale and its number is free again.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Killing alone would leave a zombie that still occupies the number. Reaping it here, behind
    // the supervisor's back, frees the pid for the unrelated process.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, 0), static_cast<pid_t>(pid));

    const pid_t unrelated = fork_unrelated_process_with_pid(static_cast<pid_t>(pid));
    if (unrelated < 0) GTEST_SKIP() << "cannot make a process reuse a pid here (needs root)";

    const Json out = call_json(command);
    EXPECT_EQ(out["success"], true) << out.dump();
    if (command == "stop_backend") {
      EXPECT_EQ(out["message"], "Backend stopped (PID: " + std::to_string(pid) + ")");
    } else {
      EXPECT_NE(out["message"], "Backend is already running") << "a reused pid is not our backend";
      EXPECT_NE(out["pid"], pid);
    }
    // A stray SIGKILL needs a moment to take effect; give it one before looking.
    EXPECT_FALSE(wait_until_dead(static_cast<std::uint32_t>(unrelated), std::chrono::milliseconds(300)))
        << "the unrelated process was signalled";
    ::kill(unrelated, SIGKILL);
    ::waitpid(unrelated, nullptr, 0);
    // After the start_backend round this ends the newly launched child; after the stop_backend
    // round the record is already empty and nothing happens.
    stop_backend(state_.backend, options_);
  }
}

// ---------------------------------------------------------------------------------------------
// The record and its handles

TEST(ChildRecord, ReleasingTheRecordLeavesTheProcessRunning) {
  TempTree tree;
  std::uint32_t pid = 0;
  {
    // The inner scope makes the record, the lock and the spawn result all go out of use before the
    // check, so it also covers their destructors. The lock is declared after the record and is
    // therefore released before the record is destroyed.
    BackendProcess backend;
    platform::SpawnResult started = platform::spawn(
        {(tree.root() / "stub-sleep").string(), {"30"}, std::nullopt, platform::StdinMode::Null, ""});
    ASSERT_TRUE(std::holds_alternative<platform::ChildProcess>(started));
    auto& child = std::get<platform::ChildProcess>(started);
    // Read now, because the child is moved into the slot below and the number is needed after the
    // scope has ended.
    pid = child.pid();
    EXPECT_TRUE(child.has_handle());
    auto held = backend.lock();
    backend.slot(held) = std::move(child);
    backend.slot(held).reset();  // clearing the slot closes the handle only
  }
  EXPECT_TRUE(process_alive(pid));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

// The order of calls is the test: a bounded wait that expires must leave the child running and
// still killable, and the successful wait after the kill reaps it.
TEST(ChildRecord, ExitQueriesKillAndBoundedWait) {
  TempTree tree;
  platform::SpawnResult started = platform::spawn(
      {(tree.root() / "stub-sleep").string(), {"30"}, std::nullopt, platform::StdinMode::Null, ""});
  ASSERT_TRUE(std::holds_alternative<platform::ChildProcess>(started));
  auto& child = std::get<platform::ChildProcess>(started);

  EXPECT_EQ(child.try_wait(), platform::ExitQuery::Running);
  EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(50))) << "a live process is not waited for beyond the bound";
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait_for(std::chrono::seconds(5)));
  // The system reports an exit just once, so after the wait has collected it this answer has to
  // come from what the child object remembers.
  EXPECT_EQ(child.try_wait(), platform::ExitQuery::Exited);
  EXPECT_FALSE(child.kill()) << "an ended, reaped child is never signalled again";
}

TEST(ProgramLookup, SearchPathRules) {
  TempTree tree;
  tree.write_file("a/tool", "#!/bin/sh\n", false);
  tree.write_file("b/tool", "#!/bin/sh\n", true);
  // Folders normally carry execute bits, so a check of permissions alone would take this one for a
  // program.
  tree.make_dir("c/tool");
  const std::string a = tree.path("a").string(), b = tree.path("b").string(), c = tree.path("c").string();

  struct Case {
    std::string path;
    // Either the full path of the program found or the error number explaining why there is none.
    std::variant<std::string, int> expected;
  };
  // An unusable find does not end the search; a later folder can still supply the program. Only
  // when the whole path is used up does the kind of find matter: a file lacking the execute bit
  // gives EACCES, while a folder of that name counts as nothing found and gives ENOENT.
  const std::vector<Case> cases = {
      {a + ":" + b, tree.path("b/tool").string()},  // a non-executable file is passed over
      {c + ":" + b, tree.path("b/tool").string()},  // so is a folder of that name
      {a, EACCES},                                  // only unusable finds: permission denied
      {c, ENOENT},
      {"", ENOENT},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(platform::resolve_program("tool", cs.path), cs.expected) << cs.path;
  }
}

}  // namespace
}  // namespace tandrel
