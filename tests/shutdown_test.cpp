// Long-running work and the end of the host: the updater and the secret store on separate job
// queues, shutdown cancelling what runs (stalled transfers, a running install with its staged
// download) within moments, one install at a time, and the size bound of legacy signatures.
// Everything runs against loopback servers that answer slowly or never.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/async_runtime.h"
#include "commands/secrets.h"
#include "core/cancellation.h"
#include "support/loopback.h"
#include "support/update_fixtures.h"
#include "update/minisign.h"
#include "update/update_commands.h"
#include "update/updater.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::MinisignKeyPair;
using testing::RawServer;
using testing::ReleaseServer;
using testing::UpdateScratchDir;
using testing::to_base64;

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
const std::string kManifestPath = "/releases/latest/download/latest.json";

// A secret store whose calls wait until released: a keyring showing its unlock prompt.
class PromptingStore : public SecretStore {
 public:
  std::optional<std::string> get(const std::string&) override {
    wait();
    return "value";
  }
  void set(const std::string&, const std::string&) override { wait(); }
  void remove(const std::string&) override { wait(); }

  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  int waiting() const { return waiting_.load(); }

 private:
  void wait() {
    ++waiting_;
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait(hold, [this] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<int> waiting_{0};
};

// An answer that may or may not come.
class Answer {
 public:
  Reply reply() {
    auto state = state_;
    return [state](CommandOutcome o) {
      if (state->count.fetch_add(1) == 0) state->promise.set_value(std::move(o));
    };
  }
  bool ready(std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
    return future_.wait_for(within) == std::future_status::ready;
  }
  CommandOutcome get() { return future_.get(); }
  int count() const { return state_->count.load(); }

 private:
  struct State {
    std::promise<CommandOutcome> promise;
    std::atomic<int> count{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<CommandOutcome> future_ = state_->promise.get_future();
};

class LongRunningWork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new MinisignKeyPair(); }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    testing::write_file(exe(), "#!/bin/sh\necho old\n");
  }

  fs::path exe() const { return dir_.path() / "tandrel-desktop"; }

  // The manifest from `releases_`; the download from `download` (a server that may stall);
  // the manifest itself from `manifest_from` when given (a server that may stall).
  update::UpdaterConfig config(const std::string& download, const std::string& manifest_from = "") {
    update::UpdaterConfig c;
    c.endpoint = "https://updates.test" + kManifestPath;
    c.pubkey = key_->pubkey_config();
    c.current_version = "0.1.0";
    c.target = "linux-x86_64";
    c.executable = exe();
    c.connect_timeout_ms = 30000;  // the shipped limits: shutdown must not wait for them
    c.stall_seconds = 60;
    const std::string releases = releases_.base();
    c.test_transport = [=](const std::string& url) {
      if (url.find("/download/v0.2.0/") != std::string::npos) return download + "/file";
      return (manifest_from.empty() ? releases : manifest_from) + kManifestPath;
    };
    return c;
  }

  void publish(const std::string& signature_of) {
    releases_.set_json(kManifestPath,
                       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":)"
                       R"("https://updates.test/releases/download/v0.2.0/tandrel-desktop","signature":")" +
                           to_base64(key_->sign_release(signature_of, "0.2.0", "linux-x86_64")) + "\"}}}");
  }

  // Names in the executable's folder other than the executable: staged downloads. (The previous
  // version kept after an install stays until the new one has started and swept it away.)
  std::vector<std::string> staged() const {
    std::vector<std::string> out;
    for (const auto& name : dir_.entries())
      if (name != "tandrel-desktop" && name.rfind(".tandrel-desktop.previous-", 0) != 0) out.push_back(name);
    return out;
  }

  static MinisignKeyPair* key_;
  UpdateScratchDir dir_;
  ReleaseServer releases_;
  std::atomic<int> restarts_{0};
};
MinisignKeyPair* LongRunningWork::key_ = nullptr;

// An answer with headers and the start of a large body, then silence: a download in progress.
std::unique_ptr<RawServer> stalled_download() {
  return std::make_unique<RawServer>(
      std::vector<std::optional<std::string>>{
          std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 100000000\r\n\r\n#!/bin/sh\necho new\n")},
      /*hold_open=*/true, /*silent_past_list=*/true);
}

TEST_F(LongRunningWork, UpdatesAndSecretsNeverWaitForEachOther) {
  publish("new");
  auto silent = RawServer::silent();
  AsyncRuntime runtime;
  CommandRegistry registry;
  auto prompting = std::make_shared<PromptingStore>();
  update::register_update_commands(registry, runtime, config(silent->url(), silent->url()),
                                   [](const fs::path&) {});
  auto memory = std::make_shared<MemorySecretStore>();
  register_secret_commands(registry, runtime, memory);

  // Two update calls stalled on a silent endpoint fill the updater's threads...
  Answer check1, check2;
  registry.invoke("check_for_update", Json::object(), check1.reply());
  registry.invoke("install_update", Json::object(), check2.reply());
  ASSERT_TRUE(wait_until([&] { return silent->connections() >= 2; }));
  // ...and the secret store still answers at once.
  for (int i = 0; i < 3; ++i) {
    Answer set, got;
    registry.invoke("secret_set", {{"key", "llm_custom_api_key"}, {"value", "sk-" + std::to_string(i)}},
                    set.reply());
    ASSERT_TRUE(set.ready(std::chrono::seconds(5))) << "secret_set waited behind update work";
    registry.invoke("secret_get", {{"key", "llm_custom_api_key"}}, got.reply());
    ASSERT_TRUE(got.ready(std::chrono::seconds(5))) << "secret_get waited behind update work";
    EXPECT_EQ(got.get().value, "sk-" + std::to_string(i));
  }

  // The other way round: a secret store waiting on its unlock prompt...
  CommandRegistry second;
  AsyncRuntime runtime2;
  update::register_update_commands(second, runtime2, config(silent->url()), [](const fs::path&) {});
  register_secret_commands(second, runtime2, prompting);
  Answer locked;
  second.invoke("secret_get", {{"key", "llm_custom_api_key"}}, locked.reply());
  ASSERT_TRUE(wait_until([&] { return prompting->waiting() == 1; }));
  // ...does not hold up the updater.
  Answer check;
  second.invoke("check_for_update", Json::object(), check.reply());
  ASSERT_TRUE(check.ready(std::chrono::seconds(5))) << "check_for_update waited behind the secret store";
  EXPECT_TRUE(check.get().ok);
  EXPECT_FALSE(locked.ready());
  prompting->release();
  ASSERT_TRUE(locked.ready(std::chrono::seconds(5)));
  EXPECT_EQ(locked.get().value, "value");

  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(2)));
  EXPECT_TRUE(runtime2.shutdown(std::chrono::seconds(2)));
}

TEST_F(LongRunningWork, ShutdownCancelsEverythingWithinMoments) {
  publish("#!/bin/sh\necho new\n");
  auto download = stalled_download();
  auto silent = RawServer::silent();
  auto prompting = std::make_shared<PromptingStore>();
  {
    AsyncRuntime runtime;
    CommandRegistry registry;
    update::register_update_commands(registry, runtime, config(download->url()),
                                     [this](const fs::path&) { ++restarts_; });
    register_secret_commands(registry, runtime, prompting);
    CommandRegistry checks;
    update::register_update_commands(checks, runtime, config(download->url(), silent->url()),
                                     [this](const fs::path&) { ++restarts_; });

    // An install downloading (its staged file beside the program), a check waiting on a silent
    // endpoint, a third update call queued behind them, a secret call stuck in a prompt.
    Answer install, check, queued, secret;
    registry.invoke("install_update", Json::object(), install.reply());
    ASSERT_TRUE(wait_until([&] { return download->connections() == 1 && staged().size() == 1; }));
    checks.invoke("check_for_update", Json::object(), check.reply());
    ASSERT_TRUE(wait_until([&] { return silent->connections() == 1; }));
    checks.invoke("check_for_update", Json::object(), queued.reply());
    registry.invoke("secret_get", {{"key", "llm_custom_api_key"}}, secret.reply());
    ASSERT_TRUE(wait_until([&] { return prompting->waiting() == 1; }));

    const auto t0 = Clock::now();
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(300)))
        << "the job stuck in the secret store cannot end by itself";
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(800));

    // The transfers were aborted: both update jobs have ended with a rejection.
    ASSERT_TRUE(install.ready(std::chrono::seconds(1)));
    EXPECT_EQ(install.get().error, "Download/install failed: the application is shutting down");
    ASSERT_TRUE(check.ready(std::chrono::seconds(1)));
    EXPECT_EQ(check.get().error, "Update check failed: the application is shutting down");
    EXPECT_EQ(queued.count(), 0) << "a queued job is dropped, not run";
    EXPECT_TRUE(staged().empty()) << "the staged download is removed";
    EXPECT_EQ(testing::read_file(exe()), "#!/bin/sh\necho old\n");
    EXPECT_EQ(restarts_.load(), 0);

    EXPECT_FALSE(registry.find("install_update") == nullptr);
    Answer late;
    registry.invoke("install_update", Json::object(), late.reply());
    ASSERT_TRUE(late.ready());
    EXPECT_FALSE(late.get().ok) << "nothing is accepted after shutdown";

    prompting->release();  // the runtime's destructor joins the last thread
  }
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(LongRunningWork, AnInstallStartedAfterShutdownBeganDoesNothing) {
  const std::string binary = "#!/bin/sh\necho new\n";
  publish(binary);
  releases_.set("/file", {200, binary, "", "application/octet-stream"});
  Cancellation shutdown;
  shutdown.cancel();
  Answer answer;
  update::run_install_update(config(releases_.base()), [this](const fs::path&) { ++restarts_; },
                             answer.reply(), &shutdown);
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get().error, "Update check failed: the application is shutting down");
  EXPECT_EQ(releases_.hits(kManifestPath), 0);
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_EQ(testing::read_file(exe()), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(staged().empty());
}

TEST(CancellationSteps, CancelWaitsForACommittedStepAndRefusesLaterOnes) {
  Cancellation c;
  std::atomic<bool> in_step{false}, step_done{false};
  std::thread step([&] {
    c.run_unless_cancelled([&] {
      in_step = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      step_done = true;
    });
  });
  while (!in_step) std::this_thread::yield();
  int told = 0;
  const auto id = c.on_cancel([&] { ++told; });
  c.on_cancel([&] { ++told; });
  c.forget(id);
  c.cancel();
  EXPECT_TRUE(step_done.load()) << "cancel() returned while a committed step ran";
  step.join();
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(c.run_unless_cancelled([] { ADD_FAILURE() << "ran after cancel"; }));
  c.cancel();  // again: nothing more happens
  EXPECT_EQ(told, 1);
  c.on_cancel([&] { ++told; });  // already cancelled: told at once
  EXPECT_EQ(told, 2);
}

TEST_F(LongRunningWork, OneInstallAtATime) {
  publish("#!/bin/sh\necho new\n");
  auto download = stalled_download();
  AsyncRuntime runtime;
  CommandRegistry registry;
  update::register_update_commands(registry, runtime, config(download->url()),
                                   [this](const fs::path&) { ++restarts_; });

  Answer first, second;
  registry.invoke("install_update", Json::object(), first.reply());
  ASSERT_TRUE(wait_until([&] { return staged().size() == 1; }));
  registry.invoke("install_update", Json::object(), second.reply());
  ASSERT_TRUE(second.ready(std::chrono::seconds(5)));
  EXPECT_EQ(second.get().error, "Download/install failed: another update is already being installed");
  EXPECT_EQ(staged().size(), 1u) << "no second staged copy";
  EXPECT_FALSE(first.ready());

  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(2)));
  EXPECT_TRUE(staged().empty());

  // Once the first one has ended, the next install may run.
  AsyncRuntime again;
  CommandRegistry r2;
  const std::string binary = "#!/bin/sh\necho new\n";
  releases_.set("/file", {200, binary, "", "application/octet-stream"});
  update::register_update_commands(r2, again, config(releases_.base()),
                                   [this](const fs::path&) { ++restarts_; });
  Answer third;
  r2.invoke("install_update", Json::object(), third.reply());
  ASSERT_TRUE(wait_until([&] { return restarts_.load() == 1; }));
  EXPECT_EQ(testing::read_file(exe()), binary);
}

TEST_F(LongRunningWork, LegacySignaturesAreBoundedInSize) {
  const std::string big(update::kMaxLegacySignedBytes + 1, 'x');
  const std::string small = "#!/bin/sh\necho new\n";
  const auto key = update::parse_public_key_config(key_->pubkey_config());

  // The verifier refuses a legacy-signed file above the bound after reading no more than it.
  std::size_t read_total = 0;
  const auto legacy_big = update::parse_signature_file(key_->sign(big, /*legacy=*/true));
  try {
    update::verify(key, legacy_big, [&](std::uint8_t* buf, std::size_t capacity) {
      const std::size_t n = std::min<std::size_t>(capacity, (std::size_t{1} << 30) - read_total);
      std::memset(buf, 'x', n);  // a 1 GiB stream
      read_total += n;
      return n;
    });
    ADD_FAILURE() << "a legacy signature over more than the bound was accepted";
  } catch (const update::SignatureError& e) {
    EXPECT_NE(std::string(e.what()).find("legacy minisign signature (\"Ed\")"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(update::kMaxLegacySignedBytes)), std::string::npos);
  }
  EXPECT_LE(read_total, update::kMaxLegacySignedBytes + 64 * 1024);

  // Through install_update: a large legacy-signed release is refused during the download, a
  // small one still installs, and a prehashed one installs whatever its size.
  struct Case {
    const char* name;
    std::string binary;
    bool legacy;
    bool installs;
  };
  const Case cases[] = {
      {"large legacy", big, true, false},
      {"small legacy", small, true, true},
      {"large prehashed", big, false, true},
  };
  for (const auto& c : cases) {
    testing::write_file(exe(), "#!/bin/sh\necho old\n");
    releases_.set("/file", {200, c.binary, "", "application/octet-stream"});
    releases_.set_json(kManifestPath,
                       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":)"
                       R"("https://updates.test/releases/download/v0.2.0/tandrel-desktop","signature":")" +
                           to_base64(key_->sign_release(c.binary, "0.2.0", "linux-x86_64", c.legacy)) + "\"}}}");
    Answer answer;
    std::atomic<int> restarts{0};
    update::run_install_update(config(releases_.base()), [&](const fs::path&) { ++restarts; },
                               answer.reply());
    if (c.installs) {
      EXPECT_EQ(restarts.load(), 1) << c.name;
      EXPECT_EQ(testing::read_file(exe()).size(), c.binary.size()) << c.name;
    } else {
      ASSERT_TRUE(answer.ready()) << c.name;
      EXPECT_EQ(answer.get().error,
                "Download/install failed: the release has a legacy minisign signature (\"Ed\"), "
                "accepted only for files up to 16777216 bytes; sign it with a prehashed (\"ED\") "
                "signature")
          << c.name;
      EXPECT_EQ(testing::read_file(exe()), "#!/bin/sh\necho old\n") << c.name;
    }
    EXPECT_TRUE(staged().empty()) << c.name;
  }
}

}  // namespace
}  // namespace tandrel
