/*
 * Supplies a movable clock, ISO time text, ids and hashes from libsodium, UTF-8 handling and
 * filters for JSON records. Clock reads go through now(), which adds one process-wide offset, so
 * moving that offset shifts now_ms() and now_iso() together. The UTF-8 functions share one strict
 * sequence decoder and so agree on what counts as malformed. Ids come from the system's random
 * source unless the calling thread has a live FixedIds, which redirects them to its own sequence.
 * Apart from the clock offset and that per-thread pointer, no state is kept between calls.
 */
#include "util.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sodium.h>

namespace sb {

namespace {
// Atomic because the clock may be moved on one thread while others read it; advances add up until
// reset_clock().
std::atomic<int64_t> g_clock_offset_ms{0};
}

TimePoint now() {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(g_clock_offset_ms.load());
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

void advance_clock(std::chrono::milliseconds by) { g_clock_offset_ms += by.count(); }
void reset_clock() { g_clock_offset_ms = 0; }

std::string iso_ms(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 the
  // pair 0 s, -1 ms becomes -1 s, 999 ms, which prints as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string iso(TimePoint t) {
  return iso_ms(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::string now_iso() { return iso_ms(now_ms()); }

std::optional<int64_t> parse_iso_ms(const std::string& text) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  int consumed = 0;
  // %n stores how many characters were read but does not count as a conversion, so a full match
  // returns 6. A date without a time is therefore refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) < 6) {
    return std::nullopt;
  }
  int64_t millis = 0;
  size_t pos = static_cast<size_t>(consumed);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Only three digits carry weight, but all are counted, so the padding below runs only for
      // short fractions: ".5" gives 500 and ".123456" gives 123.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    for (; digits < 3; ++digits) millis *= 10;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, whatever the machine's time zone, and carries out-of-range
  // ones over: month 13 becomes January of the next year.
  return static_cast<int64_t>(timegm(&tm)) * 1000 + millis;
}

std::string utc_date(int64_t ms) { return iso_ms(ms).substr(0, 10); }

bool valid_date(const std::string& text) {
  // The length test comes first so that the fixed positions exist; the digit test then keeps
  // std::stoi from throwing.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  int mo = std::stoi(text.substr(5, 2));
  int d = std::stoi(text.substr(8, 2));
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31;
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating NUL, hence the extra byte, which pop_back() removes
  // again.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  out.pop_back();
  return out;
}

namespace {
// While a FixedIds is alive on this thread, ids come from its sequence instead of the system's
// random source.
thread_local uint64_t* t_fixed_ids = nullptr;
}  // namespace

// The former pointer is kept so that instances can nest. They must end in reverse order on the
// thread that made them, or the thread is left pointing at a dead state_.
FixedIds::FixedIds(uint64_t seed) : state_(seed), previous_(t_fixed_ids) { t_fixed_ids = &state_; }
FixedIds::~FixedIds() { t_fixed_ids = previous_; }

std::string new_id() {
  unsigned char b[16];
  if (t_fixed_ids) {
    for (unsigned char& byte : b) {
      *t_fixed_ids = *t_fixed_ids * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top byte is taken because the low bits of a generator modulo 2^64 repeat after short
      // periods.
      byte = static_cast<unsigned char>(*t_fixed_ids >> 56);
    }
  } else {
    randombytes_buf(b, sizeof b);
  }
  // Sets the UUID version and variant bits: 0xff becomes 0x4f here and 0xbf in byte 8, leaving 122
  // free bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char buf[37];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return buf;
}

// No key or salt goes in, so equal tokens give the same 64 hex digits and can be matched by their
// hash.
std::string hash_token(const std::string& token) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

std::string trim(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string lower_ascii(std::string text) {
  for (auto& c : text) {
    // Bytes from 0x80 up are left alone, so multi-byte UTF-8 text survives.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (contains(hay, n)) return true;
  }
  return false;
}

namespace {
// Length of the UTF-8 sequence that starts at text[i], or 0 when it is malformed.
size_t sequence_length(std::string_view text, size_t i, uint32_t* cp) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t len;
  uint32_t value;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    len = 2;
    value = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    value = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop below within
  // bounds.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    value = (value << 6) | (cc & 0x3f);
  }
  // Smallest value allowed for each length, indexed by len. It refuses overlong forms: C0 80
  // decodes to 0, below the 0x80 that two bytes require. Surrogates and values past 0x10ffff are
  // refused too.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[len] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *cp = value;
  return len;
}
}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t n = sequence_length(text, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<uint32_t> utf8_decode(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t n = sequence_length(text, i, &cp);
    if (n == 0) {
      // Skips one byte, not the announced length, so valid text after a broken lead byte is kept:
      // E4 41 still yields "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Does not check its argument. Each continuation byte carries six bits, so 0x4E2D becomes E4 B8
// AD.
std::string utf8_encode(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  // Counted as utf8_decode would decode it, without making the list.
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t n = sequence_length(text, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    ++count;
    i += n;
  }
  return count;
}

// Cuts between code points, never inside one. Since the text is decoded and encoded again,
// malformed bytes drop out of the result and do not count.
std::string utf8_prefix(std::string_view text, size_t code_points) {
  std::string out;
  size_t count = 0;
  for (uint32_t cp : utf8_decode(text)) {
    if (count++ == code_points) break;
    out += utf8_encode(cp);
  }
  return out;
}

double round_to(double value, int decimals) {
  double f = std::pow(10.0, decimals);
  // std::round takes halves away from zero: 0.125 to two decimals goes through 12.5 and 13 to
  // 0.13.
  return std::round(value * f) / f;
}

// Calls itself, and public_list() for arrays, so the filter reaches every nesting level; scalars
// are returned as they are.
json public_view(const json& record) {
  if (record.is_object()) {
    json out = json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
      // Private members and the owner's id stay inside the service.
      if (!it.key().empty() && (it.key()[0] == '_' || it.key() == "user_id")) continue;
      out[it.key()] = public_view(it.value());
    }
    return out;
  }
  if (record.is_array()) return public_list(record);
  return record;
}

json public_list(const json& records) {
  json out = json::array();
  for (const auto& r : records) out.push_back(public_view(r));
  return out;
}

// Linear search; the first match wins. The pointer refers into the array, so adding or removing
// elements can invalidate it.
json* find_by_id(json& array, const std::string& id) {
  if (!array.is_array()) return nullptr;
  for (auto& r : array) {
    // value() falls back to the empty string only when "id" is absent; an "id" of a non-string
    // type makes it throw.
    if (r.is_object() && r.value("id", std::string()) == id) return &r;
  }
  return nullptr;
}

}  // namespace sb
