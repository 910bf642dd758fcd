/*
 * Fetches a body over HTTPS with libcurl and hands it piece by piece to a sink, following
 * redirects by hand so that each new address is checked before it is contacted. For each hop,
 * https_get validates the address, picks a proxy, sets up a new handle and runs the transfer, on a
 * multi handle when the caller can cancel. The callbacks report back through a Transfer on the
 * stack of https_get, because no exception may cross libcurl's C frames. Failures surface as
 * exceptions once the transfer has ended, so the sink may already have received part of a body by
 * then.
 */
#include "update/https_fetch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "core/product.h"

namespace tandrel::update {

namespace {

// Runs at each entry point that touches libcurl. call_once makes concurrent first calls wait for
// one initialisation instead of racing in it.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One overload for each libcurl handle type, so the same deleter serves them all and the pointer
// type selects the matching cleanup call.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Takes ownership of a string allocated by libcurl: copies it, then releases it with curl_free.
// Null becomes an empty string.
std::string take_curl_text(char* text) {
  std::string out = text ? text : "";
  curl_free(text);
  return out;
}

// Parses `url`, resolving it against `base` when given. Empty optional-like result: "".
struct ParsedUrl {
  std::string url;
  std::string scheme;
  bool has_host = false;
};

bool parse_url(const std::string& base, const std::string& url, ParsedUrl& out) {
  ensure_curl();
  CurlPtr<CURLU> u(curl_url());
  if (!u) return false;
  if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return false;
  out.url = take_curl_text(text);
  text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &text, 0) != CURLUE_OK) return false;
  out.scheme = take_curl_text(text);
  text = nullptr;
  out.has_host = curl_url_get(u.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK && text && *text;
  curl_free(text);
  return true;
}

// State of one hop, shared between https_get and on_body. The handle and the sink are borrowed and
// must outlive the transfer.
struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool deliver = false;  // decided on the first piece: only a 2xx body reaches the sink
  bool decided = false;
  // Set by on_body when it stops the transfer; https_get rethrows it in place of libcurl's generic
  // write error.
  std::exception_ptr failure;
};

// libcurl's write callback: whatever fails (the limit, the sink, memory) is kept for the caller
// and stops the transfer; nothing unwinds through libcurl.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->decided) {
      // The status line precedes the body, so the code is already known at the first piece.
      long code = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
      t->deliver = code >= 200 && code < 300;
      t->decided = true;
    }
    if (!t->deliver) return n;  // bodies of redirects and error answers are dropped
    // Counted before delivery, so the sink never sees more than the limit: with a limit of 10 and
    // two pieces of 6 bytes, the first is delivered and the second, making 12, stops the transfer.
    t->received += n;
    if (t->received > t->max_bytes) {
      t->failure = std::make_exception_ptr(
          FetchError("the answer is larger than the limit of " + std::to_string(t->max_bytes) + " bytes"));
      return CURL_WRITEFUNC_ERROR;
    }
    (*t->sink)(data, n);
  } catch (...) {
    t->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// `user` is the Cancellation given as XFERINFODATA. The callback is switched on only when there is
// one.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto* cancel = static_cast<const Cancellation*>(user);
  return cancel && cancel->cancelled() ? 1 : 0;  // non-zero aborts the transfer
}

constexpr const char* kShuttingDown = "the application is shutting down";

// The characters pass as unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// `text` split at any of `separators`, each piece trimmed, empty pieces dropped.
std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t end = text.find_first_of(separators);
    const std::string_view piece = trim(text.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Case-insensitive match of `host` against `pattern` with '*' standing for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view host) {
  // `star` is the last '*' seen and `resume` the host position its run currently ends at. On a
  // mismatch the run grows by one character and matching restarts after the star. For "*.corp"
  // against "a.b.corp", the first dot fails at 'b', the run grows to "a.b", and the rest matches.
  // Going back to the last star alone is enough, since earlier ones are already satisfied.
  size_t p = 0, h = 0, star = std::string_view::npos, resume = 0;
  while (h < host.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = h;
    } else if (p < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[p])) == std::tolower(static_cast<unsigned char>(host[h]))) {
      ++p;
      ++h;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      h = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Judged by the text of the host alone, with no name lookup. The bracketed form is how libcurl
// returns an IPv6 host.
bool is_loopback(const std::string& host) {
  const std::string h = lower(host);
  return h == "localhost" || h.ends_with(".localhost") || h.starts_with("127.") || h == "::1" || h == "[::1]";
}

// A rough test, enough to keep numeric addresses out of the "<local>" rule: a colon means IPv6,
// otherwise only digits and dots are accepted.
bool is_ip_address(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Expects an IPv6 host without its brackets. "<local>" stands for plain names without a dot, such
// as "intranet"; the first entry that matches decides.
bool bypassed(const std::string& host, const std::string& list) {
  for (std::string entry : split(list, "; \t")) {
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos && !is_ip_address(host)) return true;
      continue;
    }
    // Entries may carry a scheme or a port ("http://*.corp", "intra:8080"): the host part counts.
    if (const size_t scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    // Only a single colon is taken as a port separator: "intra:8080" becomes "intra", while an
    // IPv6 entry with several colons stays whole.
    if (const size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon)
      entry.erase(colon);
    if (wildcard_match(entry, host)) return true;
  }
  return false;
}

// The proxy of a Windows "ProxyServer" value for `scheme`: "host:port" serves every scheme; a
// per-scheme list ("http=a:1;https=b:2") serves only the schemes it names.
std::string proxy_server_for(const std::string& servers, const std::string& scheme) {
  if (servers.find('=') == std::string::npos) return std::string(trim(servers));
  for (const std::string& entry : split(servers, "; ")) {
    const size_t eq = entry.find('=');
    // `scheme` must already be in lower case, as only the entry's side is lowered here. A list
    // that does not name the scheme yields "", which means a direct connection.
    if (eq != std::string::npos && lower(entry.substr(0, eq)) == scheme) return std::string(trim(entry.substr(eq + 1)));
  }
  return "";
}

// curl_easy_perform, except that cancelling `cancel` wakes the wait and aborts the transfer at
// once (a connect or a stalled answer can otherwise take the full time limits).
CURLcode perform(CURL* easy, const Cancellation& cancel) {
  struct Multi {
    CURLM* m = curl_multi_init();
    ~Multi() { curl_multi_cleanup(m); }
  } multi;
  if (!multi.m || curl_multi_add_handle(multi.m, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLM* m = multi.m;
  // The callback may run on another thread; curl_multi_wakeup is the multi call that libcurl
  // allows from there while this thread is polling.
  const Cancellation::CallbackId woken = cancel.on_cancel([m] { curl_multi_wakeup(m); });
  // Stands when the loop ends through cancellation before libcurl has reported a result.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || cancel.cancelled()) break;
    // Sleeps until there is socket activity, a wakeup or one second has passed. A wakeup that
    // arrives between the check above and this call is not lost: it makes the poll return at once.
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  // Must come before `multi` is destroyed at return, or a later cancel would wake a freed handle.
  // The easy handle is then detached, since its owner cleans it up separately.
  cancel.forget(woken);
  curl_multi_remove_handle(m, easy);
  return result;
}

}  // namespace

// Three kinds of answer: nullopt leaves the choice to libcurl, which reads the environment itself;
// "" forces a direct connection, even against the environment; other text is the proxy to use.
std::optional<std::string> proxy_for(const std::string& url, const std::optional<platform::ProxySetting>& system,
                                     const EnvironmentLookup& env) {
  ensure_curl();
  CurlPtr<CURLU> u(curl_url());
  char* text = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK)
    return std::nullopt;
  const std::string host = take_curl_text(text);
  text = nullptr;
  if (is_loopback(host)) return "";
  const std::string scheme =
      curl_url_get(u.get(), CURLUPART_SCHEME, &text, 0) == CURLUE_OK ? lower(take_curl_text(text)) : "";
  // One non-empty variable is enough to set the system's setting aside. HTTP_PROXY in capitals is
  // not in the list because libcurl ignores it too.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = env(name);
    if (value && *value) return std::nullopt;
  }
  if (!system || system->servers.empty()) return std::nullopt;
  // Bypass entries are matched without brackets: "[fe80::1]" becomes "fe80::1".
  const std::string bare_host = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  if (bypassed(bare_host, system->bypass)) return "";
  const std::string server = proxy_server_for(system->servers, scheme);
  if (server.empty() || server.find("://") != std::string::npos) return server;
  return "http://" + server;
}

bool is_https_url(const std::string& url) {
  ParsedUrl parsed;
  return parse_url("", url, parsed) && parsed.scheme == "https" && parsed.has_host;
}

void https_get(const std::string& start_url, const FetchOptions& options, const BodySink& sink) {
  ensure_curl();
  ParsedUrl current;
  if (!parse_url("", start_url, current)) throw FetchError("not a valid address: " + start_url);
  // Read once, so that every hop of this fetch works from the same system setting.
  const std::optional<platform::ProxySetting> system_proxy = platform::user_proxy_setting();
  const EnvironmentLookup getenv_lookup = [](const char* name) -> const char* { return std::getenv(name); };

  for (int hop = 0;; ++hop) {
    if (options.cancel && options.cancel->cancelled()) throw FetchError(kShuttingDown);
    if (current.scheme != "https" || !current.has_host)
      throw FetchError(hop == 0 ? "refusing a non-HTTPS address: " + current.url
                                : "refusing a redirect to a non-HTTPS address: " + current.url);
    // Only the connection, and the proxy choice for it, use the mapped address; checks, error
    // messages and redirect resolution stay with current.url.
    const std::string target = options.transport ? options.transport(current.url) : current.url;

    CurlPtr<CURL> h(curl_easy_init());
    if (!h) throw FetchError("the HTTP client could not be initialised");
    char error_text[CURL_ERROR_SIZE] = {0};
    // New for each hop, so the byte count and the decision to deliver start over and the limit
    // applies to each answer separately.
    Transfer t;
    t.handle = h.get();
    t.sink = &sink;
    t.max_bytes = options.max_bytes;

    CurlPtr<curl_slist> headers;
    if (!options.accept.empty())
      headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
    const std::string agent = std::string(kProductName) + "/" + kProductVersion + " updater";

    curl_easy_setopt(h.get(), CURLOPT_URL, target.c_str());
    // The user's proxy (on Windows the system's setting; the environment where set), never for
    // loopback.
    const std::optional<std::string> proxy = proxy_for(target, system_proxy, getenv_lookup);
    if (proxy) curl_easy_setopt(h.get(), CURLOPT_PROXY, proxy->c_str());
    // Schannel (Windows) checks revocation: an unreachable revocation server (a network that
    // filters it, an antivirus that inspects TLS) is no failure, a revoked certificate still is.
    // Other TLS back ends ignore the option.
    curl_easy_setopt(h.get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Only the test hook may reach a plain-HTTP loopback server; the address it stands for was
    // checked to be HTTPS above.
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, options.transport ? "http,https" : "https");
    // libcurl must not follow redirects itself: the loop has to check each target for HTTPS and
    // choose its proxy anew.
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Keeps libcurl from using signals for timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    // An aborted transfer (Quit) never waits for its name lookup to finish.
    curl_easy_setopt(h.get(), CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, options.cancel ? 0L : 1L);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, options.cancel);
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    // Together with the next option: less than one byte per second over stall_seconds ends the
    // transfer, while a slow but steady download may go on.
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    // Refuses an answer by its announced length before the body is read; on_body covers answers
    // that announce none.
    curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    if (headers) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = options.cancel ? perform(h.get(), *options.cancel) : curl_easy_perform(h.get());
    // The order matters: an error kept by on_body is more exact than the code libcurl derives from
    // it, and a cancelled transfer should be reported as a shutdown, not as a network failure.
    if (t.failure) std::rethrow_exception(t.failure);
    if (options.cancel && options.cancel->cancelled()) throw FetchError(kShuttingDown);
    long code = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
    if (rc == CURLE_FILESIZE_EXCEEDED)
      throw FetchError(current.url + " is larger than the limit of " +
                       std::to_string(options.max_bytes) + " bytes");
    if (rc != CURLE_OK)
      throw FetchError("could not fetch " + current.url + ": " +
                       (error_text[0] ? error_text : curl_easy_strerror(rc)));

    if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
      // The header belongs to the handle, so its value is parsed into `next` before this hop's
      // handle is released.
      curl_header* location = nullptr;
      if (curl_easy_header(h.get(), "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK ||
          !location || !location->value || !*location->value)
        throw FetchError(current.url + " answered a redirect without a location");
      // With max_redirects at 3, hops 0 to 2 may redirect and a redirect from hop 3 throws, so at
      // most four requests are made.
      if (hop + 1 > options.max_redirects)
        throw FetchError("too many redirects from " + start_url);
      ParsedUrl next;
      // Relative locations are resolved against the address asked for, not the one contacted.
      if (!parse_url(current.url, location->value, next))
        throw FetchError(current.url + " redirected to an invalid address");
      current = next;
      continue;
    }
    // Other 3xx answers, such as 304, end here as errors too.
    if (code < 200 || code >= 300)
      throw FetchError(current.url + " answered HTTP " + std::to_string(code));
    return;
  }
}

// Memory use is bounded by options.max_bytes. When https_get throws, the partial text is discarded
// with `body`.
std::string https_get_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  https_get(url, options, [&](const char* data, size_t size) { body.append(data, size); });
  return body;
}

}  // namespace tandrel::update
