// The command table as the window host runs it (run_sync_commands_on_workers): every command on
// a worker lane, so a command that waits (a backend that never answers its health probe, an
// interpreter whose version query hangs, a stop that waits for its process) never holds up the
// others. Real processes and a real loopback server that accepts and never answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/register_commands.h"
#include "commands/async_runtime.h"
#include "commands/backend_status.h"
#include "commands/supervisor.h"
#include "core/app_state.h"
#include "support/loopback.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::RawServer;
using testing::ScopedCwd;
using testing::TempTree;
using testing::VersionAnswer;

constexpr auto kAnswerWithin = std::chrono::milliseconds(250);

// One call in flight: its answer and when it came.
struct Pending {
  std::promise<CommandOutcome> promise;
  std::future<CommandOutcome> future = promise.get_future();
  Clock::time_point asked = Clock::now();
};

class WorkerCommands : public ::testing::Test {
 protected:
  WorkerCommands() : cwd_(tree_.make_dir("w")) {
    tree_.make_dir("w/backend");
    tree_.make_dir("bin");
    options_.resource_dir = [] { return std::optional<fs::path>(); };
    options_.search_path = tree_.path("bin").string();
    register_commands(registry_, state_);
    register_supervisor_commands(registry_, state_.backend, options_);
    // The status command as the host has it, probing a server of this test instead of :8000.
    registry_.add({"get_backend_status", CommandKind::Sync, {},
                   [this](const Args&) {
                     return probe_backend_status([this] { return state_.backend.recorded_pid(); },
                                                 silent_->url() + "/health");
                   },
                   {}});
    run_sync_commands_on_workers(registry_);
  }

  ~WorkerCommands() override {
    options_.stop_signal = SIGKILL;
    stop_backend(state_.backend, options_);
    tree_.kill_leftovers();
  }

  std::shared_ptr<Pending> ask(const std::string& name) {
    auto p = std::make_shared<Pending>();
    registry_.invoke(name, Json::object(), [p](CommandOutcome o) { p->promise.set_value(std::move(o)); });
    return p;
  }

  // The answer of `name` and how long it took, waiting at most `limit`.
  static std::pair<Json, Clock::duration> answer(const std::shared_ptr<Pending>& p,
                                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (p->future.wait_for(limit) != std::future_status::ready) return {Json("<no answer>"), limit};
    const auto took = Clock::now() - p->asked;
    CommandOutcome o = p->future.get();
    return {o.ok ? o.value : Json("rejected: " + o.error), took};
  }

  TempTree tree_;
  ScopedCwd cwd_;
  std::unique_ptr<RawServer> silent_ = RawServer::silent();
  SupervisorOptions options_;
  AppState state_;
  CommandRegistry registry_;
};

// Every other command answers at once while one of them waits.
TEST_F(WorkerCommands, OtherCommandsAnswerWhileOneWaits) {
  VersionAnswer hangs;
  hangs.hang = true;
  tree_.write_stub_interpreter("bin", "python3", hangs);
  options_.probe_limit = std::chrono::seconds(3);
  register_supervisor_commands(registry_, state_.backend, options_);

  const struct {
    const char* waiting;  // asked first; it waits about 3 s
    const char* expected_text;
  } cases[] = {
      {"get_backend_status", "Backend health check timed out"},
      {"start_backend", "Python not found. Please install Python 3.10+."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    auto slow = ask(c.waiting);
    // Let it be under way (connected, or its interpreter probe running) before the others come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const char* quick : {"get_version", "get_backend_pid", "get_autostart"}) {
      auto [value, took] = answer(ask(quick));
      EXPECT_LT(took, kAnswerWithin) << quick << " answered " << value.dump() << " after "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_EQ(answer(ask("get_version")).first.dump(), R"({"version":"0.1.0","name":"Tandrel Desktop"})");
    EXPECT_EQ(slow->future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the waiting command was still waiting meanwhile";
    auto [value, took] = answer(slow);
    EXPECT_EQ(value["message"], c.expected_text) << value.dump();
    EXPECT_GE(took, std::chrono::seconds(2));
  }
}

// Calls of one command (and start_backend / stop_backend together) keep their order; the stop
// waits for its process without the BackendProcess lock, so get_backend_pid answers meanwhile.
TEST_F(WorkerCommands, StartThenStopInOrderAndThePidAnswersDuringTheStop) {
  tree_.write_stub_interpreter("bin", "python3");
  // Asked one right after the other: the stop stops what the start launched.
  auto start = ask("start_backend");
  auto stop = ask("stop_backend");
  const auto first = answer(start).first;
  ASSERT_EQ(first["success"], true) << first.dump();
  const auto first_pid = first["pid"].get<std::uint32_t>();
  EXPECT_EQ(answer(stop).first["message"], "Backend stopped (PID: " + std::to_string(first_pid) + ")");

  // SIGSTOP stands for a kill that takes a while to take effect.
  options_.stop_signal = SIGSTOP;
  options_.stop_wait = std::chrono::milliseconds(1500);
  register_supervisor_commands(registry_, state_.backend, options_);
  const auto started = answer(ask("start_backend")).first;
  ASSERT_EQ(started["success"], true) << started.dump();
  const auto pid = started["pid"].get<std::uint32_t>();
  ASSERT_TRUE(tree_.wait_for_launch(pid));
  stop = ask("stop_backend");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto [recorded, took] = answer(ask("get_backend_pid"));
  EXPECT_EQ(recorded, Json(pid)) << "the record being stopped still counts";
  EXPECT_LT(took, kAnswerWithin);
  EXPECT_EQ(stop->future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const auto stopped = answer(stop).first;
  EXPECT_EQ(stopped["message"], "Backend did not stop within 1.5 s (PID: " + std::to_string(pid) + ")")
      << stopped.dump();
  EXPECT_EQ(answer(ask("get_backend_pid")).first, Json(pid)) << "a process that did not end stays recorded";

  // Many calls of one command from one caller: answered in the order asked.
  std::mutex m;
  std::vector<int> order;
  std::vector<std::shared_ptr<Pending>> calls;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<Pending>();
    registry_.invoke("get_backend_pid", Json::object(), [p, i, &m, &order](CommandOutcome o) {
      {
        std::lock_guard<std::mutex> hold(m);
        order.push_back(i);
      }
      p->promise.set_value(std::move(o));
    });
    calls.push_back(p);
  }
  for (auto& p : calls) answer(p);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// The lanes themselves: one lane runs its jobs one at a time in order, lanes run side by side;
// shutdown drops what a lane has queued and answers false while a job still runs past the grace.
TEST(WorkerLanes, OrderWithinALaneAndLanesSideBySide) {
  AsyncRuntime runtime;
  std::mutex m;
  std::vector<std::string> seen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A lane held by its first job; the second waits behind it, the other lane does not.
  ASSERT_TRUE(runtime.post_to_lane("a", [released] { released.wait(); }));
  ASSERT_TRUE(runtime.post_to_lane("a", [&] {
    std::lock_guard<std::mutex> hold(m);
    seen.push_back("a2");
  }));
  std::promise<void> b_ran;
  ASSERT_TRUE(runtime.post_to_lane("b", [&] {
    {
      std::lock_guard<std::mutex> hold(m);
      seen.push_back("b");
    }
    b_ran.set_value();
  }));
  ASSERT_EQ(b_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> hold(m);
      if (seen.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> hold(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a2"}));
}

TEST(WorkerLanes, ShutdownDropsQueuedJobsAndGivesTheRunningOneItsGrace) {
  AsyncRuntime runtime;
  std::atomic<bool> stop{false};
  std::atomic<bool> queued_ran{false};
  std::promise<void> running;
  ASSERT_TRUE(runtime.post_to_lane("slow", [&] {
    running.set_value();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  ASSERT_TRUE(runtime.post_to_lane("slow", [&] { queued_ran = true; }));
  running.get_future().wait();
  const auto began = Clock::now();
  EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(100)));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
  EXPECT_FALSE(runtime.post_to_lane("slow", [] {})) << "nothing is taken after shutdown";
  stop = true;
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_FALSE(queued_ran);
}

// Through a runner, a sync command answers as it does on the calling thread: its record, the
// text of what it threw, and a rejection when the runner takes nothing any more.
TEST(WorkerLanes, ARunnersAnswersAreTheCommandsOwn) {
  CommandRegistry registry;
  registry.add({"fine", CommandKind::Sync, {}, [](const Args&) { return Json("ok"); }, {}});
  registry.add({"throws", CommandKind::Sync, {}, [](const Args&) -> Json { throw std::runtime_error("boom"); }, {}});
  bool accepting = true;
  std::vector<std::string> lanes;
  registry.share_lane("throws", "shared");
  registry.set_runner([&](const std::string& lane, std::function<void()> job) {
    if (!accepting) return false;
    lanes.push_back(lane);
    std::thread(std::move(job)).join();
    return true;
  });
  const auto run = [&](const std::string& name) {
    std::string text = "<no reply>";
    registry.invoke(name, Json::object(), [&](CommandOutcome o) { text = o.ok ? o.value.dump() : "rejected: " + o.error; });
    return text;
  };
  EXPECT_EQ(run("fine"), "\"ok\"");
  EXPECT_EQ(run("throws"), "rejected: command `throws` failed: boom");
  EXPECT_EQ(lanes, (std::vector<std::string>{"fine", "shared"}));
  EXPECT_EQ(run("missing"), "rejected: " + CommandRegistry::unknown_command_text("missing")) << "refused before any lane";
  accepting = false;
  EXPECT_EQ(run("fine"), "rejected: command `fine` failed: the host is shutting down");
}

}  // namespace
}  // namespace tandrel
