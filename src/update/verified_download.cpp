#include "update/verified_download.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "platform/files.h"
#include "update/update_error.h"

namespace tandrel::update {

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw UpdateError(os_error("cannot write the download", errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void fetch_verified(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                    const MinisignSignature& signature, const std::string& version,
                    const std::string& platform_key, int fd) {
  // Nothing is fetched for a signature that names another release.
  check_release_binding(signature, version, platform_key);
  // A legacy signature covers the file itself, which then has to be held in memory whole to be
  // checked: such releases are accepted only while small.
  std::uint64_t received = 0;
  try {
    https_get(url, fetch, [&](const char* data, size_t size) {
      received += size;
      if (!signature.prehashed && received > kMaxLegacySignedBytes)
        throw UpdateError("the release has a legacy minisign signature (\"Ed\"), accepted only for files "
                          "up to " + std::to_string(kMaxLegacySignedBytes) +
                          " bytes; sign it with a prehashed (\"ED\") signature");
      write_all(fd, data, size);
    });
  } catch (const FetchError& e) {
    throw UpdateError(e.what());
  }
  if (const std::error_code ec = platform::flush_file(fd))
    throw UpdateError("cannot write the download: " + ec.message());

  // Verify exactly the bytes on disk that are about to be installed.
  verify_release_file(fd, key, signature, version, platform_key);
}

}  // namespace tandrel::update
