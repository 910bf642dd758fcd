/*
 * Decides whether an open file is the release that its minisign signature names. The signature
 * text is decoded first, then its trusted comment is compared with the one built from version and
 * platform key, and last the file is streamed through verify(). Signature errors from minisign
 * leave here as UpdateError with the same text.
 */
#include "update/release_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "core/product.h"
#include "update/update_error.h"

namespace tandrel::update {

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

MinisignSignature release_signature(const std::string& signature_base64) {
  try {
    return parse_signature_base64(signature_base64);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
}

std::string release_trusted_comment(const std::string& version, const std::string& platform_key) {
  return std::string(kProductPackage) + " " + version + " " + platform_key;
}

void check_release_binding(const MinisignSignature& signature, const std::string& version,
                           const std::string& platform_key) {
  const std::string expected = release_trusted_comment(version, platform_key);
  // The whole string must match, so a signature for 1.2.0 is refused for 1.2.1, as is one for
  // another platform key.
  if (signature.trusted_comment != expected)
    throw UpdateError("the signature is for \"" + signature.trusted_comment + "\", not for \"" + expected + "\"");
}

void verify_release_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature,
                         const std::string& version, const std::string& platform_key) {
  // Checked first so that a file signed for another release is refused without reading it; the
  // comment itself is trusted only once verify() below has checked its signature.
  check_release_binding(signature, version, platform_key);
  // The caller may have just written through this descriptor, leaving its offset at the end;
  // without the rewind the first read would return 0, and verify() would see an empty file.
  if (::lseek(fd, 0, SEEK_SET) != 0) throw UpdateError(os_error("cannot read the download", errno));
  try {
    verify(key, signature, [&](std::uint8_t* buf, size_t capacity) -> size_t {
      while (true) {
        const ssize_t n = ::read(fd, buf, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        // A read interrupted by a signal is retried; a short read is passed on as it is, and 0
        // ends the data.
        if (errno != EINTR) throw UpdateError(os_error("cannot read the download", errno));
      }
    });
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
}

}  // namespace tandrel::update
