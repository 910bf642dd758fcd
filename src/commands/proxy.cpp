#include "commands/proxy.h"

#include <cctype>
#include <memory>
#include <utility>

namespace tandrel {

namespace {

// Deeper bodies are not taken as JSON: writing such a value back out would recurse once per
// level and could exhaust the stack of the thread that serialises the answer.
constexpr int kMaxJsonDepth = 128;

// Redirect answers are followed while fewer than this many URLs have been asked for in one
// chain; the answer that arrives at this count is returned as it is.
constexpr int kMaxUrlsPerChain = 5;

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

// scheme, host and port of an absolute URL, for telling whether a redirect leaves the server
// the token was meant for. Empty when the URL cannot be parsed.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      origin = std::string(scheme) + "://" + h + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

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

size_t collect_body(char* data, size_t size, size_t count, void* userp) {
  static_cast<std::string*>(userp)->append(data, size * count);
  return size * count;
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
        url_(escape_url_bytes(base_url + normalize_proxy_path(request.path))),
        reply_(std::move(reply)) {}

  ~ProxyCall() {
    if (easy_) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_with_auth_);
    curl_slist_free_all(headers_plain_);
  }

  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

  static void start(std::unique_ptr<ProxyCall> call) {
    ProxyCall* self = call.get();
    if (self->token_ && !valid_header_value(*self->token_)) {
      self->reply_(CommandOutcome::reject("Network error: invalid Authorization header value"));
      return;
    }
    if (!self->prepare()) {
      self->reply_(CommandOutcome::reject("Network error: the HTTP client could not be created"));
      return;
    }
    self->begin_attempt(self->url_);
    launch(std::move(call));
  }

 private:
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
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response_);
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

  // Starts the redirect chain of one attempt (the first request or the 404 retry).
  void begin_attempt(const std::string& url) {
    hop_method_ = method_;
    hop_sends_body_ = body_.has_value();
    send_auth_ = token_.has_value();
    attempt_origin_ = origin_of(url);
    urls_in_chain_ = 1;
    configure_hop(url);
  }

  void configure_hop(const std::string& url) {
    response_.clear();
    error_[0] = '\0';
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
    const bool started = self->runtime_.start_transfer(
        easy, [owner](CURLcode result) { on_done(std::move(*owner), result); });
    if (!started) on_done(std::move(*owner), CURLE_ABORTED_BY_CALLBACK);
  }

  static void on_done(std::unique_ptr<ProxyCall> call, CURLcode result) {
    ProxyCall* self = call.get();
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);

    if (status == 0) {
      // No answer at all for this hop.
      self->attempt_failed(std::move(call), self->error_text(result));
      return;
    }
    if (result != CURLE_OK) {
      // The status arrived but the body could not be read.
      self->response_.clear();
    }

    if (is_followed_redirect(status) && self->urls_in_chain_ < kMaxUrlsPerChain) {
      char* location = nullptr;
      curl_easy_getinfo(self->easy_, CURLINFO_REDIRECT_URL, &location);
      if (location && *location) {
        const std::string next = location;
        if (status == 301 || status == 302 || status == 303) {
          self->hop_method_ = Method::Get;
          self->hop_sends_body_ = false;
        }
        if (self->send_auth_ && origin_of(next) != self->attempt_origin_) {
          // The token is for the backend only; once the chain leaves it, the header stays off.
          self->send_auth_ = false;
        }
        ++self->urls_in_chain_;
        self->configure_hop(next);
        launch(std::move(call));
        return;
      }
    }

    self->attempt_answered(std::move(call), status);
  }

  void attempt_failed(std::unique_ptr<ProxyCall> call, const std::string& error) {
    if (retrying_) {
      // The retry could not be sent: the first 404 stands.
      finish(first_status_, first_body_);
      return;
    }
    reply_(CommandOutcome::reject("Network error: " + error));
    (void)call;
  }

  void attempt_answered(std::unique_ptr<ProxyCall> call, long status) {
    if (retrying_) {
      if (status == 404) {
        finish(first_status_, first_body_);
      } else {
        finish(status, response_);
      }
      return;
    }
    if (status == 404 && retry_allowed_) {
      first_status_ = status;
      first_body_ = std::move(response_);
      retrying_ = true;
      std::string retry_url = url_;
      while (!retry_url.empty() && retry_url.back() == '/') retry_url.pop_back();
      begin_attempt(retry_url);
      launch(std::move(call));
      return;
    }
    finish(status, response_);
  }

  void finish(long status, const std::string& body) {
    Json envelope = Json::object();
    envelope["_s"] = status;
    envelope["_d"] = proxy_body_value(body);
    reply_(CommandOutcome::answer(std::move(envelope)));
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
  const std::string url_;
  const std::string empty_;
  Reply reply_;

  CURL* easy_ = nullptr;
  curl_slist* headers_with_auth_ = nullptr;
  curl_slist* headers_plain_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  std::string response_;

  // Where the call stands.
  bool retrying_ = false;
  long first_status_ = 0;
  std::string first_body_;
  Method hop_method_ = Method::Get;
  bool hop_sends_body_ = false;
  bool send_auth_ = false;
  std::string attempt_origin_;
  int urls_in_chain_ = 0;
};

}  // namespace

std::string normalize_proxy_path(std::string_view path) {
  std::string out(path);
  if (out.find('?') == std::string::npos && (out.empty() || out.back() != '/')) out.push_back('/');
  return out;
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

Json proxy_body_value(std::string_view body_bytes) {
  std::string text = decode_utf8_lossy(body_bytes);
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

void register_proxy_request(CommandRegistry& registry, AsyncRuntime& runtime) {
  CommandSpec spec;
  spec.name = "proxy_request";
  spec.kind = CommandKind::Async;
  spec.args = {{"method", ArgType::RequiredText},
               {"path", ArgType::RequiredText},
               {"body", ArgType::OptionalText},
               {"token", ArgType::OptionalText}};
  spec.async = [&runtime](const Args& args, Reply reply) {
    proxy_request(runtime, kProxyBaseUrl,
                  {args.required("method"), args.required("path"), args.text("body"),
                   args.text("token")},
                  std::move(reply));
  };
  registry.add(std::move(spec));
}

}  // namespace tandrel
