// Plain texts for the desktop's notifications: bounded, free of control characters, and escaped
// where a service would read markup. The same on every system.
#include <cstdint>
#include <string>

#include "platform/system_notifications.h"

namespace tandrel::platform {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";          // …
constexpr const char* kReplacement = "\xEF\xBF\xBD";       // U+FFFD

// The length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t sequence_length(const std::string& s, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string bounded_plain_text(const std::string& text, std::size_t max_chars, bool keep_line_breaks) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  // Where the text would be cut if one more character followed: the last character gives way to
  // the ellipsis, so the result never exceeds `max_chars`.
  std::size_t cut_at = std::string::npos;
  while (i < text.size()) {
    std::uint32_t code = 0;
    const std::size_t n = sequence_length(text, i, code);
    std::string piece;
    if (n == 0) {
      piece = kReplacement;
      i += 1;
    } else {
      if (code == '\r') {
        i += n;
        continue;  // "\r\n" counts as one line break
      }
      if (code == '\n' && keep_line_breaks) {
        piece = "\n";
      } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
        piece = " ";
      } else {
        piece = text.substr(i, n);
      }
      i += n;
    }
    if (max_chars == 0) return {};
    if (chars + 1 == max_chars) cut_at = out.size();
    if (chars == max_chars) {
      out.resize(cut_at);
      out += kEllipsis;
      return out;
    }
    out += piece;
    ++chars;
  }
  return out;
}

std::string escape_notification_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tandrel::platform
