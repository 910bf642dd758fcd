// The host's log: one per user, in the logs folder (platform/user_folders.h), as lines of text
// "2027-01-02T21:50:00.123Z category: text", rotated by size (the file grows to about
// kMaxFileBytes, then becomes .1, .1 becomes .2, ... up to kKeptFiles old files). Every line
// passes redact() first: bearer tokens, passwords, keys and other credentials never reach the
// file. Thread-safe; before open() (and when the folder cannot be written) lines are dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::hostlog {

inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;
inline constexpr int kKeptFiles = 3;
// Longest text of one line; the rest is cut and marked.
inline constexpr std::size_t kMaxLineText = 2000;
inline constexpr const char* kFileName = "tandrel-desktop.log";

// Opens (creating the folder, readable by this user only) the log in `folder`. Answers whether
// the log can be written there. A second call moves the log to the new folder.
bool open(const std::filesystem::path& folder);
// The file being written, or empty before open().
std::filesystem::path current_file();
// The folder of the log, or empty before open().
std::filesystem::path folder();

// Writes one line (control characters become blanks; redacted; cut at kMaxLineText).
void write(std::string_view category, std::string_view text);

// The text with anything that looks like a credential replaced by "[redacted]": the values of
// keys named like token, password, secret, api key, authorization, credential, cookie or
// session (as JSON members, query parameters or "key: value"), bearer and basic credentials,
// JSON Web Tokens, and provider keys of the "sk-" form.
std::string redact(std::string_view text);

// The page's console warnings, errors and unhandled rejections, bounded in rate: a burst of
// kPageBurst, then one per second; what is dropped is counted and said with the next line that
// is written. Answers whether this one was written.
inline constexpr int kPageBurst = 20;
bool page_message(std::string_view level, std::string_view text,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tandrel::hostlog
