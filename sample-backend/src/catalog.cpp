// The static catalogues: employee templates of the five roles and the team plan packages.
#include "domain.h"

namespace sb {

// Builds two read-only JSON catalogues on first use and hands them out by reference or pointer.
// Small builder functions give the entries of each catalogue one shape, so the lookups can index
// keys without checking that they exist. The full package array is the single source for team
// packages: the list view is projected from it and the detail lookup searches it, so the counts in
// both agree. Both arrays are function-local statics, so no set-up call is needed. The role label
// mapping stands apart and shares no state with them.
std::string role_label(const std::string& role_type) {
  if (role_type == "team_leader") return "团队指挥";
  if (role_type == "operations") return "运营专员";
  if (role_type == "content") return "内容设计";
  if (role_type == "advertising") return "广告投放";
  if (role_type == "customer_service") return "客服专员";
  // An unknown role comes back unchanged, so the caller still has text to show and needs no error
  // path.
  return role_type;
}

namespace {
// Wraps each name in an object with a "name" key, keeping the given order and any duplicates.
json skills(std::initializer_list<const char*> names) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const char* n : names) out.push_back(json{{"name", n}});
  return out;
}

json make_template(const char* id, const char* name, const char* role, const char* industry,
                   const char* description, json skill_list) {
  return json{{"id", id},         {"name", name},
              {"role_type", role}, {"industry", industry},
              {"description", description}, {"skills", std::move(skill_list)}};
}
}  // namespace

const json& employee_templates() {
  // Initialised once, on the first call; concurrent first callers wait until it is complete. It is
  // const afterwards, so readers need no lock.
  static const json kTemplates = json::array({
      make_template("tpl-team-leader", "小策", "team_leader", "通用",
                    "团队指挥：把复杂目标拆成子任务，分派给合适的 AI 员工，跟进进度并汇总结果。",
                    skills({"目标拆解", "任务分派", "进度跟踪", "结果汇总"})),
      make_template("tpl-operations", "小运", "operations", "电商",
                    "运营专员：管理商品上下架、优化标题和价格、巡检店铺违规风险。",
                    skills({"商品上下架", "标题优化", "价格调整", "违禁词巡检"})),
      make_template("tpl-content", "小文", "content", "电商",
                    "内容设计：撰写商品详情、活动海报文案和社交媒体内容。",
                    skills({"商品详情文案", "活动海报", "小红书笔记"})),
      make_template("tpl-advertising", "小广", "advertising", "电商",
                    "广告投放：制定投放计划、监控花费和转化，自动调整出价。",
                    skills({"投放计划", "出价调整", "转化分析"})),
      make_template("tpl-customer-service", "小服", "customer_service", "电商",
                    "客服专员：自动回复买家咨询，处理退换货和售后问题。",
                    skills({"售前咨询", "售后处理", "评价回复"})),
      make_template("tpl-catering-operations", "门店小管家", "operations", "餐饮",
                    "门店助手：管理菜单更新、库存预警和每日营业数据。",
                    skills({"菜单管理", "库存预警", "营业日报"})),
      make_template("tpl-education-content", "课程小编", "content", "教育",
                    "内容助手：生成课程介绍、学员通知和招生文案。", json::array()),
  });
  return kTemplates;
}

// Linear search with an exact, case-sensitive match on "id"; the first match wins if an id is
// repeated.
const json* find_template(const std::string& id) {
  // Must bind by reference: the address returned below has to point into the static array, not at
  // a loop copy that dies on return.
  for (const auto& t : employee_templates()) {
    if (t["id"] == id) return &t;
  }
  // Callers have to test for null before they dereference the result.
  return nullptr;
}

namespace {
json workflow(const char* id, const char* name, const char* description, const char* trigger) {
  json w{{"id", id}, {"name", name}, {"description", description}};
  // The key is left out entirely when the trigger is null or empty, so readers must check that it
  // is present. The null test comes first because the second one dereferences the pointer.
  if (trigger && *trigger) w["trigger"] = trigger;
  return w;
}

json pack(const char* name, json skill_list) {
  return json{{"name", name}, {"skills", std::move(skill_list)}};
}

json member(const char* role, const char* highlight) {
  json m{{"role", role}};
  // Same rule as the workflow trigger: a missing or empty highlight leaves no key behind.
  if (highlight && *highlight) m["highlight"] = highlight;
  return m;
}

json package(const char* id, const char* name, const char* industry, const char* difficulty,
             const char* description, const char* summary, double price, json tags, json team,
             json packs, json flows) {
  // Sums the skills over the packs, so one named in two packs counts twice. For
  // pkg-ecommerce-starter the packs hold 3 and 2 skills, which gives 5.
  size_t skill_count = 0;
  for (const auto& p : packs) skill_count += p["skills"].size();
  // Order matters here: a braced list is evaluated left to right, so team.size() and flows.size()
  // are read before the moves further down empty those values. Moving "team" or "workflows" above
  // its count would break that count.
  return json{{"id", id},
              {"name", name},
              {"industry", industry},
              {"description", description},
              {"difficulty", difficulty},
              {"team_size", team.size()},
              {"skill_count", skill_count},
              {"workflow_count", flows.size()},
              {"tags", std::move(tags)},
              {"version", "1.2.0"},
              {"monthly_price", price},
              {"summary", summary},
              {"team", std::move(team)},
              {"skill_packs", std::move(packs)},
              {"workflows", std::move(flows)}};
}

// Complete entries, including team, skill packs and workflows. Add or change a package only here;
// its counts and the list view follow from it.
const json& packages_full() {
  static const json kPackages = json::array({
      package("pkg-ecommerce-starter", "电商开店三件套", "电商", "beginner",
              "新店起步必备：运营、客服、内容三位 AI 员工协同，帮你把店开起来。",
              "适合刚开店或月销百单以内的店铺。运营专员负责商品上架和标题优化，客服专员 7×24 小时回复咨询，内容设计负责详情页和活动文案。",
              299, json::array({"电商", "新手", "开店", "商品管理", "客服"}),
              json::array({member("运营专员", "商品上架、标题优化、价格巡检"),
                           member("客服专员", "7×24 小时售前售后"),
                           member("内容设计", "")}),
              json::array({pack("商品运营包", skills({"标题优化", "违禁词巡检", "价格监控"})),
                           pack("客服话术包", skills({"售前咨询", "退换货处理"}))}),
              json::array({workflow("wf-title-check", "每日标题巡检", "检查所有在售商品标题是否含违禁词", "每天 09:00"),
                           workflow("wf-after-sale", "售后自动处理", "按退换货政策自动处理售后申请", "收到售后申请"),
                           workflow("wf-weekly-report", "经营周报", "", "")})),
      package("pkg-ecommerce-growth", "电商增长全家桶", "电商", "advanced",
              "五大角色齐上阵，从选品、投放到复盘全链路增长。",
              "面向有一定规模的店铺：团队指挥统筹，广告投放自动调价，内容设计批量产出素材。",
              899, json::array({"电商", "增长", "广告"}),
              json::array({member("团队指挥", "拆解增长目标，统筹全队"), member("运营专员", ""),
                           member("内容设计", "批量产出营销素材"), member("广告投放", "自动出价与预算分配"),
                           member("客服专员", "")}),
              json::array({pack("投放优化包", skills({"出价调整", "人群圈选", "转化分析"})),
                           pack("内容工厂包", skills({"主图文案", "短视频脚本"}))}),
              json::array({workflow("wf-big-promo", "大促备战", "活动报名、素材准备、预算分配一条龙", "大促前 14 天")})),
      package("pkg-catering", "餐饮门店助手", "餐饮", "intermediate",
              "菜单、库存、评价一手抓，门店老板的省心搭档。",
              "适合单店或小型连锁餐饮：自动更新菜单、库存预警、回复平台评价。", 399,
              json::array({"餐饮", "门店", "评价管理"}),
              json::array({member("运营专员", "菜单与库存管理"), member("客服专员", "订餐咨询与评价回复")}),
              json::array({pack("门店运营包", skills({"菜单更新", "库存预警"}))}),
              json::array({workflow("wf-review-reply", "差评及时回复", "发现差评后 10 分钟内给出回复草稿", "收到差评")})),
      package("pkg-education", "教培招生方案", "教育", "intermediate",
              "", "从课程介绍到学员跟进，帮机构把招生做起来。", 0,
              json::array({"教育", "招生"}),
              json::array({member("内容设计", "课程介绍与招生文案"), member("客服专员", "意向学员跟进")}),
              json::array({pack("招生内容包", skills({"课程介绍", "学员通知"}))}), json::array()),
      package("pkg-local-life", "本地生活引流包", "本地生活", "expert",
              "即将上线：团购上架、关键词优化、到店核销一体化。", "", 0, json::array({"本地生活"}),
              json::array(), json::array(), json::array()),
  });
  return kPackages;
}
}  // namespace

const json& team_packages() {
  // The lambda runs once, on the first call, and that call also builds the full array if nothing
  // has used it yet.
  static const json kList = [] {
    json out = json::array();
    for (const auto& p : packages_full()) {
      // Copies just the fields a list needs. Version, price, summary, team, skill packs and
      // workflows are left to the detail lookup; a new list field must be added here as well as in
      // the package builder.
      out.push_back(json{{"id", p["id"]},
                         {"name", p["name"]},
                         {"industry", p["industry"]},
                         {"description", p["description"]},
                         {"difficulty", p["difficulty"]},
                         {"team_size", p["team_size"]},
                         {"skill_count", p["skill_count"]},
                         {"workflow_count", p["workflow_count"]},
                         {"tags", p["tags"]}});
    }
    return out;
  }();
  return kList;
}

const json* team_package_detail(const std::string& id) {
  for (const auto& p : packages_full()) {
    // Points into the static full array, so the caller must not free it and it stays valid after
    // the call.
    if (p["id"] == id) return &p;
  }
  // Null means that no package has this id.
  return nullptr;
}

}  // namespace sb
