// The release manifest served at the update endpoint:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2024-01-15T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "update/version.h"

namespace tandrel::update {

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PlatformEntry {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct Manifest {
  std::string version_text;  // as offered, without a leading "v"
  SemVer version;
  std::string notes;         // empty when absent
  std::string date;          // formatted publication date; empty when absent
  std::map<std::string, PlatformEntry, std::less<>> platforms;
};

// Throws ManifestError on text that is not a manifest. Entries of other platforms are kept as
// they are; only the one that is used gets checked (see platform_entry).
Manifest parse_manifest(std::string_view json_text);

// The entry for `key`; throws ManifestError when the manifest has none or it lacks a url or
// signature.
const PlatformEntry& platform_entry(const Manifest& manifest, std::string_view key);

// The platform key of this build: OS name, hyphen, architecture ("linux-x86_64").
std::string platform_key();

}  // namespace tandrel::update
