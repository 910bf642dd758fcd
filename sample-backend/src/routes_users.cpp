// Accounts and the foundation endpoints: register, login, profile, devices, notifications,
// onboarding guides, system status and configuration, language-model and platform checks.
#include <algorithm>

#include "domain.h"
#include "http.h"
#include "store.h"

namespace sb {
namespace {

// These types are listed by onboarding_status even when the user has no record for them, in this
// order and ahead of other saved types.
const std::vector<std::string> kGuideTypes = {"first_use", "skill_management", "team_expansion"};

// Keeps only a recognisable hint of a secret: the service never needs it back in the clear.
std::string secret_hint(const std::string& secret) {
  // Four characters plus the length tell two keys apart: an 11-character key starting with "sk-a"
  // is kept as "sk-a…11 chars".
  return utf8_prefix(secret, 4) + "…" + std::to_string(utf8_length(secret)) + " chars";
}

// Runs without the store lock held, so it takes the lock itself, twice: once to look for the
// address, and again to add the account after hashing.
Reply register_user(Ctx& c) {
  BodyReader b(c.body);
  std::string email = trim(b.required_string("email"));
  std::string password = b.required_string("password", 0);
  auto name = b.optional_string("name");
  auto company = b.optional_string("company");
  // The format and length rules apply only to values that are present and are strings;
  // required_string above deals with the other cases.
  if (b.has("email") && c.body["email"].is_string()) b.require_email("email", email);
  if (b.has("password") && c.body["password"].is_string() && utf8_length(password) < 6) {
    b.fail("password", "String should have at least 6 characters", "string_too_short");
  }
  b.check();
  // Lowercased before the lookups and before storing. login lowercases its input too, so addresses
  // that differ only in case mean one account.
  email = lower_ascii(email);
  {
    // This early look spares the slow hash when the address is taken. The lock ends with the
    // block, so it guarantees nothing for later.
    std::lock_guard lk(c.store.mu);
    for (const auto& u : c.store.db["users"]) {
      if (u["email"] == email) throw HttpError(400, "该邮箱已注册");
    }
  }
  std::string hash = hash_password(password);  // slow: outside the lock
  std::lock_guard lk(c.store.mu);
  // Another request may have registered the same address while this one was hashing. Repeating the
  // check under the lock that also covers the push_back keeps addresses unique.
  for (const auto& u : c.store.db["users"]) {
    if (u["email"] == email) throw HttpError(400, "该邮箱已注册");
  }
  // A missing or blank name falls back to the part of the address before the "@", so the display
  // name does not depend on the optional field.
  std::string display = name && !trim(*name).empty() ? trim(*name) : email.substr(0, email.find('@'));
  json user{{"id", new_id()},
            {"email", email},
            {"name", display},
            {"company", company ? json(*company) : json()},
            {"created_at", now_iso()},
            {"industry", nullptr},
            {"pain_points", nullptr},
            {"team_size", nullptr},
            {"onboarding_completed", "0"},
            {"_password_hash", hash}};
  c.store.db["users"].push_back(user);
  c.dirty.insert(user["id"].get<std::string>());
  return Reply{201, user_view(user)};
}

// Copies the account's hash and id under the lock, verifies the password without it, then locks
// again to store the session. An unknown address and a wrong password get the same 401 reply.
Reply login(Ctx& c) {
  BodyReader b(c.body);
  std::string email = lower_ascii(trim(b.required_string("email")));
  std::string password = b.required_string("password");
  b.check();
  std::string hash, user_id;
  {
    std::lock_guard lk(c.store.mu);
    for (const auto& u : c.store.db["users"]) {
      if (u["email"] == email) {
        hash = u["_password_hash"];
        user_id = u["id"];
      }
    }
  }
  // An empty hash means no account matched. It is tested first, so verify_password is not called
  // in that case.
  if (hash.empty() || !verify_password(hash, password)) throw HttpError(401, "邮箱或密码错误");
  std::string token = random_hex(32);
  int64_t expires = now_ms() + kTokenLifetimeMs;
  std::lock_guard lk(c.store.mu);
  json& tokens = c.store.db["tokens"];
  // Drop expired sessions while we are here.
  for (auto it = tokens.begin(); it != tokens.end();) {
    // erase returns the iterator after the removed entry, so the loop advances by itself only when
    // it keeps one. A session whose expiry equals the current time is already dropped.
    if ((*it)["expires_at"].get<int64_t>() <= now_ms()) {
      it = tokens.erase(it);
    } else {
      ++it;
    }
  }
  // The session is keyed by the hash of the token. The token itself appears only in the reply
  // below, so it cannot be read back from this record.
  tokens[hash_token(token)] = json{{"user_id", user_id}, {"expires_at", expires}};
  c.dirty.insert(user_id);
  c.changed_collections = {"tokens"};
  return Reply{200, json{{"access_token", token},
                         {"token_type", "bearer"},
                         {"expires_in", kTokenLifetimeMs / 1000},
                         {"user_id", user_id}}};
}

// Partial update: a key absent from the body leaves its field alone. Accepted values gather in a
// separate object and reach the user record only after check(), so one bad field keeps the whole
// request from changing anything.
Reply update_profile(Ctx& c) {
  BodyReader b(c.body);
  json& u = c.user();
  json changes = json::object();
  for (const char* key : {"industry", "team_size", "company", "name"}) {
    if (!c.body.is_object() || !c.body.contains(key)) continue;
    const json& v = c.body[key];
    if (v.is_null() || v.is_string()) {
      // Null clears the other three fields, but a name must keep at least one visible character,
      // so null and blank are refused here.
      if (std::string(key) == "name" && (v.is_null() || trim(v.get<std::string>()).empty())) {
        b.fail(key, "String should have at least 1 character", "string_too_short");
        continue;
      }
      changes[key] = v;
    } else {
      b.fail(key, "Input should be a valid string", "string_type");
    }
  }
  if (c.body.is_object() && c.body.contains("pain_points")) {
    const json& v = c.body["pain_points"];
    // The size is checked before the value is parsed or dumped. A refusal counts as handled here,
    // so no second error is added for the same field.
    if (!b.check_size("pain_points")) {
      // refused: too large
    } else if (v.is_null()) {
      changes["pain_points"] = nullptr;
    } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); })) {
      // The field is stored as JSON text, not as an array: a list of "a" and "b" becomes the
      // string ["a","b"]. An empty list passes all_of and is stored as [].
      changes["pain_points"] = v.dump();
    } else if (v.is_string() && json::parse(v.get<std::string>(), nullptr, false).is_array()) {
      // Text that already holds a JSON array is kept as it came. With exceptions turned off, parse
      // yields a discarded value for malformed text, is_array() is false for it, and the error
      // branch follows.
      changes["pain_points"] = v;
    } else {
      b.fail("pain_points", "Input should be a valid list of strings", "list_type");
    }
  }
  if (c.body.is_object() && c.body.contains("onboarding_completed")) {
    const json& v = c.body["onboarding_completed"];
    // The flag is stored as the string "1" or "0", which is what onboarding_triggers compares
    // with. Booleans and integers are converted: true and 5 give "1", false and 0 give "0".
    if (v == "1" || v == "0") {
      changes["onboarding_completed"] = v;
    } else if (v.is_boolean() || v.is_number_integer()) {
      bool on = v.is_boolean() ? v.get<bool>() : v.get<int64_t>() != 0;
      changes["onboarding_completed"] = on ? "1" : "0";
    } else {
      b.fail("onboarding_completed", "Input should be '0' or '1'", "enum");
    }
  }
  b.check();
  for (auto it = changes.begin(); it != changes.end(); ++it) u[it.key()] = it.value();
  return Reply{200, user_view(u)};
}

Reply save_llm_config(Ctx& c) {
  BodyReader b(c.body);
  std::string key = trim(b.required_string("api_key"));
  std::string model = trim(b.required_string("model"));
  auto base_url = b.optional_string("base_url");
  b.check();
  json& u = c.user();
  // The whole record is replaced, so leaving out base_url, or sending a blank one, resets an
  // earlier address to null.
  u["_llm"] = json{{"api_key_hint", secret_hint(key)},
                   {"model", model},
                   {"base_url", base_url && !trim(*base_url).empty() ? json(trim(*base_url)) : json()},
                   {"updated_at", now_iso()}};
  return Reply{200, json{{"ok", true}, {"model", model}, {"base_url", u["_llm"]["base_url"]}, {"api_key_set", true}}};
}

// Registering again is harmless: the same user, device name and OS refresh the existing record and
// answer 200, while a new combination adds one and answers 201.
Reply register_device(Ctx& c) {
  BodyReader b(c.body);
  std::string name = b.required_string("device_name");
  std::string type = b.optional_string("device_type").value_or("desktop");
  std::string os = b.optional_string("os_info").value_or("");
  b.check();
  json& devices = c.store.db["devices"];
  for (auto& d : devices) {
    // The device type is not part of the match, so a repeat with another type finds the old record
    // and leaves its type as it was. An omitted os_info compares as an empty string.
    if (d["user_id"] == c.user_id && d["device_name"] == name && d["os_info"] == os) {
      d["last_seen_at"] = now_iso();
      return Reply{200, public_view(d)};
    }
  }
  json d{{"id", new_id()},   {"user_id", c.user_id}, {"device_name", name},
         {"device_type", type}, {"os_info", os},        {"registered_at", now_iso()},
         {"last_seen_at", now_iso()}};
  devices.push_back(d);
  return Reply{201, public_view(d)};
}

// ---- notifications -----------------------------------------------------------------------

Reply list_notifications(Ctx& c) {
  // Up to everything a year of use leaves (the bell asks for 20, the full list for more).
  int64_t limit = c.query_int("limit", 50, 1, 10000);
  bool unread_only = c.query("unread_only").value_or("") == "true";
  RecordRefs all = records_of(c.store.db["notifications"], c.user_id);
  json items = json::array();
  int64_t unread = 0;
  // The loop runs on after the page is full so that unread covers every record. With 60
  // notifications, 12 of them unread, unread_only set and a limit of 5, the reply has 5 items,
  // total 60 and unread 12.
  for (const json& n : all) {
    if (!n["read"].get<bool>()) ++unread;
    if (unread_only && n["read"].get<bool>()) continue;
    if (static_cast<int64_t>(items.size()) < limit) items.push_back(public_view(n));
  }
  return Reply{200, json{{"items", items}, {"total", all.size()}, {"unread", unread}}};
}

Reply unread_count(Ctx& c) {
  int64_t n = 0;
  for (const auto& x : c.store.db["notifications"]) {
    if (x["user_id"] == c.user_id && !x["read"].get<bool>()) ++n;
  }
  return Reply{200, json{{"count", n}}};
}

// The lookup takes both the notification id and the user id. Marking one that is already read
// changes nothing and still succeeds.
Reply mark_read(Ctx& c) {
  json& n = owned(c.store.db["notifications"], c.param("id"), c.user_id, "通知不存在");
  n["read"] = true;
  return Reply{200, public_view(n)};
}

// Counts only the records it switches from unread to read, so an immediate second call reports 0.
Reply mark_all_read(Ctx& c) {
  int64_t n = 0;
  for (auto& x : c.store.db["notifications"]) {
    if (x["user_id"] == c.user_id && !x["read"].get<bool>()) {
      x["read"] = true;
      ++n;
    }
  }
  return Reply{200, json{{"updated", n}}};
}

// ---- onboarding --------------------------------------------------------------------------

json guide_of(Ctx& c, const std::string& type) {
  for (const auto& g : c.store.db["guides"]) {
    if (g["user_id"] == c.user_id && g["guide_type"] == type) return public_view(g);
  }
  // A guide with no saved record is reported as pending, with a null updated_at. Nothing is
  // stored, so reading the status creates no records.
  return json{{"guide_type", type}, {"status", "pending"}, {"metadata", json::object()}, {"updated_at", nullptr}};
}

Reply onboarding_status(Ctx& c) {
  json guides = json::array();
  std::vector<std::string> types = kGuideTypes;
  // update_guide accepts type names outside the fixed list, so the user's saved records are
  // scanned for extra ones. The find keeps a type from being listed twice.
  for (const auto& g : c.store.db["guides"]) {
    if (g["user_id"] == c.user_id && std::find(types.begin(), types.end(), g["guide_type"]) == types.end()) {
      types.push_back(g["guide_type"]);
    }
  }
  for (const auto& t : types) guides.push_back(guide_of(c, t));
  return Reply{200, json{{"guides", guides},
                         {"onboarding_completed", c.user().value("onboarding_completed", std::string("0"))}}};
}

// Works out afresh on each call which guides to offer, from the profile, the SOPs awaiting review,
// the number of employees and the account's age. It changes nothing itself.
Reply onboarding_triggers(Ctx& c) {
  json& u = c.user();
  auto closed = [&](const std::string& type) {
    std::string s = guide_of(c, type)["status"];
    // Only these two states silence a guide. A skipped one, like one in progress, can still
    // trigger while its condition holds.
    return s == "completed" || s == "dismissed";
  };
  size_t employees = employees_of(c.store.db, c.user_id).size();
  size_t pending_sops = 0;
  for (const auto& s : c.store.db["sops"]) {
    if (s["user_id"] == c.user_id && s["status"] == "pending_review") ++pending_sops;
  }
  // A creation time that cannot be parsed counts as now, giving an age of about zero, so
  // team_expansion stays off.
  int64_t age = now_ms() - parse_iso_ms(u["created_at"]).value_or(now_ms());
  json triggers = json::array({
      json{{"guide_type", "first_use"},
           {"should_trigger", u.value("onboarding_completed", std::string("0")) != "1" && !closed("first_use")}},
      json{{"guide_type", "skill_management"}, {"should_trigger", pending_sops > 0 && !closed("skill_management")}},
      json{{"guide_type", "team_expansion"},
           {"should_trigger", employees == 1 && age >= 3 * kDay && !closed("team_expansion")}},
  });
  return Reply{200, json{{"triggers", triggers}}};
}

// Updates the user's record for this guide type or adds one if there is none; both cases answer
// 200.
Reply update_guide(Ctx& c) {
  BodyReader b(c.body);
  std::string status = b.required_choice("status", {"pending", "in_progress", "completed", "skipped", "dismissed"});
  json metadata = b.has("metadata") ? b.raw("metadata") : json::object();
  if (!metadata.is_object()) {
    b.fail("metadata", "Input should be a valid dictionary", "dict_type");
  } else {
    b.check_size("metadata");
  }
  b.check();
  const std::string& type = c.param("guide_type");
  for (auto& g : c.store.db["guides"]) {
    if (g["user_id"] == c.user_id && g["guide_type"] == type) {
      g["status"] = status;
      // Omitted metadata leaves the stored value in place, so a status change alone does not wipe
      // it. A new record starts with an empty object instead.
      if (b.has("metadata")) g["metadata"] = metadata;
      g["updated_at"] = now_iso();
      return Reply{200, public_view(g)};
    }
  }
  json g{{"user_id", c.user_id}, {"guide_type", type}, {"status", status}, {"metadata", metadata}, {"updated_at", now_iso()}};
  c.store.db["guides"].push_back(g);
  return Reply{200, public_view(g)};
}

// ---- system, language model, platforms ---------------------------------------------------

const json kModels = json::array({"gpt-4o-mini", "gpt-4o", "deepseek-chat"});

// Whether a key has been set decides the model list and the provider together: without one, both
// are empty. The setting comes from the single system record that system_config writes, not from
// the user's own configuration.
Reply system_status(Ctx& c) {
  const json& sys = c.store.db["system"];
  bool available = sys.value("api_key_set", false);
  json models = available ? kModels : json::array();
  return Reply{200, json{{"status", "ok"},
                         {"version", "0.1.0"},
                         {"database", "ok"},
                         {"llm", json{{"available", available},
                                      {"models", models},
                                      {"default_model", sys.value("default_model", std::string())},
                                      {"provider", available ? "openai" : ""}}},
                         {"employees", employees_of(c.store.db, c.user_id).size()},
                         {"time", now_iso()}}};
}

Reply system_config(Ctx& c) {
  BodyReader b(c.body);
  auto key = b.optional_string("api_key");
  auto model = b.optional_string("default_model");
  if (key && trim(*key).empty()) b.fail("api_key", "String should have at least 1 character", "string_too_short");
  // The model must be one of kModels, the same list system_status offers, so a new model has to be
  // added there to be accepted.
  if (model && std::find(kModels.begin(), kModels.end(), json(*model)) == kModels.end()) {
    b.fail("default_model", "Unknown model", "value_error");
  }
  // Either setting may be sent alone and the other is then kept, but a body with neither is
  // refused.
  if (!key && !model) b.fail("api_key", "Field required", "missing");
  b.check();
  json& sys = c.store.db["system"];
  if (key) {
    sys["api_key_set"] = true;
    sys["api_key_hint"] = secret_hint(trim(*key));
  }
  if (model) sys["default_model"] = *model;
  return Reply{200, json{{"ok", true},
                         {"api_key_set", sys["api_key_set"]},
                         {"default_model", sys["default_model"]}}};
}

// Checks only the form of the values and saves nothing; save_llm_config is the handler that stores
// them.
Reply llm_test(Ctx& c) {
  BodyReader b(c.body);
  std::string key = trim(b.required_string("api_key"));
  std::string model = trim(b.required_string("model"));
  auto base_url = b.optional_string("base_url");
  b.check();
  if (utf8_length(key) < 8) throw HttpError(400, "API Key 无效：长度过短");
  if (base_url && !trim(*base_url).empty()) {
    std::string u = trim(*base_url);
    // rfind with position 0 can match only at the start, so this is a prefix test, and it is
    // case-sensitive.
    if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) {
      throw HttpError(400, "API 地址无效：应以 http:// 或 https:// 开头");
    }
  }
  // The sample service reaches no provider: a well-formed key counts as working.
  return Reply{200, json{{"ok", true}, {"model", model}, {"latency_ms", 120},
                         {"message", "连接成功：模型 " + model + " 可用"}}};
}

// The display name goes into replies. The field list drives both the check for required input and
// the hints that are stored.
struct PlatformInfo {
  const char* name;
  std::vector<std::string> fields;
};

// The table is static, so the returned pointer stays valid for the life of the process. An unknown
// id gives nullptr, which read_platform_body turns into a 404.
const PlatformInfo* platform(const std::string& id) {
  static const std::map<std::string, PlatformInfo> kPlatforms = {
      {"weidian", {"微店", {"cookie"}}}, {"wechat_mp", {"微信公众号", {"appid", "appsecret"}}}};
  auto it = kPlatforms.find(id);
  return it == kPlatforms.end() ? nullptr : &it->second;
}

// Both platform handlers call this first: once it returns, every listed field has passed
// required_string, which is why they read those fields from the body as strings directly.
const PlatformInfo& read_platform_body(Ctx& c) {
  const PlatformInfo* p = platform(c.param("platform"));
  if (!p) throw HttpError(404, "未知平台");
  BodyReader b(c.body);
  for (const auto& f : p->fields) b.required_string(f);
  b.check();
  return *p;
}

Reply platform_test(Ctx& c) {
  const PlatformInfo& p = read_platform_body(c);
  // Each platform has its own format rule, and the else branch reads appid. A platform added to
  // the table without that field needs a branch of its own here.
  if (c.param("platform") == "weidian") {
    if (!contains(c.body["cookie"].get<std::string>(), "=")) {
      throw HttpError(400, "Cookie 格式无效：应为 name=value 形式");
    }
  } else {
    std::string appid = trim(c.body["appid"].get<std::string>());
    // Takes at least ten bytes including the prefix: "wx12345678" passes, "wx1234567" does not.
    if (appid.rfind("wx", 0) != 0 || appid.size() < 10) {
      throw HttpError(400, "AppID 格式无效：应以 wx 开头");
    }
  }
  return Reply{200, json{{"ok", true}, {"platform", c.param("platform")}, {"message", std::string(p.name) + "连接成功"}}};
}

Reply platform_credentials(Ctx& c) {
  const PlatformInfo& p = read_platform_body(c);
  json& u = c.user();
  // The container is created on the first save. Later saves replace only the entry of the platform
  // in the path, so credentials of the others stay.
  if (!u.contains("_platforms")) u["_platforms"] = json::object();
  json saved = json::object();
  for (const auto& f : p.fields) saved[f] = secret_hint(c.body[f].get<std::string>());
  u["_platforms"][c.param("platform")] = json{{"fields", saved}, {"saved_at", now_iso()}};
  return Reply{200, json{{"ok", true}, {"platform", c.param("platform")}, {"saved_at", now_iso()}}};
}

}  // namespace

// The two Raw handlers lock the store themselves. The others use c.store.db without locking, so
// they depend on being called with the lock already held; changing a route's access mode means
// changing its handler's locking too.
void register_user_routes(Router& r) {
  r.add("POST", "/users/register", register_user, Access::Raw);
  r.add("POST", "/users/login", login, Access::Raw);
  r.add("GET", "/users/me", [](Ctx& c) { return Reply{200, user_view(c.user())}; });
  r.add("PUT", "/users/me/profile", update_profile);
  r.add("POST", "/users/me/llm-config", save_llm_config);
  r.add("POST", "/devices/register", register_device);

  r.add("GET", "/notifications", list_notifications);
  r.add("GET", "/notifications/unread-count", unread_count);
  r.add("PUT", "/notifications/read-all", mark_all_read);
  r.add("PUT", "/notifications/{id}/read", mark_read);

  r.add("GET", "/onboarding/status", onboarding_status);
  r.add("GET", "/onboarding/triggers", onboarding_triggers);
  r.add("PUT", "/onboarding/guides/{guide_type}", update_guide);

  r.add("GET", "/system/status", system_status);
  r.add("POST", "/system/config", system_config);
  r.add("POST", "/llm/test-connection", llm_test);
  r.add("POST", "/platforms/{platform}/test", platform_test);
  r.add("POST", "/platforms/{platform}/credentials", platform_credentials);
}

}  // namespace sb
