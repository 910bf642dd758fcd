/*
 * Checks request input and finds the route for a path. BodyReader collects problems in errors_
 * while fields are read, and check throws them together. A handler has to call check before it
 * relies on the values, because a failed read may return a filler such as an empty string or 0.
 * Query numbers work differently: query_int throws at the first problem through fail_field. Router
 * keeps patterns as segment lists and compares them with a path split the same way.
 */
#include "http.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "store.h"

namespace sb {

// Throws a list with a single entry, in the same loc, msg and type shape that BodyReader collects,
// so both kinds of error look alike to whoever catches them.
void fail_field(const std::vector<std::string>& loc, const std::string& msg,
                const std::string& type) {
  json l = json::array();
  for (const auto& p : loc) l.push_back(p);
  throw ValidationError(json::array({json{{"loc", l}, {"msg", msg}, {"type", type}}}));
}

// A body that is not an object yields this one error. The required readers then return quietly, so
// the reply does not also list each field as missing.
BodyReader::BodyReader(const json& body, std::string root) : body_(body), root_(std::move(root)) {
  if (!body_.is_object()) {
    errors_.push_back(json{{"loc", json::array({root_})},
                           {"msg", "Input should be a valid dictionary"},
                           {"type", "dict_type"}});
  }
}

// An explicit null counts as absent, so a required field sent as null is reported as "Field
// required".
bool BodyReader::has(const std::string& key) const {
  return body_.is_object() && body_.contains(key) && !body_.at(key).is_null();
}

// The fallback is static because a reference is returned and must outlive the call.
const json& BodyReader::raw(const std::string& key) const {
  static const json null_value;
  return has(key) ? body_.at(key) : null_value;
}

void BodyReader::fail(const std::string& key, const std::string& msg, const std::string& type) {
  errors_.push_back(json{{"loc", json::array({root_, key})}, {"msg", msg}, {"type", type}});
}

// The length is counted in characters after trimming, but the text is returned untrimmed: with a
// minimum of 2, " ab " passes and keeps its spaces, while " a " is reported. A text that is too
// short is still returned.
std::string BodyReader::required_string(const std::string& key, size_t min_len) {
  if (!body_.is_object()) return {};
  if (!has(key)) {
    fail(key, "Field required", "missing");
    return {};
  }
  const json& v = body_.at(key);
  if (!v.is_string()) {
    fail(key, "Input should be a valid string", "string_type");
    return {};
  }
  std::string s = v.get<std::string>();
  if (min_len > 0 && utf8_length(trim(s)) < min_len) {
    fail(key, "String should have at least " + std::to_string(min_len) + " character" +
                  (min_len == 1 ? "" : "s"),
         "string_too_short");
  }
  return s;
}

// Measures the value written out again in compact form, so whitespace between tokens in the
// request does not count. The replace handler keeps dump from throwing on invalid UTF-8.
bool BodyReader::check_size(const std::string& key, size_t max_bytes) {
  if (!has(key)) return true;
  if (body_.at(key).dump(-1, ' ', false, json::error_handler_t::replace).size() <= max_bytes) return true;
  fail(key, "Value should have at most " + std::to_string(max_bytes) + " bytes", "too_long");
  return false;
}

// Scans the raw text without parsing it and stops as soon as the limit is passed. {"a":[1,"]"]}
// has depth 2, since the bracket inside the string is ignored; with a limit of 1 the scan ends at
// the first [.
int json_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// An empty result means either absent or of the wrong type; only the second adds an error.
std::optional<std::string> BodyReader::optional_string(const std::string& key) {
  if (!has(key)) return std::nullopt;
  const json& v = body_.at(key);
  if (!v.is_string()) {
    fail(key, "Input should be a valid string", "string_type");
    return std::nullopt;
  }
  return v.get<std::string>();
}

// A float with a whole value is accepted, so 3.0 gives 3 while 3.5 is reported as int_type. Both
// bounds are inclusive.
std::optional<int64_t> BodyReader::optional_int(const std::string& key, int64_t min, int64_t max) {
  if (!has(key)) return std::nullopt;
  const json& v = body_.at(key);
  // Range checks come before any conversion: a number outside int64_t (1e300, 2^64 - 1)
  // must never be cast.
  bool integral = v.is_number_integer() ||
                  (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>()));
  if (!integral) {
    fail(key, "Input should be a valid integer", "int_type");
    return std::nullopt;
  }
  bool too_big = false, too_small = false;
  int64_t n = 0;
  // Must be tested before is_number_integer, which is also true for unsigned values; reading 2^64
  // - 1 as int64_t would change it.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    too_big = u > static_cast<uint64_t>(max);
    n = too_big ? max : static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else {
    double d = v.get<double>();
    // 2^63 is exactly representable; every double below it converts without overflow.
    too_big = d >= 9223372036854775808.0;
    // The lower test is strict because -2^63 itself fits into int64_t, while 2^63 does not.
    too_small = d < -9223372036854775808.0;
    if (!too_big && !too_small) n = static_cast<int64_t>(d);
  }
  // When too_small is set, n is still 0. Leaving it out of this comparison matters for a negative
  // max, where 0 > max would report the wrong bound.
  if (too_big || (!too_small && n > max)) {
    fail(key, "Input should be less than or equal to " + std::to_string(max), "less_than_equal");
    return std::nullopt;
  }
  if (too_small || n < min) {
    fail(key, "Input should be greater than or equal to " + std::to_string(min), "greater_than_equal");
    return std::nullopt;
  }
  return n;
}

// Returns 0 for a missing or rejected value, even if 0 lies outside the range.
int64_t BodyReader::required_int(const std::string& key, int64_t min, int64_t max) {
  if (!body_.is_object()) return 0;
  if (!has(key)) {
    fail(key, "Field required", "missing");
    return 0;
  }
  return optional_int(key, min, max).value_or(0);
}

namespace {
// Three choices a, b and c give "Input should be 'a', 'b' or 'c'".
std::string choice_message(const std::vector<std::string>& choices) {
  std::string msg = "Input should be ";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) msg += (i + 1 == choices.size()) ? " or " : ", ";
    msg += "'" + choices[i] + "'";
  }
  return msg;
}
}  // namespace

// The match is exact, including case. A value of the wrong type was already reported by
// optional_string and gets no second error here.
std::optional<std::string> BodyReader::optional_choice(const std::string& key,
                                                       const std::vector<std::string>& choices) {
  auto v = optional_string(key);
  if (!v) return std::nullopt;
  for (const auto& c : choices) {
    if (c == *v) return v;
  }
  fail(key, choice_message(choices), "enum");
  return std::nullopt;
}

std::string BodyReader::required_choice(const std::string& key,
                                        const std::vector<std::string>& choices) {
  if (!body_.is_object()) return {};
  if (!has(key)) {
    fail(key, "Field required", "missing");
    return {};
  }
  return optional_choice(key, choices).value_or("");
}

void BodyReader::require_email(const std::string& key, const std::string& value) {
  static const std::regex kEmail(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+$)");
  if (!std::regex_match(value, kEmail)) {
    fail(key, "value is not a valid email address: The email address is not valid.",
         "value_error");
  }
}

void BodyReader::check() const {
  if (!errors_.empty()) throw ValidationError(errors_);
}

std::optional<std::string> Ctx::query(const std::string& name) const {
  if (!req.has_param(name.c_str())) return std::nullopt;
  return req.get_param_value(name.c_str());
}

// A missing or empty parameter gives the fallback, which is not checked against the bounds.
int64_t Ctx::query_int(const std::string& name, int64_t fallback, int64_t min, int64_t max) const {
  auto v = query(name);
  if (!v || v->empty()) return fallback;
  size_t used = 0;
  int64_t n = 0;
  try {
    n = std::stoll(*v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The number has to fill the whole text: "12x" stops after 2 of 3 characters. Text that stoll
  // rejects or cannot fit leaves used at 0 and fails here too.
  if (used != v->size()) {
    fail_field({"query", name}, "Input should be a valid integer, unable to parse string as an integer",
               "int_parsing");
  }
  if (n < min) {
    fail_field({"query", name}, "Input should be greater than or equal to " + std::to_string(min),
               "greater_than_equal");
  }
  if (n > max) {
    fail_field({"query", name}, "Input should be less than or equal to " + std::to_string(max),
               "less_than_equal");
  }
  return n;
}

// Looks the user up at each call, so a request whose user record no longer exists gets a 401.
json& Ctx::user() {
  json* u = find_by_id(store.db["users"], user_id);
  if (!u) throw HttpError(401, "登录已过期，请重新登录");
  return *u;
}

namespace {
// Empty segments are dropped, so "/a//b/" gives a and b, and "/" gives an empty list.
std::vector<std::string> split_segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}
}  // namespace

// Removes trailing slashes only: "/a//" becomes "/a", doubled slashes inside stay, and an empty
// path becomes "/".
std::string normalize_path(const std::string& path) {
  std::string p = path.empty() ? "/" : path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

void Router::add(const std::string& method, const std::string& pattern, Handler h, Access access,
                 size_t max_json_bytes) {
  routes_.push_back(Route{method, split_segments(pattern), std::move(h), access, max_json_bytes});
}

// With the patterns /tasks/{id} and /tasks/stats, the path /tasks/stats scores 1 and 2 literals,
// so the second wins in either order of adding. The result points into routes_ and should not be
// kept across a later add.
const Route* Router::match(const std::string& method, const std::string& path,
                           std::map<std::string, std::string>* params, bool* path_known) const {
  auto segs = split_segments(path);
  *path_known = false;
  // Literal segments win over parameters: a route is tried only when no earlier-matching
  // route with more literal segments exists, so the best route is the one with most literals.
  const Route* best = nullptr;
  int best_literals = -1;
  std::map<std::string, std::string> best_params;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> p;
    int literals = 0;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const auto& s = r.segments[i];
      if (s.size() > 2 && s.front() == '{' && s.back() == '}') {
        if (segs[i].empty()) ok = false;
        p[s.substr(1, s.size() - 2)] = segs[i];
      } else if (s == segs[i]) {
        ++literals;
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    *path_known = true;
    // Tested after path_known is set, so the caller can tell an unknown path from a known one with
    // a different method.
    if (r.method != method) continue;
    // The strict comparison lets the route added first win a tie.
    if (literals > best_literals) {
      best = &r;
      best_literals = literals;
      best_params = std::move(p);
    }
  }
  // Without a match, params is left as the caller passed it.
  if (best) *params = std::move(best_params);
  return best;
}

}  // namespace sb
