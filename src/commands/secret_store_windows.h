// The secret store on Windows: generic credentials of the user's Credential Manager, one per key
// under the product's prefix ("com.tandrel.desktop/" + key).
//
// A credential holds at most 2560 bytes (CRED_MAX_CREDENTIAL_BLOB_SIZE), a secret up to
// kMaxSecretBytes: a longer value is kept in parts, the first credential naming how many there
// are ("<prefix><key>", then "<prefix><key>#1", "#2", ...). Values travel with their length, so
// every byte (a NUL included) comes back as it was stored.
#pragma once

#include <string>

#include "commands/secrets.h"

namespace tandrel {

class CredentialManagerStore : public SecretStore {
 public:
  // `prefix` names the product's credentials; tests use one of their own.
  explicit CredentialManagerStore(std::string prefix = "com.tandrel.desktop/");

  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::string prefix_;
  std::mutex mutex_;  // the parts of one value are written and read together
};

}  // namespace tandrel
