// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence, and the text
// form of a release's publication date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
  std::string build;             // build metadata; plays no part in precedence
};

// Parses a version text. A single leading "v" is allowed ("v1.2.3"); anything else that is not
// a valid semantic version (leading zeros, empty identifiers, blanks) gives nullopt.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. A pre-release ranks
// below its release; pre-release identifiers compare field by field, numeric ones as numbers and
// below alphanumeric ones, and a shorter list ranks below a longer one with the same prefix.
int compare_semver(const SemVer& a, const SemVer& b);

// A plain release version: MAJOR.MINOR.PATCH, decimal numbers without leading zeros, nothing
// before or after ("0.2.0"; not "v0.2.0", "0.2.0-rc.1", "0.2.0+build.7"). The only form a Debian
// package of the product is installed in: a semantic pre-release or build suffix orders
// differently for dpkg ("0.2.0-rc.1" is newer than "0.2.0" there) and would let an older build
// in. Pre-releases, should they ever ship as packages, take Debian's "~" form instead.
bool is_plain_release_version(std::string_view text);

// Reads an RFC 3339 date-time ("2024-01-15T00:00:00Z", "2024-03-05T14:07:09.12+05:30") and
// writes it as "2024-01-15 0:00:00.0 +00:00:00": date, unpadded hour, two-digit minutes and
// seconds, the fractional second without trailing zeros (at least one digit), and the offset as
// sign and two-digit hours, minutes and seconds. nullopt when the text is not a valid date-time.
std::optional<std::string> format_release_date(std::string_view rfc3339);

}  // namespace tandrel::update
