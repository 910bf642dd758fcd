// The secret store on the desktop's secret service (libsecret), for the POSIX build.
#include <libsecret/secret.h>

#include "commands/secrets.h"

namespace tandrel {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tandrel.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};  // reserved
  return &s;
}

[[noreturn]] void throw_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  throw SecretStoreError(text);
}

}  // namespace

// ---- libsecret -------------------------------------------------------------------------

LibsecretStore::LibsecretStore() : cancellable_(g_cancellable_new()), reads_cancellable_(g_cancellable_new()) {}

LibsecretStore::~LibsecretStore() {
  g_object_unref(reads_cancellable_);
  g_object_unref(cancellable_);
}

void LibsecretStore::cancel() {
  g_cancellable_cancel(reads_cancellable_);
  g_cancellable_cancel(cancellable_);
}

void LibsecretStore::cancel_reads() { g_cancellable_cancel(reads_cancellable_); }

// Values travel with their length (never as C strings), so every byte of a text, a NUL
// included, is stored and read back as it was.
std::optional<std::string> LibsecretStore::get(const std::string& key) {
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), reads_cancellable_, &error, "key", key.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    throw_error(error);
  }
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);  // libsecret wipes its copy
  return out;
}

void LibsecretStore::set(const std::string& key, const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Tandrel Desktop: " + key;
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain; charset=utf8");
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                        cancellable_, &error, "key", key.c_str(), nullptr);
  secret_value_unref(secret);
  if (error) throw_error(error);
  if (!ok) throw SecretStoreError("the secret service did not store the item");
}

void LibsecretStore::remove(const std::string& key) {
  GError* error = nullptr;
  // Answers false when nothing was stored, which is not a failure.
  secret_password_clear_sync(schema(), cancellable_, &error, "key", key.c_str(), nullptr);
  if (error) throw_error(error);
}

void register_secret_commands(CommandRegistry& registry, AsyncRuntime& runtime) {
  auto store = std::make_shared<LibsecretStore>();
  // Quit ends reads at once (an unlock prompt included); saves and deletes already asked for get
  // the host's quit bound to finish.
  runtime.cancellation().on_cancel([store] { store->cancel_reads(); });
  register_secret_commands(registry, runtime, store);
}

}  // namespace tandrel
