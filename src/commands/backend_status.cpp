#include "commands/backend_status.h"

#include <strings.h>
#include <string_view>

#include <curl/curl.h>

namespace tandrel {

namespace {

// What the header callback learned about the answer.
struct ProbeHeaders {
  long code = 0;            // status of the header block being read
  bool has_location = false;
  bool final_status = false;  // a final (non-interim, not followed) status arrived
};

bool followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Stops the exchange as soon as the final answer's headers are in: only the status matters, the
// body is never read.
// Nothing here allocates or throws: libcurl frames are never unwound through.
size_t on_header(char* data, size_t size, size_t count, void* userp) noexcept {
  auto* seen = static_cast<ProbeHeaders*>(userp);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    seen->code = 0;
    seen->has_location = false;
    const size_t blank = line.find(' ');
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
  if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    seen->has_location = true;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    const bool interim = seen->code >= 100 && seen->code < 200;
    const bool will_follow = followed_redirect(seen->code) && seen->has_location;
    if (seen->code != 0 && !interim && !will_follow) {
      seen->final_status = true;
      return 0;  // ends the transfer here
    }
  }
  return n;
}

size_t discard_body(char*, size_t size, size_t count, void*) noexcept { return size * count; }

Json status_record(bool running, const std::string& message, std::optional<std::uint32_t> pid) {
  Json record = Json::object();
  record["running"] = running;
  record["url"] = kBackendBaseUrl;
  record["message"] = message;
  record["pid"] = pid ? Json(*pid) : Json(nullptr);
  return record;
}

}  // namespace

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
  const std::optional<std::uint32_t> pid = note_pid();

  CURL* easy = curl_easy_init();
  if (!easy) {
    return status_record(false, "HTTP client error: the HTTP client could not be created",
                         std::nullopt);
  }
  char error[CURL_ERROR_SIZE] = {};
  ProbeHeaders seen;
  curl_easy_setopt(easy, CURLOPT_URL, health_url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kHealthProbeLimitMs);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The backend is on this machine: never route through a proxy from the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &seen);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);

  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connected_after = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_after);
  const std::string error_text = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
  curl_easy_cleanup(easy);

  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && seen.final_status);
  if (!answered) {
    const bool connect_failure = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                 rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                 (rc == CURLE_OPERATION_TIMEDOUT && connected_after == 0);
    if (connect_failure) return status_record(false, "Backend is not running", std::nullopt);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return status_record(false, "Backend health check timed out", pid);
    }
    return status_record(false, "Connection error: " + error_text, std::nullopt);
  }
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
  spec.sync = [&backend](const Args&) { return get_backend_status(backend); };
  registry.add(std::move(spec));
}

}  // namespace tandrel
