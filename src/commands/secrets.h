// The secret store commands: the interface keeps its secrets (the custom model key, platform
// credentials) in the desktop's secret service instead of the page's local storage.
//
//   secret_get    {key}         -> the stored text, or null when nothing is stored
//   secret_set    {key, value}  -> null
//   secret_delete {key}         -> null (also when nothing was stored)
//
// All three are async commands: the secret service may take a while (or show an unlock prompt),
// so the work runs as a job of the async runtime (on a queue of its own, never waiting behind
// update work), never on the window's event loop. Failures reject the call with one plain text:
// "Unknown secret key: " + key for a key outside the interface's own names, "Secret too large"
// for a value above kMaxSecretBytes, and "Secret store failed: " + the service's error text for
// everything the store reports.
#pragma once

#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/async_runtime.h"
#include "core/command_registry.h"

typedef struct _GCancellable GCancellable;

namespace tandrel {

// Failures of a store, with the store's own text.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where secrets live. Implementations must allow calls from several threads at once.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// Kept in this process only (tests; a host without a secret service could use it too).
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The desktop's secret service through libsecret: schema "com.tandrel.desktop", one attribute
// "key"; items go to the default collection.
class LibsecretStore : public SecretStore {
 public:
  LibsecretStore();
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

  // Ends calls in progress (an unlock prompt included) and every later one with an error.
  void cancel();
  // The same for reads only: changes go on.
  void cancel_reads();

 private:
  GCancellable* cancellable_;
  GCancellable* reads_cancellable_;
};

inline constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// The names the interface may use: "llm_custom_api_key" and "platform_credentials_" followed by
// a platform id of 1 to 32 lower-case letters, digits or underscores.
bool is_allowed_secret_key(std::string_view key);

// Installs the three commands over `store`; their work runs as jobs of `runtime`.
void register_secret_commands(CommandRegistry& registry, AsyncRuntime& runtime,
                              std::shared_ptr<SecretStore> store);

// The same over the desktop's secret service (what the host uses). The runtime's shutdown
// cancels the reads in progress; saves and deletes already asked for still run (queued ones
// too), within the grace the host gives its jobs.
void register_secret_commands(CommandRegistry& registry, AsyncRuntime& runtime);

}  // namespace tandrel
