// minisign keys and signatures as configured and as downloaded: any text either parses or is
// refused with SignatureError. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace u = tandrel::update;
  try {
    switch (data[0] % 5) {
      case 0: (void)u::parse_public_key_config(text); break;
      case 1: (void)u::parse_public_key_line(text); break;
      case 2: (void)u::parse_signature_file(text); break;
      case 3: (void)u::parse_signature_base64(text); break;
      default: {
        // A parsed signature checked against a fixed key and the text itself never crashes.
        const u::MinisignSignature sig = u::parse_signature_file(text);
        u::MinisignPublicKey key;
        key.key_id = sig.key_id;
        try {
          u::verify(key, sig, text);
        } catch (const u::SignatureError&) {
        }
        break;
      }
    }
  } catch (const u::SignatureError&) {
  }
  return 0;
}
