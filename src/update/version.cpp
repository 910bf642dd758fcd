/*
 * Turns version texts into comparable values and release dates into one fixed text form, answering
 * malformed input with nullopt. A version is peeled from the right: build metadata, then the
 * pre-release list, then the three core numbers, each piece checked by the small character
 * helpers. Comparison works on the parsed parts and relies on the parser having refused leading
 * zeros. The date half walks one cursor through the text, each reader moving it on success, and
 * checks ranges before anything is written.
 */
#include "update/version.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tandrel::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// An identifier of [0-9A-Za-z-], not empty.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;  // no leading zeros
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. UINT64_MAX ends in
    // 615: with v at 1844674407370955161 a digit 5 still fits, because (max - 5) / 10 equals v,
    // while a digit 6 lowers the bound by one and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, which
// the callers' checks then refuse. The pieces are views into the text behind `s` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Numeric identifiers carry no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length, text order is numeric order. Staying with text also ranks numbers too large
    // for 64 bits, which parse_semver accepts in a pre-release.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;

  // The '+' is looked for before the '-' because build metadata may hold hyphens: in "1.2.3+a-b"
  // the other order would take "b" for a pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split(build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }

  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      // Build identifiers have no such rule: "1.0.0-01" is refused, "1.0.0+01" accepted.
      // compare_identifier needs it here, as it ranks numbers by their length.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }

  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool is_plain_release_version(std::string_view text) {
  if (text.empty() || !is_digit(text.front())) return false;
  const auto v = parse_semver(text);
  return v && v->pre.empty() && v->build.empty() && text.find_first_of("+-") == std::string_view::npos;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  // "rc.2" against "rc.10" ties on "rc", then "2" is the shorter number and ranks lower. "rc"
  // against "rc.1" ties on the one shared field, so the list length decides below.
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    const int c = compare_identifier(a.pre[i], b.pre[i]);
    if (c != 0) return c;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

namespace {

// Reads exactly `n` digits at `pos`.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  // Both outputs are written only after the last digit has passed, so a failed read leaves them as
  // they were.
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::string> format_release_date(std::string_view s) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(s, pos, 4, year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, day))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, second))
    return std::nullopt;
  // The month must be tested before days_in_month runs, which uses it as an array index. A leap
  // second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;

  // Fraction: any number of digits; nanosecond precision is kept.
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
    // Digits past the ninth are cut, not rounded: "1234567899" keeps "123456789". The trimming
    // below turns "120" into "12", and "000" into nothing, which then becomes "0".
    fraction.assign(s.data() + start, std::min<size_t>(pos - start, 9));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";

  char sign = '+';
  int off_h = 0, off_m = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    sign = s[pos++];
    if (!read_digits(s, pos, 2, off_h) || !expect(s, pos, ':') || !read_digits(s, pos, 2, off_m))
      return std::nullopt;
    if (off_h > 23 || off_m > 59) return std::nullopt;
    if (off_h == 0 && off_m == 0) sign = '+';  // "-00:00" (offset unknown) reads as UTC
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day,
                hour, minute, second, fraction.c_str(), sign, off_h, off_m);
  return std::string(out);
}

}  // namespace tandrel::update
