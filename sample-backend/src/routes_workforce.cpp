// The workforce: employees and templates, packages, memory, learned procedures (SOPs) and
// growth, recommendations, discoveries, ROI and the shop snapshot.
#include <algorithm>
#include <cmath>

#include "domain.h"
#include "http.h"
#include "store.h"

namespace sb {
namespace {

// Records of one user (and optionally one employee), newest first.

// ---- employees ---------------------------------------------------------------------------

Reply list_employees(Ctx& c) { return Reply{200, list_reply(public_list(employees_of(c.store.db, c.user_id)))}; }

Reply get_employee(Ctx& c) {
  return Reply{200, public_view(employee_of(c.store.db, c.user_id, c.param("id")))};
}

// Creates an employee from a template. The record is active from the start, so it can take work at
// once.
Reply hire(Ctx& c) {
  BodyReader b(c.body);
  std::string template_id = b.required_string("template_id");
  auto nickname = b.optional_string("nickname");
  b.check();
  const json* t = find_template(template_id);
  if (!t) throw HttpError(404, "模板不存在");
  // A nickname made up of spaces counts as none, and the employee then takes the template's name.
  std::string name = nickname && !trim(*nickname).empty() ? trim(*nickname) : (*t)["name"].get<std::string>();
  // The template's fields are copied, not looked up later, so an employee keeps the role, skills
  // and description given on the day of hiring.
  json e{{"id", new_id()},
         {"user_id", c.user_id},
         {"name", name},
         {"status", "active"},
         {"role", role_label((*t)["role_type"])},
         {"role_type", (*t)["role_type"]},
         {"template_id", (*t)["id"]},
         {"template_name", (*t)["name"]},
         {"industry", (*t)["industry"]},
         {"description", (*t)["description"]},
         {"skills", (*t)["skills"]},
         {"created_at", now_iso()}};
  c.store.db["employees"].push_back(e);
  notify(c.store.db, c.user_id, "system", "新员工已入职", name + "（" + role_label((*t)["role_type"]) + "）已加入你的 AI 团队");
  return Reply{201, public_view(e)};
}

// Switches an employee between awake and asleep.
Reply employee_action(Ctx& c) {
  BodyReader b(c.body);
  std::string action = b.required_choice("action", {"activate", "deactivate", "restart"});
  b.check();
  json& e = employee_of(c.store.db, c.user_id, c.param("id"));
  // Activate and restart have the same effect: both set "active". A sleeping employee is refused
  // by command and passed over by generate_plan.
  e["status"] = action == "deactivate" ? "sleeping" : "active";
  e["updated_at"] = now_iso();
  return Reply{200, public_view(e)};
}

// Dismissal keeps the employee record and marks it, so the tasks and other records that refer to
// its id still have something to refer to.
Reply dismiss(Ctx& c) {
  json& e = employee_of(c.store.db, c.user_id, c.param("id"));
  e["status"] = "dismissed";
  e["dismissed_at"] = now_iso();
  // Work in progress is interrupted; the records stay.
  for (auto& t : c.store.db["tasks"]) {
    // Finished tasks are left alone, so the figures for completed work do not change through a
    // dismissal.
    if (t["user_id"] == c.user_id && t["employee_id"] == e["id"] &&
        (t["status"] == "pending" || t["status"] == "running")) {
      // Counts as a failed task from here on, and the completion time set below places it in the
      // week of the dismissal in the growth trend.
      t["status"] = "failed";
      t["result"] = "任务已中断：员工已解雇";
      t["completed_at"] = now_iso();
      t["updated_at"] = now_iso();
      // The task is closed directly here, so the internal members it may still carry from its open
      // state are removed with it. Erasing an absent key does nothing.
      t.erase("_start_at");
      t.erase("_finish_at");
      t.erase("_fail");
    }
  }
  return Reply{200, json{{"ok", true}, {"id", e["id"]}, {"status", "dismissed"}}};
}

// ---- packages ----------------------------------------------------------------------------

Reply package_detail(Ctx& c) {
  const json* p = team_package_detail(c.param("id"));
  if (!p) throw HttpError(404, "方案不存在");
  return Reply{200, *p};
}

// ---- memory ------------------------------------------------------------------------------

Reply list_memory(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  // Makes sure that the employee exists for this owner before any memories are listed; the result
  // is not needed.
  employee_of(c.store.db, c.user_id, emp);
  int64_t page = c.query_int("page", 1, 1, 100000);
  int64_t size = c.query_int("page_size", 20, 1, 100);
  auto layer = c.query("layer");
  RecordRefs all = records_of(c.store.db["memories"], c.user_id, emp);
  // Both layers are present from the start, so a layer without memories is reported as 0 rather
  // than missing.
  json counts{{"short_term", 0}, {"long_term", 0}};
  RecordRefs filtered;
  for (const json& m : all) {
    std::string l = m["layer"];
    // Counted before the filter. With 3 short-term and 5 long-term memories, asking for long_term
    // gives counts of 3 and 5 but a total of 5. A layer other than these two is not counted.
    if (counts.contains(l)) counts[l] = counts[l].get<int64_t>() + 1;
    if (layer && !layer->empty() && l != *layer) continue;
    filtered.push_back(m);
  }
  json items = json::array();
  // Page 2 with a size of 20 covers indexes 20 to 39. The bounds apply to the filtered list, so
  // pages stay full when a layer is chosen.
  for (int64_t i = (page - 1) * size; i < static_cast<int64_t>(filtered.size()) && i < page * size; ++i) {
    items.push_back(public_view(filtered[static_cast<size_t>(i)]));
  }
  return Reply{200, json{{"items", items}, {"total", filtered.size()}, {"layer_counts", counts},
                         {"page", page}, {"page_size", size}}};
}

// Adds one memory for an employee, choosing the tag from the words in the content and, if none is
// sent, the layer from the source.
Reply add_memory(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  BodyReader b(c.body);
  std::string content = trim(b.required_string("content"));
  std::string summary = trim(b.optional_string("summary").value_or(""));
  std::string source = b.optional_string("source").value_or("manual");
  auto layer = b.optional_choice("layer", {"short_term", "long_term"});
  b.check();
  // Checked before remember runs, so that no memory is stored under an id that is not one of the
  // owner's employees.
  employee_of(c.store.db, c.user_id, emp);
  // The groups are tried in order and the first hit decides: text that names both 客户 and 商品 is
  // tagged 客户. Text matching neither group gets 业务.
  std::string tag = contains_any(content, {"客户", "用户", "买家", "妈妈"}) ? "客户"
                    : contains_any(content, {"产品", "商品", "主营"})      ? "产品"
                                                                           : "业务";
  // What the owner tells directly is kept long-term; what the employee picks up starts short-term.
  std::string l = layer ? *layer : (source == "manual" ? "long_term" : "short_term");
  json& m = remember(c.store.db, c.user_id, emp, l, summary, content, source, tag, source == "manual" ? 8 : 5);
  // Names the changed record by collection and id. delete_memory reports in the same way, so an id
  // listed here may belong to a record that is no longer in the store.
  c.changed_records.emplace_back("memories", m["id"].get<std::string>());
  return Reply{201, public_view(m)};
}

Reply delete_memory(Ctx& c) {
  employee_of(c.store.db, c.user_id, c.param("employee_id"));
  json& list = c.store.db["memories"];
  for (auto it = list.begin(); it != list.end(); ++it) {
    // All three have to match. A memory id that belongs to another employee of the same owner ends
    // in the 404 below.
    if ((*it)["id"] == c.param("memory_id") && (*it)["user_id"] == c.user_id &&
        (*it)["employee_id"] == c.param("employee_id")) {
      // Erasing invalidates the iterator, which is why the function returns from inside the loop
      // instead of going on.
      list.erase(it);
      c.changed_records.emplace_back("memories", c.param("memory_id"));
      return Reply{200, json{{"ok", true}}};
    }
  }
  throw HttpError(404, "记忆不存在");
}

// ---- SOPs and growth ---------------------------------------------------------------------

Reply list_sops(Ctx& c) {
  auto status = c.query("status");
  auto emp = c.query("employee_id");
  json items = json::array();
  for (const json& s : records_of(c.store.db["sops"], c.user_id)) {
    if (status && !status->empty() && s["status"] != *status) continue;
    // An SOP without an employee_id reads as an empty string here, so it is listed without the
    // filter but matches no particular employee.
    if (emp && !emp->empty() && s.value("employee_id", std::string()) != *emp) continue;
    items.push_back(public_view(s));
  }
  return Reply{200, list_reply(items)};
}

Reply sop_stats(Ctx& c) {
  // The five statuses reported. An SOP with some other status adds to total and to none of these.
  json counts{{"draft", 0}, {"pending_review", 0}, {"approved", 0}, {"stale", 0}, {"archived", 0}};
  int64_t uses = 0;
  double successes = 0;
  size_t total = 0;
  for (const auto& s : c.store.db["sops"]) {
    if (s["user_id"] != c.user_id) continue;
    ++total;
    std::string st = s["status"];
    if (counts.contains(st)) counts[st] = counts[st].get<int64_t>() + 1;
    // Archived SOPs are counted but their uses are not. modify_sop copies the use count into the
    // new version, so adding the archived parent as well would count the same uses twice.
    if (st == "archived") continue;
    int64_t u = s.value("use_count", 0);
    uses += u;
    // Weights each rate by its uses. An SOP used 10 times at 0.9 and one used 30 times at 0.5 give
    // (9 + 15) / 40 = 0.6, not the plain mean of 0.7.
    successes += s.value("success_rate", 0.0) * static_cast<double>(u);
  }
  return Reply{200, json{{"total", total},
                         {"total_pending", counts["pending_review"]},
                         {"total_draft", counts["draft"]},
                         {"total_approved", counts["approved"]},
                         {"total_stale", counts["stale"]},
                         {"total_archived", counts["archived"]},
                         {"total_uses", uses},
                         {"overall_success_rate", uses > 0 ? round_to(successes / static_cast<double>(uses), 3) : 0.0}}};
}

// A reference into the store: writes through it are kept, but it must not be used after something
// is added to the sops array.
json& sop_of(Ctx& c) { return owned(c.store.db["sops"], c.param("id"), c.user_id, "SOP 不存在"); }

// Puts an SOP into effect from any status except approved and archived. An archived version can
// come back through rollback_sop instead.
Reply approve_sop(Ctx& c) {
  json& s = sop_of(c);
  std::string st = s["status"];
  if (st == "approved") throw HttpError(400, "该 SOP 已生效");
  if (st == "archived") throw HttpError(400, "已归档的 SOP 不能批准");
  s["status"] = "approved";
  s["approved_at"] = now_iso();
  s["updated_at"] = now_iso();
  return Reply{200, public_view(s)};
}

// Rejecting means archiving; there is no separate rejected status. It applies to an approved SOP
// too, which takes it out of effect.
Reply reject_sop(Ctx& c) {
  json& s = sop_of(c);
  if (s["status"] == "archived") throw HttpError(400, "该 SOP 已归档");
  s["status"] = "archived";
  s["updated_at"] = now_iso();
  return Reply{200, public_view(s)};
}

// Edits an SOP by adding a new version beside the old one, linked in both directions through
// parent_version_id and superseded_by. rollback_sop follows the first link.
Reply modify_sop(Ctx& c) {
  BodyReader b(c.body);
  std::string name = trim(b.required_string("name"));
  std::string description = b.optional_string("description").value_or("");
  json tags = json::array();
  if (b.has("role_tags") && b.check_size("role_tags")) {
    const json& t = b.raw("role_tags");
    // One element that is not a string fails the whole list, so get<std::string> in the loop below
    // cannot throw. An empty list passes and leaves the SOP without tags.
    if (!t.is_array() || !std::all_of(t.begin(), t.end(), [](const json& e) { return e.is_string(); })) {
      b.fail("role_tags", "Input should be a valid list of strings", "list_type");
    } else {
      for (const auto& e : t) {
        std::string v = trim(e.get<std::string>());
        // Blank tags are dropped silently. When role_tags is not sent, the new version has no
        // tags, as tags replaces the old list in either case.
        if (!v.empty()) tags.push_back(v);
      }
    }
  }
  std::string comment = b.optional_string("comment").value_or("");
  b.check();
  json& old = sop_of(c);
  if (old["status"] == "archived") throw HttpError(400, "已归档的 SOP 不能修改");
  // The edit becomes a new version in effect; the old one is kept, archived, as its parent.
  json next = old;
  // The copy starts with the members of the old version, including the use count and success rate;
  // the lines from here on replace what has to differ.
  next["id"] = new_id();
  next["name"] = name;
  next["description"] = description;
  next["role_tags"] = tags;
  // An edit by the owner takes effect at once, even if the old version was still a draft or
  // waiting for review.
  next["status"] = "approved";
  // An SOP without a version number counts as version 1, so its first edit becomes version 2.
  next["version"] = old.value("version", 1) + 1;
  next["parent_version_id"] = old["id"];
  next["ownership"] = "user";
  next["comment"] = comment;
  next["approved_at"] = now_iso();
  next["created_at"] = now_iso();
  next["updated_at"] = now_iso();
  // The old version is updated before the new one is appended. push_back may move the array's
  // elements, after which old would no longer be a valid reference.
  old["status"] = "archived";
  old["superseded_by"] = next["id"];
  old["updated_at"] = now_iso();
  c.store.db["sops"].push_back(next);
  return Reply{200, public_view(next)};
}

// Swaps an approved SOP with the version it was made from. Version 3 gives way to version 2, and
// as that has a parent of its own, a further rollback reaches version 1.
Reply rollback_sop(Ctx& c) {
  json& s = sop_of(c);
  if (s["status"] != "approved" || !s.contains("parent_version_id") || s["parent_version_id"].is_null()) {
    throw HttpError(400, "没有可回滚的历史版本");
  }
  json* parent = find_by_id(c.store.db["sops"], s["parent_version_id"]);
  // The parent may be gone, so the pointer is tested before the owner is compared.
  if (!parent || (*parent)["user_id"] != c.user_id) throw HttpError(400, "没有可回滚的历史版本");
  // Nothing is added to or removed from the array here, so s and parent remain valid side by side.
  // The two status changes go together, to leave just one of the pair in effect.
  s["status"] = "archived";
  s["updated_at"] = now_iso();
  (*parent)["status"] = "approved";
  (*parent)["updated_at"] = now_iso();
  // The link set by modify_sop no longer holds, since the parent is the version in effect again.
  parent->erase("superseded_by");
  return Reply{200, public_view(*parent)};
}

// Works out an employee's record from the stored tasks and SOPs on each request: rates, a trend
// over 12 weeks and milestones. Nothing is saved, so there is no stored figure to keep in step.
Reply growth(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  employee_of(c.store.db, c.user_id, emp);
  int64_t t = now_ms();
  int64_t completed = 0, failed = 0, rated = 0, confirmed = 0;
  double rating_sum = 0;
  bool five_star = false;
  // One slot per week with the oldest first; index 11 is the latest seven days.
  std::vector<int64_t> week_done(12, 0), week_all(12, 0);
  for (const auto& task : c.store.db["tasks"]) {
    if (task["user_id"] != c.user_id || task["employee_id"] != emp) continue;
    std::string st = task["status"];
    // Pending and running tasks are left out, so completed and failed together make up the base of
    // every rate below.
    if (st != "completed" && st != "failed") continue;
    (st == "completed" ? completed : failed)++;
    if (task.contains("feedback") && task["feedback"].is_object()) {
      ++rated;
      int64_t r = task["feedback"]["rating"];
      rating_sum += static_cast<double>(r);
      // Once set it stays set for the rest of the loop; a single rating of 5 is enough for the
      // milestone.
      five_star = five_star || r == 5;
    }
    if (task.value("needs_confirmation", false)) ++confirmed;
    auto at = parse_iso_ms(task["completed_at"].is_string() ? task["completed_at"].get<std::string>() : "");
    // A task without a readable completion time still counts in the totals above but cannot be
    // placed in a week.
    if (!at) continue;
    // Weeks are blocks of seven days counted back from now, not calendar weeks. A task completed
    // 10 days ago gives 10 / 7 = 1 and goes to index 10, which is labelled week -1.
    int64_t weeks_ago = (t - *at) / (7 * kDay);
    if (weeks_ago >= 0 && weeks_ago < 12) {
      size_t idx = static_cast<size_t>(11 - weeks_ago);
      ++week_all[idx];
      if (st == "completed") ++week_done[idx];
    }
  }
  int64_t finished = completed + failed;
  json trend = json::array();
  // The labels run from -11 to 0. A week in which nothing finished gets null rather than 0, so it
  // can be told apart from a week in which every task failed.
  for (size_t i = 0; i < 12; ++i) {
    trend.push_back(json{{"week", static_cast<int64_t>(i) - 11},
                         {"rate", week_all[i] ? json(round_to(static_cast<double>(week_done[i]) /
                                                                  static_cast<double>(week_all[i]), 3))
                                              : json()}});
  }
  int64_t total_sops = 0, approved = 0, uses = 0;
  for (const auto& s : c.store.db["sops"]) {
    if (s["user_id"] != c.user_id || s.value("employee_id", std::string()) != emp) continue;
    // Leaves out superseded versions, whose use counts live on in the version that replaced them.
    if (s["status"] == "archived") continue;
    ++total_sops;
    if (s["status"] == "approved") ++approved;
    uses += s.value("use_count", 0);
  }
  double rate = finished ? static_cast<double>(completed) / static_cast<double>(finished) : 0.0;
  auto milestone = [](const char* id, const char* name, const char* desc, bool achieved) {
    return json{{"id", id}, {"name", name}, {"description", desc}, {"achieved", achieved}};
  };
  // The success milestone asks for at least 5 finished tasks, so that a lucky start does not earn
  // it: 4 of 5 reaches 0.8 and counts, 3 of 3 does not.
  json milestones = json::array({
      milestone("first_task", "初出茅庐", "完成第一个任务", completed >= 1),
      milestone("ten_tasks", "得心应手", "累计完成 10 个任务", completed >= 10),
      milestone("first_sop", "形成套路", "第一个工作流程被批准生效", approved >= 1),
      milestone("high_success", "稳定发挥", "首次成功率达到 80%", finished >= 5 && rate >= 0.8),
      milestone("five_star", "老板点赞", "获得一次五星评价", five_star),
  });
  // Without finished or rated tasks the rates are 0.0, which avoids dividing by zero. total_tasks
  // holds the completed tasks and does not include the failed ones.
  return Reply{200, json{{"employee_id", emp},
                         {"first_success_rate", round_to(rate, 3)},
                         {"human_confirmation_rate", finished ? round_to(static_cast<double>(confirmed) / static_cast<double>(finished), 3) : 0.0},
                         {"approved_sops", approved},
                         {"avg_satisfaction", rated ? round_to(rating_sum / static_cast<double>(rated), 2) : 0.0},
                         {"first_success_trend", trend},
                         {"total_sops", total_sops},
                         {"sop_total_uses", uses},
                         {"total_tasks", completed},
                         {"milestones", milestones}}};
}

// ---- recommendations ---------------------------------------------------------------------

struct RecIdea {
  const char* type;
  const char* title;
  const char* description;
  // A fraction between 0 and 1 in the list below; it is copied to the recommendation as it stands.
  double confidence;
  int priority;
};

// generate_recommendations takes ideas from the top, so the position here decides when an idea is
// offered, not its priority or confidence.
const std::vector<RecIdea>& rec_ideas() {
  static const std::vector<RecIdea> kIdeas = {
      {"skill_suggestion", "学习「竞品价格监控」技能", "最近 30 天有多次与价格相关的任务，掌握竞品价格监控后可自动发现调价机会。", 0.86, 2},
      {"workflow_optimization", "合并重复的标题检查步骤", "标题巡检和违禁词检查可以合并为一个流程，预计每次节省约 5 分钟。", 0.72, 3},
      {"performance_tip", "把大任务拆小，首次成功率更高", "超过 3 个目标的任务失败率明显更高，建议拆分后分别下达。", 0.64, 4},
      {"learning_path", "系统学习店铺售后政策", "上传退换货政策文档到知识库，售后类任务的准确率会明显提升。", 0.58, 3},
      {"skill_suggestion", "开启「差评预警」", "近期评价中出现物流相关的负面反馈，开启预警后可第一时间处理。", 0.81, 1},
      {"workflow_optimization", "固定每日数据汇报时间", "每天早上 9 点自动汇总前一天的经营数据，减少临时查询。", 0.45, 5},
  };
  return kIdeas;
}

Reply list_recommendations(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  employee_of(c.store.db, c.user_id, emp);
  auto status = c.query("status");
  int64_t limit = c.query_int("limit", 20, 1, 100);
  json items = json::array();
  for (const json& r : records_of(c.store.db["recommendations"], c.user_id, emp)) {
    if (status && !status->empty() && r["status"] != *status) continue;
    // Tested after the status filter, so the limit counts matching recommendations and not those
    // passed over.
    if (static_cast<int64_t>(items.size()) >= limit) break;
    items.push_back(public_view(r));
  }
  return Reply{200, list_reply(items)};
}

// Offers up to two new ideas per call. With six in the list, an employee who starts with none has
// them all after three calls, and a fourth reports 0 created.
Reply generate_recommendations(Ctx& c) {
  const std::string& emp = c.param("employee_id");
  // Stored with the recommendation, but it plays no part in which ideas are chosen.
  int64_t days = c.query_int("days", 30, 1, 365);
  employee_of(c.store.db, c.user_id, emp);
  json& recs = c.store.db["recommendations"];
  json created = json::array();
  for (const auto& idea : rec_ideas()) {
    if (created.size() == 2) break;
    // Compares titles whatever the status, so a recommendation that was accepted or dismissed is
    // not offered to the same employee again.
    bool exists = std::any_of(recs.begin(), recs.end(), [&](const json& r) {
      return r["user_id"] == c.user_id && r["employee_id"] == emp && r["title"] == idea.title;
    });
    if (exists) continue;
    json r{{"id", new_id()},          {"user_id", c.user_id},
           {"employee_id", emp},      {"recommendation_type", idea.type},
           {"title", idea.title},     {"description", idea.description},
           {"confidence", idea.confidence}, {"priority", idea.priority},
           {"status", "pending"},     {"days", days},
           {"created_at", now_iso()}};
    recs.push_back(r);
    created.push_back(public_view(r));
  }
  return Reply{200, json{{"created", created.size()}, {"recommendations", created}}};
}

Reply resolve_recommendation(Ctx& c, const std::string& to) {
  json& r = owned(c.store.db["recommendations"], c.param("id"), c.user_id, "建议不存在");
  // A decision is final: once accepted or dismissed, a recommendation cannot be switched to the
  // other status.
  if (r["status"] != "pending") throw HttpError(400, "该建议已处理");
  r["status"] = to;
  r["resolved_at"] = now_iso();
  return Reply{200, public_view(r)};
}

// ---- discoveries -------------------------------------------------------------------------

Reply list_discoveries(Ctx& c) {
  auto status = c.query("status");
  json items = json::array();
  // Looks up by owner alone, so the list spans the whole team, unlike the recommendations, which
  // are listed for one employee.
  for (const json& d : records_of(c.store.db["discoveries"], c.user_id)) {
    if (status && !status->empty() && d["status"] != *status) continue;
    items.push_back(public_view(d));
  }
  return Reply{200, list_reply(items)};
}

// Shared by acknowledge and dismiss. As with recommendations, a discovery that has left pending is
// refused, which keeps the first resolved_at.
Reply resolve_discovery(Ctx& c, const std::string& to) {
  json& d = owned(c.store.db["discoveries"], c.param("id"), c.user_id, "事项不存在");
  if (d["status"] != "pending") throw HttpError(400, "该事项已处理");
  d["status"] = to;
  d["resolved_at"] = now_iso();
  return Reply{200, public_view(d)};
}

// ---- value figures -----------------------------------------------------------------------

constexpr double kHourlyCostCny = 60.0;     // what an hour of the same work costs in staff
constexpr double kMonthlyHours = 176.0;     // one person-month
constexpr double kSeatCostCny = 199.0;      // monthly price of one AI employee

// Sums over an owner's completed tasks, used by both roi and task_roi so that the two replies rest
// on the same hours.
struct WorkFigures {
  int64_t completed = 0;
  double hours_all = 0;
  double hours_30d = 0;
};

WorkFigures work_figures(Ctx& c) {
  WorkFigures f;
  int64_t t = now_ms();
  for (const auto& task : c.store.db["tasks"]) {
    if (task["user_id"] != c.user_id || task["status"] != "completed") continue;
    ++f.completed;
    // The hours come from the task's estimate, not from measured time, with 30 minutes assumed
    // when there is none. An estimate of 45 minutes adds 0.75 hours.
    double h = task.value("estimated_minutes", 30) / 60.0;
    f.hours_all += h;
    // A completed task without a readable time counts toward hours_all but not toward the last 30
    // days.
    auto at = parse_iso_ms(task["completed_at"].is_string() ? task["completed_at"].get<std::string>() : "");
    if (at && t - *at <= 30 * kDay) f.hours_30d += h;
  }
  return f;
}

Reply roi(Ctx& c) {
  // If the account's creation time cannot be parsed, now_ms stands in for it. The difference is
  // then about 0 days, and the reply says that the figures are not available yet.
  int64_t usage_days = (now_ms() - parse_iso_ms(c.user()["created_at"]).value_or(now_ms())) / kDay;
  WorkFigures f = work_figures(c);
  size_t seats = employees_of(c.store.db, c.user_id).size();
  // Both conditions have to be met: a full week of use and at least one completed task. The
  // message speaks of the first tasks when there are none, even if the week has also not passed.
  if (usage_days < 7 || f.completed == 0) {
    return Reply{200, json{{"available", false},
                           {"message", f.completed == 0 ? "完成第一批任务并使用一周后，为你计算 ROI" : "使用一周后为你计算 ROI"},
                           {"usage_days", usage_days},
                           {"completed_tasks", f.completed}}};
  }
  double savings = round_to(f.hours_30d * kHourlyCostCny, 2);
  // At least one seat is charged, which keeps the division below away from zero. Two employees
  // cost 398; with 20 hours in the last 30 days the savings are 1200, and the multiple is 3.02.
  double cost = static_cast<double>(std::max<size_t>(seats, 1)) * kSeatCostCny;
  // The headcount and work hours cover the whole time of use, while savings, cost and the multiple
  // describe a month.
  return Reply{200, json{{"available", true},
                         {"usage_days", usage_days},
                         {"completed_tasks", f.completed},
                         {"equivalent_headcount", round_to(f.hours_all / kMonthlyHours, 2)},
                         {"ai_work_hours", round_to(f.hours_all, 1)},
                         {"monthly_savings", savings},
                         {"monthly_cost", cost},
                         {"roi_multiple", round_to(savings / cost, 2)}}};
}

// Gives the figures without the waiting period that roi applies. The equivalent in staff is taken
// from the last 30 days here, so 88 hours make 0.5.
Reply task_roi(Ctx& c) {
  WorkFigures f = work_figures(c);
  return Reply{200, json{{"completed_tasks", f.completed},
                         {"hours_saved", round_to(f.hours_all, 1)},
                         {"monthly_hours_saved", round_to(f.hours_30d, 1)},
                         {"monthly_savings_cny", round_to(f.hours_30d * kHourlyCostCny, 2)},
                         {"fte_equivalent", round_to(f.hours_30d / kMonthlyHours, 2)}}};
}

Reply snapshot(Ctx& c) {
  json& u = c.user();
  // The first test guards the second: on a json object that is not const, [] would add a missing
  // "_platforms" to the user record as null.
  bool connected = u.contains("_platforms") && u["_platforms"].contains("weidian");
  if (!connected) {
    return Reply{200, json{{"connected", false}, {"onboarding", false}, {"platform", ""}, {"shop_name", ""},
                           {"metrics", json::array()}}};
  }
  auto metric = [](const char* name, double value, const char* unit, double change, const char* trend) {
    return json{{"name", name}, {"value", value}, {"unit", unit}, {"change_pct", change}, {"trend", trend}};
  };
  // The metrics are constants and do not depend on the user; synced_at is set 23 minutes before
  // each request. A company that is missing or not a string leads to the general shop name.
  return Reply{200, json{{"connected", true},
                         {"onboarding", false},
                         {"platform", "微店"},
                         {"shop_name", u.value("company", json()).is_string() ? u["company"].get<std::string>() + "的小店" : "我的小店"},
                         {"synced_at", iso_ms(now_ms() - 23 * kMinute)},
                         {"metrics", json::array({metric("访客数", 1286, "", 12.4, "up"),
                                                  metric("转化率", 3.456, "%", -4.25, "down"),
                                                  metric("成交额", 25800, "¥", 8.1, "up"),
                                                  metric("客单价", 158.5, "¥", 0, "flat")})}}};
}

}  // namespace

// Connects the handlers of this namespace to their paths. Short lambdas stand in where a handler
// needs no more than one lookup or a fixed target status.
void register_workforce_routes(Router& r) {
  r.add("GET", "/employees", list_employees);
  // The context is unnamed because the templates are the same for every user; the list of packages
  // below works in the same way.
  r.add("GET", "/employees/templates", [](Ctx&) { return Reply{200, list_reply(employee_templates())}; });
  r.add("POST", "/employees/hire", hire);
  r.add("GET", "/employees/{id}", get_employee);
  r.add("POST", "/employees/{id}/action", employee_action);
  r.add("DELETE", "/employees/{id}", dismiss);

  r.add("GET", "/packages", [](Ctx&) { return Reply{200, list_reply(team_packages())}; });
  r.add("GET", "/packages/{id}", package_detail);

  r.add("GET", "/memory/{employee_id}", list_memory);
  r.add("POST", "/memory/{employee_id}", add_memory);
  r.add("DELETE", "/memory/{employee_id}/{memory_id}", delete_memory);

  r.add("GET", "/sops", list_sops);
  r.add("GET", "/sops/stats", sop_stats);
  r.add("GET", "/sops/growth/{employee_id}", growth);
  r.add("GET", "/sops/{id}", [](Ctx& c) { return Reply{200, public_view(sop_of(c))}; });
  r.add("POST", "/sops/{id}/approve", approve_sop);
  r.add("POST", "/sops/{id}/reject", reject_sop);
  r.add("POST", "/sops/{id}/modify", modify_sop);
  r.add("POST", "/sops/{id}/rollback", rollback_sop);

  r.add("GET", "/recommendations/employees/{employee_id}", list_recommendations);
  r.add("POST", "/recommendations/employees/{employee_id}/generate", generate_recommendations);
  // Accepting and dismissing are reachable by PUT and by POST with the same result. The
  // discoveries further down take PUT alone.
  for (const char* method : {"PUT", "POST"}) {
    r.add(method, "/recommendations/{id}/accept", [](Ctx& c) { return resolve_recommendation(c, "accepted"); });
    r.add(method, "/recommendations/{id}/dismiss", [](Ctx& c) { return resolve_recommendation(c, "dismissed"); });
  }

  r.add("GET", "/discoveries", list_discoveries);
  r.add("PUT", "/discoveries/{id}/acknowledge", [](Ctx& c) { return resolve_discovery(c, "acknowledged"); });
  r.add("PUT", "/discoveries/{id}/dismiss", [](Ctx& c) { return resolve_discovery(c, "dismissed"); });

  r.add("GET", "/roi", roi);
  // Registered here and not with the other task routes, because it needs work_figures and the cost
  // constants of this namespace.
  r.add("GET", "/tasks/stats/roi", task_roi);
  r.add("GET", "/ecommerce/snapshot-v2", snapshot);
}

}  // namespace sb
