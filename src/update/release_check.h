// A release file's signature check and its binding to one release: the part of the update road
// that needs no network, shared by the program and the root-run update helper.
#pragma once

#include <string>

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

// Verifies `signature` with `key` over the whole of the open file `fd` (read from its start) and
// the release binding. Throws UpdateError.
void verify_release_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature,
                         const std::string& version, const std::string& platform_key);

}  // namespace tandrel::update
