// The HTTP side: command-line options, CORS, the dispatcher in front of the route table,
// fault injection and the loopback-only control API, and the background clock.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <thread>

#include <malloc.h>
#include <sodium.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection.h"
#include "domain.h"
#include "http.h"
#include "store.h"

namespace sb {
namespace {

// Filled by parse_options and read by main. The defaults hold for whatever is not named on the
// command line; empty reaches the store inverted, as seed_demo.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string data_file;
  bool empty = false;
  bool large = false;
};

void print_help() {
  std::printf(
      "tandrel-sample-backend: a stand-in for the Tandrel backend service, for development,\n"
      "demos and end-to-end tests. REST under /api/v1, health at /health.\n\n"
      "Options:\n"
      "  --host ADDR    address to listen on (default 127.0.0.1)\n"
      "  --port N       port (default 8000; 0 picks a free port, printed on the first line)\n"
      "  --data FILE    keep the state in the SQLite database FILE across restarts; every\n"
      "                 answered change is written before the answer (a JSON state file of\n"
      "                 earlier versions is imported once)\n"
      "  --empty        start without the seeded demo data\n"
      "  --seed KIND    the seeded demo account: demo (default; a team of five) or large (a\n"
      "                 year of use: 200 employees, 5,000 tasks, 2,000 notifications, ...)\n"
      "  --help         this text\n\n"
      "Demo account (seeded unless --empty): %s / %s\n\n"
      "Control API (loopback clients only): POST /__control/faults, GET|DELETE /__control/faults,\n"
      "POST /__control/reset, POST /__control/advance {\"seconds\": N}, GET|DELETE /__control/requests.\n",
      kDemoEmail, kDemoPassword);
}

// Returns false only for --help, on which main exits with 0. Bad input throws, and main turns that
// into exit code 2. An option given twice keeps its last value, and --help ends parsing at once,
// so later arguments are not looked at.
bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves the loop's own index forward, so the value is not read again as an option. The next
    // argument is taken as it is, even if it begins with dashes.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      print_help();
      return false;
    } else if (a == "--host") {
      o->host = value("--host");
    } else if (a == "--port") {
      std::string v = value("--port");
      // If stoi throws, p stays -1 and the range check rejects the text, an empty string included.
      // Trailing characters are caught by the count: "80x" uses 2 of 3 characters.
      size_t used = 0;
      int p = -1;
      try {
        p = std::stoi(v, &used);
      } catch (const std::exception&) {
      }
      if (used != v.size() || p < 0 || p > 65535) throw std::runtime_error("--port: not a port: " + v);
      o->port = p;
    } else if (a == "--data") {
      o->data_file = value("--data");
    } else if (a == "--seed") {
      std::string v = value("--seed");
      if (v != "demo" && v != "large") throw std::runtime_error("--seed: demo or large, not " + v);
      o->large = v == "large";
    } else if (a == "--empty") {
      o->empty = true;
    } else {
      throw std::runtime_error("unknown option " + a + " (see --help)");
    }
  }
  return true;
}

// Browsers may call from any loopback page and from the host's own page origin.
bool allowed_origin(const std::string& origin) {
  if (origin == "tandrel://app") return true;
  for (const char* prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    size_t n = std::strlen(prefix);
    if (origin.compare(0, n, prefix) == 0) {
      std::string rest = origin.substr(n);
      if (rest.empty()) return true;
      if (rest[0] != ':' || rest.size() == 1) return false;
      for (size_t i = 1; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
      }
      return true;
    }
  }
  return false;
}

// Echoes the caller's origin instead of a wildcard, with Vary so that caches keep answers for
// different origins apart. An origin that is not allowed gets no CORS headers, but the request is
// still processed; it is the browser that withholds the answer.
void add_cors(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !allowed_origin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
  res.set_header("Access-Control-Max-Age", "600");
}

// Prefix tests on the textual address. The last form is an IPv4 loopback client as seen through an
// IPv6 socket.
bool loopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

// The replace handler substitutes invalid UTF-8 where dump would otherwise throw. That matters in
// dispatch, whose catch blocks answer through this function and have no handler around them.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// ---- fault injection ---------------------------------------------------------------------

struct Fault {
  std::string id;
  std::string method;  // empty: any (preflights excepted)
  std::string path;    // normalised; a trailing "*" matches a prefix
  std::optional<int> status;
  json body;           // null: {"detail": "Injected fault"}; a string is sent as text/plain
  std::string content_type;
  int64_t delay_ms = 0;
  int64_t remaining = 1;  // <= 0: unlimited
  // Counted by take_fault before a used-up fault is removed, so the copy it returns includes the
  // current use.
  int64_t hits = 0;
};

std::string api_path(std::string path) {
  if (path.empty() || path[0] != '/') path = "/" + path;
  bool wildcard = !path.empty() && path.back() == '*';
  if (wildcard) path.pop_back();
  if (path.rfind("/api/v1", 0) != 0 && path.rfind("/health", 0) != 0) path = "/api/v1" + path;
  if (!wildcard) path = normalize_path(path);
  return wildcard ? path + "*" : path;
}

// The mutex guards both containers, which request threads share. Code here does not hold it
// together with the store's mutex, so there is no lock order to keep; keep it that way when adding
// routes.
struct Control {
  std::mutex mu;
  std::vector<Fault> faults;
  std::deque<json> requests;  // most recent last
};

// "times" is what is left, not what was asked for: a fault posted with 3 shows times 2 and hits 1
// after one match. An empty method is shown as "*", the form the POST route accepts.
json fault_view(const Fault& f) {
  json j{{"id", f.id}, {"method", f.method.empty() ? "*" : f.method}, {"path", f.path},
         {"delay_ms", f.delay_ms}, {"times", f.remaining}, {"hits", f.hits}};
  if (f.status) j["status"] = *f.status;
  if (!f.body.is_null()) j["body"] = f.body;
  return j;
}

// Takes one use of the first fault matching the request, if any.
std::optional<Fault> take_fault(Control& c, const std::string& method, const std::string& path) {
  std::lock_guard lk(c.mu);
  // Faults are tried in the order they were added, so an early broad one hides a later, more
  // specific one until it is used up.
  for (auto it = c.faults.begin(); it != c.faults.end(); ++it) {
    // A fault for any method skips OPTIONS, so a browser's preflight does not consume a use meant
    // for the real request. Naming OPTIONS explicitly does match.
    bool method_ok = it->method.empty() ? method != "OPTIONS" : it->method == method;
    if (!method_ok) continue;
    // The wildcard is a plain text prefix: "/api/v1/tasks*" matches "/api/v1/tasks/7" and also
    // "/api/v1/tasks-old".
    bool path_ok = (!it->path.empty() && it->path.back() == '*')
                       ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0
                       : it->path == path;
    if (!path_ok) continue;
    ++it->hits;
    // Copied before the erase below invalidates the iterator. The copy also lets the caller sleep
    // and answer after the lock is released.
    Fault f = *it;
    // A count of 1 drops to 0 and the fault is removed. Zero and negative counts fail the first
    // test, so they are neither decremented nor removed.
    if (it->remaining > 0 && --it->remaining == 0) c.faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// Secrets never reach the request log.
json redact(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string k = lower_ascii(it.key());
      // The whole value is masked, even if it is an object or an array. Other values are walked
      // recursively, so a matching key is also found deep inside nested data.
      if (contains_any(k, {"password", "api_key", "secret", "cookie", "token"})) {
        out[it.key()] = "***";
      } else {
        out[it.key()] = redact(it.value());
      }
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& e : v) out.push_back(redact(e));
    return out;
  }
  return v;
}

// The entry is built, with its copying and redaction, before the lock is taken, so other threads
// wait only for the append. For a form upload only names and sizes are kept, not the content.
void log_request(Control& c, const httplib::Request& req, const json& body, int status) {
  json q = json::object();
  for (const auto& [k, v] : req.params) q[k] = v;
  json entry{{"at", now_iso()},  {"method", req.method}, {"path", req.path},
             {"query", q},       {"status", status},     {"body", redact(body)}};
  if (req.is_multipart_form_data()) {
    json files = json::array();
    for (const auto& [name, f] : req.files) {
      files.push_back(json{{"name", name}, {"filename", f.filename}, {"size", f.content.size()}});
    }
    entry["files"] = files;
  }
  std::lock_guard lk(c.mu);
  // Append first, then trim from the front: the log holds at most the latest 500 requests, and
  // memory stays bounded in a long run.
  c.requests.push_back(std::move(entry));
  while (c.requests.size() > 500) c.requests.pop_front();
}

// ---- the server --------------------------------------------------------------------------

class App {
 public:
  // Both route tables are filled here, before requests arrive, and dispatch only reads them, so
  // they need no lock. The store and the control state are held by reference and must outlive this
  // object.
  App(Store& store, Control& control) : store_(store), control_(control) {
    register_user_routes(api_);
    register_workforce_routes(api_);
    register_work_routes(api_);
    register_knowledge_routes(api_);
    register_control_routes();
  }

  // The order of the checks matters. CORS headers come first so that errors carry them too.
  // Control calls are answered before faults are looked up, so an injected fault cannot block the
  // call that clears it. Faults come before the preflight and health answers, so they can hit
  // both.
  void handle(const httplib::Request& req, httplib::Response& res) {
    add_cors(req, res);
    std::string path = normalize_path(req.path);
    if (path.rfind("/__control", 0) == 0) {
      if (!loopback(req.remote_addr)) {
        send_json(res, 403, json{{"detail", "The control API answers loopback clients only"}});
        return;
      }
      if (req.method == "OPTIONS") {
        res.status = 204;
        return;
      }
      // Control calls are not logged, so reading or clearing the request log does not add entries
      // to it.
      dispatch(control_routes_, req, res, path.substr(std::strlen("/__control")), false);
      return;
    }
    if (auto f = take_fault(control_, req.method, path)) {
      // Sleeps with no lock held, so only this worker waits. A fault with a delay but no status
      // then falls through, and the request is handled normally.
      if (f->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
      if (f->status) {
        if (f->body.is_string()) {
          res.status = *f->status;
          res.set_content(f->body.get<std::string>(),
                          f->content_type.empty() ? "text/plain; charset=utf-8" : f->content_type);
        } else {
          send_json(res, *f->status, f->body.is_null() ? json{{"detail", "Injected fault"}} : f->body);
          if (!f->content_type.empty()) res.set_header("Content-Type", f->content_type);
        }
        // The real handler has not run and the body was not parsed, so the entry has a null body
        // and the injected status.
        log_request(control_, req, json(), res.status);
        return;
      }
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    if (path == "/health") {
      send_json(res, 200, json{{"status", "ok"}, {"service", "tandrel-sample-backend"}, {"version", "0.1.0"}});
      return;
    }
    // The slash is part of the test, so "/api/v1x" is a 404 here. The bare "/api/v1" passes and
    // leaves an empty path, which dispatch turns into "/".
    if (path.rfind("/api/v1/", 0) != 0 && path != "/api/v1") {
      send_json(res, 404, json{{"detail", "Not Found"}});
      return;
    }
    dispatch(api_, req, res, path.substr(std::strlen("/api/v1")), true);
  }

 private:
  void dispatch(const Router& router, const httplib::Request& req, httplib::Response& res,
                const std::string& path, bool log) {
    // Declared outside the try block so that the log entry at the end can still show the body when
    // the handler throws.
    json body;
    try {
      std::map<std::string, std::string> params;
      bool known = false;
      const Route* route = router.match(req.method, path.empty() ? "/" : path, &params, &known);
      if (!route) {
        send_json(res, known ? 405 : 404, json{{"detail", known ? "Method Not Allowed" : "Not Found"}});
        if (log) log_request(control_, req, json(), res.status);
        return;
      }
      // Form uploads are not parsed as JSON; for them and for empty requests the body stays null.
      // The size limit here belongs to the route and comes on top of the general one in read_body.
      if (!req.body.empty() && !req.is_multipart_form_data()) {
        if (req.body.size() > route->max_json_bytes) {
          throw HttpError(413, "请求体过大（上限 " + std::to_string(route->max_json_bytes / 1024) + " KB）");
        }
        // Refused before parsing: deep nesting costs stack in every later copy and dump.
        if (json_depth(req.body, kMaxJsonDepth) > kMaxJsonDepth) {
          throw ValidationError(json::array({json{{"loc", json::array({"body"})},
                                                  {"msg", "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"},
                                                  {"type", "json_too_deep"}}}));
        }
        body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
          // A discarded value is not valid JSON when dumped, and this variable ends up in the
          // request log, so it is set back to null.
          body = json();
          throw ValidationError(json::array({json{{"loc", json::array({"body"})},
                                                  {"msg", "JSON decode error"},
                                                  {"type", "json_invalid"}}}));
        }
      }
      Ctx ctx{req, std::move(params), body, "", store_, {}, {}, {}};
      Reply reply;
      // Whatever a request changed is in the database before it is answered.
      auto save = [&] {
        if (!ctx.changed_records.empty()) return store_.save_records_locked(ctx.changed_records);
        ctx.dirty.insert(ctx.user_id);
        store_.save_locked(ctx.dirty, ctx.changed_collections);
      };
      // Raw handlers run without the store lock and must take it themselves where they touch the
      // store. UserRaw holds it just for the token check and releases it before the handler, so
      // slow work there does not stall other requests.
      if (route->access == Access::Raw || route->access == Access::UserRaw) {
        if (route->access == Access::UserRaw) {
          std::lock_guard lk(store_.mu);
          ctx.user_id = authenticate(req);
        }
        reply = route->handler(ctx);
        if (req.method != "GET") {
          std::lock_guard lk(store_.mu);
          save();
        }
      } else {
        // One lock spans the token check, the handler and the save, so other requests do not see a
        // change between these steps. It is released before the reply is serialised. A GET is not
        // saved, so its handler must not make changes that have to persist.
        std::unique_lock lk(store_.mu);
        if (route->access == Access::User) ctx.user_id = authenticate(req);
        reply = route->handler(ctx);
        if (req.method != "GET") save();
      }
      send_json(res, reply.status, reply.body);
    } catch (const ValidationError& e) {
      send_json(res, 422, json{{"detail", e.detail}});
    } catch (const HttpError& e) {
      send_json(res, e.status, e.body);
    } catch (const std::exception& e) {
      // The exception text goes to standard error only; the client gets a general message.
      std::fprintf(stderr, "sample backend: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      send_json(res, 500, json{{"detail", "Internal Server Error"}});
    }
    if (log) log_request(control_, req, body, res.status);
  }

  // The user id behind the request's bearer token; 401 otherwise. Caller holds the lock.
  std::string authenticate(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) {
      throw HttpError(401, "Not authenticated");
    }
    // Sessions are keyed by the token's hash, so the lookup hashes what the client sent and does
    // not compare raw tokens.
    std::string h = hash_token(trim(header.substr(prefix.size())));
    json& tokens = store_.db["tokens"];
    auto it = tokens.find(h);
    if (it == tokens.end()) throw HttpError(401, "登录已过期，请重新登录");
    // A token is already invalid in the very millisecond it expires. The stale entry is dropped
    // when it is met here.
    if ((*it)["expires_at"].get<int64_t>() <= now_ms()) {
      tokens.erase(it);
      throw HttpError(401, "登录已过期，请重新登录");
    }
    std::string user_id = (*it)["user_id"];
    // The account can be gone while its token remains; without this check handlers would run for a
    // user id that has no user.
    if (!find_by_id(store_.db["users"], user_id)) throw HttpError(401, "登录已过期，请重新登录");
    return user_id;
  }

  // All of these are Raw: dispatch asks for no token and holds no lock, so the handlers lock what
  // they use. Such a lock must be gone when the handler returns, because dispatch takes store_.mu
  // again to save after anything but a GET.
  void register_control_routes() {
    Router& r = control_routes_;
    r.add("GET", "/faults", [this](Ctx&) {
      std::lock_guard lk(control_.mu);
      json items = json::array();
      for (const auto& f : control_.faults) items.push_back(fault_view(f));
      return Reply{200, json{{"items", items}}};
    }, Access::Raw);
    r.add("POST", "/faults", [this](Ctx& c) {
      BodyReader b(c.body);
      std::string path = b.required_string("path");
      Fault f;
      f.id = new_id();
      f.method = [&] {
        std::string m;
        // Request methods are compared exactly, so "post" has to be stored as "POST". A star
        // becomes the empty string that take_fault reads as any method.
        for (char ch : b.optional_string("method").value_or("")) m += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return m == "*" ? std::string() : m;
      }();
      f.path = api_path(path);
      if (auto s = b.optional_int("status", 100, 599)) f.status = static_cast<int>(*s);
      f.delay_ms = b.optional_int("delay_ms", 0, 600000).value_or(0);
      f.remaining = b.optional_int("times", -1, 1000000).value_or(1);
      f.content_type = b.optional_string("content_type").value_or("");
      if (b.has("body")) f.body = b.raw("body");
      // With neither a status nor a delay, a fault would use up its count without any visible
      // effect.
      if (!f.status && f.delay_ms == 0) b.fail("status", "Give a status, a delay_ms, or both", "missing");
      b.check();
      std::lock_guard lk(control_.mu);
      control_.faults.push_back(f);
      return Reply{201, fault_view(f)};
    }, Access::Raw);
    r.add("DELETE", "/faults", [this](Ctx&) {
      std::lock_guard lk(control_.mu);
      size_t n = control_.faults.size();
      control_.faults.clear();
      return Reply{200, json{{"cleared", n}}};
    }, Access::Raw);
    r.add("POST", "/reset", [this](Ctx&) {
      {
        // The control lock ends with this inner block, before the store lock is taken, so the two
        // are not nested.
        std::lock_guard lk(control_.mu);
        control_.faults.clear();
        control_.requests.clear();
      }
      std::lock_guard lk(store_.mu);
      reset_clock();
      store_.reset_locked();
      return Reply{200, json{{"ok", true}, {"seeded", store_.seed_demo}}};
    }, Access::Raw);
    r.add("POST", "/advance", [this](Ctx& c) {
      // Without a body the value is null; an empty object takes its place, so the answer names the
      // missing field.
      BodyReader b(c.body.is_null() ? json::object() : c.body);
      // Up to ten years at once: far beyond any test, far below a clock overflow.
      constexpr double kMaxAdvanceSeconds = 10.0 * 366 * 24 * 3600;
      double seconds = 0;
      const json& raw = b.raw("seconds");
      if (!b.has("seconds") || !raw.is_number() || raw.get<double>() < 0) {
        b.fail("seconds", "Input should be a number greater than or equal to 0", "missing");
      } else if (raw.get<double>() > kMaxAdvanceSeconds) {
        b.fail("seconds", "Input should be less than or equal to " + std::to_string(static_cast<int64_t>(kMaxAdvanceSeconds)),
               "less_than_equal");
      } else {
        seconds = raw.get<double>();
      }
      b.check();
      // Converted to whole milliseconds, so 1.5 moves the clock by 1500 and smaller fractions are
      // cut off. The cap of 316,224,000 seconds keeps the product far inside 64 bits.
      advance_clock(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
      std::lock_guard lk(store_.mu);
      // Applies what has fallen due right away, so the caller sees the effects on return without
      // waiting for the background clock's next round.
      tick(store_.db, &c.dirty);
      store_.save_locked(c.dirty);
      return Reply{200, json{{"now", now_iso()}}};
    }, Access::Raw);
    r.add("GET", "/requests", [this](Ctx& c) {
      auto want = c.query("path");
      auto method = c.query("method");
      std::lock_guard lk(control_.mu);
      json items = json::array();
      for (const auto& e : control_.requests) {
        // The path filter matches any part of the path, so "tasks" finds "/api/v1/tasks/7". The
        // method filter must match exactly, capitals included.
        if (want && e["path"].get<std::string>().find(*want) == std::string::npos) continue;
        if (method && e["method"] != *method) continue;
        items.push_back(e);
      }
      return Reply{200, json{{"items", items}}};
    }, Access::Raw);
    r.add("DELETE", "/requests", [this](Ctx&) {
      std::lock_guard lk(control_.mu);
      control_.requests.clear();
      return Reply{200, json{{"ok", true}}};
    }, Access::Raw);
  }

  Store& store_;
  Control& control_;
  Router api_;
  Router control_routes_;
};

constexpr int kWorkers = 256;
constexpr int kBacklog = 1024;
constexpr int kArenas = 2;

// Reads a request body through the reader into full.body (or full.files for a form upload),
// counting what arrives after any Content-Encoding was undone, so that neither a chunked body
// nor a compressed one can grow past kMaxBodyBytes. On failure answers res and returns false.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Request& full,
               httplib::Response& res) {
  // Bodies are plain or in one of the encodings the reader can undo; anything else would be
  // handed on still encoded.
  std::string encoding = lower_ascii(trim(req.get_header_value("Content-Encoding")));
  // Only a single encoding is accepted; a list such as "gzip, br" is refused.
  if (!encoding.empty() && encoding != "identity" && encoding != "gzip" && encoding != "deflate" && encoding != "br") {
    add_cors(req, res);
    send_json(res, 415, json{{"detail", "不支持的 Content-Encoding：" + encoding}});
    // The body has not been read. On a kept connection its bytes would be taken for the start of
    // the next request.
    close_after_response();
    res.set_header("Connection", "close");
    return false;
  }
  allow_body_time();
  size_t total = 0;
  bool too_large = false;
  // Called before the data is appended, so the stored body does not exceed the limit; exactly
  // kMaxBodyBytes still passes. The flag remembers why reading stopped, since the reader returns a
  // plain false for other failures too.
  auto count = [&](size_t n) {
    total += n;
    too_large = total > kMaxBodyBytes;
    return !too_large;
  };
  bool ok;
  if (req.is_multipart_form_data()) {
    // Points at the part being filled. The end iterator means that no part header has come yet,
    // and data arriving then aborts the read. Parts with the same name are kept side by side.
    auto current = full.files.end();
    ok = reader(
        [&](const httplib::MultipartFormData& part) {
          current = full.files.emplace(part.name, part);
          return true;
        },
        [&](const char* data, size_t n) {
          if (!count(n) || current == full.files.end()) return false;
          current->second.content.append(data, n);
          return true;
        });
  } else {
    ok = reader([&](const char* data, size_t n) {
      if (!count(n)) return false;
      full.body.append(data, n);
      return true;
    });
  }
  if (ok) return true;
  close_after_response();
  res.set_header("Connection", "close");
  // On failure App::handle is not called, so the CORS headers have to be added here; without them
  // a browser page could not read the error.
  add_cors(req, res);
  // The reader can refuse a body itself and leave its status in res, so that is checked along with
  // the flag.
  if (too_large || res.status == 413) {
    send_json(res, 413, json{{"detail", "请求体过大（解压后上限 " + std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MB）"}});
  } else if (res.status == 415) {
    send_json(res, 415, json{{"detail", "不支持的 Content-Encoding"}});
  } else {
    send_json(res, 400, json{{"detail", "无法读取请求体"}});
  }
  return false;
}


}  // namespace
}  // namespace sb

namespace sb {
namespace {

// The last words of a process that dies: a line on standard error for a fatal signal or an
// exception nobody caught, then the default action (a core dump where enabled).
void write_stderr(const char* text) {
  size_t n = std::strlen(text);
  // A write may take only part of the text, so the rest is retried. An error ends the loop, as
  // there is nowhere left to report it.
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

extern "C" void on_fatal_signal(int sig) {
  // Only async-signal-safe calls here.
  write_stderr("tandrel-sample-backend: fatal signal ");
  // Gives a short name such as "SEGV" without allocating or translating, and null for a signal it
  // does not know.
  const char* name = sigabbrev_np(sig);
  write_stderr(name ? name : "?");
  write_stderr(", stopping\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      // Rethrowing is how the message of a stored exception is reached. Anything not derived from
      // std::exception keeps the default text.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
  } else {
    what = "std::terminate without an exception";
  }
  std::fprintf(stderr, "tandrel-sample-backend: uncaught: %s, stopping\n", what.c_str());
  std::fflush(stderr);
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void install_last_words() {
  std::set_terminate(on_terminate);
  // On the main thread the handler runs on a stack of its own (so a stack overflow there is
  // reported too); other threads report on their own stack.
  static std::vector<char> alt(64 * 1024);
  // The buffer is static because the kernel goes on using it after this function returns.
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  // The handler is reset on entry, so a second fault of the same kind inside it ends the process
  // and does not recurse.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS}) sigaction(sig, &sa, nullptr);
}

}  // namespace
}  // namespace sb

int main(int argc, char** argv) {
  using namespace sb;
  install_last_words();
  Options opt;
  try {
    if (!parse_options(argc, argv, &opt)) return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandrel-sample-backend: %s\n", e.what());
    return 2;
  }
  // SIGINT and SIGTERM are taken by one thread (below) whenever they come, even before the
  // server listens; every other thread starts with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so it must be set before any are started. Otherwise a signal could
  // reach a thread that has it unblocked and kill the process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then returns an error; by default it would end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread that allocates would otherwise get an allocator arena of its own, and each arena
  // keeps the peak it once reached: a few shared arenas give freed memory back to every thread.
  mallopt(M_ARENA_MAX, kArenas);
  // Each client holds a descriptor while its request comes in: allow as many as the system does.
  rlimit files{};
  // Raises the soft limit only, up to the hard one: with a hard limit of 4096 it becomes 4096,
  // with 1,048,576 it becomes 65,536. Failure is not fatal.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tandrel-sample-backend: libsodium failed to initialise\n");
    return 1;
  }

  Store store;
  store.data_file = opt.data_file;
  store.seed_demo = !opt.empty;
  store.seed_large = opt.large;
  try {
    store.open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandrel-sample-backend: %s\n", e.what());
    return 1;
  }
  Control control;
  // Declared after the store and the control state and before the server, so destruction in
  // reverse order keeps its references valid.
  App app(store, control);

  // Requests that wait (sign-ins queue for the password hashers, injected delays) each hold a
  // worker, so there are enough of them; waiting for a request's headers holds none.
  Server server(kWorkers);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(100);
  server.set_payload_max_length(kMaxBodyBytes);
  // SO_REUSEADDR without SO_REUSEPORT: a restart binds at once even while connections of the
  // last run linger in TIME_WAIT, and a second instance on the same port fails instead of
  // sharing the connections.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = [&app](const httplib::Request& req, httplib::Response& res) {
    request_routed();
    app.handle(req, res);
  };
  httplib::Server::HandlerWithContentReader reading =
      [&app](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        request_routed();
        // The request comes in const and without its body, so a copy is made for read_body to fill
        // and for the app to read.
        httplib::Request full = req;
        if (read_body(req, reader, full, res)) app.handle(full, res);
      };
  // One pattern catches all paths, since App does its own routing. Methods that can carry a body
  // are registered twice: the library uses the reading handler for requests with content and the
  // plain one otherwise.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Post(".*", reading);
  server.Put(".*", handler);
  server.Put(".*", reading);
  server.Delete(".*", handler);
  server.Delete(".*", reading);
  server.Patch(".*", handler);
  server.Patch(".*", reading);
  server.Options(".*", handler);

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port(opt.host);
  } else if (!server.bind_to_port(opt.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    // Saved at once, because later library calls may overwrite errno.
    int err = errno;
    std::fprintf(stderr, "tandrel-sample-backend: cannot listen on %s:%d: %s%s\n", opt.host.c_str(), opt.port,
                 std::strerror(err), err == EADDRINUSE ? " (another program, or another instance, uses this port)" : "");
    return 1;
  }
  server.widen_backlog(kBacklog);
  std::printf("listening on %s:%d\n", opt.host.c_str(), port);
  // Standard output is buffered when it is a pipe, so without the flush a parent process waiting
  // to learn the port would not see the line.
  std::fflush(stdout);


  std::atomic<bool> running{true};
  std::thread clock([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Taken after the sleep and released at the end of each round, so requests wait only while
      // the tick and its save run.
      std::lock_guard lk(store.mu);
      std::set<std::string> touched;
      // A record the clock cannot advance is reported and left; the clock and the server go on.
      try {
        if (!tick(store.db, &touched)) continue;
        store.save_locked(touched);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-sample-backend: clock: %s\n", e.what());
      }
    }
  });

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Set before accepting stops, so that once a signal has ended the accept loop, main sees the
    // flag and does not send another.
    stopped = true;
    server.stop_accepting();
  });

  bool accepted_to_the_end = server.accept_until_stopped();
  server.close_connections();
  running = false;
  clock.join();
  // If the accept loop ended by itself, the stopper is still waiting in sigwait. The signal is
  // blocked there, so it wakes the thread and does not kill the process, and the join can return.
  if (!stopped) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!accepted_to_the_end) {
    std::fprintf(stderr, "tandrel-sample-backend: stopped: the listening socket failed\n");
    return 1;
  }
  return 0;
}
