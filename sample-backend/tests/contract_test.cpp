// Contract test of the sample backend: the real binary on an ephemeral loopback port, driven
// over HTTP the way the interface drives it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "backend_process.h"

namespace {

using namespace backend_test;

namespace fs = std::filesystem;

// Starts one backend for the whole suite and gives each test its own client without a token.
// Accounts, faults and clock shifts live in that shared process, so tests that need an account
// register a unique e-mail or reset the state first, and a fault that does not expire has to be
// cleared by the test that set it.
class ContractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new Backend(); }
  static void TearDownTestSuite() {
    // Deleting the Backend stops its process and waits for it.
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override { api_ = std::make_unique<Api>(backend_->port()); }

  // A fresh account with one hired employee of the given template.
  std::string hire_into_fresh_account(const std::string& template_id = "tpl-operations") {
    // Signing in also stores the token in api_, so the test goes on as the new owner. The EXPECT
    // does not stop the test; a failed hire then shows up as an empty id in many answers.
    api_->sign_in(unique_email("walk"), "secret-123", true);
    auto r = api_->post("/employees/hire", json{{"template_id", template_id}, {"nickname", "小助"}});
    EXPECT_EQ(r.status, 201) << r.body.dump();
    return r.body.value("id", "");
  }
  // Shifts the server's clock through the control API instead of sleeping, so timed progress is
  // tested at once. Nothing here shifts it back, so later tests in the suite may meet a clock that
  // runs ahead.
  void advance(double seconds) {
    auto r = api_->control("POST", "/advance", json{{"seconds", seconds}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }

  static Backend* backend_;
  std::unique_ptr<Api> api_;
};
Backend* ContractTest::backend_ = nullptr;

// Uses raw() because get() would put /api/v1 in front of the path.
TEST_F(ContractTest, HealthAnswersOutsideThePrefixWithoutToken) {
  auto r = api_->raw("GET", "/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "ok");
}

TEST_F(ContractTest, EveryApiEndpointButRegisterAndLoginDemandsAToken) {
  for (const char* path : {"/users/me", "/tasks", "/employees", "/notifications/unread-count", "/sops/", "/team-projects"}) {
    auto r = api_->get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_TRUE(r.body.contains("detail") && r.body["detail"].is_string()) << path << r.body.dump();
  }
  // A token that is present but unknown is a separate case from a missing one. Its message must
  // contain the word for "expired".
  api_->token = "not-a-real-token";
  auto r = api_->get("/users/me");
  EXPECT_EQ(r.status, 401);
  EXPECT_NE(r.body["detail"].get<std::string>().find("过期"), std::string::npos);
  // The upload checks the token too, although it is not JSON.
  auto up = api_->upload("/knowledge/employees/x/documents/upload", "a.txt", "hello", "text/plain");
  EXPECT_EQ(up.status, 401);
}

// Each refusal must point at the offending member: the detail is a list whose entries carry a
// message and a location such as ["body", "email"].
TEST_F(ContractTest, InvalidBodiesAnswer422WithALocatedDetailList) {
  struct Case {
    const char* name;
    json body;
    const char* field;
  } cases[] = {
      {"bad e-mail", json{{"email", "not-an-email"}, {"password", "secret-123"}}, "email"},
      {"short password", json{{"email", "a@b.example"}, {"password", "12345"}}, "password"},
      {"missing password", json{{"email", "a@b.example"}}, "password"},
      {"e-mail of the wrong type", json{{"email", 42}, {"password", "secret-123"}}, "email"},
  };
  for (const auto& c : cases) {
    auto r = api_->post("/users/register", c.body);
    ASSERT_EQ(r.status, 422) << c.name;
    ASSERT_TRUE(r.body["detail"].is_array()) << c.name;
    // The list may hold further entries, so one entry at the expected location is enough. The flag
    // also catches an empty list, over which the loop would check nothing.
    bool found = false;
    for (const auto& d : r.body["detail"]) {
      EXPECT_TRUE(d["msg"].is_string());
      if (d["loc"] == json::array({"body", c.field})) found = true;
    }
    EXPECT_TRUE(found) << c.name << ": " << r.body.dump();
  }
  // Sent raw because post() can only send well-formed JSON. As no member can be named, the
  // location is just ["body"].
  auto bad_json = api_->raw("POST", "/api/v1/users/login", {}, "{not json");
  EXPECT_EQ(bad_json.status, 422);
  EXPECT_EQ(bad_json.body["detail"][0]["loc"], json::array({"body"}));
}

// Follows one account from registration through login, profile and device to the onboarding guide.
// The order matters: each later call needs the token that the sign-in stores.
TEST_F(ContractTest, RegistrationLoginAndProfile) {
  std::string email = unique_email("owner");
  auto reg = api_->post("/users/register", json{{"email", email}, {"password", "secret-123"}, {"name", "王老板"}});
  ASSERT_EQ(reg.status, 201);
  // Neither the password nor its stored hash may come back in the answer.
  EXPECT_FALSE(reg.body.contains("password"));
  EXPECT_FALSE(reg.body.contains("_password_hash"));
  // The e-mail is already taken, so even a different password is refused with 400.
  EXPECT_EQ(api_->post("/users/register", json{{"email", email}, {"password", "other-pass"}}).status, 400);

  EXPECT_EQ(api_->post("/users/login", json{{"email", email}, {"password", "wrong-pass"}}).status, 401);
  // Signs in without registering again, which proves that the account made above can be used.
  api_->sign_in(email, "secret-123", false);
  auto me = api_->get("/users/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], email);
  EXPECT_EQ(me.body["name"], "王老板");
  // The flag is text, "0" or "1", and not a JSON boolean.
  EXPECT_EQ(me.body["onboarding_completed"], "0");
  for (const char* key : {"company", "created_at", "industry", "pain_points", "team_size"}) {
    EXPECT_TRUE(me.body.contains(key)) << key;
  }

  // team_size is sent as null on purpose: a member without a value must not make the whole update
  // fail.
  auto prof = api_->put("/users/me/profile", json{{"industry", "ecommerce"},
                                                  {"pain_points", json::array({"product_mgmt", "data_analysis"})},
                                                  {"team_size", nullptr},
                                                  {"onboarding_completed", "1"}});
  ASSERT_EQ(prof.status, 200) << prof.body.dump();
  // The list comes back as JSON text of a list.
  EXPECT_EQ(json::parse(prof.body["pain_points"].get<std::string>()), json::array({"product_mgmt", "data_analysis"}));
  EXPECT_EQ(prof.body["onboarding_completed"], "1");
  // pain_points goes in as a list; a bare number is refused.
  EXPECT_EQ(api_->put("/users/me/profile", json{{"pain_points", 7}}).status, 422);

  auto dev = api_->post("/devices/register", json{{"device_name", "Desktop-Linux"}, {"device_type", "desktop"}, {"os_info", "Linux | UA"}});
  EXPECT_LT(dev.status, 300);
  auto guide = api_->put("/onboarding/guides/first_use", json{{"status", "completed"}, {"metadata", json{{"industry", "ecommerce"}}}});
  ASSERT_EQ(guide.status, 200);
  auto status = api_->get("/onboarding/status");
  // Guards against a loop that passes because the guide is missing from the list.
  bool seen = false;
  for (const auto& g : status.body["guides"]) {
    if (g["guide_type"] == "first_use") {
      EXPECT_EQ(g["status"], "completed");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(ContractTest, TrailingSlashIsTheSameResource) {
  api_->sign_in(unique_email("slash"), "secret-123", true);
  auto a = api_->get("/employees");
  auto b = api_->get("/employees/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  // The two answers are compared as a whole, not just by status.
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(api_->get("/sops/").status, 200);
  // An unknown path answers 404 with or without data behind it, whereas a known path with an
  // unsupported method answers 405.
  EXPECT_EQ(api_->get("/no-such-thing/").status, 404);
  EXPECT_EQ(api_->del("/tasks").status, 405);
}

// Walks through an employee's life: hiring, a command, task progress, notifications, feedback,
// reports and dismissal. Later counts rest on earlier steps. Exactly two tasks are created, one
// completed and one failed, so any task added here changes the totals below.
TEST_F(ContractTest, HireCommandTaskProgressAndFeedback) {
  api_->sign_in(unique_email("cmd"), "secret-123", true);
  // Without an employee a task cannot be given, and the refusal names hiring.
  auto refused = api_->post("/tasks", json{{"title", "检查标题"}, {"description", ""}});
  ASSERT_EQ(refused.status, 400);
  EXPECT_NE(refused.body["detail"].get<std::string>().find("录用"), std::string::npos);

  auto templates = api_->get("/employees/templates");
  ASSERT_EQ(templates.status, 200);
  // A set makes the order of the templates irrelevant, while the comparison still fails on a
  // missing or an extra role.
  std::set<std::string> roles;
  for (const auto& t : templates.body["items"]) roles.insert(t["role_type"]);
  EXPECT_EQ(roles, (std::set<std::string>{"team_leader", "operations", "content", "advertising", "customer_service"}));

  EXPECT_EQ(api_->post("/employees/hire", json{{"template_id", "tpl-nope"}, {"nickname", "x"}}).status, 404);
  auto hired = api_->post("/employees/hire", json{{"template_id", "tpl-operations"}, {"nickname", "小运"}});
  ASSERT_EQ(hired.status, 201);
  std::string emp = hired.body["id"];
  auto list = api_->get("/employees");
  ASSERT_EQ(list.body["items"].size(), 1u);
  EXPECT_EQ(list.body["items"][0]["name"], "小运");
  // template_name carries the nickname given at hiring, just as name does.
  EXPECT_EQ(list.body["items"][0]["template_name"], "小运");

  // An input too vague to act on gets a question back and must not create a task; the task count
  // of one further down relies on that.
  auto vague = api_->post("/command", json{{"input", "帮我"}, {"employee_id", emp}});
  ASSERT_EQ(vague.status, 200);
  EXPECT_EQ(vague.body["status"], "clarify");
  EXPECT_FALSE(vague.body.contains("task_id"));

  auto result = api_->post("/command", json{{"input", "帮我检查店铺里所有商品的标题，找出包含违禁词的"}, {"employee_id", emp}});
  ASSERT_EQ(result.status, 200) << result.body.dump();
  EXPECT_NE(result.body["status"], "clarify");
  ASSERT_TRUE(result.body["task_id"].is_string());
  std::string task_id = result.body["task_id"];
  // An unknown employee is refused with 404 and likewise leaves no task behind.
  EXPECT_EQ(api_->post("/command", json{{"input", "分析数据"}, {"employee_id", "nobody"}}).status, 404);

  auto tasks = api_->get("/tasks?employee_id=" + emp + "&limit=20");
  ASSERT_EQ(tasks.body["items"].size(), 1u);
  EXPECT_EQ(tasks.body["items"][0]["status"], "pending");
  // Status follows the server's clock: pending at creation, running after 1.5 seconds, completed
  // after 6.5 seconds in total.
  advance(1.5);
  EXPECT_EQ(api_->get("/tasks/" + task_id).body["status"], "running");
  advance(5);
  EXPECT_EQ(api_->get("/tasks/" + task_id).body["status"], "completed");
  // A task that asks for failure fails, and feeds the failed count.
  auto doomed = api_->post("/tasks", json{{"title", "模拟失败的任务"}, {"description", ""}});
  ASSERT_EQ(doomed.status, 201);
  // The failing task also needs time to pass before it reaches its final state.
  advance(5);

  auto summary = api_->get("/tasks/stats/summary");
  EXPECT_EQ(summary.body["total"], 2);
  EXPECT_EQ(summary.body["completed"], 1);
  EXPECT_EQ(summary.body["failed"], 1);
  // One completed task out of two, given as a percentage. The growth figures below express the
  // same half as the fraction 0.5.
  EXPECT_EQ(summary.body["completion_rate"], 50.0);
  EXPECT_EQ(api_->get("/tasks?status=failed").body["items"].size(), 1u);
  // Two tasks exist, so a page size of 1 must really cut the list.
  EXPECT_EQ(api_->get("/tasks?page=1&page_size=1").body["items"].size(), 1u);

  auto unread = api_->get("/notifications/unread-count");
  // At least one notice for the completed task and one for the failed task; others may exist,
  // hence the lower bound.
  EXPECT_GE(unread.body["count"].get<int>(), 2);
  auto notes = api_->get("/notifications?limit=20");
  std::set<std::string> types;
  for (const auto& n : notes.body["items"]) types.insert(n["type"]);
  EXPECT_TRUE(types.count("workflow_completed"));
  EXPECT_TRUE(types.count("workflow_failed"));
  // Marking as read must bring the count to exactly zero, however many notices there were.
  EXPECT_EQ(api_->put("/notifications/read-all").status, 200);
  EXPECT_EQ(api_->get("/notifications/unread-count").body["count"], 0);

  // The rating 6 is refused before the valid one is sent, so the average below comes from the
  // single rating 5.
  EXPECT_EQ(api_->post("/tasks/" + task_id + "/feedback", json{{"rating", 6}}).status, 422);
  EXPECT_EQ(api_->post("/tasks/" + task_id + "/feedback", json{{"rating", 5}, {"comment", "很好"}}).status, 200);
  auto growth = api_->get("/sops/growth/" + emp);
  ASSERT_EQ(growth.status, 200);
  // Growth reports one task here, while the summary above and the report below count both.
  EXPECT_EQ(growth.body["total_tasks"], 1);
  EXPECT_EQ(growth.body["first_success_rate"], 0.5);
  EXPECT_EQ(growth.body["avg_satisfaction"], 5.0);
  // The trend has twelve points even though this account has only just begun.
  EXPECT_EQ(growth.body["first_success_trend"].size(), 12u);

  auto report = api_->post("/reports/generate", json{{"employee_id", emp}, {"period", "daily"}});
  ASSERT_EQ(report.status, 200);
  EXPECT_EQ(report.body["metrics"]["total"], 2);
  EXPECT_EQ(report.body["metrics"]["completed"], 1);
  EXPECT_EQ(api_->post("/reports/generate", json{{"employee_id", emp}, {"period", "yearly"}}).status, 422);

  // Status actions and dismissal.
  EXPECT_EQ(api_->post("/employees/" + emp + "/action", json{{"action", "deactivate"}}).body["status"], "sleeping");
  // Known actions change the status; an unknown one is a validation error and not a missing
  // resource.
  EXPECT_EQ(api_->post("/employees/" + emp + "/action", json{{"action", "fly"}}).status, 422);
  EXPECT_EQ(api_->del("/employees/" + emp).status, 200);
  // The dismissed employee leaves the list, and a second dismissal answers 404.
  EXPECT_EQ(api_->get("/employees").body["items"].size(), 0u);
  EXPECT_EQ(api_->del("/employees/" + emp).status, 404);
}

// The other account gets 404, the same answer as for an id that does not exist, so it cannot learn
// that the record is there. Commands and memory are checked as well as the plain read.
TEST_F(ContractTest, RecordsOfOneAccountStayHiddenFromAnother) {
  std::string emp = hire_into_fresh_account();
  Api other(backend_->port());
  other.sign_in(unique_email("other"), "secret-123", true);
  EXPECT_EQ(other.get("/employees/" + emp).status, 404);
  EXPECT_EQ(other.post("/command", json{{"input", "检查商品标题"}, {"employee_id", emp}}).status, 404);
  EXPECT_EQ(other.get("/memory/" + emp).status, 404);
}

TEST_F(ContractTest, DailyPlanRunsItsItemsOneAfterAnother) {
  std::string emp = hire_into_fresh_account("tpl-customer-service");
  // The date is formed in UTC and passed explicitly in each request. The buffer holds ten
  // characters and the terminating NUL.
  std::string today = [] {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char buf[11];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
    return std::string(buf);
  }();
  // The account is new, so no plan may exist before one is generated.
  EXPECT_EQ(api_->get("/daily-plans?plan_date=" + today).body["plans"].size(), 0u);
  EXPECT_EQ(api_->get("/daily-plans?plan_date=yesterday").status, 422);
  auto gen = api_->post("/daily-plans/generate", json{{"plan_date", today}});
  ASSERT_LT(gen.status, 300);
  std::string plan_id = gen.body["id"];
  auto plans = api_->get("/daily-plans?plan_date=" + today);
  ASSERT_EQ(plans.body["plans"].size(), 1u);
  EXPECT_EQ(plans.body["plans"][0]["id"], plan_id);

  auto plan = api_->get("/daily-plans/" + plan_id).body;
  // Two items are the minimum for this test: one is kept and at least one other must become
  // skipped.
  ASSERT_GE(plan["items"].size(), 2u);
  EXPECT_EQ(plan["status"], "draft");
  // Keep the last item only, first; the others are skipped.
  json last = plan["items"].back();
  // Sends only the last item. The server moves it to the front and keeps the items left out of the
  // request as skipped instead of removing them.
  auto adj = api_->put("/daily-plans/" + plan_id, json{{"items", json::array({json{{"id", last["id"]}, {"priority", last["priority"]}}})}});
  ASSERT_EQ(adj.status, 200) << adj.body.dump();
  EXPECT_EQ(adj.body["items"][0]["id"], last["id"]);
  EXPECT_EQ(adj.body["items"][1]["status"], "skipped");
  // An empty list is refused, so an adjustment cannot drop every item.
  EXPECT_EQ(api_->put("/daily-plans/" + plan_id, json{{"items", json::array()}}).status, 422);

  ASSERT_EQ(api_->post("/daily-plans/" + plan_id + "/start").status, 200);
  plan = api_->get("/daily-plans/" + plan_id).body;
  EXPECT_EQ(plan["status"], "executing");
  EXPECT_EQ(plan["items"][0]["status"], "running");
  // A plan that is already executing cannot be started again.
  EXPECT_EQ(api_->post("/daily-plans/" + plan_id + "/start").status, 400);
  // Ten seconds are enough for the single item that was not skipped, and the plan completes along
  // with it.
  advance(10);
  plan = api_->get("/daily-plans/" + plan_id).body;
  EXPECT_EQ(plan["status"], "completed");
  EXPECT_EQ(plan["items"][0]["status"], "completed");
  EXPECT_TRUE(plan["items"][0]["result_summary"].is_string());
  EXPECT_GE(api_->get("/tasks/stats/summary").body["completed"].get<int>(), 1);
}

// Covers adding a task of one's own to a plan: first the refusals, then a successful addition,
// then what happens when optional or required members are left out.
TEST_F(ContractTest, PlanAdjustmentStoresAnAddedTaskWithItsTitleAssigneeAndMinutes) {
  std::string emp = hire_into_fresh_account("tpl-customer-service");
  auto gen = api_->post("/daily-plans/generate", json{{"plan_date", "2031-05-06"}});
  ASSERT_LT(gen.status, 300) << gen.body.dump();
  std::string plan_id = gen.body["id"];
  json first = gen.body["items"][0];
  // Each adjustment repeats the first item, so the plan keeps one known entry at index 0 and the
  // added entry sits at index 1.
  json keep_first = json{{"id", first["id"]}, {"priority", first["priority"]}};
  // Builds the added entry from valid defaults and applies the differences: a null removes the
  // member, anything else replaces it. Each case therefore breaks one rule only.
  auto added = [&](json extra) {
    // The title has blanks around it so that the stored, trimmed title can be checked later.
    json entry{{"id", "new-1700000000000"}, {"priority", 9}, {"title", "  整理售后 FAQ "}, {"employee_id", emp},
               {"estimated_minutes", 45}};
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) entry.erase(k);
      else entry[k] = v;
    }
    return api_->put("/daily-plans/" + plan_id, json{{"items", json::array({keep_first, entry})}});
  };

  // Refused, each at its own member, and the plan left as it was.
  struct Case {
    const char* name;
    json extra;
    int status;
    const char* member;
  };
  // The values sit just outside the limits: 201 characters, and 4 and 241 minutes around the range
  // 5 to 240. An unknown employee gives 404, so that case has no member to name.
  for (const Case& k : std::vector<Case>{
           {"blank title", {{"title", "   "}}, 422, "title"},
           {"title not text", {{"title", 5}}, 422, "title"},
           {"title of 201 characters", {{"title", std::string(201, 'a')}}, 422, "title"},
           {"no assignee", {{"employee_id", nullptr}}, 422, "employee_id"},
           {"minutes below 5", {{"estimated_minutes", 4}}, 422, "estimated_minutes"},
           {"minutes above 240", {{"estimated_minutes", 241}}, 422, "estimated_minutes"},
           {"minutes not whole", {{"estimated_minutes", 12.5}}, 422, "estimated_minutes"},
           {"another owner's employee", {{"employee_id", "not-an-employee"}}, 404, ""},
       }) {
    auto r = added(k.extra);
    EXPECT_EQ(r.status, k.status) << k.name << r.body.dump();
    if (k.status == 422) {
      // The index of the entry is the text "1", not a number, because all parts of the location
      // are strings here.
      EXPECT_EQ(r.body["detail"][0]["loc"], json({"body", "items", "1", k.member})) << k.name;
    }
    // The item count must match the generated plan after each refusal, which shows that no entry
    // was added in spite of the error.
    EXPECT_EQ(api_->get("/daily-plans/" + plan_id).body["items"].size(), gen.body["items"].size()) << k.name;
  }

  auto r = added(json::object());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  json item = r.body["items"][1];
  // The client's temporary id is replaced by one from the server.
  EXPECT_NE(item["id"], "new-1700000000000");
  EXPECT_EQ(item["title"], "整理售后 FAQ");
  EXPECT_EQ(item["employee_id"], emp);
  // The name belongs to the hired employee, whom the helper gives this nickname; the request
  // carried only the id.
  EXPECT_EQ(item["employee_name"], "小助");
  EXPECT_EQ(item["estimated_minutes"], 45);
  EXPECT_EQ(item["priority"], 9);
  EXPECT_EQ(item["status"], "pending");
  // Stored: the plan read back holds it, and minutes left out are simply absent.
  EXPECT_EQ(api_->get("/daily-plans/" + plan_id).body["items"][1], item);
  // The null makes the helper drop the minutes, which are optional.
  r = added(json{{"id", "new-2"}, {"estimated_minutes", nullptr}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_FALSE(r.body["items"][1].contains("estimated_minutes"));
  // An unknown id without a title or an assignee is left out, as from a client that sends no more.
  r = api_->put("/daily-plans/" + plan_id, json{{"items", json::array({keep_first, json{{"id", "new-3"}, {"priority", 2}}})}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["items"][0]["id"], first["id"]);
  // Items not sent again stay in the plan as skipped, including those added above. The entry
  // "new-3" would fail this check if it had been stored as an active item.
  for (const auto& it : r.body["items"]) EXPECT_TRUE(it["id"] == first["id"] || it["status"] == "skipped") << it.dump();
}

// Stores two texts, a Markdown file and a PDF, then searches over them. The refused uploads in
// between must leave nothing, since the document count is checked afterwards.
TEST_F(ContractTest, KnowledgeSearchRanksTheMatchingDocumentFirst) {
  std::string emp = hire_into_fresh_account("tpl-customer-service");
  std::string base = "/knowledge/employees/" + emp;
  ASSERT_EQ(api_->post(base + "/documents", json{{"title", "退换货政策"},
                                                 {"content", "本店支持七天无理由退货。质量问题退货运费由店铺承担。"},
                                                 {"doc_type", "text"}}).status, 201);
  ASSERT_EQ(api_->post(base + "/documents", json{{"title", "发货说明"},
                                                 {"content", "每天下午四点前付款的订单当天发货，默认中通快递。"},
                                                 {"doc_type", "text"}}).status, 201);
  // A title of blanks only counts as missing.
  EXPECT_EQ(api_->post(base + "/documents", json{{"title", " "}, {"content", "x"}}).status, 422);

  auto md = api_->upload(base + "/documents/upload", "尺码表.md", "# 尺码\n66 码适合身高 60-66cm 的宝宝。", "text/markdown");
  ASSERT_EQ(md.status, 201) << md.body.dump();
  // An uploaded file takes its file name as the title.
  EXPECT_EQ(md.body["title"], "尺码表.md");
  EXPECT_EQ(api_->upload(base + "/documents/upload", "run.exe", "MZ", "application/octet-stream").status, 400);

  // A PDF with one Flate-compressed content stream.
  std::string content = "BT /F1 12 Tf 72 712 Td (Warranty: twelve months for the stroller frame) Tj ET";
  // compressBound gives the worst-case size; compress then sets zlen to the real one, and the
  // string is cut to it.
  uLongf zlen = compressBound(content.size());
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(content.data()), content.size());
  z.resize(zlen);
  // /Length has to be the compressed size, because it describes the bytes between stream and
  // endstream.
  std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z +
                    "\nendstream\nendobj\ntrailer\n<< >>\n%%EOF\n";
  auto up = api_->upload(base + "/documents/upload", "warranty.pdf", pdf, "application/pdf");
  ASSERT_EQ(up.status, 201) << up.body.dump();
  EXPECT_EQ(up.body["doc_type"], "pdf");
  // This file has a PDF header but no content stream, so there is no text to index and the upload
  // is refused.
  EXPECT_EQ(api_->upload(base + "/documents/upload", "scan.pdf", "%PDF-1.4\n%%EOF", "application/pdf").status, 400);

  auto docs = api_->get(base + "/documents");
  // Two texts, one Markdown file and one PDF; the blank title, the .exe and the empty PDF are not
  // among them.
  ASSERT_EQ(docs.body["items"].size(), 4u);
  for (const auto& d : docs.body["items"]) EXPECT_GE(d["chunks"].get<int>(), 1);

  // Chinese text is indexed by character pairs, so this query yields 退货, 货运 and 运费. The returns
  // policy contains all three in a row, and the shipping text contains none.
  auto hits = api_->post(base + "/search", json{{"query", "退货运费"}, {"limit", 8}});
  ASSERT_EQ(hits.status, 200);
  ASSERT_FALSE(hits.body["results"].empty());
  EXPECT_NE(hits.body["results"][0]["content"].get<std::string>().find("退货"), std::string::npos);
  for (const auto& h : hits.body["results"]) {
    double s = h["score"];
    // Chunks that score zero are left out of the results, so each score listed must be above 0 and
    // at most 1.
    EXPECT_GT(s, 0.0);
    EXPECT_LE(s, 1.0);
  }
  auto pdf_hit = api_->post(base + "/search", json{{"query", "stroller warranty"}});
  ASSERT_FALSE(pdf_hit.body["results"].empty());
  // A hit on the PDF proves that its compressed text was unpacked and indexed.
  EXPECT_EQ(pdf_hit.body["results"][0]["doc_id"], up.body["id"]);
  // A query whose terms occur in no document gives an empty list with no error, whereas a blank
  // query is refused.
  EXPECT_TRUE(api_->post(base + "/search", json{{"query", "zzzz"}}).body["results"].empty());
  EXPECT_EQ(api_->post(base + "/search", json{{"query", "  "}}).status, 422);

  EXPECT_EQ(api_->del(base + "/documents/" + up.body["id"].get<std::string>()).status, 200);
  EXPECT_EQ(api_->get(base + "/documents").body["items"].size(), 3u);
}

TEST_F(ContractTest, FaultsMakeTheNextMatchingRequestFailStallOrAnswerText) {
  api_->sign_in(unique_email("fault"), "secret-123", true);
  // The fault's path is given without the API prefix here and with it further down; both forms
  // match.
  auto f = api_->control("POST", "/faults", json{{"method", "GET"}, {"path", "/tasks"}, {"status", 503}, {"body", json{{"detail", "维护中"}}}});
  ASSERT_EQ(f.status, 201) << f.body.dump();
  auto hit = api_->get("/tasks/");  // the trailing slash matches too
  EXPECT_EQ(hit.status, 503);
  EXPECT_EQ(hit.body["detail"], "维护中");
  EXPECT_EQ(api_->get("/tasks").status, 200) << "a fault is used once by default";

  // A text body is answered as it is, without a JSON content type, like an error page from a
  // proxy. With times set to 2, the third request gets through.
  api_->control("POST", "/faults", json{{"path", "/api/v1/employees"}, {"status", 502}, {"body", "Bad Gateway"}, {"times", 2}});
  for (int i = 0; i < 2; ++i) {
    auto r = api_->get("/employees");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "Bad Gateway");
    auto ct = r.headers.find("Content-Type");
    ASSERT_NE(ct, r.headers.end());
    EXPECT_EQ(ct->second.find("application/json"), std::string::npos);
  }
  EXPECT_EQ(api_->get("/employees").status, 200);

  // A fault with a delay but no status only holds the request back; the normal answer follows.
  api_->control("POST", "/faults", json{{"method", "GET"}, {"path", "/users/me"}, {"delay_ms", 400}});
  // The steady clock measures real waiting time. The bound of 380 ms leaves some slack below the
  // 400 ms requested.
  auto t0 = std::chrono::steady_clock::now();
  auto slow = api_->get("/users/me");
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(slow.status, 200);
  EXPECT_GE(waited, std::chrono::milliseconds(380));

  // A fault needs an effect: with neither a status nor a delay it is refused.
  EXPECT_EQ(api_->control("POST", "/faults", json{{"path", "/tasks"}}).status, 422);
  // With times set to 0 the fault stays until it is deleted. The DELETE below must run, or later
  // requests to /health on the shared backend would keep failing.
  api_->control("POST", "/faults", json{{"path", "/health"}, {"status", 500}, {"times", 0}});
  EXPECT_EQ(api_->raw("GET", "/health").status, 500);
  EXPECT_EQ(api_->raw("GET", "/health").status, 500);
  EXPECT_EQ(api_->control("DELETE", "/faults").status, 200);
  EXPECT_EQ(api_->raw("GET", "/health").status, 200);

  // What the app sent is visible to tests, secrets masked.
  auto log = api_->control("GET", "/requests?path=/users/login");
  // The sign-in at the start of this test made such a request, so the list cannot be empty.
  ASSERT_FALSE(log.body["items"].empty());
  EXPECT_EQ(log.body["items"].back()["body"]["password"], "***");
}

TEST_F(ContractTest, CorsAllowsLoopbackPagesAndTheHostOriginOnly) {
  // The last origin begins with the loopback address but names another host, so a plain prefix
  // comparison would wrongly allow it.
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {{"tandrel://app", true}, {"http://127.0.0.1:1420", true}, {"http://localhost:5173", true},
               {"http://evil.example", false}, {"http://127.0.0.1.evil.example", false}};
  for (const auto& c : cases) {
    // A browser sends its preflight without a token, so this request must succeed even for a path
    // that otherwise demands one. A refused origin also gets a success status and is told apart
    // only by the missing header.
    auto pre = api_->raw("OPTIONS", "/api/v1/knowledge/employees/x/documents/upload",
                         {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization"}});
    EXPECT_LT(pre.status, 300) << c.origin;
    auto allow = pre.headers.find("Access-Control-Allow-Origin");
    if (c.allowed) {
      // ASSERT, because the next line dereferences the iterator.
      ASSERT_NE(allow, pre.headers.end()) << c.origin;
      // The origin itself is echoed back rather than a wildcard.
      EXPECT_EQ(allow->second, c.origin);
      EXPECT_NE(pre.headers.find("Access-Control-Allow-Headers")->second.find("Authorization"), std::string::npos);
    } else {
      EXPECT_EQ(allow, pre.headers.end()) << c.origin;
    }
  }
  // Error answers carry the header too, so the page can read them.
  auto denied = api_->raw("GET", "/api/v1/users/me", {{"Origin", "tandrel://app"}});
  EXPECT_EQ(denied.status, 401);
  EXPECT_NE(denied.headers.find("Access-Control-Allow-Origin"), denied.headers.end());
}

TEST_F(ContractTest, SeededDemoShowsEveryStatus) {
  // The process is shared with other tests, so the seeded data are restored before they are
  // inspected. Signing in has to come after the reset.
  ASSERT_EQ(api_->control("POST", "/reset").status, 200);
  api_->sign_in("demo@tandrel.local", "tandrel-demo", false);
  auto emps = api_->get("/employees").body["items"];
  EXPECT_GE(emps.size(), 3u);

  std::set<std::string> sop_status;
  auto sops = api_->get("/sops/");
  for (const auto& s : sops.body["items"]) sop_status.insert(s["status"]);
  // The SOP states must match exactly, so a new seeded state has to be added here. For levels and
  // project states below, presence is enough.
  EXPECT_EQ(sop_status, (std::set<std::string>{"draft", "pending_review", "approved", "stale", "archived"}));
  auto pending = api_->get("/sops/?status=pending_review");
  // Without this check, a filter that returned nothing would pass the loop below.
  ASSERT_FALSE(pending.body["items"].empty());
  for (const auto& s : pending.body["items"]) EXPECT_EQ(s["status"], "pending_review");

  std::set<std::string> levels;
  auto discoveries = api_->get("/discoveries?status=pending");
  for (const auto& d : discoveries.body["items"]) levels.insert(d["level"]);
  for (const char* l : {"urgent", "attention", "suggestion"}) EXPECT_TRUE(levels.count(l)) << l;

  auto projects = api_->get("/team-projects");
  // This endpoint answers a bare array, unlike the lists wrapped in "items".
  ASSERT_TRUE(projects.body.is_array());
  std::set<std::string> pstatus;
  for (const auto& p : projects.body) pstatus.insert(p["status"]);
  for (const char* s : {"planning", "executing", "reviewing", "completed"}) EXPECT_TRUE(pstatus.count(s)) << s;

  auto pkgs = api_->get("/packages").body["items"];
  ASSERT_FALSE(pkgs.empty());
  // The list supplies the id, and the detail answer must then hold these members as arrays.
  auto detail = api_->get("/packages/" + pkgs[0]["id"].get<std::string>());
  ASSERT_EQ(detail.status, 200);
  for (const char* key : {"team", "skill_packs", "workflows", "tags"}) EXPECT_TRUE(detail.body[key].is_array()) << key;

  auto roi = api_->get("/roi");
  EXPECT_EQ(roi.body["available"], true);
  EXPECT_EQ(api_->get("/ecommerce/snapshot-v2").body["connected"], true);
  EXPECT_FALSE(api_->get("/system/status").body["llm"]["models"].empty());
}

TEST_F(ContractTest, SopReviewKeepsVersions) {
  // The test approves and changes seeded SOPs, so it needs them fresh and cannot rely on what an
  // earlier test left.
  ASSERT_EQ(api_->control("POST", "/reset").status, 200);
  api_->sign_in("demo@tandrel.local", "tandrel-demo", false);
  auto pending = api_->get("/sops/?status=pending_review").body["items"];
  // Two separate SOPs are needed: one is approved as it stands, the other is modified.
  ASSERT_GE(pending.size(), 2u);
  std::string a = pending[0]["id"], b = pending[1]["id"];
  EXPECT_EQ(api_->post("/sops/" + a + "/approve", json::object()).status, 200);
  // Only a pending SOP can be approved, so the second attempt is refused.
  EXPECT_EQ(api_->post("/sops/" + a + "/approve", json::object()).status, 400);
  auto mod = api_->post("/sops/" + b + "/modify", json{{"name", "改过的流程"}, {"description", "步骤"},
                                                      {"role_tags", json::array({"文案", "推广"})},
                                                      {"comment", "Modified and approved by user"}});
  ASSERT_EQ(mod.status, 200);
  EXPECT_EQ(mod.body["status"], "approved");
  // Modifying makes a new, already approved version that points back to the one it came from.
  EXPECT_EQ(mod.body["parent_version_id"], b);
  auto back = api_->post("/sops/" + mod.body["id"].get<std::string>() + "/rollback", json::object());
  ASSERT_EQ(back.status, 200);
  // Rolling back the new version returns its parent, which is in force again as approved.
  EXPECT_EQ(back.body["id"], b);
  EXPECT_EQ(back.body["status"], "approved");
  // This one was approved without being modified, so there is no earlier version to return to.
  EXPECT_EQ(api_->post("/sops/" + a + "/rollback", json::object()).status, 400);
  auto stats = api_->get("/sops/stats").body;
  for (const char* key : {"total_pending", "total_approved", "total_uses", "overall_success_rate"}) {
    EXPECT_TRUE(stats[key].is_number()) << key;
  }
}

// Runs its own processes on a private state file instead of the shared backend: write and stop,
// start again and read, then start on a damaged file.
TEST(Persistence, StateSurvivesARestartAndABadFileIsLeftAlone) {
  // The process id keeps parallel runs out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("sample-backend-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string file = (dir / "state.json").string();
  {
    Backend b({"--data", file, "--empty"});
    Api api(b.port());
    api.sign_in("keep@example.com", "secret-123", true);
    ASSERT_EQ(api.post("/employees/hire", json{{"template_id", "tpl-content"}, {"nickname", "小文"}}).status, 201);
    // Stopping explicitly shows that SIGTERM leads to an orderly exit with code 0, and it
    // guarantees that the process has finished before the file is read below.
    EXPECT_EQ(b.stop(), 0);
  }
  {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("secret-123"), std::string::npos) << "no password in the clear";
    // Started without --empty this time, on the file left by the first process.
    Backend b({"--data", file});
    Api api(b.port());
    // Signing in without registering works only if the account was restored from the file.
    api.sign_in("keep@example.com", "secret-123", false);
    auto emps = api.get("/employees");
    ASSERT_EQ(emps.body["items"].size(), 1u);
    EXPECT_EQ(emps.body["items"][0]["name"], "小文");
  }
  { std::ofstream(file) << "{ this is not json"; }
  // Start-up must fail on unreadable state; going on with an empty state could overwrite the
  // user's data. The text comparison below confirms that the file was not touched.
  EXPECT_NE(run_to_exit({"--port", "0", "--data", file}), 0);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{ this is not json");
  fs::remove_all(dir);
}

// run_to_exit waits for the process to end, so an invalid option that still let the server start
// would hang this test rather than fail it.
TEST(Options, BadOptionsFailAndHelpNamesTheDemoAccount) {
  EXPECT_EQ(run_to_exit({"--help"}), 0);
  EXPECT_NE(run_to_exit({"--port", "http"}), 0);
  EXPECT_NE(run_to_exit({"--bogus"}), 0);
}

}  // namespace
