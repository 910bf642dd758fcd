// Version and date texts of the manifest. A parsed version compares equal to itself and to its
// own parse again; ordering is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace u = tandrel::update;
  (void)u::format_release_date(text);
  const auto half = text.size() / 2;
  const auto a = u::parse_semver(text);
  const auto b = u::parse_semver(text.substr(0, half));
  const auto c = u::parse_semver(text.substr(half));
  if (a && u::compare_semver(*a, *a) != 0) std::abort();
  if (b && c) {
    const int bc = u::compare_semver(*b, *c);
    const int cb = u::compare_semver(*c, *b);
    if ((bc < 0) != (cb > 0) || (bc == 0) != (cb == 0)) std::abort();
  }
  return 0;
}
