// Request routing: a table of routes with path parameters, the request context handed to
// each handler, the error shapes of the API (detail text, validation list) and the body reader
// that collects validation errors the way the real service reports them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "util.h"

namespace sb {

struct Store;

// Limits on what a request may carry; larger input is refused with a 4xx and a detail.
constexpr size_t kMaxBodyBytes = 20 * 1024 * 1024;       // any body, after decompression
constexpr size_t kMaxJsonBodyBytes = 1024 * 1024;        // a JSON body, unless the route allows more
constexpr size_t kMaxDocumentJsonBytes = 12 * 1024 * 1024;  // a typed document (5 MB of text, escaped)
constexpr int kMaxJsonDepth = 32;                        // nesting of arrays and objects
constexpr size_t kMaxFreeFormBytes = 16 * 1024;          // stored free-form JSON (metadata, ...)

// The deepest nesting of arrays and objects in JSON text, counted without parsing (strings
// are skipped); stops counting once limit is passed.
int json_depth(std::string_view text, int limit);

// An error answered as {"detail": text} (or any other body) with its status.
struct HttpError : std::runtime_error {
  int status;
  json body;
  HttpError(int s, const std::string& detail)
      : std::runtime_error(detail), status(s), body(json{{"detail", detail}}) {}
};

// A 422 answer whose detail is a list of {loc, msg, type}.
struct ValidationError : std::runtime_error {
  json detail;
  explicit ValidationError(json d) : std::runtime_error("validation failed"), detail(std::move(d)) {}
};

[[noreturn]] void fail_field(const std::vector<std::string>& loc, const std::string& msg,
                             const std::string& type = "value_error");

// Reads the members of a JSON request body, collecting every problem before failing with 422.
class BodyReader {
 public:
  explicit BodyReader(const json& body, std::string root = "body");

  // Present, a string, and (after trimming, when min_len > 0) at least min_len characters.
  std::string required_string(const std::string& key, size_t min_len = 1);
  // Absent or null gives nullopt; anything else must be a string.
  std::optional<std::string> optional_string(const std::string& key);
  // Present free-form JSON no larger than max_bytes once serialised (checked, and recorded as a
  // failure, when it is larger).
  bool check_size(const std::string& key, size_t max_bytes = kMaxFreeFormBytes);
  std::optional<int64_t> optional_int(const std::string& key, int64_t min, int64_t max);
  int64_t required_int(const std::string& key, int64_t min, int64_t max);
  std::string required_choice(const std::string& key, const std::vector<std::string>& choices);
  std::optional<std::string> optional_choice(const std::string& key,
                                             const std::vector<std::string>& choices);
  void require_email(const std::string& key, const std::string& value);
  bool has(const std::string& key) const;
  const json& raw(const std::string& key) const;
  void fail(const std::string& key, const std::string& msg, const std::string& type);
  void check() const;  // throws ValidationError when anything failed

 private:
  json body_;  // a copy: callers may pass a temporary
  std::string root_;
  json errors_ = json::array();
};

struct Ctx {
  const httplib::Request& req;
  std::map<std::string, std::string> params;
  json body;  // parsed JSON body; null when the request has none
  std::string user_id;
  Store& store;
  // Users whose records the handler changed besides the signed-in user (written through
  // before the answer), and, when the handler knows, the only collections it changed.
  std::set<std::string> dirty;
  std::set<std::string> changed_collections;
  // When the handler knows every record it added, changed or removed, it names them here
  // (collection, key): then only those are written and no other record is looked at, so that a
  // write costs what it changed however many records the user has. A handler that names any
  // must name all it touched.
  std::vector<std::pair<std::string, std::string>> changed_records;

  const std::string& param(const std::string& name) const { return params.at(name); }
  std::optional<std::string> query(const std::string& name) const;
  int64_t query_int(const std::string& name, int64_t fallback, int64_t min, int64_t max) const;
  json& user();  // the signed-in user's record (only for authenticated routes)
};

struct Reply {
  int status = 200;
  json body;
};

using Handler = std::function<Reply(Ctx&)>;

// Whatever a request other than GET changed is written to the database (the records of the
// signed-in user and of Ctx::dirty) before it is answered, whichever the access.
enum class Access {
  User,    // needs a valid bearer token; runs under the store lock
  Public,  // no token; runs under the store lock
  Raw,     // no token, no lock: the handler locks the store itself
  UserRaw, // needs a valid bearer token; the handler locks the store itself
};

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{name}" marks a parameter
  Handler handler;
  Access access;
  size_t max_json_bytes;
};

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Handler h,
           Access access = Access::User, size_t max_json_bytes = kMaxJsonBodyBytes);
  // Finds the route for method and path; sets *path_known when the path exists for any method.
  const Route* match(const std::string& method, const std::string& path,
                     std::map<std::string, std::string>* params, bool* path_known) const;

 private:
  std::vector<Route> routes_;
};

// The path without a trailing "/" (the root stays "/").
std::string normalize_path(const std::string& path);

// Registration of each area's routes.
void register_user_routes(Router& r);
void register_workforce_routes(Router& r);
void register_work_routes(Router& r);
void register_knowledge_routes(Router& r);

}  // namespace sb
