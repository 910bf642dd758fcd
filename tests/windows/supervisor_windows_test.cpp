// start_backend / stop_backend / get_backend_pid on Windows: the stand-in interpreter found on a
// search path, the backend launched in a folder with a Chinese name, stopped by taskkill.
#include <gtest/gtest.h>

#include "commands/supervisor.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

struct Fixture {
  WindowsTree tree;
  BackendProcess backend;
  SupervisorOptions options;

  // <root>/用户/app/resources/bin: the backend is <root>/用户/backend (the third ancestor's).
  Fixture() {
    const fs::path resources = tree.make_dir(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/app/resources/x"));
    options.resource_dir = [resources]() -> std::optional<fs::path> { return resources; };
    options.search_path = testing::utf8(tree.path("bin"));
    options.stop_wait = std::chrono::seconds(20);
  }
  fs::path backend_dir() const { return tree.path(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/backend")); }
};

TEST(WindowsSupervisor, StartsTheFirstInterpreterThatStartsAndStopsItWithTaskkill) {
  Fixture f;
  fs::create_directories(f.backend_dir());
  // python3 is missing; python exists (and fails its --version, which still counts).
  f.tree.install_stub("bin", "python");
  f.tree.install_stub("bin", "py");

  const BackendCommandResult started = start_backend(f.backend, f.options);
  ASSERT_TRUE(started.success) << started.message;
  ASSERT_TRUE(started.pid);
  EXPECT_EQ(started.message, "Backend started successfully (PID: " + std::to_string(*started.pid) + ")");
  EXPECT_EQ(f.tree.probes(), std::vector<std::string>{"python"});

  const auto launch = f.tree.wait_for_launch(*started.pid);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->name, "python");
  EXPECT_EQ(launch->args,
            (std::vector<std::string>{"-m", "uvicorn", "app.main:app", "--host", "127.0.0.1", "--port", "8000"}));
  EXPECT_TRUE(fs::equivalent(launch->work_dir, f.backend_dir()));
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
  EXPECT_TRUE(stop_backend(f.backend, f.options).success);
}

TEST(WindowsSupervisor, AStopThatDoesNotLandInTimeKeepsTheRecord) {
  Fixture f;
  fs::create_directories(f.backend_dir());
  f.tree.install_stub("bin", "python3");
  const BackendCommandResult started = start_backend(f.backend, f.options);
  ASSERT_TRUE(started.success) << started.message;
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
    f.tree.write_file(platform::widen("\xe7\x94\xa8\xe6\x88\xb7/backend"), "file");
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
