/*
 * Keeps the host's log file and strips credentials from what goes into it. The state sits in one
 * process-wide object behind a mutex that is not recursive: the public functions lock it, while
 * the helpers that take a State expect it held. A line goes through blanking, redaction and
 * cutting, then gets its time stamp, may cause a rotation, and is appended and flushed. Redaction
 * touches no shared state: three scanners collect byte ranges, which are then merged and replaced
 * in one pass. Page messages first pay from a token budget and then take the same path.
 */
#include "core/host_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <cctype>
#include <string>
#include <utility>
#include <vector>
#include <system_error>

namespace tandrel::hostlog {

namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mutex;
  fs::path folder;
  std::ofstream out;
  // Bytes in the current file: read from disk when it is opened, then advanced with each line, so
  // the size check needs no file system call.
  std::uintmax_t size = 0;
  // The page's budget.
  double tokens = kPageBurst;
  // The clock's zero point means no page message has come yet; the first one sets it.
  std::chrono::steady_clock::time_point refilled{};
  // Page messages refused since the last accepted one.
  unsigned long dropped = 0;
};

State& state() {
  static State* s = new State();  // lives as long as the process: lines may come from any thread at exit
  return *s;
}

// Generation 0 is the live file without a suffix; 2 gives the same name ending in ".2".
fs::path file_in(const fs::path& folder, int generation) {
  // Appended piece by piece: GCC 12 misreads `"." + text` here as an overlapping copy.
  std::string name = kFileName;
  if (generation > 0) {
    name += '.';
    name += std::to_string(generation);
  }
  return folder / name;
}

// UTC, to the millisecond, computed from the clock alone (no C library time zone state).
std::string timestamp() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto days = floor<std::chrono::days>(now);
  const year_month_day date{days};
  const hh_mm_ss<milliseconds> time{now - days};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return out;
}

// Needs the folder set and the lock held. Used for the first opening, a move to another folder and
// after a rotation.
void open_current(State& s) {
  s.out.close();
  // Closing a stream that had no file, as at the first opening, sets its fail bit.
  s.out.clear();
  const fs::path file = file_in(s.folder, 0);
  std::error_code ec;
  // The file is appended to, so what an earlier run left counts towards the size limit.
  s.size = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
  if (ec) s.size = 0;
  s.out.open(file, std::ios::binary | std::ios::app);
}

void rotate(State& s) {
  s.out.close();
  std::error_code ec;
  fs::remove(file_in(s.folder, kKeptFiles), ec);
  // From the oldest down, so each target name is already free: .2 to .3, .1 to .2, then the live
  // file to .1. Going upwards would overwrite generations not yet moved. Missing ones merely set
  // the ignored error code.
  for (int g = kKeptFiles - 1; g >= 0; --g) fs::rename(file_in(s.folder, g), file_in(s.folder, g + 1), ec);
  open_current(s);
}

// Lines are written with the lock held.
void write_locked(State& s, std::string_view category, std::string_view text) {
  if (!s.out.is_open()) return;
  // Twice the limit bounds the scanning work, yet leaves text to fill the line when redaction
  // shortens it.
  std::string clean(text.substr(0, kMaxLineText * 2));
  // Line feeds are among these, so one call's text cannot spread over several lines.
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // Comes before the cut below, which could otherwise shorten a key to something like "sk-abc",
  // too short for its rule to match.
  clean = redact(clean);
  if (clean.size() > kMaxLineText) {
    // A three-byte character starting at 1999 has a continuation byte at 2000, so the cut steps
    // back to 1999 and drops the character whole.
    std::size_t cut = kMaxLineText;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    clean.resize(cut);
    clean += " [cut]";
  }
  std::string line = timestamp() + " " + std::string(category) + ": " + clean + "\n";
  // An empty file is never rotated. With 1,048,500 bytes written, a line of 100 would pass
  // 1,048,576 and goes into a fresh file instead.
  if (s.size > 0 && s.size + line.size() > kMaxFileBytes) rotate(s);
  s.out << line;
  s.out.flush();
  s.size += line.size();
}

// The cast matters here and below: the character functions are undefined for negative values,
// which UTF-8 bytes can be where char is signed.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'; }
bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=' || c == '-';
}
// With "token=abc&x=1" the value ends at the ampersand and "x=1" stays readable.
bool bare_value_end(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '&' || c == '}' || c == ']' ||
         c == '"' || c == '\'';
}

// Works byte by byte and keeps the length, so a position found in the lowered copy is valid in the
// original.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Spans [begin, end) of the text to be replaced.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// "Bearer X", "Basic X": X.
void scheme_credentials(const std::string& text, const std::string& low, Spans& out) {
  for (const std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
    for (std::size_t at = low.find(scheme); at != std::string::npos; at = low.find(scheme, at + 1)) {
      // The word must not be the tail of a longer one, as in "forbearer".
      if (at > 0 && ident_char(text[at - 1])) continue;
      std::size_t v = at + scheme.size();
      if (v >= text.size() || !std::isspace(static_cast<unsigned char>(text[v]))) continue;
      while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
      std::size_t e = v;
      while (e < text.size() && token_char(text[e])) ++e;
      if (e > v) out.emplace_back(v, e);
    }
  }
}

// A key whose name says credential, then ":" or "=", then its value (quoted or bare).
void named_values(const std::string& text, const std::string& low, Spans& out) {
  static constexpr std::string_view kWords[] = {"token",   "passw",  "pwd",    "secret",     "api_key",      "api-key",
                                                "apikey",  "cookie", "session", "credential", "authorization"};
  for (const std::string_view word : kWords) {
    // The word may sit anywhere in the key: "access_token" matches at "token". A key holding two
    // words, like "session_token", yields its range twice, which redact() merges.
    for (std::size_t at = low.find(word); at != std::string::npos; at = low.find(word, at + 1)) {
      std::size_t k = at + word.size();
      while (k < text.size() && ident_char(text[k])) ++k;  // the rest of the key's name
      // Steps over the closing quote of a JSON key, as in "password":"x".
      if (k < text.size() && (text[k] == '"' || text[k] == '\'')) ++k;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      if (k >= text.size() || (text[k] != ':' && text[k] != '=')) continue;
      ++k;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      if (k >= text.size()) continue;
      std::size_t e = k;
      if (text[k] == '"' || text[k] == '\'') {
        const char quote = text[k];
        // A backslash skips the character after it, so an escaped quote does not end the value.
        // Without a closing quote the range runs to the end of the text.
        e = k + 1;
        while (e < text.size() && text[e] != quote) e += (text[e] == '\\' && e + 1 < text.size()) ? 2 : 1;
        out.emplace_back(k + 1, std::min(e, text.size()));
        continue;
      }
      while (e < text.size() && !bare_value_end(text[e])) ++e;
      // "Authorization: Bearer X": the scheme stays readable, X goes with the scheme's rule.
      const std::string value = low.substr(k, e - k);
      if (value == "bearer" || value == "basic") continue;
      if (e > k) out.emplace_back(k, e);
    }
  }
}

bool base64url_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// JSON Web Tokens (base64url parts joined by dots, the first "eyJ"), provider keys "sk-...".
void shaped_secrets(const std::string& text, Spans& out) {
  for (std::size_t at = text.find("eyJ"); at != std::string::npos; at = text.find("eyJ", at + 1)) {
    std::size_t e = at;
    int dots = 0;
    while (e < text.size() && (base64url_char(text[e]) || text[e] == '.')) {
      if (text[e] == '.') ++dots;
      ++e;
    }
    // Two dots mean the three parts of a signed token; a lone "eyJ" word stays.
    if (dots >= 2) out.emplace_back(at, e);
  }
  for (std::size_t at = text.find("sk-"); at != std::string::npos; at = text.find("sk-", at + 1)) {
    // Leaves words such as "task-management" alone.
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) continue;
    std::size_t e = at + 3;
    while (e < text.size() && base64url_char(text[e])) ++e;
    // At least eight characters after the prefix: "sk-12345678" is replaced, "sk-learn" is kept.
    if (e - at - 3 >= 8) out.emplace_back(at, e);
  }
}

}  // namespace

std::string redact(std::string_view input) {
  const std::string text(input);
  const std::string low = lower(text);
  Spans spans;
  scheme_credentials(text, low, spans);
  named_values(text, low, spans);
  shaped_secrets(text, spans);
  if (spans.empty()) return text;
  // Sorted by start, so comparing with the last merged range is enough: [4,10) and [7,12) become
  // [4,12) and give one marker. Unmerged, the copy below would step backwards.
  std::sort(spans.begin(), spans.end());
  Spans merged;  // overlapping spans become one
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  std::string out;
  std::size_t from = 0;
  for (const auto& [begin, end] : merged) {
    out.append(text, from, begin - from);
    out += "[redacted]";
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

bool open(const fs::path& where) {
  State& s = state();
  std::lock_guard hold(s.mutex);
  std::error_code ec;
  fs::create_directories(where, ec);
  // Returns before the state is touched, so a log already open elsewhere carries on.
  if (ec) return false;
  fs::permissions(where, fs::perms::owner_all, fs::perm_options::replace, ec);
  s.folder = where;
  open_current(s);
  return s.out.is_open();
}

fs::path current_file() {
  State& s = state();
  std::lock_guard hold(s.mutex);
  return s.folder.empty() ? fs::path() : file_in(s.folder, 0);
}

fs::path folder() {
  State& s = state();
  std::lock_guard hold(s.mutex);
  return s.folder;
}

void write(std::string_view category, std::string_view text) {
  State& s = state();
  std::lock_guard hold(s.mutex);
  write_locked(s, category, text);
}

// Token bucket: each message costs one token and each elapsed second returns one, fractions
// included, up to kPageBurst. After 20 messages at one instant the 21st is dropped; half a second
// later there is 0.5, still too little; at a full second one passes.
bool page_message(std::string_view level, std::string_view text, std::chrono::steady_clock::time_point now) {
  State& s = state();
  std::lock_guard hold(s.mutex);
  if (s.refilled == std::chrono::steady_clock::time_point{}) s.refilled = now;
  const double seconds = std::chrono::duration<double>(now - s.refilled).count();
  // Callers take their time before getting the lock, so it may lie behind the last refill; then
  // nothing is added and the mark does not move back.
  if (seconds > 0) {
    s.tokens = std::min<double>(kPageBurst, s.tokens + seconds);
    s.refilled = now;
  }
  if (s.tokens < 1) {
    ++s.dropped;
    return false;
  }
  s.tokens -= 1;
  // The notice costs no token and goes ahead of the message that made it possible.
  if (s.dropped) {
    write_locked(s, "page", std::to_string(s.dropped) + " console message(s) dropped (too many at once)");
    s.dropped = 0;
  }
  write_locked(s, std::string("page ") + std::string(level), text);
  return true;
}

}  // namespace tandrel::hostlog
