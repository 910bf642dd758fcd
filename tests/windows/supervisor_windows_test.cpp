// start_backend / stop_backend / get_backend_pid on Windows: the stand-in interpreter found on a
// search path (the py launcher first, the Store's app-execution aliases never run), the backend
// folder beside the program or under %LOCALAPPDATA%, a folder with a Chinese name, taskkill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "commands/supervisor.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

const std::vector<std::string> kSevenArguments = {"-m",        "uvicorn", "app.main:app", "--host",
                                                  "127.0.0.1", "--port",  "8000"};

// %LOCALAPPDATA% pointed at a folder of the test's tree for the life of the object.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const fs::path& value) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, 32768);
    if (n > 0 && n < 32768) previous_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
  }
  ~ScopedLocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", previous_ ? previous_->c_str() : nullptr); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::optional<std::wstring> previous_;
};

// Every backend a test stops has started up first (its launch record is there): under Wine a
// console program killed while it still sets up its hidden console leaves Wine's conhost.exe
// running, which keeps ctest's output open and the test from ending.
struct Fixture {
  WindowsTree tree;
  ScopedLocalAppData local_app_data{tree.make_dir("local")};
  BackendProcess backend;
  SupervisorOptions options;

  // <root>/用户/Tandrel Desktop is the program's folder: the backend shipped beside it is
  // <root>/用户/Tandrel Desktop/backend.
  Fixture() {
    const fs::path program = tree.make_dir(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/Tandrel Desktop"));
    options.resource_dir = [program]() -> std::optional<fs::path> { return program; };
    options.search_path = testing::utf8(tree.path("bin"));
    options.stop_wait = std::chrono::seconds(20);
  }
  fs::path backend_dir() const { return tree.path(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/Tandrel Desktop/backend")); }
};

// Whether any folder of `p` is named WindowsApps, in any case.
bool under_windows_apps(const fs::path& p) {
  for (const auto& part : p) {
    std::wstring name = part.native();
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
    if (name == L"windowsapps") return true;
  }
  return false;
}

TEST(WindowsSupervisor, StartsThePyLauncherFirstWithDash3AndStopsItWithTaskkill) {
  Fixture f;
  fs::create_directories(f.backend_dir());
  f.tree.install_stub("bin", "python3");
  f.tree.install_stub("bin", "python");
  f.tree.install_stub("bin", "py");

  const BackendCommandResult started = start_backend(f.backend, f.options);
  ASSERT_TRUE(started.success) << started.message;
  ASSERT_TRUE(started.pid);
  EXPECT_EQ(started.message, "Backend started successfully (PID: " + std::to_string(*started.pid) + ")");
  EXPECT_EQ(f.tree.probes(), std::vector<std::string>{"py"});

  const auto launch = f.tree.wait_for_launch(*started.pid);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->name, "py");
  std::vector<std::string> expected = {"-3"};
  expected.insert(expected.end(), kSevenArguments.begin(), kSevenArguments.end());
  EXPECT_EQ(launch->args, expected) << "the launch asks for Python 3 as the probe did";
  EXPECT_TRUE(fs::equivalent(launch->work_dir, f.backend_dir()));
  const auto runs = f.tree.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-3", "--version"}));
  EXPECT_TRUE(fs::equivalent(runs[0].program, f.tree.path("bin/py.exe")));
  EXPECT_TRUE(fs::equivalent(runs[1].program, runs[0].program)) << "the file that answered is the one launched";
  EXPECT_EQ(get_backend_pid(f.backend), Json(*started.pid));

  const BackendCommandResult again = start_backend(f.backend, f.options);
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message, "Backend is already running");
  EXPECT_EQ(again.pid, started.pid);
  EXPECT_EQ(f.tree.launches().size(), 1u);

  const BackendCommandResult stopped = stop_backend(f.backend, f.options);
  EXPECT_TRUE(stopped.success);
  EXPECT_EQ(stopped.message, "Backend stopped (PID: " + std::to_string(*started.pid) + ")");
  EXPECT_FALSE(testing::process_running(*started.pid));
  EXPECT_EQ(get_backend_pid(f.backend), Json(nullptr));

  const BackendCommandResult twice = stop_backend(f.backend, f.options);
  EXPECT_TRUE(twice.success);
  EXPECT_EQ(twice.message, "No backend process to stop");
  EXPECT_FALSE(twice.pid);
}

// Only an interpreter whose version query ends with 0 and names Python 3 counts; the order is
// py -3, python, python3.
TEST(WindowsSupervisor, InterpreterOrderAndTheRuleForAnInterpreter) {
  struct Stub {
    std::string name;
    std::string first_line;  // "" : the stand-in's own answer (Python 3.11.2, exit 0)
    std::string text;
  };
  struct Case {
    const char* what;
    std::vector<Stub> stubs;
    const char* chosen;  // nullptr: none
    std::vector<std::string> probes;
  };
  const std::vector<Case> cases = {
      {"python when there is no launcher", {{"python", "", ""}, {"python3", "", ""}}, "python", {"python"}},
      {"a launcher without Python 3 fails: python next",
       {{"py", "1", "No suitable Python runtime found\n"}, {"python", "", ""}}, "python", {"py", "python"}},
      {"Python 2 with exit 0 does not count: python3 next",
       {{"python", "0", "Python 2.7.18\n"}, {"python3", "", ""}}, "python3", {"python", "python3"}},
      {"a version query that hangs is ended at the bound: python3 next",
       {{"python", "hang", ""}, {"python3", "", ""}}, "python3", {"python", "python3"}},
      {"none that counts",
       {{"py", "1", ""}, {"python", "9009", "Python was not found; run without arguments to install from the "
                                            "Microsoft Store\n"}, {"python3", "0", "Python 2.7.18\n"}},
       nullptr, {"py", "python", "python3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.options.probe_limit = std::chrono::seconds(3);
    fs::create_directories(f.backend_dir());
    for (const auto& stub : c.stubs) {
      f.tree.install_stub("bin", stub.name);
      if (!stub.first_line.empty()) f.tree.answer_version("bin", stub.name, stub.first_line, stub.text);
    }
    const auto begun = std::chrono::steady_clock::now();
    const BackendCommandResult r = start_backend(f.backend, f.options);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
    EXPECT_EQ(f.tree.probes(), c.probes);
    if (!c.chosen) {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, "Python not found. Please install Python 3.10+.");
      EXPECT_FALSE(r.pid);
      EXPECT_TRUE(f.tree.launches().empty());
      continue;
    }
    ASSERT_TRUE(r.success) << r.message;
    const auto launch = f.tree.wait_for_launch(*r.pid);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->name, c.chosen);
    EXPECT_EQ(launch->args, kSevenArguments);
    // The hanging query was ended with the time limit: nothing of it is left running.
    for (const auto& run : f.tree.runs()) {
      if (run.pid != *r.pid) {
        EXPECT_TRUE(testing::wait_until_ended(run.pid, std::chrono::seconds(5))) << run.pid;
      }
    }
    EXPECT_TRUE(stop_backend(f.backend, f.options).success);
  }
}

// The Store's app-execution aliases (python.exe, python3.exe in the folder
// %LOCALAPPDATA%\Microsoft\WindowsApps, on PATH in every Windows 10/11) print "Python was not
// found" and fail. They are
// never started; the search goes on in the folders after theirs.
TEST(WindowsSupervisor, TheStoresAppExecutionAliasesAreNeverRun) {
  struct Case {
    const char* what;
    const char* alias_folder;
    std::vector<std::string> elsewhere;  // interpreters in bin/, after the alias folder on the path
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"only the aliases: Python not found", "Users/me/AppData/Local/Microsoft/WindowsApps", {}, nullptr},
      {"python3 in a folder after them", "Users/me/AppData/Local/Microsoft/WindowsApps", {"python3"}, "python3"},
      {"python in a folder after them", "Users/me/AppData/Local/Microsoft/WindowsApps", {"python"}, "python"},
      {"the folder's name in any case", "Users/me/AppData/Local/Microsoft/windowsapps", {"python3"}, "python3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    fs::create_directories(f.backend_dir());
    for (const char* alias : {"python", "python3", "py"}) {
      f.tree.install_stub(c.alias_folder, alias);
      f.tree.answer_version(c.alias_folder, alias, "9009",
                            "Python was not found; run without arguments to install from the Microsoft Store\n");
    }
    for (const auto& name : c.elsewhere) f.tree.install_stub("bin", name);
    f.options.search_path = testing::utf8(f.tree.path(c.alias_folder)) + ";" + testing::utf8(f.tree.path("bin"));

    const BackendCommandResult r = start_backend(f.backend, f.options);
    for (const auto& run : f.tree.runs()) {
      EXPECT_FALSE(under_windows_apps(run.program)) << "an alias was run: " << testing::utf8(run.program);
    }
    if (!c.chosen) {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, "Python not found. Please install Python 3.10+.");
      EXPECT_TRUE(f.tree.runs().empty());
      continue;
    }
    ASSERT_TRUE(r.success) << r.message;
    const auto launch = f.tree.wait_for_launch(*r.pid);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->name, c.chosen);
    EXPECT_EQ(f.tree.probes(), std::vector<std::string>{c.chosen});
    EXPECT_TRUE(stop_backend(f.backend, f.options).success);
  }
}

// The backend folder on Windows: beside the program, then %LOCALAPPDATA%\Tandrel\backend, then
// the development search from the working folder; never the program folder's third ancestor.
TEST(WindowsSupervisor, TheBackendFolderBesideTheProgramThenUnderLocalAppData) {
  // As the installer lays it out: %LOCALAPPDATA%\Programs\Tandrel Desktop.
  WindowsTree tree;
  ScopedLocalAppData local(tree.make_dir("AppData/Local"));
  const fs::path program = tree.make_dir("AppData/Local/Programs/Tandrel Desktop");
  const fs::path cwd = tree.make_dir("work/a/b");
  EXPECT_EQ(choose_backend_dir(program, cwd), fs::path("../backend")) << "nothing anywhere";
  tree.make_dir("AppData/backend");  // the program folder's third ancestor's: no place on Windows
  EXPECT_EQ(choose_backend_dir(program, cwd), fs::path("../backend"));
  tree.make_dir("work/tandrel/backend");
  EXPECT_EQ(choose_backend_dir(program, cwd), cwd / ".." / ".." / "tandrel" / "backend");
  tree.make_dir("work/a/backend");
  EXPECT_EQ(choose_backend_dir(program, cwd), cwd / ".." / "backend");
  tree.make_dir("work/a/b/backend");
  EXPECT_EQ(choose_backend_dir(program, cwd), cwd / "backend");
  tree.make_dir("AppData/Local/Tandrel/backend");
  EXPECT_EQ(choose_backend_dir(program, cwd), tree.path("AppData/Local/Tandrel/backend"));
  tree.make_dir("AppData/Local/Programs/Tandrel Desktop/backend");
  EXPECT_EQ(choose_backend_dir(program, cwd), program / "backend");
  EXPECT_EQ(choose_backend_dir(std::nullopt, cwd), tree.path("AppData/Local/Tandrel/backend"))
      << "without a program folder, the per-user place";
  EXPECT_EQ(platform::resource_folder_for(tree.path("tools/bin")), tree.path("tools/bin"))
      << "a program in a folder named bin keeps its resources beside itself";
}

TEST(WindowsSupervisor, ABackendEndedFromOutsideIsReplacedByTheNextStart) {
  Fixture f;
  fs::create_directories(f.backend_dir());
  f.tree.install_stub("bin", "python3");
  const BackendCommandResult first = start_backend(f.backend, f.options);
  ASSERT_TRUE(first.success) << first.message;
  ASSERT_TRUE(f.tree.wait_for_launch(*first.pid));
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *first.pid);
  ASSERT_TRUE(h);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 20000);
  CloseHandle(h);
  EXPECT_EQ(get_backend_pid(f.backend), Json(*first.pid)) << "the record stays until the next command";

  const BackendCommandResult second = start_backend(f.backend, f.options);
  ASSERT_TRUE(second.success) << second.message;
  EXPECT_NE(second.pid, first.pid);
  EXPECT_EQ(second.message, "Backend started successfully (PID: " + std::to_string(*second.pid) + ")");
  // Stopped once it has started up (see the note above Fixture).
  EXPECT_TRUE(f.tree.wait_for_launch(*second.pid));
  EXPECT_TRUE(stop_backend(f.backend, f.options).success);
}

TEST(WindowsSupervisor, AStopThatDoesNotLandInTimeKeepsTheRecord) {
  Fixture f;
  fs::create_directories(f.backend_dir());
  f.tree.install_stub("bin", "python3");
  const BackendCommandResult started = start_backend(f.backend, f.options);
  ASSERT_TRUE(started.success) << started.message;
  ASSERT_TRUE(f.tree.wait_for_launch(*started.pid));
  SupervisorOptions stuck = f.options;
  stuck.stop_signal = 19;  // sends nothing on Windows: stands for a process that does not end
  stuck.stop_wait = std::chrono::milliseconds(300);
  const BackendCommandResult late = stop_backend(f.backend, stuck);
  EXPECT_FALSE(late.success);
  EXPECT_EQ(late.message, "Backend did not stop within 0.3 s (PID: " + std::to_string(*started.pid) + ")");
  EXPECT_EQ(start_backend(f.backend, f.options).message, "Backend is already running");
  EXPECT_TRUE(stop_backend(f.backend, f.options).success);
}

TEST(WindowsSupervisor, FailuresAnswerTheSameTextsAsOnLinux) {
  {
    Fixture f;  // no backend folder anywhere (the tests' working folder has none either)
    const fs::path elsewhere = f.tree.make_dir("cwd/a/b");
    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere);
    const BackendCommandResult r = start_backend(f.backend, f.options);
    fs::current_path(previous);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Backend directory not found: ../backend");
    EXPECT_FALSE(r.pid);
  }
  {
    Fixture f;  // no interpreter
    fs::create_directories(f.backend_dir());
    const BackendCommandResult r = start_backend(f.backend, f.options);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Python not found. Please install Python 3.10+.");
  }
  {
    Fixture f;  // a file named backend: chosen, and the launch fails with the system's text
    f.tree.write_file(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/Tandrel Desktop/backend"), "file");
    f.tree.install_stub("bin", "py");
    const BackendCommandResult r = start_backend(f.backend, f.options);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with("Failed to start backend: ")) << r.message;
    EXPECT_GT(r.message.size(), std::string("Failed to start backend: ").size());
    EXPECT_EQ(get_backend_pid(f.backend), Json(nullptr));
  }
}

}  // namespace
}  // namespace tandrel
