// Durability of the sample backend's database: streams of writes of several kinds run while
// the process is killed with SIGKILL at different moments; after a restart on the same file,
// every write that was answered with success is there. Also: a state file of the earlier JSON
// format is imported once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.h"

namespace {

using namespace backend_test;

namespace fs = std::filesystem;

// The process id in the name keeps two test runs apart, and wiping the directory first means a
// database left by an earlier run is not picked up. Declared first in a test, it is destroyed
// last, after the Backend objects that use files in it.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// One kind of write: sends write number i and answers a key to look for later when the
// service answered with success; checks a key after the restart.
struct WriteKind {
  // Also the key under which the answered writes of this kind are collected, so two kinds must not
  // share a name.
  const char* name;
  // An empty result ends the writer thread of this kind, whatever the reason for it.
  std::function<std::optional<std::string>(Api&, const std::string& employee, int i)> write;
  // True when the effect of the write is visible, which for a deletion means that the id is gone.
  std::function<bool(Api&, const std::string& employee, const std::string& key)> present;
};

// Built once and constant afterwards, because the writer threads keep pointers to its elements.
const std::vector<WriteKind>& write_kinds() {
  static const std::vector<WriteKind> kinds = {
      {"task created",
       [](Api& api, const std::string& emp, int i) -> std::optional<std::string> {
         auto r = api.post("/tasks", json{{"title", "整理第 " + std::to_string(i) + " 批订单"}, {"employee_id", emp}});
         if (r.status != 201) return std::nullopt;
         return r.body["id"].get<std::string>();
       },
       [](Api& api, const std::string&, const std::string& id) { return api.get("/tasks/" + id).status == 200; }},
      {"memory added",
       [](Api& api, const std::string& emp, int i) -> std::optional<std::string> {
         auto r = api.post("/memory/" + emp, json{{"content", "记住第 " + std::to_string(i) + " 条"}});
         if (r.status != 200 && r.status != 201) return std::nullopt;
         return r.body["id"].get<std::string>();
       },
       [](Api& api, const std::string& emp, const std::string& id) {
         // Page 1 is fetched before the loop and the step expression fetches the next one, until a
         // page is empty. With 250 memories, pages 1 to 3 hold items and page 4 ends the search. A
         // failed request ends it too and counts the memory as missing.
         auto r = api.get("/memory/" + emp + "?page_size=100&page=1");
         for (int page = 1; r.status == 200 && !r.body["items"].empty(); r = api.get("/memory/" + emp + "?page_size=100&page=" + std::to_string(++page))) {
           for (const auto& m : r.body["items"]) {
             if (m["id"] == id) return true;
           }
         }
         return false;
       }},
      {"memory added, then deleted",
       [](Api& api, const std::string& emp, int i) -> std::optional<std::string> {
         auto r = api.post("/memory/" + emp, json{{"content", "暂记第 " + std::to_string(i) + " 条"}});
         if (r.status != 201) return std::nullopt;
         std::string id = r.body["id"];
         // The key is handed out only once the deletion was answered. A kill between the two
         // requests may leave the memory in place, but then nothing was promised about it.
         if (api.del("/memory/" + emp + "/" + id).status != 200) return std::nullopt;
         return id;
       },
       [](Api& api, const std::string& emp, const std::string& id) {
         auto r = api.get("/memory/" + emp + "?page_size=100&page=1");
         for (int page = 1; r.status == 200 && !r.body["items"].empty(); r = api.get("/memory/" + emp + "?page_size=100&page=" + std::to_string(++page))) {
           for (const auto& m : r.body["items"]) {
             if (m["id"] == id) return false;
           }
         }
         // Absence is proved only by reading up to an empty page answered with 200; a listing that
         // fails midway must not pass for a deleted memory.
         return r.status == 200;
       }},
      {"guide updated with metadata",
       [](Api& api, const std::string&, int i) -> std::optional<std::string> {
         std::string type = "guide-" + std::to_string(i);
         auto r = api.put("/onboarding/guides/" + type, json{{"status", "completed"}, {"metadata", json{{"n", i}}}});
         if (r.status != 200) return std::nullopt;
         return type;
       },
       [](Api& api, const std::string&, const std::string& type) {
         auto status = api.get("/onboarding/status");
         for (const auto& g : status.body["guides"]) {
           if (g["guide_type"] == type) return g["status"] == "completed";
         }
         return false;
       }},
  };
  return kinds;
}

// Setup creates one account and one employee, three rounds write and kill on the same file, and a
// last start looks up the keys gathered in every round.
TEST(Durability, EveryAnsweredWriteSurvivesAKillAtAnyMoment) {
  TempDir dir("sample-backend-durability");
  const std::string file = (dir.path / "state.db").string();
  std::string email = "durable-" + std::to_string(getpid()) + "@example.com", employee;
  {
    Backend b({"--data", file, "--empty"});
    Api api(b.port());
    api.sign_in(email, "secret-123", true);
    auto hired = api.post("/employees/hire", json{{"template_id", "tpl-operations"}, {"nickname", "小运"}});
    ASSERT_EQ(hired.status, 201);
    employee = hired.body["id"];
    // The account and the hire go through a kill as well: the later rounds sign in with this
    // account and write for this employee.
    b.kill_hard();
  }
  // Lives outside the rounds, so a write answered in the first one must outlast two more kills
  // before it is checked.
  std::map<std::string, std::vector<std::string>> answered;  // kind -> keys
  int next = 0;
  // Kills after different amounts of work, each on the database the last round left behind.
  for (int kill_after_ms : {150, 400, 900}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after_ms) + " ms");
    Backend b({"--data", file});
    std::string token;
    {
      Api api(b.port());
      api.sign_in(email, "secret-123", false);
      token = api.token;
    }
    std::mutex mu;
    std::vector<std::thread> writers;
    for (const auto& kind : write_kinds()) {
      // The kind and the start number are copied into the thread; the rest is captured by
      // reference, which holds because the threads are joined before the round's variables go
      // away.
      writers.emplace_back([&, kind_ptr = &kind, first = next] {
        Api api(b.port());
        api.token = token;
        for (int i = first;; ++i) {
          auto key = kind_ptr->write(api, employee, i);
          if (!key) return;  // no answer: the process is gone
          // Taken only after the answer, so the four writers send in parallel and take turns just
          // for the shared map.
          std::lock_guard lk(mu);
          answered[kind_ptr->name].push_back(*key);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    // The kill must come before the joins: the writers loop without end and return only when a
    // request fails.
    b.kill_hard();
    for (auto& w : writers) w.join();
    // Rounds start at 0, 100000 and 200000, so a guide type written in one round is not written
    // again in the next, where it could hide a loss.
    next += 100000;
  }
  Backend b({"--data", file});
  Api api(b.port());
  api.sign_in(email, "secret-123", false);
  for (const auto& kind : write_kinds()) {
    SCOPED_TRACE(kind.name);
    const auto& keys = answered[kind.name];
    // Without this, a kind with no answered writes would pass with zero missing.
    EXPECT_GT(keys.size(), 3u) << "too few writes were answered to show anything";
    size_t missing = 0;
    for (const auto& k : keys) missing += kind.present(api, employee, k) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << keys.size() << " answered writes";
    std::printf("%s: %zu answered writes across three kills, %zu missing\n", kind.name, keys.size(), missing);
  }
}

TEST(Durability, AStateFileOfTheEarlierFormatIsImportedOnce) {
  TempDir dir("sample-backend-import");
  const std::string file = (dir.path / "state.json").string();
  json old = json::object();
  // The password hash is a dummy, so the account is looked for below by registering its email
  // again and not by signing in.
  old["users"] = json::array({json{{"id", "u-1"}, {"email", "old@example.com"}, {"name", "旧账号"},
                                   {"created_at", "2025-01-01T00:00:00.000Z"}, {"onboarding_completed", "1"},
                                   {"_password_hash", "not-a-hash"}}});
  old["employees"] = json::array({json{{"id", "e-1"}, {"user_id", "u-1"}, {"name", "老员工"}}});
  old["format"] = 1;
  { std::ofstream(file) << old.dump(1); }
  {
    // The import happens during this run; a clean stop with exit code 0 comes before the file is
    // inspected.
    Backend b({"--data", file});
    EXPECT_EQ(b.stop(), 0);
  }
  EXPECT_TRUE(fs::exists(file + ".json-imported")) << "the old file is kept aside";
  std::ifstream in(file, std::ios::binary);
  std::string head(15, '\0');
  in.read(head.data(), 15);
  EXPECT_EQ(head, "SQLite format 3") << "the data file is now the database";
  // Started again, the database is used as it is (nothing is imported twice, nothing seeded).
  Backend again({"--data", file});
  Api api(again.port());
  auto r = api.post("/users/login", json{{"email", kDemoEmail}, {"password", "tandrel-demo"}});
  EXPECT_EQ(r.status, 401) << "an imported state is not seeded";
  auto taken = api.post("/users/register", json{{"email", "old@example.com"}, {"password", "secret-123"}});
  EXPECT_EQ(taken.status, 400) << "the imported account exists: " << taken.body.dump();
}

}  // namespace
