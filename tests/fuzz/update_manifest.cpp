// The release manifest: any text either parses or is refused with ManifestError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

// Parses the input as a manifest, then looks up each key it lists and the key platform_key()
// gives; ManifestError counts as a refusal, while another exception type escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tandrel::update::Manifest m = tandrel::update::parse_manifest(text);
    for (const auto& [key, entry] : m.platforms) {
      // Caught per key, so one refused entry does not keep the rest from being looked up.
      try {
        (void)tandrel::update::platform_entry(m, key);
      } catch (const tandrel::update::ManifestError&) {
      }
    }
    (void)tandrel::update::platform_entry(m, tandrel::update::platform_key());
  } catch (const tandrel::update::ManifestError&) {
  }
  return 0;
}
