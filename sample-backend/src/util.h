// Small shared helpers: the server clock, identifiers, text and JSON utilities.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sb {

using json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// The server's clock: the wall clock plus an offset that the control API can advance, so
// that tests can skip the seconds a task or a plan takes.
TimePoint now();
int64_t now_ms();
void advance_clock(std::chrono::milliseconds by);
void reset_clock();

std::string iso(TimePoint t);  // 2025-01-02T03:04:05.678Z
std::string iso_ms(int64_t ms);
std::string now_iso();
std::optional<int64_t> parse_iso_ms(const std::string& text);
std::string utc_date(int64_t ms);  // YYYY-MM-DD
bool valid_date(const std::string& text);

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

std::string new_id();  // random UUID (version 4)
// Makes new_id() on this thread answer a fixed sequence while it lives (seeded data that is the
// same on every start).
class FixedIds {
 public:
  explicit FixedIds(uint64_t seed);
  ~FixedIds();
  FixedIds(const FixedIds&) = delete;
  FixedIds& operator=(const FixedIds&) = delete;

 private:
  uint64_t state_;
  uint64_t* previous_;
};
std::string random_hex(size_t bytes);
std::string hash_token(const std::string& token);  // hex BLAKE2b of a session token

std::string trim(std::string_view text);
std::string lower_ascii(std::string text);
bool contains(std::string_view hay, std::string_view needle);
bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles);
bool valid_utf8(std::string_view text);
size_t utf8_length(std::string_view text);
std::string utf8_prefix(std::string_view text, size_t code_points);
std::vector<uint32_t> utf8_decode(std::string_view text);  // invalid bytes are skipped
std::string utf8_encode(uint32_t cp);
double round_to(double value, int decimals);

// A copy of a stored record without its private members (names that begin with "_").
json public_view(const json& record);
json public_list(const json& records);

// Finds the element of an array whose member "id" equals id; null when none.
json* find_by_id(json& array, const std::string& id);

}  // namespace sb
