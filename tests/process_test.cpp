// run_capturing against real processes: exit codes, the combined output and its bound, standard
// input, the time limit, and a program that leaves something running with its output held open.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/process.h"
#include "support/temp_tree.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Clock = std::chrono::steady_clock;

// Runs the shell script `body` (written to the tree) with run_capturing.
CaptureResult run_script(TempTree& tree, const std::string& body, const CaptureLimits& limits = {}) {
  const fs::path script = tree.write_file("script", "#!/bin/sh\n" + body, true);
  return run_capturing({script.string(), {}, std::nullopt, StdinMode::Inherit, ""}, limits);
}

TEST(RunCapturing, ExitCodeAndOutputOfBothStreamsInOrder) {
  TempTree tree;
  const CaptureResult r = run_script(tree, "echo out\necho err >&2\necho more\nexit 3\n");
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r)) << os_error_text(std::get<int>(r));
  const auto& run = std::get<CapturedRun>(r);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.output, "out\nerr\nmore\n");
}

TEST(RunCapturing, ArgumentsAndTheSearchPath) {
  TempTree tree;
  tree.write_file("bin/tool", "#!/bin/sh\nprintf '%s|' \"$@\"\n", true);
  const CaptureResult r =
      run_capturing({"tool", {"-3", "two words", "--version"}, std::nullopt, StdinMode::Null, tree.path("bin").string()});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  EXPECT_EQ(std::get<CapturedRun>(r).exit_code, 0);
  EXPECT_EQ(std::get<CapturedRun>(r).output, "-3|two words|--version|");
}

TEST(RunCapturing, OutputBeyondTheBoundIsReadAndDropped) {
  TempTree tree;
  // 1 MiB: far more than a pipe holds, so the program only ends if its output is read.
  const CaptureResult r = run_script(tree, "head -c 1048576 /dev/zero | tr '\\0' x\nexit 0\n");
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  const auto& run = std::get<CapturedRun>(r);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.output, std::string(4096, 'x'));

  const CaptureResult small = run_script(tree, "echo 0123456789\n", CaptureLimits{std::chrono::seconds(10), 4});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(small));
  EXPECT_EQ(std::get<CapturedRun>(small).output, "0123");
}

TEST(RunCapturing, StandardInputIsTheNullDevice) {
  TempTree tree;
  // cat ends at once on an empty input; with the terminal's input it would wait.
  const CaptureResult r = run_script(tree, "cat\necho done\n");
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  EXPECT_EQ(std::get<CapturedRun>(r).exit_code, 0);
  EXPECT_EQ(std::get<CapturedRun>(r).output, "done\n");
}

TEST(RunCapturing, AProgramEndedByASignalHasNoExitCode) {
  TempTree tree;
  const CaptureResult r = run_script(tree, "echo before\nkill -TERM $$\n");
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  EXPECT_FALSE(std::get<CapturedRun>(r).exit_code);
  EXPECT_FALSE(std::get<CapturedRun>(r).timed_out);
  EXPECT_EQ(std::get<CapturedRun>(r).output, "before\n");
}

TEST(RunCapturing, AHangingProgramIsKilledAtTheLimitWithWhatItStarted) {
  TempTree tree;
  // The script waits for a child of its own, which holds the output open as well.
  const auto begun = Clock::now();
  const CaptureResult r = run_script(tree, std::string("\"").append(tree.path("stub-sleep").string()).append("\" 60 &\necho $!\nwait\n"),
                                     CaptureLimits{std::chrono::milliseconds(500), 4096});
  const auto took = Clock::now() - begun;
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  const auto& run = std::get<CapturedRun>(r);
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exit_code);
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(run.output));
  EXPECT_TRUE(testing::wait_until_dead(sleeper, std::chrono::seconds(2))) << "the program's child was killed too";
}

TEST(RunCapturing, AProgramThatEndsButLeavesItsOutputHeldCountsAsTimedOut) {
  TempTree tree;
  // The script says its version and ends with 0; its child keeps the output open.
  const CaptureResult r = run_script(tree, std::string("\"").append(tree.path("stub-sleep").string()).append("\" 60 &\necho $!\nexit 0\n"),
                                     CaptureLimits{std::chrono::milliseconds(500), 4096});
  ASSERT_TRUE(std::holds_alternative<CapturedRun>(r));
  const auto& run = std::get<CapturedRun>(r);
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exit_code);
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(run.output));
  EXPECT_TRUE(testing::wait_until_dead(sleeper, std::chrono::seconds(2))) << "what it left running was killed";
}

TEST(RunCapturing, AProgramThatCannotStartAnswersTheOsError) {
  TempTree tree;
  const CaptureResult missing = run_capturing({"no-such-tool", {}, std::nullopt, StdinMode::Null, tree.root().string()});
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_EQ(std::get<int>(missing), ENOENT);
  tree.write_file("bin/tool", "#!/bin/sh\n", false);
  const CaptureResult denied = run_capturing({"tool", {}, std::nullopt, StdinMode::Null, tree.path("bin").string()});
  ASSERT_TRUE(std::holds_alternative<int>(denied));
  EXPECT_EQ(std::get<int>(denied), EACCES);
}

}  // namespace
}  // namespace tandrel::platform
