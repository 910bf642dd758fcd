#include "store.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace sb {

const char* const kDemoEmail = "demo@tandrel.local";
const char* const kDemoPassword = "tandrel-demo";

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

void Store::reset_locked() {
  db = json::object();
  ensure_collections(db);
  if (seed_demo) seed_demo_data(db);
  dirty = true;
}

void Store::open() {
  std::lock_guard lk(mu);
  if (!data_file.empty()) {
    std::ifstream in(data_file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      json loaded = json::parse(ss.str(), nullptr, false);
      if (loaded.is_discarded() || !loaded.is_object()) {
        throw std::runtime_error("the data file " + data_file +
                                 " is not a valid state file (left untouched)");
      }
      db = std::move(loaded);
      ensure_collections(db);
      return;
    }
  }
  reset_locked();
}

void Store::flush() {
  if (data_file.empty() || !dirty.exchange(false)) return;
  std::string text;
  {
    std::lock_guard lk(mu);
    text = db.dump(1, ' ', false, json::error_handler_t::replace);
  }
  std::string tmp = data_file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror(("sample backend: cannot write " + tmp).c_str());
    dirty = true;
    return;
  }
  size_t off = 0;
  bool ok = true;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), data_file.c_str()) != 0) {
    std::perror(("sample backend: cannot save " + data_file).c_str());
    ::unlink(tmp.c_str());
    dirty = true;
  }
}

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace sb
