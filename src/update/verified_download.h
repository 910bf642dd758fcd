// Fetching a release into a file of our own and checking its signature over the bytes on disk:
// the one road every install path (replacing the program, handing a package to the installer)
// takes before anything is installed.
#pragma once

#include <string>

#include "update/https_fetch.h"
#include "update/minisign.h"
#include "update/release_check.h"

namespace tandrel::update {

// Fetches `url` into the open, empty file `fd`, makes it durable, and verifies `signature` with
// `key` over what the file now holds, and that its signed trusted comment names the release
// `version` for `platform_key` (so a file signed for another version or platform, an older build
// included, is refused whatever the manifest claims). A legacy ("Ed") signature is accepted only
// for files up to kMaxLegacySignedBytes: the transfer stops as soon as the file grows past that.
// Throws UpdateError with the reason; the caller owns and removes the file.
void fetch_verified(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                    const MinisignSignature& signature, const std::string& version,
                    const std::string& platform_key, int fd);


}  // namespace tandrel::update
