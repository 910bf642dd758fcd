// The backend's behaviour shared by several areas: catalogues, ownership look-ups, task
// creation and completion with their side effects (notifications, observations, memory,
// learned procedures), and the clock-driven progress of tasks, plans and team projects.
#pragma once

#include <functional>
#include <set>
#include <vector>
#include <string>

#include "util.h"

namespace sb {

// How long things take on the server clock (the control API can advance it).
constexpr int64_t kTaskQueueMs = 1000;     // pending -> running
constexpr int64_t kTaskRunMs = 2500;       // running -> completed / failed
constexpr int64_t kPlanItemMs = 1500;      // one daily-plan item
constexpr int64_t kProjectStepMs = 2000;   // planning -> executing, and each member's subtask
constexpr int64_t kTokenLifetimeMs = 7 * kDay;

// Role keys of the templates and their Chinese labels.
std::string role_label(const std::string& role_type);
const json& employee_templates();   // static catalogue
const json& team_packages();        // static catalogue (list form)
const json* team_package_detail(const std::string& id);
const json* find_template(const std::string& id);

// The public record of a user, as GET /users/me answers it.
json user_view(const json& user);

// Ownership look-ups that answer 404 with a Chinese detail when the record is missing or
// belongs to another user. Dismissed employees count as missing.
json& owned(json& collection, const std::string& id, const std::string& user_id,
            const std::string& not_found);
json& employee_of(json& db, const std::string& user_id, const std::string& employee_id);
json employees_of(json& db, const std::string& user_id);  // copies, not dismissed, hiring order

json& notify(json& db, const std::string& user_id, const std::string& type,
             const std::string& title, const std::string& body, const std::string& link = "");
void observe(json& db, const std::string& user_id, const std::string& employee_id,
             const std::string& event_type, json fields);
json& remember(json& db, const std::string& user_id, const std::string& employee_id,
               const std::string& layer, const std::string& summary, const std::string& content,
               const std::string& source, const std::string& type_tag, int importance);

// The intent key of a command or task text (data_analysis, product_management, ...).
std::string classify_intent(const std::string& text);

// Creates a task for an employee; it starts after kTaskQueueMs and ends after kTaskRunMs.
// A task whose text asks for failure ("失败", "fail") ends failed, so tests can choose.
json& create_task(json& db, const std::string& user_id, const json& employee,
                  const std::string& title, const std::string& description,
                  const std::string& source);

// Ends a task (completed when ok) and records what follows from it.
void finish_task(json& db, json& task, bool ok, bool announce);

// Advances everything whose time has come. Caller holds the store lock. Answers whether
// anything changed; adds the users whose records changed to *touched when given.
bool tick(json& db, std::set<std::string>* touched = nullptr);

// Creates the team project for a complex goal; its members work one after another.
json& create_team_project(json& db, const std::string& user_id, const std::string& goal,
                          const json& lead);

// Orders records by "created_at", newest first; records of the same time keep their order.
void sort_newest_first(json& records);
// A record's "created_at" (empty when it has none), without a copy.
const std::string& created_at(const json& record);

// The records of a collection that belong to user_id (and to employee_id when given), newest
// first, by reference: valid while the caller holds the store lock.
using RecordRefs = std::vector<std::reference_wrapper<const json>>;
RecordRefs records_of(const json& collection, const std::string& user_id, const std::string& employee_id = "");

// The plain list answer: the items and how many there are.
json list_reply(const json& items);

}  // namespace sb
