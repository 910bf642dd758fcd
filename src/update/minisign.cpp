/*
 * Decodes minisign keys and signature files into fixed-size structs and checks signatures with
 * libsodium. The parsers check line counts, prefixes and decoded lengths before copying bytes, so
 * verification works on complete fields. A full check first compares key ids, then checks the
 * file's signature over the hash or the bytes, and last the global signature that ties the trusted
 * comment to it. Each failure found here throws SignatureError, so returning normally from verify
 * means that all of these checks passed.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sodium.h>

namespace tandrel::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
  static std::once_flag once;
  static int result = 0;
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The result is static: after a failed first call, later calls throw too.
  std::call_once(once, [] { result = sodium_init(); });
  if (result < 0) throw SignatureError("the cryptography library could not be initialised");
}

// Splits into lines, dropping a trailing "\r" from each and a final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller must keep that buffer alive while it uses them.
  // Empty lines in the middle are kept and count towards the callers' line checks.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string decode_base64(std::string_view text, const char* what) {
  ensure_sodium();
  // Room for the decoded bytes plus slack for an incomplete last group: a 56-character key line
  // gets 45 bytes, of which 42 are used and the resize below drops the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a space or line break inside the text is an error.
  // Because `end` is passed, libsodium may succeed after stopping early; comparing it with the end
  // of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw SignatureError(std::string(what) + " is not valid base64");
  out.resize(len);
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  char hex[3];
  // The highest byte comes first: the id bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    std::snprintf(hex, sizeof hex, "%02X", id[static_cast<size_t>(i)]);
    out += hex;
  }
  return out;
}

MinisignPublicKey parse_public_key_line(std::string_view line) {
  const std::string raw = decode_base64(line, "the public key");
  // 2 bytes of algorithm, 8 of key id and 32 of key; this exact length makes the fixed-offset
  // copies below stay in bounds.
  if (raw.size() != 42) throw SignatureError("the public key has the wrong length");
  if (raw.compare(0, 2, "Ed") != 0)
    throw SignatureError("the public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

MinisignPublicKey parse_public_key_config(std::string_view base64_file) {
  if (base64_file.empty()) throw SignatureError("no public key is configured");
  // Held in a local because `lines` only refers to its characters.
  const std::string file = decode_base64(base64_file, "the configured public key");
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix))
    throw SignatureError("the configured public key is not a minisign public key file");
  return parse_public_key_line(lines[1]);
}

MinisignSignature parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4) throw SignatureError("the signature is incomplete");
  if (lines.size() > 4) throw SignatureError("the signature has unexpected extra lines");
  if (!starts_with(lines[0], kUntrustedPrefix))
    throw SignatureError("the signature does not start with an untrusted comment");

  const std::string raw = decode_base64(lines[1], "the signature");
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw.size() != 74) throw SignatureError("the signature has the wrong length");
  MinisignSignature sig;
  // The two tags differ only in case, and the choice decides whether verify checks a hash or the
  // file's own bytes.
  if (raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    throw SignatureError("the signature uses an unsupported algorithm");
  }
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);

  if (!starts_with(lines[2], kTrustedPrefix))
    throw SignatureError("the signature has no trusted comment");
  // Stored without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  const std::string global = decode_base64(lines[3], "the global signature");
  if (global.size() != 64) throw SignatureError("the global signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

MinisignSignature parse_signature_base64(std::string_view base64_file) {
  if (base64_file.empty()) throw SignatureError("the signature is empty");
  return parse_signature_file(decode_base64(base64_file, "the signature"));
}

void verify(const MinisignPublicKey& key, const MinisignSignature& sig, const ChunkReader& read) {
  ensure_sodium();
  // An id is only a label and proves nothing by itself; comparing it first gives a clearer error
  // than a failed signature check and avoids reading the data.
  if (sig.key_id != key.key_id)
    throw SignatureError("the signature was made with key " + key_id_text(sig.key_id) +
                         ", not with the trusted key " + key_id_text(key.key_id));

  std::vector<std::uint8_t> buf(64 * 1024);
  bool valid = false;
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The hash takes the data piece by piece, so memory use stays at one 64 KiB buffer for a file
    // of any size. A read of 0 ends the loop.
    for (size_t n; (n = read(buf.data(), buf.size())) > 0;) crypto_generichash_update(&state, buf.data(), n);
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                        key.key.data()) == 0;
  } else {
    std::vector<std::uint8_t> data;
    for (size_t n; (n = read(buf.data(), buf.size())) > 0;) {
      // Checked before the append, so `data` never holds more than 16 MiB; a file of exactly that
      // size is still accepted.
      if (data.size() + n > kMaxLegacySignedBytes)
        throw SignatureError("the file has a legacy minisign signature (\"Ed\"), accepted only for files "
                             "up to " + std::to_string(kMaxLegacySignedBytes) +
                             " bytes; sign it with a prehashed (\"ED\") signature");
      data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    valid = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                        key.key.data()) == 0;
  }
  if (!valid) throw SignatureError("the signature does not match the downloaded file");
  // The file's signature does not cover the trusted comment, so a caller may rely on that text
  // only after this second check.
  verify_trusted_comment(key, sig);
}

void verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  ensure_sodium();
  if (sig.key_id != key.key_id)
    throw SignatureError("the signature was made with key " + key_id_text(sig.key_id) +
                         ", not with the trusted key " + key_id_text(key.key_id));
  // Rebuilds the signed message: the 64 signature bytes followed directly by the comment text. A
  // valid comment taken from another file's signature therefore fails here.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    throw SignatureError("the signature's trusted comment is not signed by the trusted key");
}

void verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  size_t offset = 0;
  // `offset` lives outside the lambda and advances with each call: 100 KiB of data is handed out
  // as 65536 bytes, then 36864, then 0, which ends the reading loop.
  verify(key, sig, [&](std::uint8_t* buf, size_t capacity) {
    const size_t n = std::min(capacity, data.size() - offset);
    std::memcpy(buf, data.data() + offset, n);
    offset += n;
    return n;
  });
}

}  // namespace tandrel::update
