// export_diagnostics: one zip archive, written where the owner chose, of what helps find out
// what went wrong at an owner's place: versions, the host's logs, the update log, the backend's
// status, the interface's settings without secrets and any crash reports. Nothing is sent
// anywhere. diagnostics_contents lists what an archive would hold, for the owner to see first.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/backend_process.h"
#include "core/command_registry.h"

namespace tandrel {

// Where an archive's parts come from; the host fills it from the platform's folders, tests
// with their own.
struct DiagnosticsSources {
  std::filesystem::path logs_folder;               // the host's log files and crash reports
  std::vector<std::filesystem::path> update_logs;  // read when present
  std::filesystem::path web_runtime_crash_folder;  // named in the list only; empty for none
  std::function<Json()> backend_status;            // the status record with its health answer
  std::function<std::string()> web_engine;         // the web engine's name and version
};

// Files larger than this are named in the archive's list and left out.
inline constexpr std::uintmax_t kMaxDiagnosticsFile = 64ull * 1024 * 1024;
// Files beyond this many bytes in all are named in the list and left out (a zip without Zip64
// ends at 4 GiB, and the whole archive is put together in memory first).
inline constexpr std::uintmax_t kMaxDiagnosticsTotal = 256ull * 1024 * 1024;
// Longest settings text the page may hand over.
inline constexpr std::size_t kMaxDiagnosticsSettings = 256 * 1024;

// One thing an archive holds: `kind` is versions, log, update_log, backend_status, settings,
// crash_report or web_runtime_crash_folder (that one named, not copied); `name` is the entry's
// name in the archive, or the folder's path.
struct DiagnosticsItem {
  std::string kind;
  std::string name;
};
std::vector<DiagnosticsItem> diagnostics_contents(const DiagnosticsSources& sources);

// The archive's name for `when` (local time): "tandrel-diagnostics-YYYYMMDD-HHMMSS.zip".
std::string diagnostics_archive_name(std::tm when);

// The page's settings as they go into the archive: members named like a secret or an account
// item are left out at every depth, and every text passes the log's redaction.
Json scrub_settings(const Json& settings);

// Writes the archive into `folder` under diagnostics_archive_name(now), or with "-2", "-3", ...
// before ".zip" when that name is taken (nothing is ever overwritten). Answers the archive's
// path; throws std::runtime_error with a text for the owner when it cannot be written (a
// partial archive is removed).
std::filesystem::path write_diagnostics(const DiagnosticsSources& sources, const std::filesystem::path& folder,
                                        const Json& settings, std::chrono::system_clock::time_point now);

// The host's sources: the platform's folders, get_backend_status on `backend`, the noted engine.
DiagnosticsSources host_diagnostics_sources(BackendProcess& backend);

// Installs `diagnostics_contents` (no arguments; answers {"items": [{"kind", "name"}]}) and the
// async `export_diagnostics` ({"folder": path, "settings": JSON text of an object}; answers
// {"path", "items"}), which runs on a worker lane of its own.
void register_diagnostics_commands(CommandRegistry& registry, std::function<DiagnosticsSources()> sources);

}  // namespace tandrel
