// The backend's state: one JSON document of collections guarded by one lock, kept in memory
// and, with a data file, written back atomically (temporary file, then rename).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "util.h"

namespace sb {

struct Store {
  std::mutex mu;
  json db;                  // guarded by mu
  std::string data_file;    // empty: memory only
  bool seed_demo = true;    // false with --empty
  std::atomic<bool> dirty{false};

  // Loads the data file when there is one (a file that cannot be read or parsed is an error
  // and is left untouched); otherwise starts from the seeded (or empty) state.
  void open();
  // Back to the start state: seeded demo data, or nothing with --empty. Caller holds mu.
  void reset_locked();
  // Writes the state when it changed since the last write. Takes mu itself.
  void flush();
  void touch() { dirty = true; }
};

// The collections every state has (arrays unless noted).
void ensure_collections(json& db);

// Seeds the demo account and its data into an empty state (seed.cpp).
void seed_demo_data(json& db);

// The demo account, as printed by --help and documented in the README.
extern const char* const kDemoEmail;
extern const char* const kDemoPassword;

// Password hashing (libsodium's Argon2id string format). Slow on purpose: call without mu.
std::string hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace sb
