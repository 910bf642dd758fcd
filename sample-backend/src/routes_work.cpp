// Work execution: tasks and their statistics, natural-language commands, daily plans, team
// projects, work reports, the optimiser's observations and auto-generated assets.
#include <algorithm>

#include "domain.h"
#include "http.h"
#include "store.h"

namespace sb {
namespace {

// The employee that takes unassigned work: the first one awake, else the first one.
const json* default_employee(json& db, const std::string& user_id) {
  // Kept as the fallback while the loop goes on looking for someone awake. With a sleeping
  // employee stored before an idle one, the idle one is returned. With nobody awake, the sleeping
  // one is.
  const json* first = nullptr;
  for (const auto& e : db["employees"]) {
    // Dismissed employees are passed over even as a fallback, so a team made up only of dismissed
    // ones yields null. create_task_route turns that null into a 400.
    if (e["user_id"] != user_id || e["status"] == "dismissed") continue;
    if (!first) first = &e;
    if (e["status"] == "active" || e["status"] == "running" || e["status"] == "idle") return &e;
  }
  return first;
}

// ---- tasks -------------------------------------------------------------------------------

Reply list_tasks(Ctx& c) {
  auto status = c.query("status");
  auto emp = c.query("employee_id");
  int64_t page = c.query_int("page", 1, 1, 100000);
  int64_t page_size = c.query_int("page_size", 50, 1, 200);
  // An alternative to page_size. 0, the default, stands for "not given", and a positive limit
  // replaces page_size before the page bounds are worked out.
  int64_t limit = c.query_int("limit", 0, 0, 200);
  if (limit > 0) page_size = limit;
  // Sorted by reference: only the page is copied.
  std::vector<const json*> matched;
  for (const auto& t : c.store.db["tasks"]) {
    if (t["user_id"] != c.user_id) continue;
    // An absent status, an empty one and the word "all" mean the same thing: no filter on status.
    if (status && !status->empty() && status != "all" && t["status"] != *status) continue;
    if (emp && !emp->empty() && t["employee_id"] != *emp) continue;
    matched.push_back(&t);
  }
  // Newest first. The sort is stable, so tasks with equal creation times keep their stored order
  // and do not swap places between two page requests.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const json* a, const json* b) { return created_at(*a) > created_at(*b); });
  json items = json::array();
  // Page 2 of 50 with 70 matches copies indexes 50 to 69, where the size check ends the loop. A
  // page past the end gives an empty list and not an error.
  for (int64_t i = (page - 1) * page_size; i < static_cast<int64_t>(matched.size()) && i < page * page_size; ++i) {
    items.push_back(public_view(*matched[static_cast<size_t>(i)]));
  }
  // The total counts the matches before paging, so a client can work out how many pages there are.
  return Reply{200, json{{"items", items}, {"total", matched.size()}, {"page", page}, {"page_size", page_size}}};
}

Reply create_task_route(Ctx& c) {
  BodyReader b(c.body);
  std::string title = b.required_string("title");
  std::string description = b.optional_string("description").value_or("");
  auto emp_id = b.optional_string("employee_id");
  b.check();
  const json* emp = nullptr;
  // An empty employee_id counts as none given and leads to the default employee. A non-empty one
  // has to belong to this user, and no fallback is tried for it.
  if (emp_id && !emp_id->empty()) {
    emp = &employee_of(c.store.db, c.user_id, *emp_id);
  } else {
    emp = default_employee(c.store.db, c.user_id);
  }
  if (!emp) throw HttpError(400, "请先录用AI员工，再来下达任务");
  // The pointer leads into the database that create_task is about to receive for writing. A copy
  // stays valid whatever that call does to the stored arrays.
  json employee = *emp;
  json& task = create_task(c.store.db, c.user_id, employee, title, description, "manual");
  return Reply{201, public_view(task)};
}

Reply task_summary(Ctx& c) {
  int64_t total = 0, pending = 0, running = 0, completed = 0, failed = 0, today = 0;
  std::string date = utc_date(now_ms());
  for (const auto& t : c.store.db["tasks"]) {
    if (t["user_id"] != c.user_id) continue;
    ++total;
    std::string s = t["status"];
    // Two spellings of waiting and, below, two of running are folded together. A task in a status
    // not named here still raises the total, so the total can exceed the sum of the other counts.
    if (s == "pending" || s == "queued") ++pending;
    if (s == "running" || s == "in_progress") ++running;
    if (s == "completed") {
      ++completed;
      // completed_at starts with its date, so comparing the prefix with today's UTC date is
      // enough. The type test comes first because unfinished tasks hold null here.
      if (t["completed_at"].is_string() && t["completed_at"].get<std::string>().rfind(date, 0) == 0) ++today;
    }
    if (s == "failed") ++failed;
  }
  // The rate covers finished work only: 2 completed and 1 failed give 66.7, however many tasks are
  // waiting. With nothing finished it is 0.0, which also avoids dividing by zero.
  double rate = completed + failed > 0
                    ? round_to(100.0 * static_cast<double>(completed) / static_cast<double>(completed + failed), 1)
                    : 0.0;
  return Reply{200, json{{"total", total}, {"pending", pending}, {"running", running}, {"completed", completed},
                         {"failed", failed}, {"completion_rate", rate}, {"today_completed", today}}};
}

Reply get_task(Ctx& c) { return Reply{200, public_view(owned(c.store.db["tasks"], c.param("id"), c.user_id, "任务不存在"))}; }

Reply task_feedback(Ctx& c) {
  BodyReader b(c.body);
  int64_t rating = b.required_int("rating", 1, 5);
  std::string comment = trim(b.optional_string("comment").value_or(""));
  b.check();
  json& t = owned(c.store.db["tasks"], c.param("id"), c.user_id, "任务不存在");
  // A task holds one feedback, so rating it again replaces the earlier one. The observation below
  // is nevertheless logged for each call.
  t["feedback"] = json{{"rating", rating}, {"comment", comment}, {"created_at", now_iso()}};
  // Ratings of 3 to 5 are logged as success, 1 and 2 as failed. The intent falls back to "general"
  // for a task stored without one.
  observe(c.store.db, c.user_id, t["employee_id"], "feedback",
          json{{"source", "owner"}, {"status", rating >= 3 ? "success" : "failed"}, {"rating", rating},
               {"intent", t.value("intent", std::string("general"))}, {"task_id", t["id"]}});
  // Low ratings also leave a long-term memory with the employee. Its summary quotes the first 20
  // characters of the title, and its content is the owner's comment or, without one, a sentence
  // naming the number of stars.
  if (rating <= 2) {
    remember(c.store.db, c.user_id, t["employee_id"], "long_term", "老板对「" + utf8_prefix(t["title"].get<std::string>(), 20) + "」不满意",
             comment.empty() ? "评分 " + std::to_string(rating) + " 星，下次注意改进。" : comment, "feedback", "反馈", 7);
  }
  return Reply{200, json{{"ok", true}, {"task_id", t["id"]}, {"rating", rating}}};
}

// ---- command -----------------------------------------------------------------------------

bool vague(const std::string& input) {
  // Compared with the whole input, not searched for inside it: "hello" counts as vague, "hello
  // world" does not. Entries must be in lower case, because the input is lowered before the
  // lookup.
  static const std::vector<std::string> kVague = {"帮我", "帮忙", "你好", "在吗", "做点什么", "干活", "开始",
                                                  "hello", "hi", "help", "test", "帮我做", "帮我做点事", "随便"};
  std::string t = lower_ascii(input);
  while (!t.empty() && std::string("!?.。！？ ").find(t.back()) != std::string::npos) t.pop_back();
  // These marks take several bytes in UTF-8, so each is compared and erased as a whole string.
  for (std::string_view punct : {"。", "！", "？", "，"}) {
    while (t.size() >= punct.size() && t.compare(t.size() - punct.size(), punct.size(), punct) == 0) {
      t.erase(t.size() - punct.size());
    }
  }
  // Anything under four characters is vague without a lookup. The table therefore matters for the
  // longer entries, such as "help" or "做点什么".
  if (utf8_length(t) < 4) return true;
  return std::find(kVague.begin(), kVague.end(), t) != kVague.end();
}

Reply command(Ctx& c) {
  BodyReader b(c.body);
  std::string input = trim(b.required_string("input"));
  std::string emp_id = b.required_string("employee_id");
  b.check();
  json employee = employee_of(c.store.db, c.user_id, emp_id);
  std::string name = employee["name"];
  // Checked before anything is stored, so a command to a resting employee leaves no task behind.
  if (employee["status"] == "sleeping" || employee["status"] == "inactive") {
    throw HttpError(400, name + " 正在休眠，请先在「我的团队」中激活");
  }
  // A vague input is answered with 200 and the status "clarify", not with an error. No task is
  // created, so the client can simply ask again.
  if (vague(input)) {
    return Reply{200, json{{"status", "clarify"},
                           {"intent", "clarify"},
                           {"message", "能说得具体一点吗？请告诉 " + name +
                                           " 要做什么、针对哪些商品或数据，例如：\"帮我检查店铺里所有商品的标题，找出包含违禁词的\"。"}}};
  }
  // The title is cut to 40 characters, while the full input goes into the task as its description.
  std::string title = utf8_prefix(input, 40);
  json& task = create_task(c.store.db, c.user_id, employee, title, input, "command");
  // The id and the intent are copied out now because create_team_project below writes to the same
  // database. The task reference is not used after that call.
  std::string task_id = task["id"];
  std::string intent = task["intent"];
  // One of these words anywhere in the input sets up a team project in addition to the task
  // created above. The reply then carries both ids, and its intent is "team_project" instead of
  // the task's own.
  if (contains_any(input, {"团队", "协作", "项目"})) {
    json& proj = create_team_project(c.store.db, c.user_id, input, employee);
    return Reply{200, json{{"status", "accepted"},
                           {"intent", "team_project"},
                           {"message", "这是一个需要协作的目标，已组建团队项目「" + proj["name"].get<std::string>() + "」，共 " +
                                           std::to_string(proj["members"].size()) + " 名成员分工执行，可在协作模式查看进度。"},
                           {"task_id", task_id},
                           {"project_id", proj["id"]}}};
  }
  return Reply{200, json{{"status", "accepted"},
                         {"intent", intent},
                         {"message", "收到！" + name + " 已接手任务「" + title + "」，几秒内完成，完成后会通知你。"},
                         {"task_id", task_id}}};
}

// ---- daily plans -------------------------------------------------------------------------

struct PlanIdea {
  const char* title;
  const char* description;
  // 0 means no estimate: generate_plan then leaves estimated_minutes out of the item instead of
  // sending a zero.
  int minutes;
};

// Gives one or two ideas for a role. An unknown or empty role falls through to the general idea at
// the end, so the result is never empty, and generate_plan relies on that when it explains an
// empty plan.
std::vector<PlanIdea> plan_ideas(const std::string& role) {
  if (role == "team_leader") return {{"汇总昨日团队工作并分派今日重点", "检查各成员昨日产出，按优先级分派今日任务", 20}};
  if (role == "operations") {
    return {{"巡检在售商品标题违禁词", "检查全部在售商品标题，标出含违禁词的商品", 30},
            {"调整 3 款滞销商品价格", "参考竞品价格给出调价建议", 45}};
  }
  if (role == "content") return {{"撰写周末促销活动文案", "为周末满减活动写 3 版朋友圈文案", 40}};
  if (role == "advertising") return {{"优化直通车关键词出价", "下调低转化关键词出价，预算向高转化计划倾斜", 35}};
  if (role == "customer_service") {
    return {{"回复昨日未处理的买家咨询", "", 25}, {"整理售后问题并更新 FAQ", "把本周高频问题补充进知识库", 0}};
  }
  return {{"整理今日待办事项", "", 30}};
}

json plan_view(const json& plan) { return public_view(plan); }

// The list form of a plan: the items are replaced by their number. The count is read from the
// original plan, and only the copy loses its items.
json plan_summary(const json& plan) {
  json s = public_view(plan);
  s["item_count"] = plan["items"].size();
  s.erase("items");
  return s;
}

// The demo account's draft plan is seeded for one date, the server's; a client asks for the
// date where it is, a day either side of the server's (in China, the server's next day until
// 08:00). A date of that window with no plan gets a fresh copy of the seeded draft, written
// before the answer. Other accounts and dates are left alone. Caller holds the store lock.
bool seed_plan_for(Ctx& c, const std::string& date) {
  // The clock is read once, so that the three dates below belong to the same moment even around
  // midnight. On 10 January UTC the dates of the 9th, 10th and 11th are accepted.
  int64_t t = now_ms();
  if (date != utc_date(t - kDay) && date != utc_date(t) && date != utc_date(t + kDay)) return false;
  json& plans = c.store.db["daily_plans"];
  const json* seeded = nullptr;
  for (const auto& p : plans) {
    if (p["user_id"] == c.user_id && p.value("_seeded_draft", false)) seeded = &p;
  }
  if (!seeded) return false;
  // A full copy is needed before the push_back below, which may move the array's elements and
  // leave the pointer dangling.
  json plan = *seeded;
  plan["id"] = new_id();
  plan["plan_date"] = date;
  plan["status"] = "draft";
  plan["created_at"] = now_iso();
  plan["started_at"] = nullptr;
  plan["completed_at"] = nullptr;
  // The copy loses the marker, so later copies are again taken from the seeded draft and not from
  // one another.
  plan.erase("_seeded_draft");
  // The seeded draft may have been started by now. Its items therefore get new ids and go back to
  // pending, without the task link, result and finish time of a run.
  for (auto& it : plan["items"]) {
    it["id"] = new_id();
    it["status"] = "pending";
    for (const char* k : {"task_id", "result_summary", "_finish_at"}) it.erase(k);
  }
  plans.push_back(std::move(plan));
  c.store.save_locked(c.user_id);
  // True also tells list_plans that the new plan is the last element of the stored list.
  return true;
}

Reply list_plans(Ctx& c) {
  auto date = c.query("plan_date");
  if (date && !date->empty() && !valid_date(*date)) {
    fail_field({"query", "plan_date"}, "Input should be a valid date in the format YYYY-MM-DD", "date_from_datetime_parsing");
  }
  json plans = json::array();
  for (const auto& p : c.store.db["daily_plans"]) {
    if (p["user_id"] != c.user_id) continue;
    if (date && !date->empty() && p["plan_date"] != *date) continue;
    plans.push_back(p);
  }
  // Runs only when the date has no plan yet, so asking twice for the same date does not add a
  // second copy. seed_plan_for appends, hence back().
  if (plans.empty() && date && !date->empty() && seed_plan_for(c, *date)) plans.push_back(c.store.db["daily_plans"].back());
  sort_newest_first(plans);
  json out = json::array();
  for (const auto& p : plans) out.push_back(plan_summary(p));
  return Reply{200, json{{"plans", out}, {"total", out.size()}}};
}

// Returns a reference into the database: what start_plan and adjust_plan change through it changes
// the stored plan. Routes that lead here must name their placeholder plan_id.
json& plan_of(Ctx& c) { return owned(c.store.db["daily_plans"], c.param("plan_id"), c.user_id, "计划不存在"); }

Reply generate_plan(Ctx& c) {
  // The body may be left out altogether. It is then read as an empty object, and the date falls
  // back to today in UTC.
  BodyReader b(c.body.is_null() ? json::object() : c.body);
  std::string date = b.optional_string("plan_date").value_or(utc_date(now_ms()));
  if (!valid_date(date)) b.fail("plan_date", "Input should be a valid date in the format YYYY-MM-DD", "date_parsing");
  b.check();
  // Generating twice for one date is harmless: the existing plan comes back with 200 in whatever
  // state it is, and 201 is kept for a new one.
  for (const auto& p : c.store.db["daily_plans"]) {
    if (p["user_id"] == c.user_id && p["plan_date"] == date) return Reply{200, plan_view(p)};
  }
  json team = employees_of(c.store.db, c.user_id);
  if (team.empty()) throw HttpError(400, "请先录用AI员工，再生成今日计划");
  json items = json::array();
  // Runs on across employees: a team leader with one idea followed by an operations employee with
  // two gives priorities 1, 2 and 3.
  int priority = 1;
  for (const auto& e : team) {
    if (e["status"] == "sleeping" || e["status"] == "inactive") continue;
    for (const auto& idea : plan_ideas(e.value("role_type", std::string()))) {
      json item{{"id", new_id()},
                {"employee_id", e["id"]},
                {"employee_name", e["name"]},
                {"employee_role", e.value("role", std::string())},
                {"title", idea.title},
                {"description", idea.description},
                {"priority", priority++},
                {"status", "pending"}};
      if (idea.minutes > 0) item["estimated_minutes"] = idea.minutes;
      items.push_back(std::move(item));
    }
  }
  // The team is not empty here, and an employee who is awake contributes at least one idea. No
  // items therefore means that everyone was skipped as resting.
  if (items.empty()) throw HttpError(400, "所有员工都在休眠，请先激活至少一名员工");
  json plan{{"id", new_id()},
            {"user_id", c.user_id},
            {"plan_date", date},
            {"status", "draft"},
            {"summary", "今日共安排 " + std::to_string(items.size()) + " 项任务，由 " +
                            std::to_string(team.size()) + " 名 AI 员工分工完成"},
            {"items", items},
            {"created_at", now_iso()},
            {"started_at", nullptr},
            {"completed_at", nullptr}};
  c.store.db["daily_plans"].push_back(plan);
  return Reply{201, plan_view(plan)};
}

Reply start_plan(Ctx& c) {
  json& plan = plan_of(c);
  if (plan["status"] != "draft" && plan["status"] != "confirmed") {
    throw HttpError(400, plan["status"] == "executing" ? "计划正在执行中" : "计划已结束，不能再次启动");
  }
  bool any = false;
  // Pending items are confirmed for the run, while skipped ones stay as they are. If nothing
  // qualifies, the error below is thrown before the plan has been changed.
  for (auto& it : plan["items"]) {
    if (it["status"] == "pending" || it["status"] == "confirmed") {
      it["status"] = "confirmed";
      any = true;
    }
  }
  if (!any) throw HttpError(400, "计划中没有可执行的任务");
  plan["status"] = "executing";
  plan["started_at"] = now_iso();
  // Called after the plan is marked executing, so it already sees the new state. It works on the
  // whole database, so the plan is looked up again for the reply instead of trusting the old
  // reference.
  tick(c.store.db, &c.dirty);
  return Reply{200, plan_view(plan_of(c))};
}

// added_plan_item spells out this limit and the two below in its error texts, so the texts must
// change along with the numbers. Both minute bounds are allowed values.
constexpr size_t kPlanItemTitleMax = 200;   // characters
constexpr int64_t kPlanItemMinutesMin = 5;
constexpr int64_t kPlanItemMinutesMax = 240;

// The plan item for entry `index` of an adjustment that names no item of the plan; 422 (located
// at the entry's member) unless it carries a title, an assignee and, when given, sound minutes.
[[noreturn]] void fail_entry(size_t index, const char* key, const std::string& msg, const char* type) {
  // The location leads to one member of one entry: a bad title in the third entry is reported at
  // body, items, 2, title. Indexes count from 0.
  fail_field({"body", "items", std::to_string(index), key}, msg, type);
}

json added_plan_item(Ctx& c, const json& entry, size_t index, int64_t fallback_priority) {
  auto fail_at = [index](const char* key, const std::string& msg, const char* type) { fail_entry(index, key, msg, type); };
  const json* title = entry.contains("title") ? &entry["title"] : nullptr;
  // Calls fail_entry directly because it is marked noreturn: past this line the pointer is known
  // to be set and to lead to a string.
  if (!title || !title->is_string()) fail_entry(index, "title", "Input should be a valid string", "string_type");
  std::string text = trim(title->get<std::string>());
  if (text.empty()) fail_at("title", "String should have at least 1 character", "string_too_short");
  // The UTF-8 check comes first, since counting characters means little on broken bytes. The
  // length is that of the trimmed text, so surrounding spaces do not use up the limit.
  if (!valid_utf8(text) || utf8_length(text) > kPlanItemTitleMax) {
    fail_at("title", "String should have at most 200 characters", "string_too_long");
  }
  const json* who = entry.contains("employee_id") ? &entry["employee_id"] : nullptr;
  if (!who || !who->is_string()) fail_entry(index, "employee_id", "Input should be a valid string", "string_type");
  std::optional<int64_t> minutes;
  // A null counts as not given. Otherwise the value must be an integer: 5 and 240 pass, while 4,
  // 30.5 and the string "30" are refused.
  if (entry.contains("estimated_minutes") && !entry["estimated_minutes"].is_null()) {
    const json& m = entry["estimated_minutes"];
    if (!m.is_number_integer() || m.get<int64_t>() < kPlanItemMinutesMin || m.get<int64_t>() > kPlanItemMinutesMax) {
      fail_at("estimated_minutes", "Input should be a whole number from 5 to 240", "int_range");
    }
    minutes = m.get<int64_t>();
  }
  int64_t priority = fallback_priority;
  // A priority that is missing or not an integer is not an error here. The entry's place in the
  // new order is used instead.
  if (entry.contains("priority") && entry["priority"].is_number_integer()) priority = entry["priority"].get<int64_t>();
  // Only an employee of this owner (404 otherwise, like every other lookup of one).
  const json& e = employee_of(c.store.db, c.user_id, who->get<std::string>());
  json item{{"id", new_id()},
            {"employee_id", e["id"]},
            {"employee_name", e["name"]},
            {"employee_role", e.value("role", std::string())},
            {"title", text},
            {"description", ""},
            {"priority", priority},
            {"status", "pending"}};
  if (minutes) item["estimated_minutes"] = *minutes;
  return item;
}

Reply adjust_plan(Ctx& c) {
  BodyReader b(c.body);
  const json& raw = b.raw("items");
  if (!b.has("items")) {
    b.fail("items", "Field required", "missing");
  } else if (!raw.is_array() || raw.empty()) {
    b.fail("items", "List should have at least 1 item after validation", "too_short");
  } else {
    // The shape of the whole list is checked before the plan is touched. Rows added on the client
    // need a string id too, because duplicates are recognised by it.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (!raw[i].is_object() || !raw[i].contains("id") || !raw[i]["id"].is_string()) {
        fail_field({"body", "items", std::to_string(i), "id"}, "Field required", "missing");
      }
    }
  }
  b.check();
  json& plan = plan_of(c);
  if (plan["status"] != "draft" && plan["status"] != "confirmed") throw HttpError(400, "计划执行中或已结束，无法调整");
  // Kept items come first in the order sent; the rest stay in the plan, skipped.
  json kept = json::array();
  std::vector<std::string> seen;
  for (size_t i = 0; i < raw.size(); ++i) {
    const json& entry = raw[i];
    std::string id = entry["id"];
    // When an id is sent twice the first entry counts and the later one is ignored.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    json* item = find_by_id(plan["items"], id);
    if (item) {
      json copy = *item;
      if (entry.contains("priority") && entry["priority"].is_number_integer()) copy["priority"] = entry["priority"];
      // Sending a skipped item again brings it back into the plan as pending.
      if (copy["status"] == "skipped") copy["status"] = "pending";
      kept.push_back(copy);
      seen.push_back(id);
      continue;
    }
    // A row added on the client arrives with a temporary id and says what it is: its title,
    // its assignee (one of the owner's employees) and its minutes. A bare unknown id (a client
    // that sends no more) is left out, as before.
    if (!entry.contains("title") && !entry.contains("employee_id")) continue;
    // The fallback priority is the next place in the list: after two kept items it is 3. The
    // stored item gets its own new id, and the client's temporary one is only remembered against
    // duplicates.
    kept.push_back(added_plan_item(c, entry, i, static_cast<int64_t>(kept.size() + 1)));
    seen.push_back(id);
  }
  if (kept.empty()) throw HttpError(400, "调整后的计划至少要保留一项任务");
  // Items that were not sent are kept at the end as skipped, so a later adjustment can restore
  // them. From A, B, C, a request naming C and A stores C, A and then B as skipped.
  for (auto& it : plan["items"]) {
    if (std::find(seen.begin(), seen.end(), it["id"].get<std::string>()) != seen.end()) continue;
    json skipped = it;
    skipped["status"] = "skipped";
    kept.push_back(skipped);
  }
  plan["items"] = kept;
  plan["status"] = "confirmed";
  plan["updated_at"] = now_iso();
  return Reply{200, plan_view(plan)};
}

// ---- team projects -----------------------------------------------------------------------

Reply list_projects(Ctx& c) {
  json out = json::array();
  for (const auto& p : c.store.db["team_projects"]) {
    if (p["user_id"] == c.user_id) out.push_back(p);
  }
  sort_newest_first(out);
  return Reply{200, public_list(out)};
}

Reply review_member(Ctx& c) {
  BodyReader b(c.body);
  std::string action = b.required_choice("action", {"approve", "reject"});
  auto comment = b.optional_string("comment");
  b.check();
  json& proj = owned(c.store.db["team_projects"], c.param("project_id"), c.user_id, "项目不存在");
  json* m = find_by_id(proj["members"], c.param("member_id"));
  if (!m) throw HttpError(404, "成员不存在");
  if (proj["status"] != "executing" && proj["status"] != "reviewing") throw HttpError(400, "项目当前不在审核阶段");
  if ((*m)["status"] != "completed") throw HttpError(400, "该成员的子任务尚未完成");
  if (action == "approve") {
    (*m)["review"] = "approved";
    (*m)["reviewed_at"] = now_iso();
    // Skipped members are left out of account. Any other member must have finished and been
    // approved before the project can count as done.
    bool all = true;
    for (const auto& x : proj["members"]) {
      if (x["status"] != "skipped" && !(x["status"] == "completed" && x.value("review", std::string()) == "approved")) all = false;
    }
    // While the project is still executing an approval is only recorded on the member. The change
    // to completed, with its notification, needs the reviewing status.
    if (all && proj["status"] == "reviewing") {
      proj["status"] = "completed";
      proj["completed_at"] = now_iso();
      notify(c.store.db, c.user_id, "workflow_completed", "团队项目已完成", "「" + proj["name"].get<std::string>() + "」已通过全部审核");
    }
  } else {
    // Sent back: the member redoes the subtask and the project runs again.
    (*m)["status"] = "pending";
    (*m)["review"] = "rejected";
    if (comment) (*m)["review_comment"] = *comment;
    // The preview belongs to the rejected attempt, so it goes when the subtask returns to pending.
    m->erase("output_preview");
    proj["status"] = "executing";
    // The seeder puts this marker on its projects. A rejection removes it in the same step that
    // sets the project back to executing.
    proj.erase("_static");
  }
  return Reply{200, public_view(proj)};
}

// ---- reports -----------------------------------------------------------------------------

Reply generate_report(Ctx& c) {
  BodyReader b(c.body);
  std::string emp_id = b.required_string("employee_id");
  std::string period = b.optional_choice("period", {"daily", "weekly"}).value_or("daily");
  b.check();
  json e = employee_of(c.store.db, c.user_id, emp_id);
  int64_t t = now_ms();
  // A sliding window that ends now, not a calendar day or week: a daily report at 09:00 reaches
  // back to 09:00 of the day before.
  int64_t span = period == "daily" ? kDay : 7 * kDay;
  int64_t total = 0, completed = 0, failed = 0, running = 0;
  json highlights = json::array(), todos = json::array();
  json tasks = json::array();
  for (const auto& task : c.store.db["tasks"]) {
    if (task["user_id"] == c.user_id && task["employee_id"] == emp_id) tasks.push_back(task);
  }
  sort_newest_first(tasks);
  for (const auto& task : tasks) {
    std::string s = task["status"];
    // Counted before the age test below, so open tasks older than the period still show up here
    // and in the to-dos. The other three counts cover the period only.
    if (s == "running" || s == "pending") {
      ++running;
      if (todos.size() < 4) todos.push_back("跟进进行中的任务「" + task["title"].get<std::string>() + "」");
    }
    auto created = parse_iso_ms(task["created_at"]);
    // A task whose creation time cannot be parsed is left out of the period's figures.
    if (!created || t - *created > span) continue;
    ++total;
    if (s == "completed") {
      ++completed;
      if (highlights.size() < 3) highlights.push_back("完成「" + task["title"].get<std::string>() + "」");
    }
    if (s == "failed") {
      ++failed;
      if (todos.size() < 4) todos.push_back("排查失败任务「" + task["title"].get<std::string>() + "」");
    }
  }
  // Divides by all tasks of the period, open ones included, unlike task_summary. With 3 completed,
  // 1 failed and 1 running this gives 60.0, where that formula would give 75.0.
  double rate = total ? round_to(100.0 * static_cast<double>(completed) / static_cast<double>(total), 1) : 0.0;
  std::string label = period == "daily" ? "日报" : "周报";
  std::string name = e["name"];
  // A period without tasks gets its own sentence instead of a row of zeros. In the other one,
  // dump() writes the rate as 66.7, where std::to_string would write 66.700000.
  std::string summary = total == 0
      ? name + (period == "daily" ? " 今天" : " 本周") + "还没有任务记录，下达任务后报告会更丰富。"
      : name + (period == "daily" ? " 今天" : " 本周") + "共处理 " + std::to_string(total) + " 项任务，完成 " +
            std::to_string(completed) + " 项，成功率 " + json(rate).dump() + "%。";
  json report{{"id", new_id()},
              {"user_id", c.user_id},
              {"employee_id", emp_id},
              {"title", name + " 的工作" + label + "（" + utc_date(t) + "）"},
              {"created_at", now_iso()},
              {"period", period},
              {"summary", summary},
              {"metrics", json{{"total", total}, {"completed", completed}, {"completion_rate", rate},
                               {"running", running}, {"failed", failed}}},
              {"highlights", highlights},
              {"todos", todos}};
  c.store.db["reports"].push_back(report);
  return Reply{200, public_view(report)};
}

// ---- observations and auto-generations ---------------------------------------------------

Reply list_observations(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  // Called for its check alone: an id that is not one of this owner's employees ends the request
  // here. The result is not needed.
  employee_of(c.store.db, c.user_id, emp);
  int64_t limit = c.query_int("limit", 30, 1, 200);
  json all = json::array();
  for (const auto& o : c.store.db["observations"]) {
    if (o["user_id"] == c.user_id && o["employee_id"] == emp) all.push_back(o);
  }
  sort_newest_first(all);
  json items = json::array();
  for (const auto& o : all) {
    if (static_cast<int64_t>(items.size()) >= limit) break;
    items.push_back(public_view(o));
  }
  // The total counts all observations of the employee, also those cut off by the limit.
  return Reply{200, json{{"items", items}, {"total", all.size()}}};
}

struct AssetIdea {
  const char* type;
  const char* title;
  const char* description;
  double quality;
};

// Built on first use and then shared. The order matters, because generate_assets hands out the
// first ideas the employee does not have yet.
const std::vector<AssetIdea>& asset_ideas() {
  static const std::vector<AssetIdea> kIdeas = {
      {"workflow", "标题巡检 + 自动修改工作流", "把巡检发现的违禁词直接生成修改建议并提交审核，省去人工整理。", 4.2},
      {"skill_bundle", "售后处理技能包", "退换货判断、话术模板、补偿标准三项技能打包，新客服员工可直接使用。", 3.5},
      {"performance_report", "近 30 天绩效分析", "首次成功率、平均耗时和失败原因分布，附改进建议。", 3.8},
      {"workflow", "每日经营数据晨报", "每天 9 点汇总前一天的访客、转化和成交，推送到通知中心。", 4.6},
  };
  return kIdeas;
}

Reply list_generations(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  employee_of(c.store.db, c.user_id, emp);
  int64_t limit = c.query_int("limit", 20, 1, 100);
  json all = json::array();
  for (const auto& g : c.store.db["auto_generations"]) {
    if (g["user_id"] == c.user_id && g["employee_id"] == emp) all.push_back(g);
  }
  sort_newest_first(all);
  json items = json::array();
  for (const auto& g : all) {
    if (static_cast<int64_t>(items.size()) >= limit) break;
    items.push_back(public_view(g));
  }
  return Reply{200, json{{"items", items}, {"total", all.size()}}};
}

Reply generate_assets(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  employee_of(c.store.db, c.user_id, emp);
  json& list = c.store.db["auto_generations"];
  json created = json::array();
  for (const auto& idea : asset_ideas()) {
    // At most two new assets per call. An employee with none gets the first two ideas, then the
    // other two, and a third call reports 0 generated.
    if (created.size() == 2) break;
    // An idea counts as used by its title, whatever the asset's status, so an archived asset is
    // not generated again.
    bool exists = std::any_of(list.begin(), list.end(), [&](const json& g) {
      return g["user_id"] == c.user_id && g["employee_id"] == emp && g["title"] == idea.title;
    });
    if (exists) continue;
    json g{{"id", new_id()},       {"user_id", c.user_id},          {"employee_id", emp},
           {"title", idea.title},  {"description", idea.description}, {"generation_type", idea.type},
           {"status", "draft"},    {"quality_score", idea.quality},  {"created_at", now_iso()}};
    list.push_back(g);
    created.push_back(public_view(g));
  }
  return Reply{200, json{{"generated", created.size()}, {"items", created}}};
}

Reply move_asset(Ctx& c, const std::string& to) {
  json& g = owned(c.store.db["auto_generations"], c.param("id"), c.user_id, "方案不存在");
  // Only a draft can be published, so an archived asset cannot come back this way. Archiving
  // accepts a draft or a published asset, but not one already archived.
  if (to == "published" && g["status"] != "draft") throw HttpError(400, "只有草稿可以发布");
  if (to == "archived" && g["status"] == "archived") throw HttpError(400, "该方案已归档");
  g["status"] = to;
  g["updated_at"] = now_iso();
  return Reply{200, public_view(g)};
}

}  // namespace

void register_work_routes(Router& r) {
  r.add("GET", "/tasks", list_tasks);
  r.add("POST", "/tasks", create_task_route);
  r.add("GET", "/tasks/stats/summary", task_summary);
  r.add("GET", "/tasks/{id}", get_task);
  r.add("POST", "/tasks/{id}/feedback", task_feedback);
  r.add("POST", "/command", command);

  r.add("GET", "/daily-plans", list_plans);
  r.add("POST", "/daily-plans/generate", generate_plan);
  r.add("GET", "/daily-plans/{plan_id}", [](Ctx& c) { return Reply{200, plan_view(plan_of(c))}; });
  r.add("POST", "/daily-plans/{plan_id}/start", start_plan);
  r.add("PUT", "/daily-plans/{plan_id}", adjust_plan);

  r.add("GET", "/team-projects", list_projects);
  r.add("PUT", "/team-projects/{project_id}/review/{member_id}", review_member);

  r.add("POST", "/reports/generate", generate_report);

  r.add("GET", "/observations/employees/{employee_id}", list_observations);
  r.add("GET", "/auto-generations/employees/{employee_id}", list_generations);
  r.add("POST", "/auto-generations/employees/{employee_id}/generate", generate_assets);
  // The target status is fixed by the route and never read from the request, so move_asset sees
  // only "published" or "archived".
  r.add("POST", "/auto-generations/{id}/publish", [](Ctx& c) { return move_asset(c, "published"); });
  r.add("POST", "/auto-generations/{id}/archive", [](Ctx& c) { return move_asset(c, "archived"); });
}

}  // namespace sb
