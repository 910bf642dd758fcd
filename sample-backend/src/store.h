// The backend's state: one JSON document of collections guarded by one lock, kept in memory
// and, with a data file, written through to an SQLite database record by record before a
// request that changed it is answered.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util.h"

struct sqlite3;

namespace sb {

struct Store {
  std::mutex mu;
  json db;                  // guarded by mu
  std::string data_file;    // empty: memory only
  bool seed_demo = true;    // false with --empty
  bool seed_large = false;  // --seed large: the demo account after a year of use

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Opens the database when there is a data file and loads it; a new or empty database gets
  // the start state. A JSON state file of earlier versions is imported once (the file is kept
  // next to the database as FILE.json-imported). A file that is neither is an error and is
  // left untouched.
  void open();
  // Back to the start state: seeded demo data, or nothing with --empty. Caller holds mu.
  void reset_locked();
  // Writes every record of these owners (user ids; "" for records of no user) that changed
  // since it was last written, in one transaction; only in the named collections when some are
  // given. Caller holds mu. Throws when the database refuses the write, so that the request is
  // not answered with success.
  void save_locked(const std::set<std::string>& owners, const std::set<std::string>& collections = {});
  void save_locked(const std::string& owner) { save_locked(std::set<std::string>{owner}); }
  // Writes these records (collection, key) of array collections, or removes those no longer
  // there, without looking at any other. Caller holds mu. Throws as save_locked does.
  void save_records_locked(const std::vector<std::pair<std::string, std::string>>& records);


 private:
  // A record to write: its owner, cache key, place and text, and the fingerprint of its value.
  struct Change {
    std::string owner, ck;
    const char* collection;
    std::string key, body;
    uint64_t hash;
  };
  void write_changes(const std::vector<Change>& changes, const std::vector<std::pair<std::string, std::string>>& gone);
  void open_database(const std::string& path);
  void write_all_locked();
  void exec(const char* sql);

  sqlite3* sql_ = nullptr;
  int64_t next_seq_ = 1;
  // What the database holds, as owner -> record key -> fingerprint of the stored value.
  std::unordered_map<std::string, std::unordered_map<std::string, uint64_t>> written_;
};

// The collections every state has (arrays unless noted).
void ensure_collections(json& db);

// Seeds the demo account and its data into an empty state (seed.cpp).
void seed_demo_data(json& db);
// Seeds the demo account with a year's worth of records instead (seed.cpp).
void seed_large_data(json& db);

// The demo account, as printed by --help and documented in the README.
extern const char* const kDemoEmail;
extern const char* const kDemoPassword;

// Password hashing (libsodium's Argon2id string format). Slow and memory-hungry on purpose:
// call without mu. At most kMaxConcurrentHashes run at once (on their own threads, at a lower
// priority); the others wait their turn.
constexpr int kMaxConcurrentHashes = 2;
std::string hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace sb
