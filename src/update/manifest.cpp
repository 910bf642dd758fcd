/*
 * Turns the update endpoint's JSON text into a Manifest and picks out the entry for one platform.
 * Parsing is strict about the version, the notes, the date and the shape of the platform list, but
 * keeps a malformed platform entry with empty fields. Such an entry is refused only when
 * platform_entry is asked for its key, so a broken entry for one system does not stop updates on
 * another.
 */
#include "update/manifest.h"

#include "platform/process.h"

#include <nlohmann/json.hpp>

namespace tandrel::update {

namespace {

using nlohmann::json;

// An optional text member: absent or null gives "", a text gives itself, anything else throws.
std::string optional_text(const json& root, const char* name) {
  auto it = root.find(name);
  if (it == root.end() || it->is_null()) return {};
  if (!it->is_string()) throw ManifestError(std::string("the manifest's \"") + name + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of nlohmann's own
  // exception, so bad JSON reaches the caller as a ManifestError.
  const json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) throw ManifestError("the manifest is not valid JSON");
  if (!root.is_object()) throw ManifestError("the manifest is not a JSON object");

  Manifest m;
  auto version = root.find("version");
  if (version == root.end() || !version->is_string())
    throw ManifestError("the manifest has no \"version\" text");
  const std::string version_text = version->get<std::string>();
  auto parsed = parse_semver(version_text);
  if (!parsed)
    throw ManifestError("the manifest's version \"" + version_text + "\" is not a semantic version");
  m.version = *parsed;
  // "v1.2.0" is kept as "1.2.0"; the error above quotes the text as received.
  m.version_text = version_text[0] == 'v' ? version_text.substr(1) : version_text;

  m.notes = optional_text(root, "notes");
  const std::string pub_date = optional_text(root, "pub_date");
  // An empty pub_date counts as absent and leaves the date empty; any other text must format.
  if (!pub_date.empty()) {
    auto formatted = format_release_date(pub_date);
    if (!formatted)
      throw ManifestError("the manifest's pub_date \"" + pub_date + "\" is not an RFC 3339 date-time");
    m.date = *formatted;
  }

  auto platforms = root.find("platforms");
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) throw ManifestError("the manifest's \"platforms\" is not an object");
    for (const auto& [key, entry] : platforms->items()) {
      // A url or signature that is missing or not a text stays empty, which platform_entry reports
      // as missing.
      PlatformEntry e;
      if (entry.is_object()) {
        auto url = entry.find("url");
        auto sig = entry.find("signature");
        if (url != entry.end() && url->is_string()) e.url = url->get<std::string>();
        if (sig != entry.end() && sig->is_string()) e.signature = sig->get<std::string>();
      }
      m.platforms.emplace(key, std::move(e));
    }
  }
  return m;
}

// The reference points into `manifest`, which must outlive its use.
const PlatformEntry& platform_entry(const Manifest& manifest, std::string_view key) {
  auto it = manifest.platforms.find(key);
  if (it == manifest.platforms.end())
    throw ManifestError("the manifest has no entry for platform " + std::string(key));
  if (it->second.url.empty())
    throw ManifestError("the manifest's entry for platform " + std::string(key) + " has no \"url\"");
  if (it->second.signature.empty())
    throw ManifestError("the manifest's entry for platform " + std::string(key) +
                        " has no \"signature\"");
  return it->second;
}

std::string platform_key() {
  const char* os = platform::system_name();
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* arch = "i686";
#elif defined(__arm__)
  const char* arch = "armv7";
#else
  // Still gives a key, so the lookup in platform_entry is where such a build fails, unless the
  // manifest lists it.
  const char* arch = "unknown";
#endif
  return std::string(os) + "-" + arch;
}

}  // namespace tandrel::update
