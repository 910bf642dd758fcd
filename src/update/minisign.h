// Verification of minisign signatures with libsodium.
//
// A public key line is the base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key. A signature
// file has four lines: an untrusted comment, the base64 of algorithm + key id + 64-byte
// signature, "trusted comment: <text>", and the base64 of the global signature (Ed25519 over the
// file signature followed by the trusted comment text). Algorithm "ED" signs the BLAKE2b-512
// hash of the file, legacy "Ed" signs the file itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tandrel::update {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// The key as configured: base64 of a whole public key file (comment line, then key line).
MinisignPublicKey parse_public_key_config(std::string_view base64_file);
// One key line (base64 of 42 bytes).
MinisignPublicKey parse_public_key_line(std::string_view line);

// A signature file's text.
MinisignSignature parse_signature_file(std::string_view text);
// A signature as a release manifest carries it: base64 of a whole signature file.
MinisignSignature parse_signature_base64(std::string_view base64_file);

// Largest file a legacy "Ed" signature is checked for: that form signs the file itself, so the
// whole file has to be in memory at once. Prehashed "ED" signatures are checked as a stream,
// whatever the size.
inline constexpr std::size_t kMaxLegacySignedBytes = std::size_t{16} << 20;

// Reads the next piece of the signed data into `buf` and returns its size, 0 at the end.
// Throws on a read error.
using ChunkReader = std::function<size_t(std::uint8_t* buf, size_t capacity)>;

// Throws SignatureError unless `sig` was made by `key` over the data read from `read`, and its
// trusted comment is signed too. Legacy data above kMaxLegacySignedBytes is refused unread.
void verify(const MinisignPublicKey& key, const MinisignSignature& sig, const ChunkReader& read);
void verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

// Throws SignatureError unless `sig` names `key`'s id and its trusted comment is signed by `key`.
// Needs none of the signed data: a forged signature is refused before the file is looked at.
void verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

// Strict base64 (standard alphabet, padded) to bytes; anything else throws a SignatureError
// naming `what`.
std::string decode_base64(std::string_view text, const char* what);

}  // namespace tandrel::update
