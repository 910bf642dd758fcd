// The secret store on Windows Credential Manager, and the secret commands over it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincred.h>

#include <future>
#include <random>

#include "commands/async_runtime.h"
#include "commands/secret_store_windows.h"

namespace tandrel {
namespace {

// A prefix of this test's own, so runs side by side never share credentials.
std::string test_prefix() {
  // The number is drawn anew on each call, so each caller must keep its prefix to find its
  // credentials again.
  std::random_device random;
  return "com.tandrel.desktop.test-" + std::to_string(random()) + "/";
}

int credentials_under(const std::string& prefix) {
  // Widens byte by byte, which is right only for ASCII such as the test prefix.
  const std::wstring filter(prefix.begin(), prefix.end());
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  // The call also fails when nothing matches, so that counts as 0; a list is handed out, and
  // freed, only on success.
  if (!CredEnumerateW((filter + L"*").c_str(), 0, &count, &list)) return 0;
  CredFree(list);
  return static_cast<int>(count);
}

TEST(CredentialManagerStore, ValuesOfEveryLengthAndByteRoundTrip) {
  const std::string prefix = test_prefix();
  CredentialManagerStore store(prefix);
  // The length is given because a plain C string would stop at the first null byte.
  const std::string with_nul("a\0b\0", 4);
  std::string large(kMaxSecretBytes, '\0');
  // Steps through every byte value: 0, 131, 6, 137 and so on. As 131 is odd, any 256 bytes in a
  // row hold each value once.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 256);
  const std::string cases[] = {"", "sk-\xe5\xaf\x86\xe9\x92\xa5", with_nul, std::string(2556, 'x'),
                               std::string(2557, 'y'), large, "short again"};

  EXPECT_EQ(store.get("llm_custom_api_key"), std::nullopt);
  // All values go to one key with no removal between them, so each set must fully replace a longer
  // or shorter one before it.
  for (const auto& value : cases) {
    store.set("llm_custom_api_key", value);
    const auto back = store.get("llm_custom_api_key");
    ASSERT_TRUE(back) << value.size();
    EXPECT_EQ(*back, value) << value.size();
  }
  // The large value's extra parts went when the short one replaced it.
  EXPECT_EQ(credentials_under(prefix), 1);

  store.set("platform_credentials_shop", large);
  store.remove("platform_credentials_shop");
  store.remove("platform_credentials_shop");  // nothing stored: no failure
  EXPECT_EQ(store.get("platform_credentials_shop"), std::nullopt);
  store.remove("llm_custom_api_key");
  // Counts 0 only if removing the large value took all its parts along.
  EXPECT_EQ(credentials_under(prefix), 0);
}

TEST(CredentialManagerStore, TheCommandsAnswerAsOnLinux) {
  CommandRegistry registry;
  AsyncRuntime runtime;
  register_secret_commands(registry, runtime, std::make_shared<CredentialManagerStore>(test_prefix()));
  // Turns the callback into a plain return value: get() blocks until the outcome is set, whichever
  // thread sets it, so done outlives its use by reference.
  auto call = [&](const std::string& name, Json args) {
    std::promise<CommandOutcome> done;
    registry.invoke(name, args, [&done](CommandOutcome outcome) { done.set_value(std::move(outcome)); });
    return done.get_future().get();
  };
  EXPECT_EQ(call("secret_get", {{"key", "llm_custom_api_key"}}).value, Json(nullptr));
  EXPECT_TRUE(call("secret_set", {{"key", "llm_custom_api_key"}, {"value", "k"}}).ok);
  EXPECT_EQ(call("secret_get", {{"key", "llm_custom_api_key"}}).value, Json("k"));
  EXPECT_EQ(call("secret_set", {{"key", "nope"}, {"value", "k"}}).error, "Unknown secret key: nope");
  // One byte over the limit is refused; the test above stores exactly kMaxSecretBytes.
  EXPECT_EQ(call("secret_set", {{"key", "llm_custom_api_key"}, {"value", std::string(kMaxSecretBytes + 1, 'x')}}).error,
            "Secret too large");
  EXPECT_TRUE(call("secret_delete", {{"key", "llm_custom_api_key"}}).ok);
  // A deleted key answers null with no error, the same as one never set.
  EXPECT_EQ(call("secret_get", {{"key", "llm_custom_api_key"}}).value, Json(nullptr));
  runtime.shutdown();
}

}  // namespace
}  // namespace tandrel
