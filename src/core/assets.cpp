/*
 * Answers web view requests from a table of compressed files held in memory. respond() checks the
 * address's origin, cuts out the path and passes it to serve(), which picks an entry, falls back
 * to the entry page, and unpacks the body with decompress(). Failures travel as exceptions up to
 * respond(), which turns them into a 500 answer. No state is kept between calls, so each request
 * unpacks its file anew. origin_of() supplies the normalised form that both respond() and
 * is_app_uri() compare.
 */
#include "core/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace tandrel::assets {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of one hex digit in either case, or -1 for another character; 'f' gives 102 - 97 + 10
// = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URI path; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied literally. "%2F" becomes
    // 2 * 16 + 15 = 47, a slash. Output is not decoded again: "%2541" yields "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

// Feeds the whole input at once and collects the output through a fixed 64 KiB buffer, so the
// unpacked size need not be known beforehand. The unique_ptr frees the decoder on the throwing
// paths too.
std::string decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) throw AssetError("cannot create a Brotli decoder");

  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Append before looking at the result: the final, successful call can also have written bytes.
    // The decoder lowers available_out by what it wrote, so the difference is the filled part of
    // the buffer.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The decoder stops at the end of its stream, so leftover input means the entry holds more
        // than one clean stream.
        if (available_in != 0) throw AssetError("trailing bytes after the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Continues the outer loop with an emptied buffer; next_in and available_in keep the
        // position the decoder reached.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was supplied in the first call, so a wish for more means the stream is cut
        // short. Empty input ends here as well.
        throw AssetError("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        throw AssetError(std::string("corrupt Brotli stream: ") +
                         BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::string compress(std::string_view plain, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  // Brotli reports a bound of 0 when the maximum size does not fit in size_t; the buffer then gets
  // a guessed size, and compression fails with AssetError if that is too small.
  if (out.empty()) out.resize(plain.size() + 1024);
  // Holds the buffer's capacity going in and the compressed length coming out, which the final
  // resize trims to.
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw AssetError("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides, so "app.min.js" is looked up as "js". A name ending in a dot gives an
  // empty extension, which matches no row.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = lower(name.substr(dot + 1));

  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
  };
  for (const Kind& k : kKinds) {
    if (k.ext == ext) return std::string(k.type);
  }
  return "application/octet-stream";
}

// Linear and byte-exact, case included. The returned pointer refers into the caller's table and is
// valid only as long as that table is.
const Entry* find(std::span<const Entry> table, std::string_view path) {
  for (const Entry& e : table) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

Served serve(std::span<const Entry> table, std::string_view request_path) {
  // The query and fragment never reach us from the scheme handler, but a caller may pass a
  // whole path-with-query; they play no part in the look-up.
  const auto cut = request_path.find_first_of("?#");
  // Cut before decoding, so an escaped "%3F" stays part of the file name instead of starting a
  // query.
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);

  // The literal path is tried first, so an entry whose own name contains a percent escape can
  // still be found; only then is the decoded form tried.
  const Entry* entry = find(table, request_path);
  if (!entry && request_path.find('%') != std::string_view::npos) {
    entry = find(table, percent_decode(request_path));
  }
  if (!entry) entry = find(table, kEntryPath);
  if (!entry) throw AssetError("the embedded interface has no entry page " + std::string(kEntryPath));

  Served out;
  out.path = std::string(entry->path);
  // Typed by the entry found, not by the request: "/settings" falls back to "/index.html" and is
  // sent as HTML.
  out.content_type = content_type_for(entry->path);
  out.body = decompress({entry->data, entry->size});
  return out;
}

Response respond(std::span<const Entry> table, std::string_view uri) {
  Response out;
  const std::string origin = origin_of(uri);
  if (origin != kAppOrigin) {
    out.status = 404;
    out.reason = "Not Found";
    return out;
  }
  // The matched origin guarantees that "://" is present, so this find cannot fail.
  std::string_view path = uri.substr(uri.find("://") + 3);
  const auto slash = path.find_first_of("/?#");
  // "app/market?x=1" gives "/market?x=1", while "app" and "app?x=/y" both give "/", since no path
  // precedes the query.
  path = slash == std::string_view::npos || path[slash] != '/' ? std::string_view("/") : path.substr(slash);
  try {
    // The headers are filled only after this succeeds, so a failure leaves no partly built success
    // answer.
    Served served = serve(table, path);
    out.headers = {{"Content-Type", served.content_type},
                   {"Content-Security-Policy", content_security_policy()},
                   {"Cache-Control", "no-cache"}};
    out.body = std::move(served.body);
  } catch (const std::exception& e) {
    out.status = 500;
    out.reason = "Internal Server Error";
    out.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    out.body = e.what();
  }
  return out;
}

// default-src covers the kinds of load not listed, such as media. frame-ancestors, base-uri and
// form-action do not fall back to it and so have to be spelled out.
std::string content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self'; "
         "img-src 'self'; "
         "font-src 'self'; "
         "connect-src 'self' " + std::string(kLoopbackBackend) + " " + std::string(kLoopbackBackendByName) + "; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "child-src 'none'; "
         "worker-src 'none'; "
         "frame-ancestors 'none'; "
         "base-uri 'self'; "
         "form-action 'none'";
}

std::string origin_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  if (uri.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = uri.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return {};
  return lower(scheme) + "://" + lower(rest);
}

bool is_app_uri(std::string_view uri, std::string_view dev_url) {
  const std::string origin = origin_of(uri);
  // Must come before the comparison: otherwise a development address without an origin would match
  // about:blank, both being empty.
  if (origin.empty()) return false;
  if (!dev_url.empty()) return origin == origin_of(dev_url);
  return origin == kAppOrigin;
}

}  // namespace tandrel::assets
