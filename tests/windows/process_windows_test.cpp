// The Windows process services: start with arguments, working folder and discarded output; ask
// without waiting whether a program ended; wait; stop with taskkill; the interpreter lookup on a
// search path. The stand-in program reports how it was started.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/process.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

std::string u8(const char* text) { return text; }

TEST(WindowsProcess, ArgumentsReachTheProgramAsGivenWithTheWorkingFolder) {
  WindowsTree tree;
  const fs::path stub = tree.install_stub("bin", "python3");
  // Chinese, spaces, quotes and the backslash runs that the quoting rules treat specially.
  const fs::path work = tree.make_dir(widen("\xe5\xb7\xa5\xe4\xbd\x9c \xe7\x9b\xae\xe5\xbd\x95"));
  const std::vector<std::string> args = {
      "-m", "", "two words", "say \"hi\"", "C:\\path with space\\", "a\\\\b", "trail\\", "\\\"", u8("\xe5\x90\x8e\xe7\xab\xaf"),
  };
  SpawnResult started = spawn({"python3", args, work, StdinMode::Null, testing::utf8(stub.parent_path())});
  // The message is built only when the check fails, so std::get<int> is not reached while the
  // variant holds a process.
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started)) << os_error_text(std::get<int>(started));
  ChildProcess child = std::get<ChildProcess>(std::move(started));
  EXPECT_TRUE(child.has_handle());

  const auto launch = tree.wait_for_launch(child.pid());
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->name, "python3");
  EXPECT_EQ(launch->args, args);
  EXPECT_TRUE(fs::equivalent(launch->work_dir, work));
  EXPECT_EQ(child.try_wait(), ExitQuery::Running);

  EXPECT_TRUE(child.kill());  // taskkill /F /PID
  // The kill is a request to end, so the end itself is awaited, within a bound, before the state
  // is asked.
  EXPECT_TRUE(child.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(child.try_wait(), ExitQuery::Exited);
  EXPECT_FALSE(child.kill()) << "an ended process is not stopped again";
}

TEST(WindowsProcess, ExitQueriesAndWaitsOfAProgramThatEnds) {
  WindowsTree tree;
  tree.install_stub("bin", "setup");
  SpawnResult started = spawn({"setup", {"/S"}, std::nullopt, StdinMode::Inherit, testing::utf8(tree.path("bin"))});
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
  ChildProcess child = std::get<ChildProcess>(std::move(started));
  EXPECT_TRUE(child.wait());
  EXPECT_EQ(child.try_wait(), ExitQuery::Exited);
  // A wait of zero only asks; it is true because the program has already ended.
  EXPECT_TRUE(child.wait_for(std::chrono::milliseconds(0)));

  ChildProcess moved = std::move(child);
  EXPECT_EQ(moved.try_wait(), ExitQuery::Exited);
  // The old record must still answer after the move, and as ended, so nobody waits on or stops a
  // process through it.
  EXPECT_EQ(child.try_wait(), ExitQuery::Exited) << "a moved-from record denotes no process";
}

TEST(WindowsProcess, ABoundedWaitForALiveProgramTimesOutAndAnotherSignalSendsNothing) {
  WindowsTree tree;
  tree.install_stub("bin", "py");
  SpawnResult started = spawn({"py", {"-m", "x"}, std::nullopt, StdinMode::Null, testing::utf8(tree.path("bin"))});
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
  ChildProcess child = std::get<ChildProcess>(std::move(started));
  ASSERT_TRUE(tree.wait_for_launch(child.pid()));
  // Running out of time answers false and leaves the program alone, as the later Running check
  // confirms.
  EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(200)));
  EXPECT_FALSE(child.kill(19)) << "Windows has no other signals";
  EXPECT_EQ(child.try_wait(), ExitQuery::Running);
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait_for(std::chrono::seconds(20)));
}

TEST(WindowsProcess, ProgramLookupOnASearchPath) {
  WindowsTree tree;
  tree.install_stub("one", "python");
  tree.install_stub(widen("\xe4\xba\x8c"), "python3");
  // The first folder does not exist and must be passed over without ending the search. Entries are
  // UTF-8, separated by semicolons.
  const std::string path = testing::utf8(tree.path("missing")) + ";" + testing::utf8(tree.path("one")) + ";" +
                           testing::utf8(tree.path(widen("\xe4\xba\x8c")));
  // No path in found means the lookup must answer ERROR_FILE_NOT_FOUND. python gains .exe,
  // python.exe must not gain a second one, python3 turns up only in the last folder, and an empty
  // name finds nothing.
  struct Case {
    std::string program;
    std::optional<fs::path> found;
  } cases[] = {
      {"python", tree.path("one") / "python.exe"},
      {"python.exe", tree.path("one") / "python.exe"},
      {"python3", tree.path(widen("\xe4\xba\x8c")) / "python3.exe"},
      {"py", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_program(c.program, path);
    if (c.found) {
      ASSERT_TRUE(std::holds_alternative<std::string>(resolved)) << c.program;
      // Compares the files themselves, so another spelling of the same path still passes.
      EXPECT_TRUE(fs::equivalent(fs::path(widen(std::get<std::string>(resolved))), *c.found)) << c.program;
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(resolved)) << c.program;
      EXPECT_EQ(std::get<int>(resolved), ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST(WindowsProcess, StartFailuresAnswerTheSystemsErrorText) {
  WindowsTree tree;
  tree.install_stub("bin", "python3");
  const std::string search = testing::utf8(tree.path("bin"));

  SpawnResult missing = spawn({"nothere", {}, std::nullopt, StdinMode::Null, search});
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_FALSE(os_error_text(std::get<int>(missing)).empty());
  // Here the error number is the plain return value, not one side of a variant.
  EXPECT_EQ(run_and_wait({"nothere", {}, std::nullopt, StdinMode::Null, search}), ERROR_FILE_NOT_FOUND);

  // A file where the working folder should be.
  const fs::path file = tree.write_file("backend", "not a folder");
  // python3 is on the search path, so the failure comes from the working folder and not from the
  // lookup.
  SpawnResult bad_dir = spawn({"python3", {}, file, StdinMode::Null, search});
  ASSERT_TRUE(std::holds_alternative<int>(bad_dir));
  const std::string text = os_error_text(std::get<int>(bad_dir));
  EXPECT_FALSE(text.empty());
  // Windows' own messages usually end in a period and a line break; the text must come without
  // them so it can stand inside a longer message.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
}

// run_capturing: a short query run to its end, its output read through a pipe within a limit.
TEST(WindowsRunCapturing, ExitCodeOutputAndArguments) {
  WindowsTree tree;
  tree.install_stub("bin", "py");
  const std::string search = testing::utf8(tree.path("bin"));
  const CaptureResult answered = run_capturing({"py", {"-3", "--version"}, std::nullopt, StdinMode::Inherit, search});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(answered)) << os_error_text(std::get<int>(answered));
  EXPECT_EQ(std::get<CapturedRun>(answered).exit_code, 0);
  EXPECT_FALSE(std::get<CapturedRun>(answered).timed_out);
  EXPECT_EQ(std::get<CapturedRun>(answered).output, "Python 3.11.2\n");
  // One line in runs.txt: the query started the program exactly once.
  ASSERT_EQ(tree.runs().size(), 1u);
  EXPECT_EQ(tree.runs()[0].args, (std::vector<std::string>{"-3", "--version"}));

  // What the Store's alias answers: its text and exit code 9009.
  tree.answer_version("bin", "py", "9009", "Python was not found\r\n");
  const CaptureResult alias = run_capturing({"py", {"--version"}, std::nullopt, StdinMode::Null, search});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(alias));
  // A run that ends with a failing code is still a CapturedRun; the int alternative is for a
  // program that could not be started.
  EXPECT_EQ(std::get<CapturedRun>(alias).exit_code, 9009);
  EXPECT_EQ(std::get<CapturedRun>(alias).output, "Python was not found\r\n");

  const CaptureResult missing = run_capturing({"nothere", {}, std::nullopt, StdinMode::Null, search});
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_EQ(std::get<int>(missing), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsRunCapturing, OutputBeyondTheBoundIsReadAndDropped) {
  WindowsTree tree;
  tree.install_stub("bin", "python");
  // 256 KiB: more than the pipe holds, so the program only ends if its output is read.
  tree.answer_version("bin", "python", "0", std::string(256 * 1024, 'x'));
  const CaptureResult r =
      run_capturing({"python", {"--version"}, std::nullopt, StdinMode::Null, testing::utf8(tree.path("bin"))});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  EXPECT_EQ(std::get<CapturedRun>(r).exit_code, 0);
  EXPECT_FALSE(std::get<CapturedRun>(r).timed_out);
  // Of 262144 bytes the first 4096 are kept and the other 258048 dropped, with no sign of failure.
  EXPECT_EQ(std::get<CapturedRun>(r).output, std::string(4096, 'x'));
}

TEST(WindowsRunCapturing, AHangingProgramIsEndedAtTheLimit) {
  WindowsTree tree;
  tree.install_stub("bin", "python3");
  tree.answer_version("bin", "python3", "hang");
  const auto begun = std::chrono::steady_clock::now();
  const CaptureResult r = run_capturing({"python3", {"--version"}, std::nullopt, StdinMode::Null,
                                         testing::utf8(tree.path("bin"))},
                                        CaptureLimits{std::chrono::seconds(2), 4096});
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  EXPECT_TRUE(std::get<CapturedRun>(r).timed_out);
  // A program ended at the limit has no exit code of its own, so the field stays empty.
  EXPECT_FALSE(std::get<CapturedRun>(r).exit_code);
  // Allows 100 ms below the 2 s limit for differences between timers.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
  ASSERT_EQ(tree.runs().size(), 1u);
  EXPECT_TRUE(testing::wait_until_ended(tree.runs()[0].pid, std::chrono::seconds(5)));
}

TEST(WindowsProcess, FoldersOfThisProcess) {
  const auto exe_dir = executable_dir();
  ASSERT_TRUE(exe_dir);
  // The test program's own file serves as proof that this is the folder it was started from.
  EXPECT_TRUE(fs::exists(*exe_dir / "tandrel_windows_tests.exe"));
  const auto cwd = current_dir();
  ASSERT_TRUE(cwd);
  EXPECT_TRUE(fs::equivalent(*cwd, fs::current_path()));
  EXPECT_FALSE(default_search_path().empty());
}

}  // namespace
}  // namespace tandrel::platform
