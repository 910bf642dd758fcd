/*
 * Holds the whole application state as one JSON value in memory and mirrors it to a SQLite table,
 * and computes password hashes on background threads. Opening loads the rows into that value, or
 * imports a JSON state file first; an empty table is filled with a fresh state. Saves compare
 * records with the fingerprints remembered in written_, then hand the differences to one
 * transaction, and the fingerprints follow only after the commit. The functions ending in _locked
 * do not take the mutex themselves, so the caller must already hold it.
 */
#include "store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sqlite3.h>

namespace sb {

const char* const kDemoEmail = "demo@tandrel.local";
const char* const kDemoPassword = "tandrel-demo";

// Brings any value into the shape the rest of the code indexes without checking. Members of the
// right type are kept as they are, while missing or wrongly typed ones become empty, so it can be
// run repeatedly, before and after a load.
void ensure_collections(json& db) {
  if (!db.is_object()) db = json::object();
  for (const char* name :
       {"users", "devices", "employees", "tasks", "notifications", "guides", "sops", "memories",
        "recommendations", "discoveries", "daily_plans", "team_projects", "reports",
        "observations", "auto_generations", "knowledge_docs"}) {
    if (!db.contains(name) || !db[name].is_array()) db[name] = json::array();
  }
  if (!db.contains("tokens") || !db["tokens"].is_object()) db["tokens"] = json::object();
  if (!db.contains("system") || !db["system"].is_object()) {
    db["system"] = json{{"api_key_set", false}, {"api_key_hint", ""}, {"default_model", ""}};
  }
  db["format"] = 1;
}

// ---- the database --------------------------------------------------------------------------
//
// One row per record: (collection, key) -> owner, insertion order, JSON text. Arrays keep their
// order through `seq` (records are only ever appended or removed). The session tokens (an
// object keyed by token hash) and the system settings (one object) are rows as well.
//
// WAL with synchronous=NORMAL: a committed transaction is in the log file before the request
// is answered, so a killed process (kill -9) loses nothing that was answered; only a power
// loss or an operating-system crash can lose the last transactions, which is fine for a
// development service and keeps commits cheap (no fsync per request).

namespace {

// The primary key is what the upsert in write_changes conflicts on; the index serves the ordered
// read at load time.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " collection TEXT NOT NULL, key TEXT NOT NULL, owner TEXT NOT NULL,"
    " seq INTEGER NOT NULL, body TEXT NOT NULL, PRIMARY KEY (collection, key));"
    "CREATE INDEX IF NOT EXISTS records_seq ON records(seq);";

// Owns one prepared statement and finalizes it on scope exit. Copying is disabled because two
// owners would finalize the same handle twice.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so temporaries
  // such as a substr result may be bound.
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  // For statements that return no rows: a result row would count as an error here. The reset comes
  // before the check so the statement can be bound and run again in a loop.
  void run(sqlite3* db) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
  }
};

// Compact output on one line. Invalid UTF-8 is replaced by the substitution character instead of
// throwing, so one bad string cannot make a save fail.
std::string dump_record(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A fingerprint of a record's value, taken by walking it: finding out whether a record changed
// costs a pass over its bytes, not a serialisation. Only records that changed are serialised.
void mix(uint64_t& h, uint64_t v) {
  // The shifted old value takes part, so the result depends on the order in which values are mixed
  // in.
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
}
// std::hash may give other values in another build. That is fine here because fingerprints stay in
// memory and are recomputed from the rows at every start.
void mix_bytes(uint64_t& h, std::string_view s) {
  mix(h, std::hash<std::string_view>{}(s));
  mix(h, s.size());
}
void hash_value(uint64_t& h, const json& v) {
  // Integers read back from text may come back unsigned: both kinds hash alike.
  mix(h, static_cast<uint64_t>(v.is_number_unsigned() ? json::value_t::number_integer : v.type()));
  switch (v.type()) {
    case json::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        mix_bytes(h, it.key());
        hash_value(h, it.value());
      }
      mix(h, v.size());
      break;
    case json::value_t::array:
      for (const auto& e : v) hash_value(h, e);
      // The element count closes each container, so nesting shows: [[1],2] ends with the counts 1
      // then 2 around the last number, while [[1,2]] ends with 2 then 1.
      mix(h, v.size());
      break;
    case json::value_t::string:
      mix_bytes(h, v.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      mix(h, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      mix(h, static_cast<uint64_t>(v.get<int64_t>()));
      break;
    case json::value_t::number_unsigned:
      mix(h, v.get<uint64_t>());
      break;
    case json::value_t::number_float: {
      double d = v.get<double>();
      uint64_t bits;
      // Hashes the exact bit pattern, so 0.0 and -0.0 count as different values.
      std::memcpy(&bits, &d, sizeof bits);
      mix(h, bits);
      break;
    }
    default:
      // Null has no content; its type, mixed in above, is all there is.
      break;
  }
}
uint64_t record_hash(const json& v) {
  uint64_t h = 0;
  hash_value(h, v);
  return h;
}

// One record of the state, as the database keeps it.
struct Row {
  // The collection name and the value point into the state being walked, so a Row must not outlive
  // the callback or a change to that state.
  const char* collection;
  std::string key;
  std::string owner;
  const json* value;
};

// Gives an empty string when the member is missing or is not a string, so callers need no type
// checks.
std::string string_member(const json& v, const char* name) {
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key and owner of a record of an array collection.
std::string record_key(const json& r) {
  // Records without an id are identified by user and guide type: user_id "u1" with guide_type "g"
  // gives the key "u1/g".
  std::string key = string_member(r, "id");
  if (key.empty()) key = string_member(r, "user_id") + "/" + string_member(r, "guide_type");
  return key;
}
std::string record_owner(const std::string& collection, const json& r) {
  // A user record belongs to itself, so saving one owner covers the account along with its data.
  return collection == "users" ? string_member(r, "id") : string_member(r, "user_id");
}

// Calls fn(Row) for every record of the state, arrays in their order.
template <typename Fn>
void for_each_record(const json& db, Fn&& fn) {
  for (auto it = db.begin(); it != db.end(); ++it) {
    const std::string& name = it.key();
    const json& v = it.value();
    if (name == "tokens") {
      for (auto t = v.begin(); t != v.end(); ++t) fn(Row{"tokens", t.key(), string_member(t.value(), "user_id"), &t.value()});
    } else if (name == "system") {
      // The settings are a single row with a fixed key. Its owner is the value given here, and
      // save_locked reaches the row only when its owners set contains that value.
      fn(Row{"system", "system", "", &v});
    } else if (v.is_array()) {
      for (const auto& r : v) fn(Row{name.c_str(), record_key(r), record_owner(name, r), &r});
    }
  }
}

// Joins both parts with a control character that collection names must not contain. Readers split
// at the first one, so the key part may hold anything.
std::string cache_key(const char* collection, const std::string& key) {
  return std::string(collection) + '\x1f' + key;
}

bool is_sqlite_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  // The SQLite header is 16 bytes including its final zero byte, hence the explicit length. A file
  // shorter than that yields false.
  return in.gcount() == 16 && std::string(head, 16) == std::string("SQLite format 3\0", 16);
}

}  // namespace

Store::~Store() {
  if (sql_) sqlite3_close(sql_);
}

void Store::exec(const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(sql_, text, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before it is freed, since SQLite allocated it and the caller must
    // release it.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("database " + data_file + ": " + msg);
  }
}

// NOMUTEX turns off SQLite's own locking of the connection, so use of sql_ from several threads
// has to be serialised by the store's mutex. SQLite may hand out a handle even when opening fails;
// it stays in sql_ for the destructor to close.
void Store::open_database(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &sql_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = sql_ ? sqlite3_errmsg(sql_) : "out of memory";
    throw std::runtime_error("cannot open the database " + path + ": " + msg);
  }
  // One process owns the database: a second instance on the same file fails at start.
  exec("PRAGMA locking_mode=EXCLUSIVE");
  sqlite3_busy_timeout(sql_, 200);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // Takes the write lock at once, so a database held by another process is noticed here, after
    // waiting at most about 200 ms, and not at the first save.
    exec("BEGIN IMMEDIATE");
    exec(kSchema);
    exec("COMMIT");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + " (is another instance using it?)");
  }
}

void Store::open() {
  std::lock_guard lk(mu);
  // Without a data file the state lives in memory only: sql_ stays null and the save functions
  // return early.
  if (data_file.empty()) {
    reset_locked();
    return;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  json imported;
  // A missing or empty file skips the import and becomes a new database below.
  if (fs::exists(data_file, ec) && fs::file_size(data_file, ec) > 0 && !is_sqlite_file(data_file)) {
    // A state file of earlier versions (one JSON document): import it once.
    std::ifstream in(data_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    imported = json::parse(ss.str(), nullptr, false);
    if (imported.is_discarded() || !imported.is_object()) {
      throw std::runtime_error("the data file " + data_file +
                               " is neither a database nor a valid state file (left untouched)");
    }
  }
  if (!imported.is_null()) {
    // Written to a new database first; the JSON file is moved aside only once that worked.
    const std::string fresh = data_file + ".importing";
    // Clears what an interrupted import may have left, so the new database starts empty.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fresh + suffix, ec);
    open_database(fresh);
    db = std::move(imported);
    ensure_collections(db);
    write_all_locked();
    // Closing the last connection folds the write-ahead log into the main file, so renaming that
    // one file carries all the data. The fingerprints are cleared because the rows are read again
    // below.
    sqlite3_close(sql_);
    sql_ = nullptr;
    written_.clear();
    fs::rename(data_file, data_file + ".json-imported", ec);
    if (!ec) fs::rename(fresh, data_file, ec);
    if (ec) throw std::runtime_error("cannot put the imported database in place of " + data_file + ": " + ec.message());
  }
  open_database(data_file);
  db = json::object();
  ensure_collections(db);
  // Reading in seq order lets push_back below restore each array's order.
  Stmt q(sql_, "SELECT collection, key, owner, seq, body FROM records ORDER BY seq");
  size_t rows = 0;
  for (;;) {
    int rc = sqlite3_step(q.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(sql_));
    auto col = [&](int i) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(q.s, i)),
                         static_cast<size_t>(sqlite3_column_bytes(q.s, i)));
    };
    std::string collection = col(0), key = col(1), owner = col(2), body = col(4);
    // Stays one past the highest number seen: rows 1, 2 and 5 give 6 for the next insert.
    next_seq_ = std::max<int64_t>(next_seq_, sqlite3_column_int64(q.s, 3) + 1);
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) throw std::runtime_error("database " + data_file + ": a record is not valid JSON");
    // Remembers what the table holds, so the first save after a start writes only what changed
    // since.
    written_[owner][cache_key(collection.c_str(), key)] = record_hash(value);
    if (collection == "tokens") {
      db["tokens"][key] = std::move(value);
    } else if (collection == "system") {
      db["system"] = std::move(value);
    } else {
      db[collection].push_back(std::move(value));
    }
    ++rows;
  }
  ensure_collections(db);
  // A state that has been written holds at least the system row, so no rows at all means a new
  // database.
  if (rows == 0) reset_locked();
}

// Replaces the whole state, with demo data if seeding is on, and rewrites the table when a
// database is open.
void Store::reset_locked() {
  db = json::object();
  ensure_collections(db);
  if (seed_demo) (seed_large ? seed_large_data : seed_demo_data)(db);
  if (sql_) write_all_locked();
}

// Replaces all rows in one transaction. The new fingerprints are gathered aside and take effect
// only after the commit.
void Store::write_all_locked() {
  exec("BEGIN IMMEDIATE");
  try {
    exec("DELETE FROM records");
    Stmt ins(sql_, "INSERT INTO records (collection, key, owner, seq, body) VALUES (?1, ?2, ?3, ?4, ?5)");
    decltype(written_) fresh;
    // The table is empty at this point, so numbering restarts: three records get 1, 2 and 3.
    next_seq_ = 1;
    for_each_record(db, [&](const Row& r) {
      std::string body = dump_record(*r.value);
      ins.text(1, r.collection);
      ins.text(2, r.key);
      ins.text(3, r.owner);
      sqlite3_bind_int64(ins.s, 4, next_seq_++);
      ins.text(5, body);
      ins.run(sql_);
      fresh[r.owner][cache_key(r.collection, r.key)] = record_hash(*r.value);
    });
    exec("COMMIT");
    written_ = std::move(fresh);
  } catch (...) {
    // Calls SQLite directly because exec could throw here and hide the error that led to the
    // rollback.
    sqlite3_exec(sql_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Writes the differences for the given owners; an empty collections set means every collection. It
// walks the full state but hashes only matching records.
void Store::save_locked(const std::set<std::string>& owners, const std::set<std::string>& collections) {
  if (!sql_) return;
  std::vector<Change> changes;
  std::unordered_map<std::string, std::set<std::string>> present;
  auto wanted = [&](const std::string& collection) { return collections.empty() || collections.count(collection); };
  for_each_record(db, [&](const Row& r) {
    if (!owners.count(r.owner) || !wanted(r.collection)) return;
    std::string ck = cache_key(r.collection, r.key);
    // Noted before the early returns below, since an unchanged record must still count as present
    // or it would be taken for deleted.
    present[r.owner].insert(ck);
    auto& known = written_[r.owner];
    auto it = known.find(ck);
    // Documents never change once stored: no need to look at their text again.
    if (it != known.end() && std::string_view(r.collection) == "knowledge_docs") return;
    uint64_t h = record_hash(*r.value);
    if (it != known.end() && it->second == h) return;
    changes.push_back(Change{r.owner, std::move(ck), r.collection, r.key, dump_record(*r.value), h});
  });
  std::vector<std::pair<std::string, std::string>> gone;  // owner, cache key
  for (const auto& owner : owners) {
    auto w = written_.find(owner);
    if (w == written_.end()) continue;
    // An owner with no records left gets an empty set here, so its known rows in the wanted
    // collections are all deleted.
    const auto& here = present[owner];
    for (const auto& [ck, h] : w->second) {
      if (!here.count(ck) && wanted(ck.substr(0, ck.find('\x1f')))) gone.emplace_back(owner, ck);
    }
  }
  write_changes(changes, gone);
}

// Saves just the named records, without hashing the rest. A named record that is no longer in the
// state is deleted from the table. Only array collections work: tokens and system are objects and
// raise the logic_error.
void Store::save_records_locked(const std::vector<std::pair<std::string, std::string>>& records) {
  if (!sql_) return;
  std::vector<Change> changes;
  std::vector<std::pair<std::string, std::string>> gone;  // owner, cache key
  for (const auto& [collection, key] : records) {
    auto list = db.find(collection);
    if (list == db.end() || !list->is_array()) throw std::logic_error("not a collection of records: " + collection);
    std::string ck = cache_key(list.key().c_str(), key);
    auto it = std::find_if(list->begin(), list->end(), [&](const json& r) { return record_key(r) == key; });
    if (it == list->end()) {
      // The record is gone and its owner with it, so each owner's fingerprints are searched. One
      // that was never stored is found nowhere and needs no delete.
      for (const auto& [owner, known] : written_) {
        if (known.count(ck)) gone.emplace_back(owner, ck);
      }
      continue;
    }
    std::string owner = record_owner(collection, *it);
    uint64_t h = record_hash(*it);
    auto& known = written_[owner];
    auto w = known.find(ck);
    if (w != known.end() && w->second == h) continue;
    changes.push_back(Change{owner, std::move(ck), list.key().c_str(), key, dump_record(*it), h});
  }
  write_changes(changes, gone);
}

void Store::write_changes(const std::vector<Change>& changes, const std::vector<std::pair<std::string, std::string>>& gone) {
  if (changes.empty() && gone.empty()) return;
  exec("BEGIN IMMEDIATE");
  try {
    // An update leaves seq alone, so a record keeps its place: a row with seq 3 stays at 3 even
    // though the number bound for it is used up. The gaps do no harm, as only the order counts.
    Stmt up(sql_,
            "INSERT INTO records (collection, key, owner, seq, body) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT (collection, key) DO UPDATE SET body = excluded.body, owner = excluded.owner");
    for (const auto& c : changes) {
      up.text(1, c.collection);
      up.text(2, c.key);
      up.text(3, c.owner);
      sqlite3_bind_int64(up.s, 4, next_seq_++);
      up.text(5, c.body);
      up.run(sql_);
    }
    Stmt del(sql_, "DELETE FROM records WHERE collection = ?1 AND key = ?2");
    for (const auto& [owner, ck] : gone) {
      // Undoes cache_key: the text before the first separator is the collection, the rest is the
      // key.
      size_t sep = ck.find('\x1f');
      del.text(1, ck.substr(0, sep));
      del.text(2, ck.substr(sep + 1));
      del.run(sql_);
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(sql_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Reached only after the commit. After a failed save the old fingerprints remain, so the next
  // save finds the same differences again.
  for (const auto& c : changes) written_[c.owner][c.ck] = c.hash;
  for (const auto& [owner, ck] : gone) written_[owner].erase(ck);
}

// ---- passwords -----------------------------------------------------------------------------

namespace {
// Argon2id at 19 MiB and two passes: the smallest setting OWASP's password storage guidance
// recommends. Hashes run on a few dedicated threads at a lower priority: a burst of sign-ins
// queues there instead of adding up in memory, and requests that need no hash keep the CPU.
constexpr unsigned long long kHashOps = 2;
constexpr size_t kHashMemory = 19 * 1024 * 1024;
constexpr int kHashNice = 10;

// A job queue served by a fixed number of threads, which caps hashing memory at kHashMemory per
// thread. The threads are detached and use this object, so it must never be destroyed.
class HashWorkers {
 public:
  HashWorkers() {
    for (int i = 0; i < kMaxConcurrentHashes; ++i) {
      std::thread([this] {
        // On Linux a thread id makes this apply to the calling thread alone, not to the whole
        // process.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kHashNice);
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return !jobs_.empty(); });
            // The job is moved out under the lock but run after its release, so other workers can
            // fetch jobs during a slow hash.
            job = std::move(jobs_.front());
            jobs_.pop_front();
          }
          job();
        }
      }).detach();
    }
  }

  template <typename T>
  T run(std::function<T()> fn) {
    // std::function needs a copyable callable and packaged_task can only be moved, hence the
    // shared pointer.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    cv_.notify_one();
    // Blocks until a worker is done and rethrows what the job threw. Because the caller waits,
    // jobs may capture its locals by reference.
    return result.get();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

HashWorkers& hash_workers() {
  static HashWorkers* workers = new HashWorkers();  // lives as long as the process
  return *workers;
}
}  // namespace

// The returned text contains the salt and the cost settings, so verify_password needs nothing
// else. The salt is random: hashing the same password twice gives different strings.
std::string hash_password(const std::string& password) {
  return hash_workers().run<std::string>([&password] {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kHashOps, kHashMemory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
      throw std::runtime_error("out of memory while hashing a password");
    }
    return std::string(out);
  });
}

// Uses the same queue as hashing, so sign-ins share its memory limit. A hash string that cannot be
// parsed gives false, just like a wrong password.
bool verify_password(const std::string& hash, const std::string& password) {
  return hash_workers().run<bool>([&] {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  });
}

}  // namespace sb
