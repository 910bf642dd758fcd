// The embedded interface: a table of Brotli-compressed files keyed by absolute path, served
// under our own URI scheme. Every path that is not in the table is answered with the entry
// page, so a reload at a client-side route (/settings, /market) loads the application.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::assets {

// The scheme and host the embedded pages are served from; the page's origin is tandrel://app.
inline constexpr std::string_view kScheme = "tandrel";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kAppOrigin = "tandrel://app";
inline constexpr std::string_view kEntryUri = "tandrel://app/";
inline constexpr std::string_view kEntryPath = "/index.html";

// One embedded file, stored Brotli-compressed.
struct Entry {
  std::string_view path;  // absolute, e.g. "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

// What is sent back for one request.
struct Served {
  std::string path;  // the table path actually answered ("/index.html" for a fallback)
  std::string content_type;
  std::string body;
};

class AssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes one Brotli stream; throws AssetError when the data is not a complete, valid stream.
std::string decompress(std::span<const unsigned char> compressed);

// Compresses with Brotli (used by the build's generator and by tests).
std::string compress(std::string_view plain, int quality = 11);

// The Content-Type of a file by its extension (case-insensitive); unknown ones are
// application/octet-stream.
std::string content_type_for(std::string_view path);

// The exact entry for `path`, or nullptr.
const Entry* find(std::span<const Entry> table, std::string_view path);

// The answer for a request path (as taken from the URI, possibly percent-encoded): the file
// itself when it is in the table, else the entry page. Throws AssetError when the table has no
// entry page or an entry does not decode.
Served serve(std::span<const Entry> table, std::string_view request_path);

// One answer to a request of the web view, as either window shell hands it over.
struct Response {
  int status = 200;
  std::string reason = "OK";
  // In order; Content-Type, the content-security policy and Cache-Control for a served file.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to a request of the web view for the absolute address `uri`: an embedded file, or
// the entry page for a path that is not in the table (query and fragment play no part), with its
// content type, the content-security policy and no caching. An address outside the app's origin
// is answered 404 with an empty body; a table that cannot answer, 500 with the reason as body.
Response respond(std::span<const Entry> table, std::string_view uri);

// The loopback backend as the page reaches it itself (outside the bridge: the knowledge upload
// and the sign-in page's probes), by address and by name.
inline constexpr std::string_view kLoopbackBackend = "http://127.0.0.1:8000";
inline constexpr std::string_view kLoopbackBackendByName = "http://localhost:8000";

// The content-security policy attached to every embedded page (both window shells), and the one
// the development server and the end-to-end runs serve the interface with. Scripts, styles,
// images and fonts come only from the app's own origin: no inline script, no eval, no style
// attribute in markup (React sets styles through the CSSOM, which the policy leaves alone), no
// data: or blob: address; the page connects only to its own origin and the loopback backend;
// no plugins, frames or workers; the page may not be framed, change its base address or post a
// form anywhere (the sign-in form is handled by script).
std::string content_security_policy();

// "scheme://authority" of an absolute URI, with the scheme lower-cased; empty when `uri` has no
// authority part (about:blank, data:, mailto:).
std::string origin_of(std::string_view uri);

// Whether `uri` belongs to the app: the embedded origin, or, when a development address is
// configured, that address's origin instead.
bool is_app_uri(std::string_view uri, std::string_view dev_url = {});

}  // namespace tandrel::assets
