// Fetching a release into a file of our own and checking its signature over the bytes on disk:
// the one road every install path (replacing the program, handing a package to the installer)
// takes before anything is installed.
#pragma once

#include <string>

#include "update/https_fetch.h"
#include "update/minisign.h"

namespace tandrel::update {

// The trusted comment a release's signature carries: product, version and platform key, e.g.
// "tandrel-desktop 0.2.0 linux-x86_64-deb". Signed with
//   minisign -S -s KEY -m FILE -t "tandrel-desktop VERSION PLATFORMKEY"
std::string release_trusted_comment(const std::string& version, const std::string& platform_key);

// A release's signature as its manifest entry carries it (base64 of the .minisig file). Throws
// UpdateError when it cannot be read: such a release is refused before anything is fetched.
MinisignSignature release_signature(const std::string& signature_base64);

// Throws UpdateError unless `signature`'s trusted comment names exactly this release. The
// comment is only trusted once verify() has checked its global signature; callers check both.
void check_release_binding(const MinisignSignature& signature, const std::string& version,
                           const std::string& platform_key);

// Fetches `url` into the open, empty file `fd`, makes it durable, and verifies `signature` with
// `key` over what the file now holds, and that its signed trusted comment names the release
// `version` for `platform_key` (so a file signed for another version or platform, an older build
// included, is refused whatever the manifest claims). A legacy ("Ed") signature is accepted only
// for files up to kMaxLegacySignedBytes: the transfer stops as soon as the file grows past that.
// Throws UpdateError with the reason; the caller owns and removes the file.
void fetch_verified(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                    const MinisignSignature& signature, const std::string& version,
                    const std::string& platform_key, int fd);

// Verifies `signature` with `key` over the whole of the open file `fd` (read from its start) and
// the release binding. Throws UpdateError.
void verify_release_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature,
                         const std::string& version, const std::string& platform_key);

}  // namespace tandrel::update
