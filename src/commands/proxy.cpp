#include "commands/proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <utility>

#include "core/bridge_protocol.h"

namespace tandrel {

// Whatever the proxy sends passes the bridge: its largest body, path and token, each written as
// a JSON string inside the call message (a JSON body holds no raw control characters, so each of
// its characters is written with at most two).
static_assert(2 * (kMaxProxyRequestBodyBytes + kMaxProxyPathBytes + kMaxProxyTokenBytes) + 4096 <=
              bridge::kMaxMessageBytes);

namespace {

// Deeper bodies are not taken as JSON: writing such a value back out would recurse once per
// level and could exhaust the stack of the thread that serialises the answer.
constexpr int kMaxJsonDepth = 128;

// Redirect answers are followed while fewer than this many URLs have been asked for in one
// chain; the answer that arrives at this count is returned as it is.
constexpr int kMaxUrlsPerChain = 5;

constexpr const char* kNetworkError = "Network error: ";

enum class Method { Get, Post, Put, Delete };

Method map_method(const std::string& m) {
  if (m == "POST") return Method::Post;
  if (m == "PUT") return Method::Put;
  if (m == "DELETE") return Method::Delete;
  return Method::Get;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Get: break;
  }
  return "GET";
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The origin of an absolute URL (scheme, host and port: the server a token is meant for) and
// the path libcurl would ask for, dot segments resolved as libcurl resolves them. Both empty
// when the URL does not parse.
struct UrlParts {
  std::string origin;
  std::string path;
};

UrlParts parts_of(const std::string& url) {
  UrlParts out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
      std::string h = host;
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.origin = std::string(scheme) + "://" + h + ":" + port;
      out.path = path;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}


}  // namespace

bool proxy_url_stays_below(const std::string& url, const std::string& base) {
  const UrlParts b = parts_of(base);
  const UrlParts u = parts_of(url);
  if (b.origin.empty() || u.origin != b.origin) return false;
  std::string prefix = b.path;
  if (prefix.empty() || prefix.back() != '/') {
    if (u.path == prefix) return true;
    prefix.push_back('/');
  }
  return u.path.compare(0, prefix.size(), prefix) == 0;
}

bool proxy_redirect_allowed(const std::string& location, const std::string& base_url) {
  if (!proxy_url_stays_below(location, base_url)) return false;
  // The server would undo escapes such as "%2e%2e" that the URL parser leaves alone.
  return !proxy_path_problem(parts_of(location).path).has_value();
}

namespace {

// The URL as an HTTP client parses it: bytes that cannot stand in a URL (blanks, control
// characters, non-ASCII) are sent percent-encoded; everything else is left as written.
std::string escape_url_bytes(const std::string& url) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A header value may not carry control characters (a line break would start a new header).
bool valid_header_value(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Why a transfer's body was not taken in full.
enum class BodyProblem { None, TooLarge, HeadTooLarge, OutOfMemory };

struct BodySink {
  std::string bytes;
  BodyProblem problem = BodyProblem::None;
  std::size_t head_bytes = 0;
  bool body_started = false;
};

// libcurl's header callback: counts the answer's head, so a flood of headers ends the transfer.
size_t count_head(char* /*data*/, size_t size, size_t count, void* userp) noexcept {
  auto* sink = static_cast<BodySink*>(userp);
  const size_t n = size * count;
  if (n > kMaxProxyHeadBytes - std::min(sink->head_bytes, kMaxProxyHeadBytes)) {
    sink->problem = BodyProblem::HeadTooLarge;
    return 0;
  }
  sink->head_bytes += n;
  return n;
}

// libcurl's write callback. Nothing may unwind through libcurl: every failure becomes "stop the
// transfer" (returning less than was offered) plus a note of why.
size_t collect_body(char* data, size_t size, size_t count, void* userp) noexcept {
  auto* sink = static_cast<BodySink*>(userp);
  const size_t n = size * count;
  sink->body_started = true;
  if (n > kMaxProxyBodyBytes - sink->bytes.size()) {
    sink->problem = BodyProblem::TooLarge;
    return 0;
  }
  try {
    sink->bytes.append(data, n);
  } catch (...) {
    sink->problem = BodyProblem::OutOfMemory;
    return 0;
  }
  return n;
}

// One call of proxy_request: its client (an easy handle used for this call only), the request
// as built, and where it stands (first attempt or the 404 retry, and the redirect chain).
class ProxyCall {
 public:
  ProxyCall(AsyncRuntime& runtime, const std::string& base_url, ProxyRequest request, Reply reply)
      : runtime_(runtime),
        method_(map_method(request.method)),
        body_(std::move(request.body)),
        token_(std::move(request.token)),
        retry_allowed_(request.path.find('?') == std::string::npos),
        size_problem_(size_problem(body_, request.path, token_)),
        path_problem_(size_problem_ ? std::nullopt : proxy_path_problem(request.path)),
        base_url_(base_url),
        url_(size_problem_ ? std::string() : proxy_target_url(base_url, request.path)),
        timeout_(request.timeout),
        deadline_(std::chrono::steady_clock::now() + request.timeout),
        reply_(std::move(reply)) {}

  ~ProxyCall() {
    if (!replied_) {
      // Every call answers once, even one dropped on an unforeseen path.
      try {
        reply_(CommandOutcome::reject(std::string(kNetworkError) + "the request ended without an answer"));
      } catch (...) {
      }
    }
    if (easy_) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_with_auth_);
    curl_slist_free_all(headers_plain_);
  }

  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

  static void start(std::unique_ptr<ProxyCall> call) {
    ProxyCall* self = call.get();
    if (self->size_problem_) {
      self->reject(*self->size_problem_);
      return;
    }
    if (self->path_problem_) {
      self->reject(*self->path_problem_);
      return;
    }
    // Second line of defence: whatever the path held, the URL as libcurl will resolve it must
    // still lie under the base address.
    if (!proxy_url_stays_below(self->url_, self->base_url_)) {
      self->reject("the path leaves the API base address");
      return;
    }
    if (self->token_ && !valid_header_value(*self->token_)) {
      self->reject("invalid Authorization header value");
      return;
    }
    if (!self->prepare()) {
      self->reject("the HTTP client could not be created");
      return;
    }
    self->begin_attempt(self->url_);
    launch(std::move(call));
  }

 private:
  static std::string kib(std::size_t bytes) { return std::to_string(bytes >> 10) + " KiB"; }

  // What of the request is larger than the proxy sends, named; checked before anything else.
  static std::optional<std::string> size_problem(const std::optional<std::string>& body, const std::string& path,
                                                 const std::optional<std::string>& token) {
    if (body && body->size() > kMaxProxyRequestBodyBytes) {
      return "the request body is larger than " + std::to_string(kMaxProxyRequestBodyBytes >> 20) + " MiB";
    }
    if (path.size() > kMaxProxyPathBytes) {
      return "the path is longer than " + kib(kMaxProxyPathBytes);
    }
    if (token && token->size() > kMaxProxyTokenBytes) {
      return "the token is longer than " + kib(kMaxProxyTokenBytes);
    }
    return std::nullopt;
  }

  bool prepare() {
    easy_ = curl_easy_init();
    if (!easy_) return false;
    headers_plain_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // libcurl would otherwise hold larger bodies back waiting for "100 Continue".
    headers_plain_ = curl_slist_append(headers_plain_, "Expect:");
    headers_with_auth_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_with_auth_ = curl_slist_append(headers_with_auth_, "Expect:");
    if (token_) {
      headers_with_auth_ =
          curl_slist_append(headers_with_auth_, ("Authorization: Bearer " + *token_).c_str());
    }
    if (!headers_plain_ || !headers_with_auth_) return false;

    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Ending a transfer never waits for a name lookup still in progress (Quit included).
    curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, count_head);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &response_);
    // An announced length above the cap is refused before any of the body is read; bodies of
    // unknown length are stopped by collect_body when they pass it.
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxProxyBodyBytes));
    // Redirects are followed here, one hop at a time, so the chain length, the method rewriting
    // and the Authorization header stay under this call's control.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // The backend is on this machine: never route through a proxy from the environment.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    // A client per call: no connection outlives it.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    return true;
  }

  // Starts the redirect chain of one attempt (the first request or the 404 retry). Every hop
  // stays on the backend's origin, so the token goes along with each.
  void begin_attempt(const std::string& url) {
    hop_method_ = method_;
    hop_sends_body_ = body_.has_value();
    send_auth_ = token_.has_value();
    urls_in_chain_ = 1;
    configure_hop(url);
  }

  // Time left of the call's overall limit; zero once it has passed.
  std::chrono::milliseconds time_left() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  std::string timed_out_text() const {
    return "no answer within " + std::to_string(timeout_.count()) + " ms";
  }

  void configure_hop(const std::string& url) {
    response_ = BodySink{};
    error_[0] = '\0';
    // Each hop gets what is left of the call's limit, so redirects and the retry share it.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(time_left().count(), 1)));
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, send_auth_ ? headers_with_auth_ : headers_plain_);

    const bool post_like = hop_method_ == Method::Post || hop_method_ == Method::Put;
    if (hop_sends_body_ || post_like) {
      // POST and PUT without a body still say so with an empty one.
      const std::string& payload = hop_sends_body_ ? *body_ : empty_;
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST,
                       hop_method_ == Method::Post ? nullptr : method_name(hop_method_));
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST,
                       hop_method_ == Method::Get ? nullptr : method_name(hop_method_));
    }
  }

  static void launch(std::unique_ptr<ProxyCall> call) {
    ProxyCall* self = call.get();
    CURL* easy = self->easy_;
    // The completion owns the call while the transfer runs.
    auto owner = std::make_shared<std::unique_ptr<ProxyCall>>(std::move(call));
    bool started = false;
    try {
      started = self->runtime_.start_transfer(
          easy, [owner](CURLcode result) { on_done(std::move(*owner), result); });
    } catch (...) {
      started = false;
    }
    if (!started && *owner) {
      // Nothing was sent for this hop: the handle still holds the previous hop's status and
      // redirect target, which must not be read as this hop's answer.
      std::unique_ptr<ProxyCall> refused = std::move(*owner);
      refused->attempt_failed("the application is shutting down");
    }
  }

  // The completion of one hop, on the runtime's event thread. Whatever goes wrong here, the
  // call still answers once and nothing unwinds into the runtime.
  static void on_done(std::unique_ptr<ProxyCall> call, CURLcode result) noexcept {
    try {
      step(call, result);
    } catch (const std::exception& e) {
      if (call) call->reject(e.what());
    } catch (...) {
      if (call) call->reject("unexpected failure");
    }
  }

  // Takes `call` on (relaunching it) or answers it; leaves it in place if it throws.
  static void step(std::unique_ptr<ProxyCall>& call, CURLcode result) {
    ProxyCall* self = call.get();
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);

    if (self->response_.problem == BodyProblem::TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      self->reject("the answer's body is larger than " + std::to_string(kMaxProxyBodyBytes >> 20) +
                   " MiB");
      return;
    }
    if (self->response_.problem == BodyProblem::HeadTooLarge) {
      self->reject("the answer's headers are larger than " + kib(kMaxProxyHeadBytes));
      return;
    }
    if (self->response_.problem == BodyProblem::OutOfMemory) {
      self->reject("out of memory while reading the answer");
      return;
    }
    if (result == CURLE_OUT_OF_MEMORY && !self->response_.body_started) {
      // libcurl refuses a single header line above its own limit this way, before any of it
      // reaches the header callback.
      self->reject("an answer header is longer than the HTTP client takes (100 KiB)");
      return;
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      // The call's limit passed, whether before the status line or while the body came in: no
      // hop may follow, and a part of an answer is no answer.
      // (During the 404 retry the first 404 stands, as for any failed retry.)
      self->attempt_failed(self->timed_out_text() + " (" + self->error_text(result) + ")");
      return;
    }
    if (status == 0) {
      // No answer at all for this hop.
      self->attempt_failed(self->error_text(result));
      return;
    }
    if (result != CURLE_OK) {
      // The status arrived but the body could not be read in full. A success cut off part-way
      // would reach the page as an empty (or partial) success: it is a network error instead.
      if (status >= 200 && status < 300) {
        self->reject(self->error_text(result));
        return;
      }
      self->response_.bytes.clear();
    }

    if (is_followed_redirect(status)) {
      char* location = nullptr;
      curl_easy_getinfo(self->easy_, CURLINFO_REDIRECT_URL, &location);
      if (location && *location) {
        const std::string next = location;
        if (!proxy_redirect_allowed(next, self->base_url_)) {
          // Another server, or a place on the backend outside the API: never followed (the
          // token, the method and the body stay where they were sent). The page gets the
          // redirect itself.
          self->finish(status, std::move(self->response_.bytes), next);
          return;
        }
        if (self->urls_in_chain_ < kMaxUrlsPerChain) {
          if (status != 307 && status != 308) {
            // 301, 302 and 303 go on as a GET without a body; 307 and 308 keep both.
            self->hop_method_ = Method::Get;
            self->hop_sends_body_ = false;
          }
          if (self->time_left().count() == 0) {
            self->reject(self->timed_out_text());
            return;
          }
          ++self->urls_in_chain_;
          self->configure_hop(next);
          launch(std::move(call));
          return;
        }
      }
    }

    self->attempt_answered(call, status);
  }

  void attempt_failed(const std::string& error) {
    if (retrying_) {
      // The retry could not be sent: the first 404 stands.
      finish(first_status_, std::move(first_body_));
      return;
    }
    reject(error);
  }

  void attempt_answered(std::unique_ptr<ProxyCall>& call, long status) {
    if (retrying_) {
      if (status == 404) {
        finish(first_status_, std::move(first_body_));
      } else {
        finish(status, std::move(response_.bytes));
      }
      return;
    }
    if (status == 404 && retry_allowed_) {
      first_status_ = status;
      first_body_ = std::move(response_.bytes);
      retrying_ = true;
      if (time_left().count() == 0) {
        // No time is left for the retry: the first 404 stands.
        finish(first_status_, std::move(first_body_));
        return;
      }
      std::string retry_url = url_;
      while (!retry_url.empty() && retry_url.back() == '/') retry_url.pop_back();
      begin_attempt(retry_url);
      launch(std::move(call));
      return;
    }
    finish(status, std::move(response_.bytes));
  }

  void finish(long status, std::string body, const std::optional<std::string>& location = std::nullopt) {
    Json envelope = Json::object();
    envelope["_s"] = status;
    envelope["_d"] = proxy_body_value(std::move(body));
    if (location) envelope["_location"] = decode_utf8_lossy(*location);
    answer(CommandOutcome::answer(std::move(envelope)));
  }

  void reject(const std::string& why) { answer(CommandOutcome::reject(kNetworkError + why)); }

  void answer(CommandOutcome outcome) {
    if (replied_) return;
    replied_ = true;
    reply_(std::move(outcome));
  }

  std::string error_text(CURLcode result) const {
    if (error_[0] != '\0') return error_;
    return curl_easy_strerror(result);
  }

  AsyncRuntime& runtime_;
  const Method method_;
  const std::optional<std::string> body_;
  const std::optional<std::string> token_;
  const bool retry_allowed_;
  const std::optional<std::string> size_problem_;
  const std::optional<std::string> path_problem_;
  const std::string base_url_;
  const std::string url_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::steady_clock::time_point deadline_;
  const std::string empty_;
  Reply reply_;
  bool replied_ = false;

  CURL* easy_ = nullptr;
  curl_slist* headers_with_auth_ = nullptr;
  curl_slist* headers_plain_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  BodySink response_;

  // Where the call stands.
  bool retrying_ = false;
  long first_status_ = 0;
  std::string first_body_;
  Method hop_method_ = Method::Get;
  bool hop_sends_body_ = false;
  bool send_auth_ = false;
  int urls_in_chain_ = 0;
};

}  // namespace

std::string normalize_proxy_path(std::string_view path) {
  std::string out(path);
  if (out.find('?') == std::string::npos && (out.empty() || out.back() != '/')) out.push_back('/');
  return out;
}

std::string proxy_target_url(const std::string& base_url, std::string_view path) {
  return escape_url_bytes(base_url + normalize_proxy_path(path));
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // A truncated or broken sequence is replaced once, as far as its valid prefix reaches.
    std::size_t j = 1;
    while (j < len && i + j < n) {
      const unsigned char b = s[i + j];
      const bool ok = (j == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++j;
    }
    if (j == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += j;
  }
  return out;
}

namespace {

bool valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t j = 2; j < len; ++j) {
      if (s[i + j] < 0x80 || s[i + j] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> proxy_path_problem(std::string_view path) {
  if (!path.empty() && path.front() != '/' && path.front() != '?') {
    return std::string("the path must begin with \"/\"");
  }
  // The HTTP client takes the path to end at the first "?" or "#" ("#" starts a fragment, which
  // is never sent), so the segments before either are the ones that are resolved.
  const std::string_view before_query = path.substr(0, path.find_first_of("?#"));
  // Escapes are undone first, so "%2e%2E" and "..%2f" count like the plain spellings.
  std::string decoded;
  decoded.reserve(before_query.size());
  for (std::size_t i = 0; i < before_query.size(); ++i) {
    const char c = before_query[i];
    if (c == '%' && i + 2 < before_query.size() && hex_value(before_query[i + 1]) >= 0 &&
        hex_value(before_query[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(before_query[i + 1]) * 16 + hex_value(before_query[i + 2])));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    if (segment == "." || segment == "..") {
      return std::string("the path may not contain \".\" or \"..\" segments");
    }
    start = end + 1;
  }
  return std::nullopt;
}

Json proxy_body_value(std::string body_bytes) {
  // Valid UTF-8 (nearly every answer) is used as it stands, without a second copy.
  std::string text = valid_utf8(body_bytes) ? std::move(body_bytes) : decode_utf8_lossy(body_bytes);
  body_bytes = std::string();
  if (nesting_within(text, kMaxJsonDepth)) {
    Json value = Json::parse(text, nullptr, false);
    if (!value.is_discarded()) return value;
  }
  Json raw = Json::object();
  raw["_raw"] = std::move(text);
  return raw;
}

void proxy_request(AsyncRuntime& runtime, const std::string& base_url, ProxyRequest request,
                   Reply reply) {
  ProxyCall::start(
      std::make_unique<ProxyCall>(runtime, base_url, std::move(request), std::move(reply)));
}

std::chrono::milliseconds proxy_call_timeout(std::optional<std::int64_t> asked_ms) {
  if (!asked_ms) return kProxyTimeout;
  return std::clamp(std::chrono::milliseconds(*asked_ms), kProxyMinTimeout, kProxyTimeout);
}

void register_proxy_request(CommandRegistry& registry, AsyncRuntime& runtime, std::string base_url) {
  CommandSpec spec;
  spec.name = "proxy_request";
  spec.kind = CommandKind::Async;
  spec.args = {{"method", ArgType::RequiredText},
               {"path", ArgType::RequiredText},
               {"body", ArgType::OptionalText},
               {"token", ArgType::OptionalText},
               {"timeout_ms", ArgType::OptionalNumber}};
  spec.async = [&runtime, base_url = std::move(base_url)](Args args, Reply reply) {
    // The body (up to what the bridge takes) is moved on, never copied.
    ProxyRequest request{args.required("method"), args.required("path"), args.take("body"), args.take("token")};
    request.timeout = proxy_call_timeout(args.number("timeout_ms"));
    proxy_request(runtime, base_url, std::move(request), std::move(reply));
  };
  registry.add(std::move(spec));
}

}  // namespace tandrel
