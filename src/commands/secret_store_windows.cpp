/*
 * Stores each secret as one or more Windows credentials. A value is split on set and joined again
 * on get, and the first credential opens with a part count that says how many to read or delete.
 * Its public methods hold one mutex for their whole run, since a value's parts only make sense
 * together. Win32 failures and damaged counts surface as SecretStoreError.
 */
#include "commands/secret_store_windows.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/text_windows.h"

namespace tandrel {

namespace {

constexpr std::size_t kPartBytes = CRED_MAX_CREDENTIAL_BLOB_SIZE;
// The first part starts with the number of parts (4 bytes, little-endian).
constexpr std::size_t kCountBytes = 4;

[[noreturn]] void throw_last_error() { throw SecretStoreError(platform::win32_error_text(GetLastError())); }

// Index 0 gives the bare prefix and key, and index 2 adds "#2", so the first part is found without
// knowing the count.
std::wstring part_name(const std::string& prefix, const std::string& key, std::uint32_t index) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"#" + text` as an overlapping copy.
  std::string name = prefix;
  name.append(key);
  if (index > 0) {
    name.push_back('#');
    name.append(std::to_string(index));
  }
  return platform::widen(name);
}

// The bytes of one credential, or nullopt when it does not exist.
std::optional<std::string> read_part(const std::wstring& name) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // Only a missing credential counts as "nothing stored"; another error must throw, or a failed
    // read would look like an absent secret.
    if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
    throw_last_error();
  }
  std::string bytes(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  // The blob is wiped before CredFree, because afterwards the memory no longer belongs to this
  // code.
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return bytes;
}

void write_part(const std::wstring& name, const std::string& bytes) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(name.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;  // this user on this machine, not roamed
  // UserName takes a mutable pointer, so the text sits in a local that lives until CredWriteW
  // returns.
  std::wstring user = L"Tandrel Desktop";
  credential.UserName = user.data();
  if (!CredWriteW(&credential, 0)) throw_last_error();
}

// A credential that is already gone counts as deleted, so removing a key that was never stored
// succeeds.
void delete_part(const std::wstring& name) {
  if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) throw_last_error();
}

std::uint32_t part_count(const std::string& first) {
  if (first.size() < kCountBytes) throw SecretStoreError("the stored secret is damaged");
  std::uint32_t count = 0;
  // The cast to unsigned char stops a byte of 0x80 or more from sign-extending over the higher
  // bytes of the count.
  for (std::size_t i = 0; i < kCountBytes; ++i)
    count |= static_cast<std::uint32_t>(static_cast<unsigned char>(first[i])) << (8 * i);
  // The count includes the first part, so 0 is invalid. The upper bound is 65536 / 2560 + 2 = 27,
  // while the largest allowed value needs 26 parts; it also keeps a corrupt count from driving a
  // huge loop.
  if (count == 0 || count > kMaxSecretBytes / kPartBytes + 2) throw SecretStoreError("the stored secret is damaged");
  return count;
}

}  // namespace

CredentialManagerStore::CredentialManagerStore(std::string prefix) : prefix_(std::move(prefix)) {}

std::optional<std::string> CredentialManagerStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto first = read_part(part_name(prefix_, key, 0));
  if (!first) return std::nullopt;
  const std::uint32_t count = part_count(*first);
  std::string value = first->substr(kCountBytes);
  SecureZeroMemory(first->data(), first->size());
  for (std::uint32_t i = 1; i < count; ++i) {
    auto part = read_part(part_name(prefix_, key, i));
    // A missing later part fails the whole read instead of returning a shortened secret.
    if (!part) throw SecretStoreError("the stored secret is incomplete");
    value += *part;
    SecureZeroMemory(part->data(), part->size());
  }
  return value;
}

void CredentialManagerStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  std::uint32_t old_count = 0;
  if (auto first = read_part(part_name(prefix_, key, 0))) {
    try {
      old_count = part_count(*first);
    } catch (const SecretStoreError&) {
      // With an unreadable count the old later parts can't be numbered; 1 makes the cleanup loop
      // at the end delete nothing.
      old_count = 1;
    }
    SecureZeroMemory(first->data(), first->size());
  }
  const std::size_t first_bytes = kPartBytes - kCountBytes;
  const std::size_t rest = value.size() > first_bytes ? value.size() - first_bytes : 0;
  // Rounds the remainder up to whole parts. For 6000 bytes, 2556 go in the first part and 3444
  // remain, giving 3 parts; an empty value still gets 1, holding just the count.
  const auto count = static_cast<std::uint32_t>(1 + (rest + kPartBytes - 1) / kPartBytes);
  // The later parts first, then the first one that names them: a reader never finds a first
  // part that counts parts not yet written.
  for (std::uint32_t i = count - 1; i >= 1; --i) {
    const std::size_t offset = first_bytes + (i - 1) * kPartBytes;
    write_part(part_name(prefix_, key, i), value.substr(offset, kPartBytes));
  }
  std::string first(kCountBytes, '\0');
  for (std::size_t i = 0; i < kCountBytes; ++i) first[i] = static_cast<char>((count >> (8 * i)) & 0xff);
  first.append(value, 0, std::min(first_bytes, value.size()));
  write_part(part_name(prefix_, key, 0), first);
  SecureZeroMemory(first.data(), first.size());
  // Drops the tail of a longer old value: going from 5 parts to 3 deletes "#3" and "#4". The new
  // value is already in place, so an error here is reported after the write.
  for (std::uint32_t i = count; i < old_count; ++i) delete_part(part_name(prefix_, key, i));
}

void CredentialManagerStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Stays 1 when the first part is absent or its count is damaged, so the first name is still
  // deleted.
  std::uint32_t count = 1;
  if (auto first = read_part(part_name(prefix_, key, 0))) {
    try {
      count = part_count(*first);
    } catch (const SecretStoreError&) {
    }
    SecureZeroMemory(first->data(), first->size());
  }
  // The first part goes first: what remains is never read as a value.
  for (std::uint32_t i = 0; i < count; ++i) delete_part(part_name(prefix_, key, i));
}

void register_secret_commands(CommandRegistry& registry, AsyncRuntime& runtime) {
  register_secret_commands(registry, runtime, std::make_shared<CredentialManagerStore>());
}

}  // namespace tandrel
