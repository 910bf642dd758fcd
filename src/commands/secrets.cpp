/*
 * Registers the three secret commands and carries each from its arguments to a reply. A handler
 * copies its arguments and hands a job to a shared helper, which checks the key, queues the job on
 * the runtime and turns its result or exception into the outcome. The store is reached only from
 * inside those jobs. An in-memory store and the key rule live here too.
 */
#include "commands/secrets.h"

#include <utility>

namespace tandrel {

namespace {

constexpr const char* kUnknownKey = "Unknown secret key: ";
constexpr const char* kTooLarge = "Secret too large";
constexpr const char* kStoreFailed = "Secret store failed: ";
constexpr std::string_view kPlatformPrefix = "platform_credentials_";

// Runs `job` on the runtime's secret-store queue, apart from the updater's work; a runtime that
// has shut down rejects the call at once.
void post_job(AsyncRuntime& runtime, std::function<void()> job, const Reply& reply,
              AsyncRuntime::AtShutdown at_shutdown) {
  // When post refuses, the job will not run, so the rejection has to be sent from here or the
  // caller would wait forever.
  if (!runtime.post(std::move(job), AsyncRuntime::JobQueue::Secrets, at_shutdown)) {
    reply(CommandOutcome::reject(std::string(kStoreFailed) + "the application is shutting down"));
  }
}

// Shared checks and error mapping of the three commands.
// A change (save, delete) the user asked for is finished even when Quit comes first, within the
// host's quit bound; a read is dropped then.
enum class SecretJob { Read, Change };

// Work returns the Json answer and reports failure by throwing. It must be copyable and callable
// as const, because it is kept inside a std::function by a non-mutable lambda.
template <typename Work>
void run_secret_job(AsyncRuntime& runtime, const std::string& key, Reply reply, SecretJob kind, Work work) {
  // Checked before queueing, so a key outside the allowed names never reaches the store.
  if (!is_allowed_secret_key(key)) {
    reply(CommandOutcome::reject(kUnknownKey + key));
    return;
  }
  // The job takes a copy of reply, not a move, because post_job still needs the original if the
  // runtime refuses the job.
  post_job(runtime, [reply, work = std::move(work)] {
    try {
      reply(CommandOutcome::answer(work()));
    } catch (const std::exception& e) {
      reply(CommandOutcome::reject(std::string(kStoreFailed) + e.what()));
    }
  }, reply, kind == SecretJob::Change ? AsyncRuntime::AtShutdown::Finish : AsyncRuntime::AtShutdown::Drop);
}

}  // namespace

bool is_allowed_secret_key(std::string_view key) {
  if (key == "llm_custom_api_key") return true;
  if (!key.starts_with(kPlatformPrefix)) return false;
  const std::string_view id = key.substr(kPlatformPrefix.size());
  // For "platform_credentials_my_site1" the id is "my_site1"; the bare prefix leaves an empty id
  // and is refused.
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    // Plain ranges keep the test independent of locale. Refusing '#' also matters to the Windows
    // store, whose part names end in "#1", "#2": no allowed key can equal another key's part.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// ---- in memory -------------------------------------------------------------------------

std::optional<std::string> MemorySecretStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // Nothing stored gives nullopt, which stays distinct from a stored empty string.
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
}

void MemorySecretStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

// ---- commands --------------------------------------------------------------------------

void register_secret_commands(CommandRegistry& registry, AsyncRuntime& runtime,
                              std::shared_ptr<SecretStore> store) {
  registry.add({"secret_get", CommandKind::Async, {{"key", ArgType::RequiredText}}, {},
                [&runtime, store](const Args& args, Reply reply) {
                  const std::string key = args.required("key");
                  // The job runs after this handler has returned, so it owns its key and shares
                  // ownership of the store. The runtime is held by reference and must outlive the
                  // registered command.
                  run_secret_job(runtime, key, std::move(reply), SecretJob::Read, [store, key]() -> Json {
                    auto value = store->get(key);
                    return value ? Json(*value) : Json(nullptr);
                  });
                }});

  registry.add({"secret_set", CommandKind::Async,
                {{"key", ArgType::RequiredText}, {"value", ArgType::RequiredText}}, {},
                [&runtime, store](const Args& args, Reply reply) {
                  const std::string key = args.required("key");
                  std::string value = args.required("value");
                  // The key is tested here too, so an unknown key with an oversized value still
                  // gets the unknown-key message from run_secret_job. Size is in bytes: 65536
                  // passes, 65537 is rejected.
                  if (is_allowed_secret_key(key) && value.size() > kMaxSecretBytes) {
                    reply(CommandOutcome::reject(kTooLarge));
                    return;
                  }
                  run_secret_job(runtime, key, std::move(reply), SecretJob::Change,
                                 [store, key, value = std::move(value)]() -> Json {
                                   store->set(key, value);
                                   return nullptr;
                                 });
                }});

  registry.add({"secret_delete", CommandKind::Async, {{"key", ArgType::RequiredText}}, {},
                [&runtime, store](const Args& args, Reply reply) {
                  const std::string key = args.required("key");
                  // Deleting counts as a change, so a queued delete is asked to finish at shutdown
                  // where a read would be dropped.
                  run_secret_job(runtime, key, std::move(reply), SecretJob::Change, [store, key]() -> Json {
                    store->remove(key);
                    return nullptr;
                  });
                }});
}

}  // namespace tandrel
