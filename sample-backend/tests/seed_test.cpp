// The seeded accounts: the large account (--seed large) with its lists paged and filtered, the
// same on every start; and the demo's draft plan for the date a client asks.
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_process.h"

namespace {

using namespace backend_test;

constexpr const char* kDemoPassword = "tandrel-demo";

std::string utc_date(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[11];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string date_in_days(int days) { return utc_date(std::chrono::system_clock::now() + std::chrono::hours(24 * days)); }

// What identifies a record on every start (its times count back from the start).
json identity(const json& items, std::initializer_list<const char*> keys) {
  json out = json::array();
  for (const auto& it : items) {
    json one = json::object();
    for (const char* k : keys) one[k] = it.value(k, json());
    out.push_back(one);
  }
  return out;
}

size_t characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char ch : utf8) n += (ch & 0xC0) != 0x80;
  return n;
}

class LargeAccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new Backend({"--seed", "large"}); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    api_ = std::make_unique<Api>(backend_->port());
    api_->sign_in(kDemoEmail, kDemoPassword, false);
  }
  std::string first_employee() { return api_->get("/employees").body["items"][0]["id"]; }

  static Backend* backend_;
  std::unique_ptr<Api> api_;
};
Backend* LargeAccountTest::backend_ = nullptr;

TEST_F(LargeAccountTest, HoldsAYearOfRecordsWithLongNames) {
  const std::string emp = first_employee();
  struct Case {
    std::string path;
    const char* list;
    size_t at_least;
  };
  const Case cases[] = {
      {"/employees", "items", 200},
      {"/sops", "items", 500},
      {"/notifications?limit=10000", "items", 2000},
      {"/knowledge/employees/" + emp + "/documents", "items", 1000},
      {"/discoveries", "items", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = api_->get(c.path);
    ASSERT_EQ(r.status, 200) << r.body.dump().substr(0, 300);
    EXPECT_GE(r.body[c.list].size(), c.at_least);
  }
  EXPECT_EQ(api_->get("/tasks/stats/summary").body["total"], 5002);
  EXPECT_EQ(api_->get("/team-projects").body.size(), 120u);
  // Every procedure status is there.
  std::set<std::string> statuses;
  const json sops = api_->get("/sops").body["items"];
  for (const auto& s : sops) statuses.insert(s["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::set<std::string>{"approved", "archived", "draft", "pending_review", "stale"}));
  // Today's plan has 80 items.
  auto plans = api_->get("/daily-plans?plan_date=" + date_in_days(0)).body["plans"];
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(api_->get("/daily-plans/" + plans[0]["id"].get<std::string>()).body["items"].size(), 80u);
  // Names run up to 100 characters, never beyond.
  size_t longest = 0;
  const json employees = api_->get("/employees").body["items"];
  for (const auto& e : employees) longest = std::max(longest, characters(e["name"]));
  EXPECT_EQ(longest, 100u);
}

TEST_F(LargeAccountTest, TasksPageToTheOldestAndRefuseBadBounds) {
  struct Case {
    std::string query;
    int status;
    size_t items;
  };
  const Case cases[] = {
      {"page=1&page_size=50", 200, 50},
      {"page=100&page_size=50", 200, 50},
      {"page=101&page_size=50", 200, 2},  // the last page: 5,002 tasks
      {"page=102&page_size=50", 200, 0},  // past the end: empty, the total still told
      {"page=26&page_size=200", 200, 2},
      {"page=0&page_size=50", 422, 0},
      {"page=1&page_size=0", 422, 0},
      {"page=1&page_size=201", 422, 0},
      {"page=x", 422, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = api_->get("/tasks?" + c.query);
    ASSERT_EQ(r.status, c.status) << r.body.dump().substr(0, 300);
    if (c.status != 200) continue;
    EXPECT_EQ(r.body["items"].size(), c.items);
    EXPECT_EQ(r.body["total"], 5002);
  }
  // Pages are newest first, do not overlap, and end with a task of about a year ago.
  auto first = api_->get("/tasks?page=1&page_size=200").body["items"];
  auto second = api_->get("/tasks?page=2&page_size=200").body["items"];
  EXPECT_GT(first.back()["created_at"].get<std::string>(), second.front()["created_at"].get<std::string>());
  auto last = api_->get("/tasks?page=101&page_size=50").body["items"];
  EXPECT_LE(last.back()["created_at"].get<std::string>(), date_in_days(-360));
  EXPECT_GE(last.back()["created_at"].get<std::string>(), date_in_days(-366));
}

TEST_F(LargeAccountTest, TaskFiltersAreAppliedBeforePaging) {
  const std::string emp = api_->get("/employees").body["items"][3]["id"];
  auto summary = api_->get("/tasks/stats/summary").body;
  struct Case {
    std::string query;
    std::string status;    // every item's, when set
    std::string employee;  // every item's, when set
    int total;             // -1: not known in advance
  };
  const Case cases[] = {
      {"status=failed", "failed", "", summary["failed"].get<int>()},
      {"status=completed", "completed", "", summary["completed"].get<int>()},
      {"status=all", "", "", 5002},
      {"employee_id=" + emp, "", emp, -1},
      {"employee_id=" + emp + "&status=completed", "completed", emp, -1},
      {"employee_id=no-such-employee", "", "", 0},
  };
  int by_employee = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = api_->get("/tasks?page_size=200&" + c.query);
    ASSERT_EQ(r.status, 200);
    if (c.total >= 0) {
      EXPECT_EQ(r.body["total"], c.total);
    }
    for (const auto& t : r.body["items"]) {
      if (!c.status.empty()) {
        EXPECT_EQ(t["status"], c.status);
      }
      if (!c.employee.empty()) {
        EXPECT_EQ(t["employee_id"], c.employee);
      }
    }
    if (c.query == "employee_id=" + emp) by_employee = r.body["total"];
  }
  // The employee has tasks, fewer than everybody, and all of them reachable page by page.
  ASSERT_GT(by_employee, 0);
  EXPECT_LT(by_employee, 5002);
  size_t seen = 0;
  for (int page = 1; seen < static_cast<size_t>(by_employee) && page < 100; ++page) {
    auto items = api_->get("/tasks?page_size=7&employee_id=" + emp + "&page=" + std::to_string(page)).body["items"];
    if (items.empty()) break;
    seen += items.size();
  }
  EXPECT_EQ(seen, static_cast<size_t>(by_employee));
}

TEST_F(LargeAccountTest, NotificationsHonourTheirLimit) {
  struct Case {
    const char* query;
    int status;
    size_t items;
  };
  const Case cases[] = {{"", 200, 50},           {"?limit=20", 200, 20},     {"?limit=2000", 200, 2000},
                        {"?limit=10000", 200, 2000}, {"?limit=0", 422, 0}, {"?limit=10001", 422, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = api_->get(std::string("/notifications") + c.query);
    ASSERT_EQ(r.status, c.status);
    if (c.status != 200) continue;
    EXPECT_EQ(r.body["items"].size(), c.items);
    EXPECT_EQ(r.body["total"], 2000);
  }
}

TEST(LargeAccount, IsTheSameOnEveryStart) {
  json seen[2];
  for (auto& s : seen) {
    Backend backend({"--seed", "large"});
    Api api(backend.port());
    api.sign_in(kDemoEmail, kDemoPassword, false);
    auto employees = api.get("/employees").body["items"];
    const std::string emp = employees[0]["id"];
    s["employees"] = identity(employees, {"id", "name", "status", "template_id"});
    s["tasks"] = identity(api.get("/tasks?page=1&page_size=200").body["items"], {"id", "title", "status", "employee_id"});
    s["oldest"] = identity(api.get("/tasks?page=26&page_size=200").body["items"], {"id", "title", "status"});
    s["documents"] = identity(api.get("/knowledge/employees/" + emp + "/documents").body["items"], {"id", "title"});
    s["sops"] = identity(api.get("/sops").body["items"], {"id", "name", "status"});
    s["notifications"] = identity(api.get("/notifications?limit=2000").body["items"], {"id", "title", "read"});
  }
  EXPECT_EQ(seen[0]["employees"].size(), 200u);
  for (auto it = seen[0].begin(); it != seen[0].end(); ++it) {
    EXPECT_EQ(it.value(), seen[1][it.key()]) << it.key() << " differ between two starts";
  }
}

// The demo's draft plan is seeded for the server's date; a client ahead of it (UTC+8 before
// 08:00) or behind it asks for its own date and gets a draft plan too, once.
TEST(DemoPlan, ADayEitherSideOfTheServersGetsTheDraftPlan) {
  Backend backend;
  Api api(backend.port());
  api.sign_in(kDemoEmail, kDemoPassword, false);
  auto plans_on = [&](const std::string& date) { return api.get("/daily-plans?plan_date=" + date).body["plans"]; };
  auto seeded = plans_on(date_in_days(0));
  ASSERT_EQ(seeded.size(), 1u);
  ASSERT_EQ(seeded[0]["status"], "draft");

  auto tomorrow = plans_on(date_in_days(1));
  ASSERT_EQ(tomorrow.size(), 1u);
  EXPECT_EQ(tomorrow[0]["plan_date"], date_in_days(1));
  EXPECT_EQ(tomorrow[0]["status"], "draft");
  EXPECT_EQ(tomorrow[0]["item_count"], seeded[0]["item_count"]);
  EXPECT_NE(tomorrow[0]["id"], seeded[0]["id"]);
  // Asked again: the same plan, not a second one.
  EXPECT_EQ(plans_on(date_in_days(1)), tomorrow);
  auto full = api.get("/daily-plans/" + tomorrow[0]["id"].get<std::string>()).body;
  for (const auto& item : full["items"]) EXPECT_EQ(item["status"], "pending");
  // It can be started like the seeded one.
  EXPECT_EQ(api.post("/daily-plans/" + tomorrow[0]["id"].get<std::string>() + "/start").status, 200);

  // Yesterday keeps its finished plan; dates further off and other accounts get nothing.
  auto yesterday = plans_on(date_in_days(-1));
  ASSERT_EQ(yesterday.size(), 1u);
  EXPECT_EQ(yesterday[0]["status"], "completed");
  EXPECT_TRUE(plans_on(date_in_days(2)).empty());
  EXPECT_TRUE(plans_on(date_in_days(-3)).empty());
  Api other(backend.port());
  other.sign_in(unique_email("plan"), "secret-123", true);
  EXPECT_TRUE(other.get("/daily-plans?plan_date=" + date_in_days(1)).body["plans"].empty());
}

}  // namespace
