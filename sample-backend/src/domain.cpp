/*
 * Creates and finishes work records in one shared json database and moves them forward by the
 * clock. Tasks, plan items and project members carry deadlines in keys such as _finish_at, and
 * tick compares these with the current time, so they do not advance until it is called. Tasks and
 * plan items with a known employee end in finish_task, which writes the result and its follow-up
 * records, then updates the learned procedures. Follow-up steps are timed from stored deadlines,
 * so a late tick can catch up on several at once. Functions returning json& point into a database
 * array, until that array grows.
 */
#include "domain.h"

#include <algorithm>

#include "http.h"

namespace sb {

// Copies chosen fields only, so anything else stored on the user stays out of the reply. The id,
// email, name and created_at keys must exist, because reading through a const json does not supply
// missing ones. The optional fields fall back to null, and onboarding_completed to the string "0",
// not a boolean.
json user_view(const json& user) {
  return json{{"id", user["id"]},
              {"email", user["email"]},
              {"name", user["name"]},
              {"company", user.value("company", json())},
              {"created_at", user["created_at"]},
              {"industry", user.value("industry", json())},
              {"pain_points", user.value("pain_points", json())},
              {"team_size", user.value("team_size", json())},
              {"onboarding_completed", user.value("onboarding_completed", std::string("0"))},
              {"is_active", true}};
}

// A missing record and one of another user give the same 404, so the answer does not reveal that a
// foreign id exists. The result refers to the stored record: changes to it are changes to the
// database.
json& owned(json& collection, const std::string& id, const std::string& user_id,
            const std::string& not_found) {
  json* r = find_by_id(collection, id);
  if (!r || (*r).value("user_id", std::string()) != user_id) throw HttpError(404, not_found);
  return *r;
}

json& employee_of(json& db, const std::string& user_id, const std::string& employee_id) {
  json& e = owned(db["employees"], employee_id, user_id, "员工不存在");
  // Dismissed employees stay in the collection, so the look-up by id still finds them. This test
  // is what hides them, with the same message as for a missing record.
  if (e.value("status", std::string()) == "dismissed") throw HttpError(404, "员工不存在");
  return e;
}

// Builds a new array by copying, so callers may reorder or edit it without touching the database.
// Each employee needs both user_id and status, since the const reads here have no default.
json employees_of(json& db, const std::string& user_id) {
  json out = json::array();
  for (const auto& e : db["employees"]) {
    if (e["user_id"] == user_id && e["status"] != "dismissed") out.push_back(e);
  }
  return out;
}

json& notify(json& db, const std::string& user_id, const std::string& type,
             const std::string& title, const std::string& body, const std::string& link) {
  json n{{"id", new_id()},          {"user_id", user_id}, {"type", type},
         {"title", title},          {"body", body},       {"created_at", now_iso()},
         {"read", false}};
  // The key is left out entirely when there is no link, so readers must test for its presence.
  if (!link.empty()) n["link"] = link;
  db["notifications"].push_back(std::move(n));
  return db["notifications"].back();
}

// The caller's fields are laid over the basic ones and win on equal keys. That lets finish_task
// pass its own created_at, the time the work ended; the clock is read only when no such key came
// in.
void observe(json& db, const std::string& user_id, const std::string& employee_id,
             const std::string& event_type, json fields) {
  json o{{"id", new_id()}, {"user_id", user_id}, {"employee_id", employee_id},
         {"event_type", event_type}};
  for (auto it = fields.begin(); it != fields.end(); ++it) o[it.key()] = it.value();
  if (!o.contains("created_at")) o["created_at"] = now_iso();
  db["observations"].push_back(std::move(o));
}

json& remember(json& db, const std::string& user_id, const std::string& employee_id,
               const std::string& layer, const std::string& summary, const std::string& content,
               const std::string& source, const std::string& type_tag, int importance) {
  json m{{"id", new_id()},          {"user_id", user_id},   {"employee_id", employee_id},
         {"layer", layer},          {"content", content},   {"source", source},
         {"created_at", now_iso()}, {"importance", importance}};
  // An empty summary or type tag is omitted rather than stored as an empty string.
  if (!summary.empty()) m["summary"] = summary;
  if (!type_tag.empty()) m["type_tag"] = type_tag;
  db["memories"].push_back(std::move(m));
  return db["memories"].back();
}

// The first matching list wins, so the order of these tests decides texts that fit several.
// "分析广告数据" holds 广告 but gives data_analysis, and "写商品标题" gives product_management although 写 is in
// the content list. Lowering ASCII first makes "Analyze" match "analy". The keys returned must
// agree with those in intent_info.
std::string classify_intent(const std::string& text) {
  std::string t = lower_ascii(text);
  if (contains_any(t, {"分析", "数据", "市场", "报表", "统计", "analy"})) return "data_analysis";
  if (contains_any(t, {"标题", "商品", "上架", "下架", "价格", "违禁", "库存"})) return "product_management";
  if (contains_any(t, {"文案", "内容", "海报", "详情页", "笔记", "素材", "写"})) return "content_creation";
  if (contains_any(t, {"客服", "回复", "售后", "退货", "退换", "咨询", "评价"})) return "customer_service";
  if (contains_any(t, {"广告", "投放", "出价", "推广", "预算"})) return "advertising";
  return "general";
}

namespace {

// Holds bare pointers to string literals, which live for the whole run, so the struct can be
// copied and returned by value.
struct IntentInfo {
  const char* sop_name;
  const char* sop_description;
  const char* action_type;
  const char* result;
};

// An intent without its own branch, such as "general", gets the last entry, so the look-up cannot
// fail. The result texts are constant: their figures do not come from the database.
IntentInfo intent_info(const std::string& intent) {
  if (intent == "data_analysis") {
    return {"市场数据分析流程",
            "1. 拉取近 30 天类目与店铺数据\n2. 对比竞品价格与销量\n3. 输出结论与行动建议",
            "report", "分析完成：整理出 3 条关键结论和 2 条行动建议，已写入工作报告。"};
  }
  if (intent == "product_management") {
    return {"商品标题巡检流程",
            "1. 拉取全部在售商品\n2. 按违禁词库逐条检查标题\n3. 生成修改建议并提交审核",
            "product_update", "巡检完成：检查 128 个商品，发现 4 个标题含违禁词，已生成修改建议。"};
  }
  if (intent == "content_creation") {
    return {"营销文案生成流程", "1. 读取商品卖点与活动信息\n2. 生成 3 版文案\n3. 按品牌语气润色后交付",
            "content", "文案已生成：提供 3 个版本，均已按品牌语气润色。"};
  }
  if (intent == "customer_service") {
    return {"售后问题处理流程", "1. 识别售后类型\n2. 按退换货政策给出处理方案\n3. 回复买家并登记",
            "reply", "已处理：回复 12 条咨询，其中 3 条售后申请已按政策办结。"};
  }
  if (intent == "advertising") {
    return {"广告投放优化流程", "1. 汇总各计划花费与转化\n2. 下调低效关键词出价\n3. 预算向高转化计划倾斜",
            "campaign", "投放已优化：下调 6 个低效关键词出价，预计 ROI 提升 12%。"};
  }
  return {"通用任务处理流程", "1. 理解任务目标\n2. 拆分步骤执行\n3. 汇总结果并反馈", "general",
          "任务已完成，结果已整理好供你查看。"};
}

// A learned procedure grows out of repeated work: an approved one is used again; otherwise the
// third completed task of the same kind yields a new procedure for review.
void learn_from(json& db, const json& task, bool ok) {
  // These references point into task, which must not move while they are used. That holds because
  // this function appends to sops and notifications, not to tasks.
  const std::string& user_id = task["user_id"].get_ref<const std::string&>();
  const std::string& emp = task["employee_id"].get_ref<const std::string&>();
  const std::string intent = task.value("intent", std::string("general"));
  // The first procedure of this user, employee and intent with one of the four statuses handled
  // below takes the task and ends the function. One with a different status is passed over and
  // does not stop a new procedure from being made.
  for (auto& s : db["sops"]) {
    if (s["user_id"] != user_id || s.value("employee_id", std::string()) != emp ||
        s.value("intent", std::string()) != intent) {
      continue;
    }
    if (s["status"] == "approved" || s["status"] == "stale") {
      int64_t uses = s.value("use_count", 0);
      double rate = s.value("success_rate", 0.0);
      // Running average, where uses is the count before this task: a rate of 1.0 after 2 uses
      // followed by a failure gives (1.0 * 2 + 0) / 3, stored as 0.667.
      s["success_rate"] = round_to((rate * static_cast<double>(uses) + (ok ? 1.0 : 0.0)) /
                                       static_cast<double>(uses + 1), 3);
      s["use_count"] = uses + 1;
      s["last_used_at"] = now_iso();
      // Use brings a stale procedure back to approved, whether or not this task succeeded.
      if (s["status"] == "stale") s["status"] = "approved";
      return;
    }
    // A procedure still awaiting a decision only counts the repeat, even for a failed task. Its
    // rate and use count stay as they are, and returning here prevents a duplicate.
    if (s["status"] == "draft" || s["status"] == "pending_review") {
      s["pattern_count"] = s.value("pattern_count", 0) + 1;
      return;
    }
  }
  if (!ok) return;
  // The task that led here is counted too, because finish_task sets its status before calling.
  // With two earlier completed tasks the count is 3 and a procedure is made.
  int count = 0;
  for (const auto& t : db["tasks"]) {
    if (t["user_id"] == user_id && t["employee_id"] == emp && t.value("intent", std::string()) == intent &&
        t["status"] == "completed") {
      ++count;
    }
  }
  if (count < 3) return;
  IntentInfo info = intent_info(intent);
  // The rate of 1.0 stands over 0 uses, so the first real use replaces it completely: a failure
  // makes it (1.0 * 0 + 0) / 1 = 0.
  json sop{{"id", new_id()},
           {"user_id", user_id},
           {"employee_id", emp},
           {"name", info.sop_name},
           {"description", info.sop_description},
           {"status", "pending_review"},
           {"pattern_count", count},
           {"success_rate", 1.0},
           {"use_count", 0},
           {"intent", intent},
           {"action_type", info.action_type},
           {"quality_score", 0.8},
           {"version", 1},
           {"ownership", "user"},
           {"role_tags", json::array({task.value("employee_role", std::string("AI 员工"))})},
           {"created_at", now_iso()},
           {"updated_at", now_iso()}};
  db["sops"].push_back(std::move(sop));
  notify(db, user_id, "sop_discovered", "发现新的工作流程",
         std::string(task.value("employee_name", std::string("AI 员工"))) + " 从重复任务中提炼了「" +
             info.sop_name + "」，等待你审核");
}

json& add_discovery(json& db, const std::string& user_id, const std::string& employee_id,
                    const std::string& level, const std::string& title, const std::string& body) {
  static const std::map<std::string, std::pair<std::string, std::string>> kStyle = {
      {"urgent", {"🔴", "#ef4444"}},
      {"attention", {"🟡", "#f59e0b"}},
      {"suggestion", {"💡", "#3b82f6"}}};
  // An unknown level is still stored as given and just gets the neutral icon and colour.
  auto it = kStyle.find(level);
  json d{{"id", new_id()},
         {"user_id", user_id},
         {"employee_id", employee_id},
         {"level", level},
         {"level_emoji", it != kStyle.end() ? it->second.first : "ℹ️"},
         {"level_color", it != kStyle.end() ? it->second.second : "#6b7280"},
         {"title", title},
         {"body", body},
         {"status", "pending"},
         {"created_at", now_iso()}};
  db["discoveries"].push_back(std::move(d));
  return db["discoveries"].back();
}

}  // namespace

json& create_task(json& db, const std::string& user_id, const json& employee,
                  const std::string& title, const std::string& description,
                  const std::string& source) {
  // One clock reading feeds the timestamps and both deadlines, which keeps them consistent. For t0
  // = 10000 the task is due to start at 11000 and to finish at 13500.
  int64_t t0 = now_ms();
  std::string text = title + " " + description;
  // The outcome is settled at creation and read by tick_tasks at the end. A match inside a longer
  // word counts too, for example "Failover".
  bool fail = contains_any(lower_ascii(text), {"失败", "fail"});
  // The keys with a leading underscore drive tick_tasks and are removed by finish_task. The
  // estimate depends only on the title's length and does not affect the deadlines: 8 characters
  // give 30 + (8 % 6) * 15 = 60 minutes, within a range of 30 to 105.
  json task{{"id", new_id()},
            {"user_id", user_id},
            {"employee_id", employee["id"]},
            {"employee_name", employee["name"]},
            {"employee_role", employee.value("role", std::string())},
            {"title", title},
            {"description", description},
            {"status", "pending"},
            {"intent", classify_intent(text)},
            {"source", source},
            {"estimated_minutes", 30 + static_cast<int>(utf8_length(title) % 6) * 15},
            {"created_at", iso_ms(t0)},
            {"updated_at", iso_ms(t0)},
            {"started_at", nullptr},
            {"completed_at", nullptr},
            {"result", nullptr},
            {"_start_at", t0 + kTaskQueueMs},
            {"_finish_at", t0 + kTaskQueueMs + kTaskRunMs},
            {"_fail", fail}};
  db["tasks"].push_back(std::move(task));
  return db["tasks"].back();
}

// The task usually lives in db["tasks"], so nothing called from here may append to that array. The
// ok argument decides the outcome; the stored _fail is not looked at. With announce false only the
// notification of the outcome is skipped, and the other records are still written.
void finish_task(json& db, json& task, bool ok, bool announce) {
  // The due time is preferred to the clock, so a task ended by a late tick carries the time at
  // which it was due. It has to be read before the key is erased below.
  std::string at = task.contains("_finish_at") && task["_finish_at"].is_number()
                       ? iso_ms(task["_finish_at"].get<int64_t>())
                       : now_iso();
  task["status"] = ok ? "completed" : "failed";
  task["completed_at"] = at;
  task["updated_at"] = at;
  // A task ended without having been started gets equal start and end times, which makes its
  // duration 0.
  if (task["started_at"].is_null()) task["started_at"] = at;
  IntentInfo info = intent_info(task.value("intent", std::string("general")));
  task["result"] = ok ? info.result : "执行失败：目标平台返回错误，请检查授权后重试。";
  // Without _start_at, tick_tasks skips the task from now on.
  task.erase("_start_at");
  task.erase("_finish_at");
  task.erase("_fail");

  const std::string user_id = task["user_id"];
  const std::string emp = task["employee_id"];
  const std::string title = task["title"];
  const std::string name = task.value("employee_name", std::string("AI 员工"));
  int64_t duration = 0;
  // If either time cannot be parsed the duration stays 0, and a start later than the end is
  // clamped to 0 as well.
  if (auto s = parse_iso_ms(task["started_at"].get<std::string>())) {
    if (auto e = parse_iso_ms(at)) duration = std::max<int64_t>(0, *e - *s);
  }
  observe(db, user_id, emp, "task_end",
          json{{"source", task.value("source", std::string("task"))},
               {"status", ok ? "success" : "failed"},
               {"intent", task.value("intent", std::string("general"))},
               {"duration_ms", duration},
               {"task_id", task["id"]},
               {"created_at", at}});
  // Success leaves a memory; failure leaves a second observation and a discovery instead.
  if (ok) {
    remember(db, user_id, emp, "short_term", "完成任务：" + utf8_prefix(title, 30),
             std::string(info.result), "task", "任务", 5);
  } else {
    observe(db, user_id, emp, "error",
            json{{"source", "executor"}, {"status", "failed"}, {"task_id", task["id"]}, {"created_at", at}});
    add_discovery(db, user_id, emp, "attention", "任务执行失败：" + utf8_prefix(title, 30),
                  name + " 在执行「" + title + "」时遇到错误，建议检查平台授权或调整任务描述后重试。");
  }
  if (announce) {
    if (ok) {
      notify(db, user_id, "workflow_completed", "任务已完成", name + " 完成了「" + title + "」");
    } else {
      notify(db, user_id, "workflow_failed", "任务执行失败", name + " 执行「" + title + "」失败");
    }
  }
  // Comes after the status change because it counts completed tasks and must see this one among
  // them.
  learn_from(db, task, ok);
}

namespace {

bool tick_tasks(json& db, int64_t t, std::set<std::string>& touched) {
  bool changed = false;
  // finish_task may append to db["tasks"]? It does not, but it appends to other collections;
  // index-based iteration keeps references valid either way.
  for (size_t i = 0; i < db["tasks"].size(); ++i) {
    json& task = db["tasks"][i];
    // Ended tasks have lost this key, and a task stored without it is likewise left alone by the
    // clock.
    if (!task.contains("_start_at")) continue;
    if (task["status"] == "pending" && task["_start_at"].get<int64_t>() <= t) {
      task["status"] = "running";
      // The start is stamped with the planned time, not with t, so a late tick does not shift it.
      task["started_at"] = iso_ms(task["_start_at"].get<int64_t>());
      task["updated_at"] = task["started_at"];
      observe(db, task["user_id"], task["employee_id"], "task_start",
              json{{"source", task.value("source", std::string("task"))},
                   {"intent", task.value("intent", std::string("general"))},
                   {"task_id", task["id"]},
                   {"created_at", task["started_at"]}});
      touched.insert(task["user_id"].get<std::string>());
      changed = true;
    }
    json& again = db["tasks"][i];
    // Checked in the same pass, right after a possible start, so a clock jump carries a task
    // through both steps. Created at 10000 and first ticked at 20000, it starts at 11000 and ends
    // at 13500 in this one call.
    if (again["status"] == "running" && again.contains("_finish_at") &&
        again["_finish_at"].get<int64_t>() <= t) {
      bool ok = !again.value("_fail", false);
      touched.insert(again["user_id"].get<std::string>());
      finish_task(db, again, ok, true);
      changed = true;
    }
  }
  return changed;
}

// A skipped item is final, so a plan passes over it, yet it adds to neither the completed nor the
// failed total.
bool is_final(const json& status) {
  return status == "completed" || status == "failed" || status == "skipped";
}

// Runs an executing plan as a chain with one item at work at a time. The inner loop finishes and
// starts items until the running one is due later than t or none is left.
bool tick_plans(json& db, int64_t t, std::set<std::string>& touched) {
  bool changed = false;
  for (size_t p = 0; p < db["daily_plans"].size(); ++p) {
    if (db["daily_plans"][p]["status"] != "executing") continue;
    // The flag is reused per plan, so that only owners of plans that moved are added to touched.
    // The earlier value is merged back at the end of the pass.
    const bool changed_before = changed;
    changed = false;
    for (;;) {
      json& plan = db["daily_plans"][p];
      json* running = nullptr;
      for (auto& it : plan["items"]) {
        if (it["status"] == "running") running = &it;
      }
      // With nothing running the next item starts now; otherwise it starts at the finished item's
      // deadline. At t = 10000 with an item due at 6000, the following ones end at 7500 and 9000,
      // and the one due at 10500 stays running.
      int64_t next_start = t;
      if (running) {
        int64_t finish = (*running)["_finish_at"].get<int64_t>();
        if (finish > t) break;
        json& item = *running;
        // Only the title decides here. The result is handed to finish_task and so overrides the
        // _fail that create_task derives from title and description.
        bool ok = !contains_any(lower_ascii(item.value("title", std::string())), {"失败", "fail"});
        item["status"] = ok ? "completed" : "failed";
        item.erase("_finish_at");
        // The item's work is recorded as a task of its employee.
        json* emp = find_by_id(db["employees"], item.value("employee_id", std::string()));
        // If the employee record is gone the item still ends, only without a task and a result
        // summary.
        if (emp) {
          json& task = create_task(db, plan["user_id"], *emp, item["title"],
                                   item.value("description", std::string()), "daily_plan");
          // create_task leaves the start empty and sets a deadline counted from now. Both are
          // replaced with the item's own span, so the duration is kPlanItemMs and the end time
          // matches the plan.
          task["started_at"] = iso_ms(finish - kPlanItemMs);
          task["_finish_at"] = finish;
          // No notification per item: the plan sends a single one when it ends.
          finish_task(db, task, ok, false);
          json& plan_again = db["daily_plans"][p];
          for (auto& it2 : plan_again["items"]) {
            if (it2["id"] == item["id"]) it2["result_summary"] = task["result"];
          }
        }
        next_start = finish;
        changed = true;
      }
      json& plan2 = db["daily_plans"][p];
      json* next = nullptr;
      for (auto& it : plan2["items"]) {
        if (!is_final(it["status"])) {
          next = &it;
          break;
        }
      }
      // No open item is left, which is true at once for an empty plan. The plan fails only if
      // something failed and nothing was completed: 1 completed and 2 failed still make a
      // completed plan, and so do items that were all skipped.
      if (!next) {
        size_t done = 0, failed = 0;
        for (const auto& it : plan2["items"]) {
          if (it["status"] == "completed") ++done;
          if (it["status"] == "failed") ++failed;
        }
        plan2["status"] = (failed > 0 && done == 0) ? "failed" : "completed";
        plan2["completed_at"] = iso_ms(next_start);
        notify(db, plan2["user_id"], plan2["status"] == "completed" ? "workflow_completed" : "workflow_failed",
               plan2["status"] == "completed" ? "今日计划已完成" : "今日计划执行失败",
               "共 " + std::to_string(plan2["items"].size()) + " 项任务，完成 " + std::to_string(done) +
                   " 项，失败 " + std::to_string(failed) + " 项");
        changed = true;
        break;
      }
      (*next)["status"] = "running";
      (*next)["_finish_at"] = next_start + kPlanItemMs;
      changed = true;
    }
    if (changed) touched.insert(db["daily_plans"][p].value("user_id", std::string()));
    changed = changed || changed_before;
  }
  return changed;
}

std::string member_output(const json& m) {
  return "「" + m.value("subtask_title", std::string()) + "」已完成：产出初稿 1 份，关键数据已核对，等待你审核。";
}

// Works like tick_plans with members in place of items, but creates no tasks. A project created at
// 10000 leaves planning at 12000; a tick at 15000 also completes the first member, due at 14000,
// and leaves the second due at 16000.
bool tick_projects(json& db, int64_t t, std::set<std::string>& touched) {
  bool changed = false;
  for (size_t p = 0; p < db["team_projects"].size(); ++p) {
    json& proj = db["team_projects"][p];
    if (proj.value("_static", false)) continue;
    if (proj["status"] == "planning" || proj["status"] == "executing") {
      touched.insert(proj.value("user_id", std::string()));  // at worst an unchanged user is checked
    }
    int64_t base = t;  // when the next subtask may start
    if (proj["status"] == "planning") {
      // A planning project that lacks _next_at is left waiting rather than started.
      if (!proj.contains("_next_at") || proj["_next_at"].get<int64_t>() > t) continue;
      base = proj["_next_at"].get<int64_t>();
      proj["status"] = "executing";
      proj.erase("_next_at");
      changed = true;
    } else if (proj["status"] != "executing") {
      continue;
    }
    for (;;) {
      json& pr = db["team_projects"][p];
      json* running = nullptr;
      for (auto& m : pr["members"]) {
        if (m["status"] == "running") running = &m;
      }
      if (running) {
        // A running member stored without a deadline gets a full step from now, so it ends on a
        // later tick.
        if (!running->contains("_finish_at")) (*running)["_finish_at"] = t + kProjectStepMs;
        int64_t finish = (*running)["_finish_at"].get<int64_t>();
        if (finish > t) break;
        (*running)["status"] = "completed";
        (*running)["output_preview"] = member_output(*running);
        running->erase("_finish_at");
        base = finish;
        changed = true;
      }
      json* next = nullptr;
      for (auto& m : pr["members"]) {
        // Only pending members are picked, whereas tick_plans starts any item that is not final.
        if (m["status"] == "pending") {
          next = &m;
          break;
        }
      }
      if (!next) {
        // The status test at the top passes over this status, so the clock no longer moves the
        // project.
        pr["status"] = "reviewing";
        notify(db, pr["user_id"], "system", "团队项目待审核",
               "「" + pr["name"].get<std::string>() + "」的成员已完成各自的子任务，等待你审核");
        changed = true;
        break;
      }
      (*next)["status"] = "running";
      (*next)["_finish_at"] = base + kProjectStepMs;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool tick(json& db, std::set<std::string>* touched) {
  // The three passes share one reading of the clock, so they agree on what is due.
  int64_t t = now_ms();
  std::set<std::string> users;
  // Each result is stored first, because joining the calls with || would skip the later passes
  // once one reported a change.
  bool a = tick_tasks(db, t, users);
  bool b = tick_plans(db, t, users);
  bool c = tick_projects(db, t, users);
  bool changed = a || b || c;
  // Users are passed on only after a change, since tick_projects adds them before it knows whether
  // their project moves.
  if (touched && changed) touched->insert(users.begin(), users.end());
  return changed;
}

json& create_team_project(json& db, const std::string& user_id, const std::string& goal,
                          const json& lead) {
  json members = json::array();
  static const std::map<std::string, std::string> kSubtask = {
      {"team_leader", "拆解目标并制定执行计划"},
      {"operations", "整理商品与活动数据"},
      {"content", "撰写活动文案与素材"},
      {"advertising", "制定推广投放方案"},
      {"customer_service", "准备客服话术与售后预案"}};
  // Being a copy, the list can be reordered without changing the hiring order in the database. A
  // lead who is dismissed or belongs to another user is not in it, and the list then keeps its
  // order.
  json team = employees_of(db, user_id);
  // The lead first, then up to three colleagues.
  std::stable_partition(team.begin(), team.end(), [&](const json& e) { return e["id"] == lead["id"]; });
  size_t n = 0;
  for (const auto& e : team) {
    if (n++ == 4) break;
    // A role outside the table gets a general subtask quoting the first 20 characters of the goal.
    auto it = kSubtask.find(e.value("role_type", std::string()));
    members.push_back(json{{"id", new_id()},
                           {"employee_id", e["id"]},
                           {"employee_name", e["name"]},
                           {"employee_role", e.value("role_type", std::string())},
                           {"subtask_title", it != kSubtask.end() ? it->second : "协助完成：" + utf8_prefix(goal, 20)},
                           {"status", "pending"}});
  }
  // With no employees the member list is empty, and tick_projects later takes the project from
  // planning straight to reviewing.
  json proj{{"id", new_id()},
            {"user_id", user_id},
            {"name", utf8_prefix(goal, 24)},
            {"description", goal},
            {"status", "planning"},
            {"members", std::move(members)},
            {"created_at", now_iso()},
            {"_next_at", now_ms() + kProjectStepMs}};
  db["team_projects"].push_back(std::move(proj));
  return db["team_projects"].back();
}

// Returns a reference, so the fallback must be a static string that outlives the call. A
// created_at that is not text is treated as missing.
const std::string& created_at(const json& record) {
  static const std::string none;
  auto it = record.find("created_at");
  return it != record.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

// An empty employee_id means no filter by employee. The entries refer to elements of the
// collection, so appending to it or reordering it makes them unusable.
RecordRefs records_of(const json& collection, const std::string& user_id, const std::string& employee_id) {
  RecordRefs out;
  for (const auto& r : collection) {
    auto owner = r.find("user_id");
    if (owner == r.end() || *owner != user_id) continue;
    if (!employee_id.empty()) {
      auto emp = r.find("employee_id");
      if (emp == r.end() || *emp != employee_id) continue;
    }
    out.emplace_back(r);
  }
  // Times are compared as text, which matches time order only while they share one format. A
  // record without a time yields the empty string and ends up last.
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return created_at(a) > created_at(b); });
  return out;
}

// Moves the records themselves, unlike records_of, which sorts references and leaves the
// collection's order as it was.
void sort_newest_first(json& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const json& a, const json& b) { return created_at(a) > created_at(b); });
}

json list_reply(const json& items) { return json{{"items", items}, {"total", items.size()}}; }

}  // namespace sb
