// The secret store commands: key rules, the command layer over an in-memory store, and the
// libsecret store against a real secret service when one was started for the test
// (tests/secret-service/run-with-keyring sets TANDREL_TEST_SECRET_SERVICE=1 inside a private
// session bus with a fresh gnome-keyring; without it those cases skip).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/secrets.h"
#include "app/register_commands.h"

namespace tandrel {
namespace {

CommandOutcome call(const CommandRegistry& r, const std::string& name, const Json& args) {
  auto done = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = done->get_future();
  auto replies = std::make_shared<std::atomic<int>>(0);
  r.invoke(name, args, [done, replies](CommandOutcome o) {
    if (replies->fetch_add(1) == 0) done->set_value(std::move(o));
  });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return CommandOutcome::reject("test: no reply within 30 s");
  }
  return answer.get();
}

// Counts the calls that reach the store, and can be told to fail.
class CountingStore : public MemorySecretStore {
 public:
  std::atomic<int> calls{0};
  bool fail = false;

  std::optional<std::string> get(const std::string& key) override {
    touch();
    return MemorySecretStore::get(key);
  }
  void set(const std::string& key, const std::string& value) override {
    touch();
    MemorySecretStore::set(key, value);
  }
  void remove(const std::string& key) override {
    touch();
    MemorySecretStore::remove(key);
  }

 private:
  void touch() {
    ++calls;
    if (fail) throw SecretStoreError("Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
};

struct Fixture {
  AsyncRuntime runtime;
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  CommandRegistry registry;

  Fixture() { register_secret_commands(registry, runtime, store); }
  ~Fixture() { runtime.shutdown(); }
};

TEST(SecretKeys, OnlyTheInterfacesOwnNamesAreAllowed) {
  struct Case {
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"llm_custom_api_key", true},
      {"platform_credentials_weidian", true},
      {"platform_credentials_wechat_mp", true},
      {"platform_credentials_a1", true},
      {"platform_credentials_abcdefghijklmnopqrstuvwxyz012345", true},   // 32 characters
      {"platform_credentials_abcdefghijklmnopqrstuvwxyz0123456", false},  // 33
      {"platform_credentials_", false},
      {"platform_credentials_WeiDian", false},
      {"platform_credentials_../x", false},
      {"platform_credentials_a b", false},
      {"platform_status_weidian", false},
      {"llm_custom_api_key ", false},
      {"LLM_CUSTOM_API_KEY", false},
      {"token", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_secret_key(c.key), c.allowed) << c.key;
}

TEST(SecretCommands, StoreReadOverwriteAndDeleteThroughTheCommandLayer) {
  Fixture f;
  const std::string key = "platform_credentials_wechat_mp";

  auto missing = call(f.registry, "secret_get", {{"key", key}});
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_TRUE(missing.value.is_null());

  const std::string first = R"({"appid":"wx 12 ","appsecret":"密钥\n"})";  // kept byte for byte
  auto stored = call(f.registry, "secret_set", {{"key", key}, {"value", first}});
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_TRUE(stored.value.is_null());
  EXPECT_EQ(call(f.registry, "secret_get", {{"key", key}}).value, first);

  ASSERT_TRUE(call(f.registry, "secret_set", {{"key", key}, {"value", ""}}).ok);
  EXPECT_EQ(call(f.registry, "secret_get", {{"key", key}}).value, "");  // empty, not absent

  // Other keys are independent.
  ASSERT_TRUE(call(f.registry, "secret_set", {{"key", "llm_custom_api_key"}, {"value", "sk-x"}}).ok);
  ASSERT_TRUE(call(f.registry, "secret_delete", {{"key", key}}).ok);
  EXPECT_TRUE(call(f.registry, "secret_get", {{"key", key}}).value.is_null());
  EXPECT_EQ(call(f.registry, "secret_get", {{"key", "llm_custom_api_key"}}).value, "sk-x");

  // Deleting what is not there is no failure.
  auto again = call(f.registry, "secret_delete", {{"key", key}});
  EXPECT_TRUE(again.ok) << again.error;
}

TEST(SecretCommands, RefusedCallsNeverReachTheStore) {
  Fixture f;
  struct Case {
    const char* cmd;
    Json args;
    const char* error;  // exact text, or empty: the bridge's own argument error
  };
  const std::string big(kMaxSecretBytes + 1, 'x');
  const Case cases[] = {
      {"secret_get", {{"key", "token"}}, "Unknown secret key: token"},
      {"secret_set", {{"key", "platform_status_weidian"}, {"value", "connected"}},
       "Unknown secret key: platform_status_weidian"},
      {"secret_delete", {{"key", "../llm_custom_api_key"}}, "Unknown secret key: ../llm_custom_api_key"},
      {"secret_set", {{"key", "llm_custom_api_key"}, {"value", big}}, "Secret too large"},
      {"secret_set", {{"key", "llm_custom_api_key"}}, ""},
      {"secret_set", {{"key", "llm_custom_api_key"}, {"value", nullptr}}, ""},
      {"secret_get", Json::object(), ""},
      {"secret_get", {{"key", 7}}, ""},
  };
  for (const auto& c : cases) {
    auto out = call(f.registry, c.cmd, c.args);
    EXPECT_FALSE(out.ok) << c.cmd << " " << c.args.dump();
    if (*c.error) {
      EXPECT_EQ(out.error, c.error);
    } else {
      EXPECT_NE(out.error.find(c.cmd), std::string::npos) << out.error;
    }
  }
  EXPECT_EQ(f.store->calls.load(), 0);

  // The largest value allowed still goes through.
  ASSERT_TRUE(call(f.registry, "secret_set",
                   {{"key", "llm_custom_api_key"}, {"value", std::string(kMaxSecretBytes, 'y')}}).ok);
}

TEST(SecretCommands, StoreFailuresRejectWithTheStoresText) {
  Fixture f;
  f.store->fail = true;
  for (const char* cmd : {"secret_get", "secret_set", "secret_delete"}) {
    auto out = call(f.registry, cmd, {{"key", "llm_custom_api_key"}, {"value", "v"}});
    EXPECT_FALSE(out.ok) << cmd;
    EXPECT_EQ(out.error, "Secret store failed: Cannot autolaunch D-Bus without X11 $DISPLAY") << cmd;
  }
}

TEST(SecretCommands, AfterShutdownCallsRejectInsteadOfHanging) {
  Fixture f;
  f.runtime.shutdown();
  auto out = call(f.registry, "secret_get", {{"key", "llm_custom_api_key"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Secret store failed: ", 0), 0u) << out.error;
}

// Quit with secret saves still queued behind a slow one: every save and delete already asked for
// is finished (and answered) within the grace; reads still queued are dropped. One that cannot
// finish in time is counted, for the host to report.
TEST(SecretCommands, ChangesAskedForBeforeQuitAreFinished) {
  struct SlowStore : CountingStore {
    std::atomic<int> delay_ms{150};
    void set(const std::string& key, const std::string& value) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      CountingStore::set(key, value);
    }
  };
  auto store = std::make_shared<SlowStore>();
  store->MemorySecretStore::set("platform_credentials_old", "x");
  AsyncRuntime runtime;
  CommandRegistry registry;
  register_secret_commands(registry, runtime, store);
  std::atomic<int> answered{0};
  const auto count = [&answered](CommandOutcome o) {
    if (o.ok) ++answered;
  };
  registry.invoke("secret_set", {{"key", "llm_custom_api_key"}, {"value", "sk-1"}}, count);
  registry.invoke("secret_get", {{"key", "llm_custom_api_key"}}, count);
  registry.invoke("secret_set", {{"key", "platform_credentials_weidian"}, {"value", "{}"}}, count);
  registry.invoke("secret_delete", {{"key", "platform_credentials_old"}}, count);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first save is running
  EXPECT_TRUE(runtime.shutdown(std::chrono::milliseconds(2000)));
  EXPECT_EQ(store->MemorySecretStore::get("llm_custom_api_key"), "sk-1");
  EXPECT_EQ(store->MemorySecretStore::get("platform_credentials_weidian"), "{}");
  EXPECT_EQ(store->MemorySecretStore::get("platform_credentials_old"), std::nullopt);
  EXPECT_EQ(answered.load(), 3) << "the three changes answered; the read was dropped";
  EXPECT_EQ(runtime.unfinished_jobs(), 0u);

  // A save stuck past the grace is what Quit reports.
  auto stuck = std::make_shared<SlowStore>();
  stuck->delay_ms = 1500;
  AsyncRuntime second;
  CommandRegistry r2;
  register_secret_commands(r2, second, stuck);
  r2.invoke("secret_set", {{"key", "llm_custom_api_key"}, {"value", "sk-2"}}, [](CommandOutcome) {});
  r2.invoke("secret_set", {{"key", "platform_credentials_a"}, {"value", "v"}}, [](CommandOutcome) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(second.shutdown(std::chrono::milliseconds(200)));
  EXPECT_EQ(second.unfinished_jobs(), 2u);
  EXPECT_TRUE(second.shutdown());  // (a test may wait; the host ends instead)
  EXPECT_EQ(second.unfinished_jobs(), 0u);
}

TEST(SecretCommands, TheHostRegistersThemBesideTheTable) {
  AppState state;
  CommandRegistry r;
  register_commands(r, state);
  for (const char* name : {"secret_get", "secret_set", "secret_delete"}) {
    const CommandSpec* spec = r.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->kind, CommandKind::Async) << name;
  }
  // A refused key is answered before anything touches the desktop's store.
  auto out = call(r, "secret_get", {{"key", "token"}});
  EXPECT_EQ(out.error, "Unknown secret key: token");
}

// ---- against the desktop's secret service ------------------------------------------------

bool secret_service_started_for_tests() {
  const char* flag = std::getenv("TANDREL_TEST_SECRET_SERVICE");
  return flag && std::string(flag) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(LibsecretStore, RoundTripThroughARealSecretService) {
  // Never against the developer's own keyring: only inside the private bus of the wrapper.
  if (!secret_service_started_for_tests()) {
    GTEST_SKIP() << "no private secret service (run tests/secret-service/run-with-keyring)";
  }
  AsyncRuntime runtime;
  CommandRegistry r;
  register_secret_commands(r, runtime);  // the libsecret store
  const std::string a = "platform_credentials_weidian";
  const std::string b = "llm_custom_api_key";

  ASSERT_TRUE(call(r, "secret_delete", {{"key", a}}).ok);
  ASSERT_TRUE(call(r, "secret_delete", {{"key", b}}).ok);
  auto missing = call(r, "secret_get", {{"key", a}});
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_TRUE(missing.value.is_null());

  const std::string cookie = R"({"cookie":"wd_s=abc; 会话=1 "})";
  auto set = call(r, "secret_set", {{"key", a}, {"value", cookie}});
  ASSERT_TRUE(set.ok) << set.error;
  ASSERT_TRUE(call(r, "secret_set", {{"key", b}, {"value", "sk-first"}}).ok);
  ASSERT_TRUE(call(r, "secret_set", {{"key", b}, {"value", "sk-second"}}).ok);  // replaces

  // A second store object (as after a restart) reads what the first wrote.
  LibsecretStore fresh;
  EXPECT_EQ(fresh.get(a), cookie);
  EXPECT_EQ(fresh.get(b), "sk-second");

  // Every byte comes back, a NUL in the middle and at the end included.
  const std::string with_nul("sk-\0hidden\0", 12);
  ASSERT_TRUE(call(r, "secret_set", {{"key", b}, {"value", with_nul}}).ok);
  EXPECT_EQ(fresh.get(b), with_nul);
  const auto read_back = call(r, "secret_get", {{"key", b}});
  ASSERT_TRUE(read_back.ok) << read_back.error;
  EXPECT_EQ(read_back.value.get<std::string>(), with_nul);
  ASSERT_TRUE(call(r, "secret_set", {{"key", b}, {"value", "sk-second"}}).ok);

  ASSERT_TRUE(call(r, "secret_delete", {{"key", a}}).ok);
  EXPECT_EQ(fresh.get(a), std::nullopt);
  EXPECT_EQ(call(r, "secret_get", {{"key", b}}).value, "sk-second");
  ASSERT_TRUE(call(r, "secret_delete", {{"key", b}}).ok);
  runtime.shutdown();
}

TEST(LibsecretStore, CancelledCallsEndAtOnce) {
  if (!secret_service_started_for_tests()) {
    GTEST_SKIP() << "no private secret service (run tests/secret-service/run-with-keyring)";
  }
  // What the host's shutdown does to a store that may be waiting on an unlock prompt.
  LibsecretStore store;
  store.cancel();
  for (int op = 0; op < 3; ++op) {
    try {
      if (op == 0) store.get("llm_custom_api_key");
      if (op == 1) store.set("llm_custom_api_key", "sk-x");
      if (op == 2) store.remove("llm_custom_api_key");
      ADD_FAILURE() << "a cancelled store answered, operation " << op;
    } catch (const SecretStoreError& e) {
      EXPECT_NE(std::string(e.what()).find("ancel"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tandrel
