// The seeded zh-CN demo: one account with a team of five, weeks of task history, procedures in
// every status, memories, discoveries of every level, a team project per column, notifications,
// today's plan, knowledge documents, recommendations, observations and generated assets.
#include <iterator>
#include <mutex>

#include "domain.h"
#include "store.h"

namespace sb {

// Declared outside the unnamed namespace on purpose: inside it, this would be a different
// function, local to this file, and would not link to the real definition.
json& seed_document(json& db, const std::string& user_id, const std::string& employee_id,
                    const std::string& title, const std::string& content, const std::string& doc_type);

namespace {

// Deterministic pseudo-random numbers, so that every reset seeds the same history.
struct Lcg {
  // The fixed starting state makes the sequence repeat. Adding, removing or reordering a draw in a
  // seeding function shifts the values drawn after it.
  uint64_t s = 20240618;
  uint32_t next() {
    // The multiplication wraps around at 64 bits, which is well defined for unsigned numbers and
    // part of how the generator works.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // Returns the top 31 bits of the state, because the low bits of such a generator repeat in
    // short cycles.
    return static_cast<uint32_t>(s >> 33);
  }
  // Both ends are included: range(0, 9) has ten possible results. hi must not be below lo; hi
  // equal to lo - 1 would make the divisor zero.
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

const std::string& demo_password_hash() {
  // The hash is computed on the first seeding and reused for the life of the process, so later
  // resets do not pay for it again. call_once keeps this correct when two threads arrive together.
  static std::once_flag once;
  static std::string hash;
  std::call_once(once, [] { hash = hash_password(kDemoPassword); });
  return hash;
}

// Builds records for one user and appends them to the database it refers to. The time is fixed
// once, so ages in one run are measured from the same moment. References returned by the helpers
// last only until the next append to the same array, which may move its elements. The members are
// filled in order by brace initialisation, so reordering them breaks both seeding functions.
struct Seeder {
  json& db;
  std::string uid;
  int64_t t = now_ms();
  Lcg rng;

  // Takes an age, so a smaller number is a later time: subtracting four seconds from an age gives
  // a moment four seconds after it.
  std::string ago(int64_t ms) { return iso_ms(t - ms); }

  json& employee(const char* template_id, const char* status, int64_t days_ago) {
    // The id must name an existing template, since the result is dereferenced straight away. Name,
    // role, industry and skills all come from that template.
    const json& tpl = *find_template(template_id);
    json e{{"id", new_id()},
           {"user_id", uid},
           {"name", tpl["name"]},
           {"status", status},
           {"role", role_label(tpl["role_type"])},
           {"role_type", tpl["role_type"]},
           {"template_id", tpl["id"]},
           {"template_name", tpl["name"]},
           {"industry", tpl["industry"]},
           {"description", tpl["description"]},
           {"skills", tpl["skills"]},
           {"created_at", ago(days_ago * kDay)}};
    db["employees"].push_back(std::move(e));
    // Refers to the stored record, so a caller can still change it, as seed_large_data does with
    // the name. Copy it before adding another employee.
    return db["employees"].back();
  }

  json& task(const json& e, const std::string& title, const std::string& status, int64_t created_ago,
             int minutes, int rating = 0) {
    // The intent is worked out from the title, so the wording of a seeded title decides how the
    // task is classified.
    std::string intent = classify_intent(title);
    // The times follow from the age: started one second after creation and, for a finished task,
    // completed three seconds later. Ages must exceed four seconds to stay in the past. started_at
    // is filled for every status, so callers clear it for a task that has not begun.
    json tk{{"id", new_id()},
            {"user_id", uid},
            {"employee_id", e["id"]},
            {"employee_name", e["name"]},
            {"employee_role", e["role"]},
            {"title", title},
            {"description", ""},
            {"status", status},
            {"intent", intent},
            {"source", "command"},
            {"estimated_minutes", minutes},
            {"created_at", ago(created_ago)},
            {"updated_at", ago(created_ago - 4 * kSecond)},
            {"started_at", ago(created_ago - kSecond)},
            {"completed_at", status == "completed" || status == "failed" ? json(ago(created_ago - 4 * kSecond)) : json()},
            {"result", status == "completed" ? json("已完成，结果已整理好供你查看。")
                       : status == "failed" ? json("执行失败：目标平台返回错误，请检查授权后重试。")
                                            : json()}};
    // A rating of 0 means the task was never rated. Feedback is dated one minute after creation,
    // so a rated task should be more than a minute old.
    if (rating > 0) tk["feedback"] = json{{"rating", rating}, {"comment", ""}, {"created_at", ago(created_ago - kMinute)}};
    db["tasks"].push_back(std::move(tk));
    return db["tasks"].back();
  }

  void sop(const json& e, const char* name, const char* desc, const char* status, int pattern, double rate,
           int uses, const char* intent, const char* action, json quality, int version, const char* ownership,
           json tags, int64_t updated_ago, const std::string& parent = "", const std::string& id = "") {
    // A caller may supply the id so that a later version can name this one as its parent. An empty
    // id gets a new one.
    json s{{"id", id.empty() ? new_id() : id},
           {"user_id", uid},
           {"employee_id", e["id"]},
           {"name", name},
           {"description", desc},
           {"status", status},
           {"pattern_count", pattern},
           {"success_rate", rate},
           {"use_count", uses},
           {"intent", intent},
           {"action_type", action},
           {"quality_score", quality},
           {"version", version},
           {"ownership", ownership},
           {"role_tags", tags},
           {"created_at", ago(updated_ago + 3 * kDay)},
           {"updated_at", ago(updated_ago)},
           {"last_used_at", ago(updated_ago)}};
    // Present only on a procedure that replaces an earlier version.
    if (!parent.empty()) s["parent_version_id"] = parent;
    db["sops"].push_back(std::move(s));
  }

  void memory(const json& e, const char* layer, const char* summary, const std::string& content, const char* source,
              const char* tag, int importance, int64_t when_ago) {
    // Stored through the same function the routes use and then dated back, since a fresh memory
    // would otherwise not carry the seeded age.
    json& m = remember(db, uid, e["id"], layer, summary, content, source, tag, importance);
    m["created_at"] = ago(when_ago);
  }

  void discovery(const json& e, const char* level, const char* title, const char* body, const char* link,
                 int64_t when_ago) {
    // Colours and symbols for three levels. Any other level, such as "info", gets the grey
    // information style from the fallbacks below.
    static const std::map<std::string, std::pair<const char*, const char*>> kStyle = {
        {"urgent", {"🔴", "#ef4444"}}, {"attention", {"🟡", "#f59e0b"}}, {"suggestion", {"💡", "#3b82f6"}}};
    json d{{"id", new_id()},
           {"user_id", uid},
           {"employee_id", e["id"]},
           {"level", level},
           {"level_emoji", kStyle.count(level) ? kStyle.at(level).first : "ℹ️"},
           {"level_color", kStyle.count(level) ? kStyle.at(level).second : "#6b7280"},
           {"title", title},
           {"body", body},
           {"status", "pending"},
           {"created_at", ago(when_ago)}};
    // The link is left out when it is null or empty, so a reader can test for the key alone.
    if (link && *link) d["link"] = link;
    db["discoveries"].push_back(std::move(d));
  }

  void note(const char* type, const char* title, const char* body, bool read, int64_t when_ago) {
    // notify creates the record as for a live event. The read flag and the age are then set on the
    // stored copy.
    json& n = notify(db, uid, type, title, body);
    n["read"] = read;
    n["created_at"] = ago(when_ago);
  }

  // Returns the member instead of storing it, because members live inside a project. The role
  // field here holds the role type, where tasks and plan items hold the role label.
  json member(const json& e, const char* subtask, const char* status, const char* preview = "") {
    json m{{"id", new_id()},
           {"employee_id", e["id"]},
           {"employee_name", e["name"]},
           {"employee_role", e["role_type"]},
           {"subtask_title", subtask},
           {"status", status}};
    if (*preview) m["output_preview"] = preview;
    return m;
  }

  void project(const char* name, const char* desc, const char* status, json members, int64_t created_ago) {
    // The `_static` marker tells these projects from those made at run time. review_member removes
    // it when a member's work is rejected.
    db["team_projects"].push_back(json{{"id", new_id()},
                                       {"user_id", uid},
                                       {"name", name},
                                       {"description", desc},
                                       {"status", status},
                                       {"members", std::move(members)},
                                       {"created_at", ago(created_ago)},
                                       {"_static", true}});
  }

  json plan_item(const json& e, const char* title, const char* desc, int priority, const char* status,
                 json minutes, const char* result = "") {
    json it{{"id", new_id()},
            {"employee_id", e["id"]},
            {"employee_name", e["name"]},
            {"employee_role", e["role"]},
            {"title", title},
            {"description", desc},
            {"priority", priority},
            {"status", status}};
    // The minutes come in as json so that null can stand for "no estimate". The key is then
    // missing, just as in generate_plan.
    if (!minutes.is_null()) it["estimated_minutes"] = minutes;
    if (*result) it["result_summary"] = result;
    return it;
  }

  void recommendation(const json& e, const char* type, const char* title, const char* desc, double confidence,
                      int priority, int64_t when_ago) {
    db["recommendations"].push_back(json{{"id", new_id()},
                                         {"user_id", uid},
                                         {"employee_id", e["id"]},
                                         {"recommendation_type", type},
                                         {"title", title},
                                         {"description", desc},
                                         {"confidence", confidence},
                                         {"priority", priority},
                                         {"status", "pending"},
                                         {"created_at", ago(when_ago)}});
  }

  void observation(const json& e, const char* type, json fields, int64_t when_ago) {
    // The age travels inside the fields, because the stored record is not patched after the call
    // as it is for memories and notifications.
    fields["created_at"] = ago(when_ago);
    observe(db, uid, e["id"], type, std::move(fields));
  }

  void asset(const json& e, const char* type, const char* title, const char* desc, const char* status,
             double quality, int64_t when_ago) {
    db["auto_generations"].push_back(json{{"id", new_id()},
                                          {"user_id", uid},
                                          {"employee_id", e["id"]},
                                          {"title", title},
                                          {"description", desc},
                                          {"generation_type", type},
                                          {"status", status},
                                          {"quality_score", quality},
                                          {"created_at", ago(when_ago)}});
  }
};

}  // namespace

void seed_demo_data(json& db) {
  // One new user id owns everything below. Each call starts with a fresh generator, so the same
  // sequence is drawn after every reset.
  Seeder s{db, new_id(), now_ms(), Lcg{}};
  // pain_points is a string holding JSON text here, while the guide record further down keeps the
  // same list as a real array. Keep the two forms when editing either.
  db["users"].push_back(json{{"id", s.uid},
                             {"email", kDemoEmail},
                             {"name", "陈小满"},
                             {"company", "杭州小满电商有限公司"},
                             {"created_at", s.ago(45 * kDay)},
                             {"industry", "ecommerce"},
                             {"pain_points", "[\"product_mgmt\",\"customer_service\"]"},
                             {"team_size", "small"},
                             {"onboarding_completed", "1"},
                             {"_password_hash", demo_password_hash()},
                             {"_platforms", json{{"weidian", json{{"fields", json{{"cookie", "wd_s…"}}},
                                                                  {"saved_at", s.ago(20 * kDay)}}}}}});
  db["system"] = json{{"api_key_set", true}, {"api_key_hint", "sk-d…51 chars"}, {"default_model", "gpt-4o-mini"}};
  db["guides"].push_back(json{{"user_id", s.uid}, {"guide_type", "first_use"}, {"status", "completed"},
                              {"metadata", json{{"industry", "ecommerce"},
                                                {"pain_points", json::array({"product_mgmt", "customer_service"})},
                                                {"team_size", "small"}}},
                              {"updated_at", s.ago(45 * kDay)}});

  // Each employee is copied into a local, because adding the next one may move the array and leave
  // a reference dangling. The five cover five statuses: active, running, idle, sleeping and error.
  json leader = s.employee("tpl-team-leader", "active", 44);
  json ops = s.employee("tpl-operations", "running", 44);
  json content = s.employee("tpl-content", "idle", 30);
  json ads = s.employee("tpl-advertising", "sleeping", 21);
  json service = s.employee("tpl-customer-service", "error", 40);

  // Twelve weeks of finished work.
  const std::vector<std::pair<const json*, std::vector<const char*>>> work = {
      {&ops, {"检查店铺商品标题违禁词", "调整滞销商品价格", "批量上架春季新品", "分析竞品价格变化", "下架库存为零的商品"}},
      {&content, {"撰写周末促销活动文案", "生成新品详情页文案", "写三篇小红书种草笔记"}},
      {&service, {"回复买家售前咨询", "处理退换货申请", "回复商品差评"}},
      {&leader, {"拆解 618 大促目标", "汇总本周团队工作"}},
  };
  // Goes from the oldest week to the newest. Four employees get one task in each of the first
  // eight weeks and two in each of the last four, 64 in all.
  for (int week = 11; week >= 0; --week) {
    for (const auto& [emp, titles] : work) {
      int n = week < 4 ? 2 : 1;
      for (int k = 0; k < n; ++k) {
        const char* title = titles[s.rng.next() % titles.size()];
        // About one task in ten fails.
        bool failed = s.rng.range(0, 9) == 0;
        // Between 2 and 144 hours are added to the start of the week, so a task stays within its
        // own seven days and is at least two hours old.
        int64_t when = week * 7 * kDay + s.rng.range(2, 6 * 24) * kHour;
        // Roughly a third of the tasks are rated, with 3 to 5 stars. The second draw happens only
        // when the first one comes out as 0.
        int rating = s.rng.range(0, 2) == 0 ? static_cast<int>(s.rng.range(3, 5)) : 0;
        s.task(*emp, title, failed ? "failed" : "completed", when, static_cast<int>(s.rng.range(4, 12)) * 15, rating);
      }
    }
  }
  // Work in progress now. It ends on its own only after several minutes, so that a test that
  // starts from a reset sees the seeded figures unchanged unless it advances the clock.
  json& now_running = s.task(ops, "巡检今日新上架商品的标题", "running", 20 * kSecond, 45);
  now_running["completed_at"] = nullptr;
  now_running["result"] = nullptr;
  // Matches started_at, which the helper sets one second after the creation 20 seconds ago. The
  // end lies ten minutes ahead.
  now_running["_start_at"] = s.t - 19 * kSecond;
  now_running["_finish_at"] = s.t + 10 * kMinute;
  now_running["_fail"] = false;
  // Adding this task may move the array, so now_running must not be used from here on. An age of 5
  // seconds still leaves updated_at one second in the past.
  json& queued = s.task(service, "整理本周高频售后问题", "pending", 5 * kSecond, 30);
  // The helper fills in a start time for any task. This one begins only in eight minutes, so the
  // time is cleared.
  queued["started_at"] = nullptr;
  queued["completed_at"] = nullptr;
  queued["result"] = nullptr;
  queued["_start_at"] = s.t + 8 * kMinute;
  queued["_finish_at"] = s.t + 12 * kMinute;
  queued["_fail"] = false;

  // Procedures in every status.
  std::string title_v1 = new_id();
  // The first version is stored under an id chosen beforehand, so that the approved second version
  // below can name it as its parent.
  s.sop(ops, "商品标题巡检流程", "1. 拉取全部在售商品\n2. 按违禁词库逐条检查标题\n3. 生成修改建议并提交审核",
        "archived", 5, 0.8, 10, "product_management", "product_update", json(0.72), 1, "user",
        json::array({"运营", "电商"}), 20 * kDay, "", title_v1);
  s.sop(ops, "商品标题巡检流程", "1. 拉取全部在售商品\n2. 按违禁词库和平台新规逐条检查标题\n3. 自动生成修改建议\n4. 每周汇总一次",
        "approved", 9, 0.913, 23, "product_management", "product_update", json(0.88), 2, "user",
        json::array({"运营", "电商"}), 2 * kDay, title_v1);
  // A null quality score marks a procedure that has not been scored.
  s.sop(service, "售后问题处理流程", "1. 识别售后类型\n2. 按退换货政策给出处理方案\n3. 回复买家并登记",
        "approved", 14, 0.878, 41, "customer_service", "reply", json(), 1, "platform",
        json::array({"客服"}), kDay);
  s.sop(content, "营销文案生成流程", "1. 读取商品卖点与活动信息\n2. 生成 3 版文案\n3. 按品牌语气润色后交付",
        "pending_review", 4, 0.75, 0, "content_creation", "content", json(0.81), 1, "user",
        json::array({"文案", "推广", "电商"}), 3 * kHour);
  s.sop(ops, "竞品价格日报", "1. 抓取 5 家竞品的同款价格\n2. 标出价差超过 10% 的商品\n3. 推送日报",
        "pending_review", 3, 0.666, 0, "data_analysis", "report", json(0.7), 1, "user",
        json::array({"运营"}), 6 * kHour);
  s.sop(ads, "广告投放优化流程", "1. 汇总各计划花费与转化\n2. 下调低效关键词出价", "draft", 2, 0.5, 0,
        "advertising", "campaign", json(), 1, "user", json::array(), 2 * kDay);
  s.sop(leader, "大促报名材料准备", "1. 确认活动规则\n2. 准备商品清单与价格\n3. 提交报名", "stale", 3, 0.667, 3,
        "general", "general", json(0.6), 1, "user", json::array({"团队指挥"}), 45 * kDay);
  s.sop(service, "旧版差评回复模板", "统一使用固定话术回复差评", "archived", 6, 0.4, 12, "customer_service",
        "reply", json(0.35), 1, "platform", json::array({"客服"}), 30 * kDay);

  // Memories: the customer-service employee has more than one page.
  const char* service_facts[] = {
      "7 天无理由退货，运费由买家承担", "质量问题退货运费由店铺承担", "每天 16 点前的订单当天发货",
      "默认快递为中通，偏远地区改发邮政", "买家询问优惠时可提供 5 元无门槛券", "差评需在 24 小时内回复",
      "母婴类商品拆封后不支持无理由退货", "大促期间发货时效延长到 48 小时", "会员生日当月享 9 折",
      "退款在收到退货后 1 个工作日内处理",
  };
  // The divisors 3, 4, 5, 2 and 7 vary the fields independently. For i = 12: long-term, no
  // summary, from a conversation, no tag, importance 8 and 85 hours old.
  for (int i = 0; i < 25; ++i) {
    std::string fact = service_facts[i % 10];
    bool manual = i % 5 == 0;
    // Ten facts are used over 25 memories. The first ten stand as written; 10 to 19 are marked as
    // the second confirmation and 20 to 24 as the third, so no two texts are equal.
    s.memory(service, i % 3 == 0 ? "long_term" : "short_term", i % 4 == 0 ? "" : "售后规则",
             i < 10 ? fact : fact + "（第 " + std::to_string(i / 10 + 1) + " 次确认）", manual ? "manual" : "conversation",
             i % 2 ? "售后" : "", 3 + i % 7, (i * 7 + 1) * kHour);
  }
  s.memory(ops, "long_term", "公司主营母婴产品",
           "我们公司主要做母婴产品，目标客户是 0-3 岁宝宝的妈妈，客单价在 150 元左右，主推有机棉系列和婴儿洗护用品，标题里要突出“有机”“无添加”。",
           "manual", "客户", 9, 30 * kDay);
  s.memory(ops, "short_term", "标题违禁词", "“最”“第一”“国家级”属于广告法禁用词", "task", "规则", 7, 5 * kHour);
  s.memory(ops, "short_term", "", "竞品 A 店本周把有机棉连体衣降价到 89 元", "task", "", 5, 26 * kHour);
  s.memory(content, "long_term", "品牌语气", "文案语气温暖亲切，多用“宝妈”“安心”，避免夸张用语", "manual", "品牌", 8, 20 * kDay);

  // Discoveries of every level.
  s.discovery(service, "urgent", "3 条差评超过 20 小时未回复",
              "买家反馈物流太慢、包装破损，已超过 20 小时未回复，超过 24 小时将影响店铺评分。建议尽快处理，小服已准备好回复草稿。",
              "http://localhost:3000/reviews?filter=pending", 2 * kHour);
  s.discovery(ops, "suggestion", "有机棉连体衣可以参加下周的平台活动", "平台下周有母婴专场，报名截止周五，预计可带来 30% 的额外曝光。", "", 9 * kHour);
  s.discovery(ops, "urgent", "2 个商品标题含违禁词", "“最舒服的婴儿连体衣”和“第一品牌奶瓶”含广告法禁用词，可能被平台下架。", "", 3 * kHour);
  s.discovery(ads, "attention", "直通车花费比上周高 35%", "转化率没有明显提升，建议检查出价较高的 5 个关键词。", "", 20 * kHour);
  s.discovery(content, "attention", "详情页文案已 60 天未更新", "", "", 2 * kDay);
  // "info" is not in the style table, so this entry shows the fallback symbol and colour.
  s.discovery(leader, "info", "本周团队效率报告已生成", "完成任务 18 项，比上周多 4 项。", "", 3 * kDay);

  // A team project in each column (and a failed one).
  s.project("618 大促备战", "拆分 618 大促的选品、文案、投放和客服准备工作", "planning",
            json::array({s.member(leader, "拆解目标并制定执行计划", "pending"), s.member(ops, "整理参与活动的商品清单", "pending"),
                         s.member(content, "撰写活动文案与素材", "pending")}),
            3 * kHour);
  // One member is finished, one running and one pending, so the finished one can already be
  // reviewed while the project executes.
  s.project("有机棉新品上市推广", "新品上市首周的内容和投放协同", "executing",
            json::array({s.member(content, "撰写新品种草笔记", "completed", "已完成 3 篇小红书笔记初稿，主打“有机棉、宝宝亲肤”，配图建议已附上。"),
                         s.member(ads, "制定首周投放方案", "running"), s.member(service, "准备新品咨询话术", "pending")}),
            20 * kHour);
  // All three members are completed and none is reviewed yet. Approving them one by one in
  // review_member completes the project on the third approval.
  s.project("店铺首页改版", "根据近 30 天访客数据优化首页布局", "reviewing",
            json::array({s.member(ops, "分析首页访客路径", "completed", "首页跳出率 62%，主要流失在第二屏；建议把爆款区上移。"),
                         s.member(content, "重写首页 Banner 文案", "completed", "提供 3 版 Banner 文案：“宝宝的第一件有机棉”“安心，从贴身开始”……"),
                         s.member(leader, "汇总改版方案", "completed", "改版方案已汇总：调整 4 个模块顺序，替换 2 张 Banner。")}),
            2 * kDay);
  s.project("春季上新", "春季新品的上架、文案和客服准备", "completed",
            json::array({s.member(ops, "上架 12 款春季新品", "completed", "12 款新品已上架，标题均通过违禁词检查。"),
                         s.member(content, "撰写新品详情页", "completed", "12 个详情页文案已完成。"),
                         s.member(service, "更新新品 FAQ", "completed", "新增 8 条新品常见问题。"),
                         s.member(leader, "复盘上新效果", "completed", "首周成交 86 单，转化率 3.2%。")}),
            12 * kDay);
  s.project("直播带货试水", "尝试第一次店铺直播", "failed",
            json::array({s.member(ops, "准备直播商品", "completed", "已选 6 款商品。"), s.member(ads, "直播间引流投放", "failed")}),
            25 * kDay);

  // Notifications, newest last in time.
  s.note("system", "欢迎使用 Tandrel", "你的 AI 团队已就位，试试在任务中心给他们下达第一个指令。", true, 45 * kDay);
  s.note("workflow_completed", "任务已完成", "小运 完成了「调整滞销商品价格」", true, 26 * kHour);
  s.note("reminder", "周报已生成", "本周团队周报已生成，去工作报告查看。", true, 20 * kHour);
  // This notification and the two after it are unread, the three before it read, so the unread
  // count starts at 3.
  s.note("workflow_failed", "任务执行失败", "小服 执行「处理退换货申请」失败：平台授权已过期", false, 5 * kHour);
  s.note("sop_discovered", "发现新的工作流程", "小文 从重复任务中提炼了「营销文案生成流程」，等待你审核", false, 3 * kHour);
  s.note("system", "3 条差评待回复", "小服 发现 3 条差评超过 20 小时未回复", false, 2 * kHour);

  // Yesterday's plan, done; today's plan, waiting to start.
  std::string today = utc_date(s.t);
  // Both dates come from the seeder's fixed time, so the two plans are always one day apart, even
  // if seeding runs across midnight.
  std::string yesterday = utc_date(s.t - kDay);
  db["daily_plans"].push_back(json{
      {"id", new_id()}, {"user_id", s.uid}, {"plan_date", yesterday}, {"status", "completed"},
      {"summary", "昨日共 3 项任务，全部完成"},
      {"items", json::array({s.plan_item(ops, "巡检在售商品标题违禁词", "", 1, "completed", json(30), "检查 126 个商品，修改 3 个标题"),
                             s.plan_item(content, "撰写周末促销活动文案", "", 2, "completed", json(40), "3 版文案已交付"),
                             s.plan_item(service, "回复昨日未处理的买家咨询", "", 3, "completed", json(25), "回复 14 条咨询")})},
      {"created_at", s.ago(kDay + 8 * kHour)}, {"started_at", s.ago(kDay + 7 * kHour)}, {"completed_at", s.ago(kDay + 6 * kHour)}});
  // The `_seeded_draft` marker makes this the plan that seed_plan_for copies for neighbouring
  // dates. The summary text is fixed, so its 5 tasks and 4 employees must be kept in step with the
  // items. The fourth item has null minutes and so carries no estimate.
  db["daily_plans"].push_back(json{
      {"id", new_id()}, {"user_id", s.uid}, {"plan_date", today}, {"status", "draft"},
      {"summary", "今日共安排 5 项任务，由 4 名 AI 员工分工完成"},
      {"items", json::array({s.plan_item(leader, "汇总昨日团队工作并分派今日重点", "检查各成员昨日产出", 1, "pending", json(20)),
                             s.plan_item(ops, "巡检在售商品标题违禁词", "检查全部在售商品标题", 2, "pending", json(30)),
                             s.plan_item(ops, "调整 3 款滞销商品价格", "参考竞品价格给出调价建议", 3, "pending", json(45)),
                             s.plan_item(content, "撰写有机棉新品种草笔记", "", 4, "pending", json()),
                             s.plan_item(service, "回复昨日未处理的买家咨询", "", 5, "pending", json(25))})},
      {"created_at", s.ago(2 * kHour)}, {"started_at", nullptr}, {"completed_at", nullptr}, {"_seeded_draft", true}});

  // Knowledge.
  seed_document(db, s.uid, service["id"], "退换货政策",
                "退换货总则\n本店支持 7 天无理由退货，商品需保持完好、不影响二次销售。\n\n"
                "运费说明\n无理由退货的运费由买家承担；商品存在质量问题时，退货运费由店铺承担，可先垫付后申请补偿。\n\n"
                "不支持无理由退货的商品\n母婴贴身用品（奶嘴、内衣等）拆封后不支持无理由退货；定制商品不支持退货。\n\n"
                "退款时效\n仓库收到退货并验收后，1 个工作日内原路退款。", "text")["created_at"] = s.ago(30 * kDay);
  // seed_document returns the stored record, so the creation date can be set back on the result
  // directly.
  seed_document(db, s.uid, service["id"], "常见问题 FAQ.md",
                "# 发货\n每天 16 点前付款的订单当天发货，默认中通快递，偏远地区改发邮政。\n\n"
                "# 优惠\n新客可领 5 元无门槛券；会员生日当月全场 9 折。\n\n"
                "# 尺码\n连体衣按宝宝身高选码：59 码适合 55-59cm，66 码适合 60-66cm。", "markdown")["created_at"] = s.ago(12 * kDay);
  seed_document(db, s.uid, ops["id"], "商品上架规范",
                "标题规范\n标题不超过 30 个字，必须包含品类词和核心卖点，禁止使用“最”“第一”“国家级”等广告法禁用词。\n\n"
                "主图规范\n主图为白底，商品占画面 70% 以上，不得添加牛皮癣文字。\n\n"
                "价格规范\n调价幅度超过 20% 需要老板确认。", "text")["created_at"] = s.ago(40 * kDay);

  // Recommendations.
  s.recommendation(ops, "skill_suggestion", "学习「竞品价格监控」技能", "最近 30 天有 9 次与价格相关的任务，掌握竞品价格监控后可自动发现调价机会。", 0.86, 2, 5 * kHour);
  // The five recommendations use the priorities 1 to 5 once each across the two employees, and
  // their confidence runs from 0.41 to 0.86.
  s.recommendation(ops, "workflow_optimization", "合并重复的标题检查步骤", "标题巡检和违禁词检查可以合并为一个流程，预计每次节省约 5 分钟。", 0.72, 3, 9 * kHour);
  s.recommendation(ops, "performance_tip", "把大任务拆小，首次成功率更高", "超过 3 个目标的任务失败率明显更高，建议拆分后分别下达。", 0.5, 5, 2 * kDay);
  s.recommendation(service, "learning_path", "系统学习店铺售后政策", "上传最新的退换货政策文档，售后类任务的准确率会明显提升。", 0.79, 1, 3 * kHour);
  s.recommendation(service, "market_insight", "近期物流投诉增多", "建议与快递协商时效，或在商品页提示发货时间。", 0.41, 4, kDay);

  // The optimiser's log.
  for (const json* e : {&ops, &service}) {
    for (int i = 0; i < 4; ++i) {
      // The four rounds lie 2, 11, 20 and 29 hours back. The start entry is made three seconds
      // older than the end entry, so each pair sorts in the right order.
      int64_t at = (i * 9 + 2) * kHour;
      s.observation(*e, "task_start", json{{"source", "command"}, {"intent", i % 2 ? "product_management" : "data_analysis"}}, at + 3 * kSecond);
      // The third round is the failed one and the second carries a rating of 4. The other rounds
      // get a null rating for now, because a conditional inside the initialiser cannot leave a key
      // out.
      s.observation(*e, "task_end", json{{"source", "command"}, {"status", i == 2 ? "failed" : "success"},
                                          {"intent", i % 2 ? "product_management" : "data_analysis"},
                                          {"duration_ms", 1234 + i * 2500}, {"rating", i == 1 ? json(4) : json()}},
                    at);
    }
    s.observation(*e, "error", json{{"source", "weidian"}, {"status", "failed"}, {"intent", "product_management"}}, 20 * kHour);
    s.observation(*e, "sop_match", json{{"status", "matched"}}, 30 * kHour);
  }
  // Drop the null ratings the loop above produced.
  for (auto& o : db["observations"]) {
    // contains is asked first because o["rating"] on a record without the key would insert a null
    // one.
    if (o.contains("rating") && o["rating"].is_null()) o.erase("rating");
  }

  // Generated assets.
  s.asset(ops, "workflow", "标题巡检 + 自动修改工作流", "把巡检发现的违禁词直接生成修改建议并提交审核，省去人工整理。", "draft", 4.2, 4 * kHour);
  s.asset(ops, "skill_bundle", "母婴商品运营技能包", "标题模板、卖点提炼、价格带分析三项技能打包。", "published", 3.5, 3 * kDay);
  // This title and the workflow draft's are also in asset_ideas. generate_assets therefore skips
  // both for this employee, archived or not, and its first call adds the other two ideas.
  s.asset(ops, "performance_report", "近 30 天绩效分析", "首次成功率 89%，平均耗时 3.2 分钟，失败主要因为平台授权过期。", "archived", 3.8, 8 * kDay);
  s.asset(service, "faq_update", "FAQ 自动补充", "从最近 50 条咨询中提炼出 6 条新问答。", "draft", 3.4, 6 * kHour);
}

// An account after a year of use: 200 employees, 5,000 tasks over 365 days, 2,000
// notifications, 500 procedures, 1,000 documents, 600 memories, 150 discoveries, 120 projects,
// an 80-item plan for today, and names up to 100 characters. The same on every start: ids,
// texts and ages come from fixed sequences (ages count back from the start time).
void seed_large_data(json& db) {
  // Has to come before the seeder, whose user id is already drawn through new_id(), and stay in
  // scope to the end so that later ids follow the fixed sequence.
  FixedIds ids(20250101);
  Seeder s{db, new_id(), now_ms(), Lcg{}};
  // Takes the array by reference, since std::size needs the real array and not a pointer. Each use
  // costs one draw from the generator.
  auto pick = [&](const auto& list) { return list[s.rng.next() % std::size(list)]; };
  // Texts of exactly `chars` characters (CJK counts as one), for names that test the layout.
  auto long_text = [](const std::string& head, size_t chars) {
    static const char* const kFill = "一二三四五六七八九十";
    std::string out = head;
    size_t have = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      // Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx: a
      // three-byte Chinese character counts once.
      if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) ++have;
    }
    // Each filler character is three bytes long, so the index times three lands on a character
    // boundary. A 98-character head padded to 100 gains 一二; a head that is already long enough is
    // not cut.
    for (size_t i = 0; have < chars; ++i, ++have) out += std::string(kFill + (i % 10) * 3, 3);
    return out;
  };
  db["users"].push_back(json{{"id", s.uid},
                             {"email", kDemoEmail},
                             {"name", "陈小满"},
                             {"company", "杭州小满电商有限公司"},
                             {"created_at", s.ago(400 * kDay)},
                             {"industry", "ecommerce"},
                             {"pain_points", "[\"product_mgmt\",\"customer_service\"]"},
                             {"team_size", "large"},
                             {"onboarding_completed", "1"},
                             {"_password_hash", demo_password_hash()}});
  db["system"] = json{{"api_key_set", true}, {"api_key_hint", "sk-d…51 chars"}, {"default_model", "gpt-4o-mini"}};
  db["guides"].push_back(json{{"user_id", s.uid}, {"guide_type", "first_use"}, {"status", "completed"},
                              {"metadata", json{{"industry", "ecommerce"}, {"team_size", "large"}}},
                              {"updated_at", s.ago(400 * kDay)}});

  static const char* const kTemplates[] = {"tpl-team-leader", "tpl-operations", "tpl-content", "tpl-advertising",
                                           "tpl-customer-service"};
  static const char* const kStatuses[] = {"active", "idle", "running", "sleeping", "error", "active", "idle"};
  std::vector<json> team;
  // Template and status repeat every 5 and 7 employees, so all 35 combinations occur. Ages run
  // from 30 to 389 days, which keeps every employee younger than the 400-day-old account.
  for (int i = 0; i < 200; ++i) {
    json& e = s.employee(kTemplates[i % 5], kStatuses[i % 7], 30 + (i * 37) % 360);
    std::string name = e["name"].get<std::string>() + " " + std::to_string(i + 1) + " 号";
    // Eight employees get long names: numbers 8, 58, 108 and 158 have 100 characters, and numbers
    // 33, 83, 133 and 183 have 60.
    if (i % 25 == 7) name = long_text(name + "（负责华东区全部店铺的日常运营与大促协同）", i % 50 == 7 ? 100 : 60);
    // The stored record is renamed before the copy goes into the team, so tasks, plans and
    // projects built from the copy show the same name.
    e["name"] = name;
    team.push_back(e);
  }

  static const char* const kTitles[] = {"检查店铺商品标题违禁词", "调整滞销商品价格", "批量上架春季新品", "分析竞品价格变化",
                                        "撰写周末促销活动文案", "生成新品详情页文案", "回复买家售前咨询", "处理退换货申请",
                                        "回复商品差评", "拆解大促目标", "汇总本周团队工作", "优化直通车关键词出价"};
  // Tasks are about 105 minutes apart and moved by at most an hour, so insertion order is also
  // creation order. The last one is still at least 45 minutes old, which leaves room for feedback
  // dated a minute after creation.
  for (int i = 0; i < 5000; ++i) {
    const json& e = team[static_cast<size_t>(s.rng.range(0, 199))];
    std::string title = std::string(pick(kTitles)) + "（第 " + std::to_string(i + 1) + " 批）";
    // Gives 52 of the tasks a title of 100 characters, spread evenly over the year.
    if (i % 97 == 5) title = long_text(title + "并把结果整理成表格发给老板", 100);
    bool failed = s.rng.range(0, 9) == 0;
    // Spread over a year, the oldest first in insertion order.
    int64_t when = (365 * kDay) - (static_cast<int64_t>(i) * 365 * kDay) / 5000 - s.rng.range(1, 60) * kMinute;
    int rating = s.rng.range(0, 3) == 0 ? static_cast<int>(s.rng.range(3, 5)) : 0;
    json& tk = s.task(e, title, failed ? "failed" : "completed", when, static_cast<int>(s.rng.range(2, 12)) * 15, rating);
    // The helper always writes "command"; a third of the tasks are relabelled as coming from a
    // daily plan.
    tk["source"] = i % 3 == 0 ? "daily_plan" : "command";
  }
  // Work in progress now, ending on its own only much later (as in the demo).
  for (int i = 0; i < 2; ++i) {
    // The first round makes a running task 20 seconds old, the second a pending one 5 seconds old.
    // They belong to the second and the seventh employee.
    json& tk = s.task(team[static_cast<size_t>(1 + i * 5)], i == 0 ? "巡检今日新上架商品的标题" : "整理本周高频售后问题",
                      i == 0 ? "running" : "pending", (20 - i * 15) * kSecond, 45);
    tk["completed_at"] = nullptr;
    tk["result"] = nullptr;
    if (i == 1) tk["started_at"] = nullptr;
    // The running task began 19 seconds ago and ends in 10 minutes; the waiting one starts in 8
    // minutes and ends in 12.
    tk["_start_at"] = i == 0 ? s.t - 19 * kSecond : s.t + 8 * kMinute;
    tk["_finish_at"] = s.t + 10 * kMinute + i * 2 * kMinute;
    tk["_fail"] = false;
  }

  static const char* const kSopStatuses[] = {"approved", "pending_review", "draft", "stale", "archived"};
  static const char* const kSopNames[] = {"商品标题巡检流程", "售后问题处理流程", "营销文案生成流程", "竞品价格日报",
                                          "广告投放优化流程", "大促报名材料准备", "差评回复流程", "新品上架流程"};
  // Gives 100 procedures per status. Status and template both repeat every five, so a status goes
  // with one role: the approved ones all belong to team leaders.
  for (int i = 0; i < 500; ++i) {
    const json& e = team[static_cast<size_t>(i % 200)];
    std::string name = std::string(pick(kSopNames)) + " " + std::to_string(i + 1);
    if (i % 61 == 3) name = long_text(name + "（适用于全部店铺和全部平台的大促期间）", 100);
    // Success rates lie between 0.40 and 1.00 and quality scores between 0.30 and 0.95. Both are
    // drawn as whole percentages and divided by 100.
    s.sop(e, name.c_str(), "1. 收集输入\n2. 按规则逐条处理\n3. 汇总结果并交付", kSopStatuses[i % 5],
          static_cast<int>(s.rng.range(2, 20)), static_cast<double>(s.rng.range(40, 100)) / 100.0,
          static_cast<int>(s.rng.range(0, 60)), "general", "general", json(static_cast<double>(s.rng.range(30, 95)) / 100.0),
          1, i % 4 == 0 ? "platform" : "user", json::array({"运营"}), s.rng.range(1, 360) * kDay);
  }

  static const char* const kDocTopics[] = {"退换货政策", "常见问题", "商品上架规范", "客服话术", "大促规则", "物流说明"};
  // All with the first employee, the one the knowledge view opens on.
  for (int i = 0; i < 1000; ++i) {
    const json& e = team[0];
    std::string title = std::string(pick(kDocTopics)) + " 第 " + std::to_string(i + 1) + " 版";
    if (i % 83 == 11) title = long_text(title + "（华东区全部店铺通用，含历次修订说明）", 100);
    // Title and number are part of the body, so no two documents have the same text although the
    // rest is identical.
    std::string body = title + "\n本店支持 7 天无理由退货，商品需保持完好。每天 16 点前付款的订单当天发货。"
                               "标题禁止使用广告法禁用词。编号 " + std::to_string(i + 1) + "。";
    // Ages step down by eight hours, from 8,000 hours for the first document to 8 for the last, so
    // the newest stands last.
    seed_document(db, s.uid, e["id"], title, body, i % 3 == 0 ? "markdown" : "text")["created_at"] =
        s.ago((1000 - i) * 8 * kHour);
  }

  static const char* const kFacts[] = {"7 天无理由退货，运费由买家承担", "每天 16 点前的订单当天发货", "默认快递为中通",
                                       "差评需在 24 小时内回复", "会员生日当月享 9 折", "调价超过 20% 需要老板确认"};
  // short_term is listed twice so that two thirds of the memories fall into that layer.
  static const char* const kLayers[] = {"short_term", "long_term", "short_term"};
  for (int i = 0; i < 600; ++i) {
    // The first employee holds most of them, so that list runs to many pages.
    const json& e = team[static_cast<size_t>(i < 400 ? 0 : i % 200)];
    // The number at the end keeps repeated facts distinct. A quarter have no summary, a fifth are
    // manual, and importance runs through 1 to 10.
    s.memory(e, kLayers[i % 3], i % 4 == 0 ? "" : "店铺规则",
             std::string(pick(kFacts)) + "（第 " + std::to_string(i + 1) + " 条）", i % 5 == 0 ? "manual" : "conversation",
             i % 2 ? "规则" : "", 1 + i % 10, (600 - i) * 11 * kHour);
  }

  static const char* const kLevels[] = {"urgent", "attention", "suggestion", "info"};
  // Unlike the tasks, these start with the newest: 3 hours old for the first, 450 for the last.
  // The levels take turns, "info" using the fallback style.
  for (int i = 0; i < 150; ++i) {
    std::string title = "第 " + std::to_string(i + 1) + " 项发现：商品标题含违禁词";
    if (i % 37 == 2) title = long_text(title + "，涉及华东区多个店铺的在售商品", 100);
    s.discovery(team[static_cast<size_t>(i % 200)], kLevels[i % 4], title.c_str(), "建议尽快处理，草稿已准备好。", "",
                (i + 1) * 3 * kHour);
  }

  static const char* const kProjectStatuses[] = {"planning", "executing", "reviewing", "completed", "failed"};
  for (int i = 0; i < 120; ++i) {
    const char* status = kProjectStatuses[i % 5];
    // True for reviewing, completed and failed projects, whose first member has finished. For the
    // second member the failed case is tested before this flag, since a failed project sets it as
    // well.
    bool done = i % 5 >= 2;
    const json& a = team[static_cast<size_t>(i % 200)];
    const json& b = team[static_cast<size_t>((i + 1) % 200)];
    std::string name = "项目 " + std::to_string(i + 1) + "：大促备战";
    if (i % 29 == 4) name = long_text(name + "（选品、文案、投放和客服准备全部环节）", 100);
    // Neighbouring employees form each pair. The 120 projects split into 24 per status and go back
    // from 2 to 240 days.
    s.project(name.c_str(), "拆分选品、文案、投放和客服准备工作", status,
              json::array({s.member(a, "整理参与活动的商品清单", done ? "completed" : "pending", done ? "商品清单已整理。" : ""),
                           s.member(b, "撰写活动文案", i % 5 == 4 ? "failed" : done ? "completed" : "pending")}),
              (i + 1) * 2 * kDay);
  }

  static const char* const kNoteTypes[] = {"workflow_completed", "workflow_failed", "sop_discovered", "system", "reminder"};
  for (int i = 0; i < 2000; ++i) {
    std::string title = "通知 " + std::to_string(i + 1);
    // The first 1,950 are read, which leaves the newest 50 unread. Ages fall from 8,000 hours to
    // 4.
    s.note(kNoteTypes[i % 5], title.c_str(), "小运 完成了「检查店铺商品标题违禁词」", i < 1950, (2000 - i) * 4 * kHour);
  }

  json items = json::array();
  // Each item goes to a different employee, which is what the fixed summary text below states: 80
  // tasks, 80 employees. Changing the count means changing that text too.
  for (int i = 0; i < 80; ++i) {
    std::string title = std::string(pick(kTitles)) + "（今日第 " + std::to_string(i + 1) + " 项）";
    if (i % 19 == 3) title = long_text(title + "并汇总给老板确认", 100);
    items.push_back(s.plan_item(team[static_cast<size_t>(i % 200)], title.c_str(), "", i + 1, "pending", json(30)));
  }
  // Marked as the seeded draft like the demo's plan, so seed_plan_for copies all 80 items when a
  // neighbouring date is asked for.
  db["daily_plans"].push_back(json{{"id", new_id()}, {"user_id", s.uid}, {"plan_date", utc_date(s.t)}, {"status", "draft"},
                                   {"summary", "今日共安排 80 项任务，由 80 名 AI 员工分工完成"}, {"items", items},
                                   {"created_at", s.ago(2 * kHour)}, {"started_at", nullptr}, {"completed_at", nullptr},
                                   {"_seeded_draft", true}});

  for (int i = 0; i < 60; ++i) {
    // Confidence and priority follow the same remainder and rise together, from 0.5 with priority
    // 1 to 0.9 with priority 5.
    s.recommendation(team[static_cast<size_t>(i % 200)], "skill_suggestion", "学习「竞品价格监控」技能",
                     "最近 30 天有 9 次与价格相关的任务。", 0.5 + (i % 5) / 10.0, 1 + i % 5, (i + 1) * kHour);
  }
  for (int i = 0; i < 200; ++i) {
    // The first five employees get 40 entries each. Every seventh entry has failed, 29 of the 200,
    // and durations grow from 1,000 to 2,990 ms.
    s.observation(team[static_cast<size_t>(i % 5)], "task_end",
                  json{{"source", "command"}, {"status", i % 7 == 0 ? "failed" : "success"}, {"intent", "general"},
                       {"duration_ms", 1000 + i * 10}},
                  (i + 1) * 2 * kHour);
  }
}

}  // namespace sb
