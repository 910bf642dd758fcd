#include "commands/backend_status.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/host_log.h"

#include <strings.h>

#include <chrono>
#include <optional>
#include <string_view>

#include <curl/curl.h>

namespace tandrel {

namespace {

// What the header callback learned about the answer.
struct ProbeHeaders {
  long code = 0;            // status of the header block being read
  bool final_status = false;  // a final (non-interim) status and its headers arrived
  // The Location header's value, when it fits (a longer one is not followed).
  char location[2048] = {};
  // Zero means there is no target to follow.
  size_t location_size = 0;
};

// Hops count from 0, so ten redirects allow up to eleven requests; the answer to hop 10 stands
// even if it redirects again.
constexpr int kMaxProbeRedirects = 10;

// Other 3xx codes, such as 304, are reported as they are.
bool followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Stops the exchange as soon as the final answer's headers are in: only the status (and, for a
// redirect, its target) matters, the body is never read.
// Nothing here allocates or throws: libcurl frames are never unwound through.
size_t on_header(char* data, size_t size, size_t count, void* userp) noexcept {
  auto* seen = static_cast<ProbeHeaders*>(userp);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A status line opens a new header block, so the code and target of an earlier one, such as an
  // interim 100, are cleared.
  if (line.rfind("HTTP/", 0) == 0) {
    seen->code = 0;
    seen->location_size = 0;
    const size_t blank = line.find(' ');
    // Three characters must follow the first blank. In "HTTP/1.1 204 No Content" the blank is at
    // index 8, and indexes 9 to 11 build 2, 20, 204. A non-digit among them leaves the code at 0,
    // which never counts as final.
    if (blank != std::string_view::npos && line.size() >= blank + 4) {
      long code = 0;
      for (size_t i = blank + 1; i < blank + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') {
          code = 0;
          break;
        }
        code = code * 10 + (c - '0');
      }
      seen->code = code;
    }
    return n;
  }
  // Header names are case-insensitive. The length is checked first because the data libcurl passes
  // is not null-terminated.
  if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    // Strictly less, to leave room for the terminator: at most 2047 characters are stored.
    if (value.size() < sizeof seen->location) {
      value.copy(seen->location, value.size());
      seen->location[value.size()] = '\0';
      seen->location_size = value.size();
    }
    return n;
  }
  // A blank line ends a header block. After an interim 1xx block the transfer goes on, since the
  // real answer is still to come.
  if (line == "\r\n" || line == "\n") {
    const bool interim = seen->code >= 100 && seen->code < 200;
    if (seen->code != 0 && !interim) {
      seen->final_status = true;
      // Returning less than `n` makes libcurl stop with CURLE_WRITE_ERROR; final_status lets the
      // probe tell this deliberate stop from a real error.
      return 0;  // ends the transfer here
    }
  }
  return n;
}

// A redirect target the probe may follow: plain or TLS HTTP to a loopback address written as a
// literal (127.0.0.0/8 or ::1). Any other target would need a name lookup or leave the machine.
std::optional<std::string> loopback_target(const std::string& base, const char* location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* host = nullptr;
  char* scheme = nullptr;
  char* full = nullptr;
  // Setting a URL on a handle that already holds one resolves it against the first, so a Location
  // of "/ready" keeps the base's scheme, host and port.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    const std::string_view h(host);
    const std::string_view sc(scheme);
    // libcurl returns an IPv6 host with its brackets.
    bool loopback = h == "[::1]";
    // The prefix alone would also match a name such as "127.a.b.c", so the host must consist of
    // digits and exactly three dots.
    if (h.rfind("127.", 0) == 0) {
      int dots = 0;
      bool digits_only = true;
      for (char c : h) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') digits_only = false;
      }
      loopback = digits_only && dots == 3;
    }
    if (loopback && (sc == "http" || sc == "https")) out = std::string(full);
  }
  // Parts not reached because an earlier step failed are still null, which curl_free accepts.
  curl_free(host);
  curl_free(scheme);
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// Claims the whole chunk as consumed; a smaller count would make libcurl fail the transfer.
size_t discard_body(char*, size_t size, size_t count, void*) noexcept { return size * count; }

Json status_record(bool running, const std::string& message, std::optional<std::uint32_t> pid) {
  Json record = Json::object();
  record["running"] = running;
  record["url"] = kBackendBaseUrl;
  record["message"] = message;
  // An absent pid becomes JSON null, so the key is present in each record.
  record["pid"] = pid ? Json(*pid) : Json(nullptr);
  return record;
}

}  // namespace

// Codes missing from the table get a placeholder, so 599 reads "599 <unknown status code>" in the
// probe's message.
std::string status_reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Json probe_backend_status(const std::function<std::optional<std::uint32_t>()>& note_pid,
                          const std::string& health_url) {
  // Taken before the request, and put in the record only for a healthy answer, a status outside
  // 2xx or a timeout after connecting. Other failures report null.
  const std::optional<std::uint32_t> pid = note_pid();

  CURL* easy = curl_easy_init();
  if (!easy) {
    return status_record(false, "HTTP client error: the HTTP client could not be created",
                         std::nullopt);
  }
  char error[CURL_ERROR_SIZE] = {};
  // libcurl holds a pointer to this object for the whole chain, so the loop resets it in place.
  ProbeHeaders seen;
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed here, hop by hop, and only to loopback addresses: no hop needs a
  // name lookup, which could outlast the limit (and the cleanup would wait for it).
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // The backend is on this machine: never route through a proxy from the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &seen);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);

  // One limit for the whole chain.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHealthProbeLimitMs);
  std::string url = health_url;
  CURLcode rc = CURLE_OK;
  long status = 0;
  curl_off_t connected_after = 0;
  for (int hop = 0;; ++hop) {
    // Each hop gets only what the earlier ones left: if they used 300 ms, the next timeout is the
    // limit less 300.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left gives 0. It must not reach
    // CURLOPT_TIMEOUT_MS, where 0 means no timeout.
    if (left.count() <= 0) {
      rc = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Without this reset, a hop that fails early would be judged by the previous hop's status and
    // error text.
    seen = ProbeHeaders{};
    error[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    rc = curl_easy_perform(easy);
    // Without a final header block seen by the callback, libcurl's own response code is used,
    // which is 0 if none arrived.
    status = seen.final_status ? seen.code : 0;
    if (!status) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Kept beyond the loop, so that a timeout can be told apart as before or after connecting.
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_after);
    const bool answered_here = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && seen.final_status);
    // A redirect without a stored target, or one past the hop limit, leaves the loop as an
    // ordinary answer and is reported below by its status.
    if (!answered_here || !followed_redirect(status) || seen.location_size == 0 || hop >= kMaxProbeRedirects) break;
    const auto next = loopback_target(url, seen.location);
    if (!next) break;  // answered as it stands: a redirect away from this machine is not followed
    url = *next;
  }
  // libcurl may leave the buffer empty on failure; the generic text for the code then stands in.
  const std::string error_text = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
  curl_easy_cleanup(easy);

  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && seen.final_status);
  if (!answered) {
    // A timeout with no connect time on record counts as not running, like a refused connection;
    // one after connecting means that something is there but slow.
    const bool connect_failure = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                 rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                 (rc == CURLE_OPERATION_TIMEDOUT && connected_after == 0);
    if (connect_failure) return status_record(false, "Backend is not running", std::nullopt);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return status_record(false, "Backend health check timed out", pid);
    }
    return status_record(false, "Connection error: " + error_text, std::nullopt);
  }
  // Redirects that were not followed end here too: a 302 to another machine gives "Backend
  // returned status: 302 Found".
  if (status < 200 || status > 299) {
    return status_record(false,
                         "Backend returned status: " + std::to_string(status) + " " +
                             status_reason_phrase(status),
                         pid);
  }
  return status_record(true, "Backend is healthy", pid);
}

Json get_backend_status(BackendProcess& backend) {
  return probe_backend_status([&backend] { return backend.recorded_pid(); }, kBackendHealthUrl);
}

void register_backend_status(CommandRegistry& registry, BackendProcess& backend) {
  CommandSpec spec;
  spec.name = "get_backend_status";
  spec.kind = CommandKind::Sync;
  // The log notes the status when it changes, not every probe.
  auto last = std::make_shared<std::pair<std::mutex, std::string>>();
  spec.sync = [&backend, last](const Args&) {
    Json record = get_backend_status(backend);
    const std::string message = record.value("message", std::string());
    std::lock_guard hold(last->first);
    if (message != last->second) {
      hostlog::write("backend", "status: " + message + (last->second.empty() ? "" : " (was: " + last->second + ")"));
      last->second = message;
    }
    return record;
  };
  registry.add(std::move(spec));
}

}  // namespace tandrel
