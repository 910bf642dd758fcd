/*
 * Gathers version facts, log and crash files, the backend's status and the interface's settings in
 * memory, redacts the text among them and puts it all into one new zip file. source_files chooses
 * the files for both the listing and the archive, so the two work from the same selection.
 * write_diagnostics collects every entry first and creates the file only afterwards. The commands
 * at the end call the given sources function anew for each request; the export runs on a runtime
 * lane and turns exceptions into rejections.
 */
#include "commands/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "commands/async_runtime.h"
#include "commands/backend_status.h"
#include "core/host_log.h"
#include "core/product.h"
#include "core/web_engine_note.h"
#include "core/zip_writer.h"
#include "platform/diagnostics_files.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "platform/user_folders.h"

namespace tandrel {

namespace {

// The result is copied out while the lock is held, because the next std::localtime call may
// overwrite it. The lock covers only calls made through here. A time that cannot be converted
// gives a zeroed std::tm.
std::tm local_time(std::chrono::system_clock::time_point when) {
  static std::mutex mutex;  // std::localtime shares one result
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::lock_guard lock(mutex);
  const std::tm* tm = std::localtime(&t);
  return tm ? *tm : std::tm{};
}

bool is_crash_report(const std::string& name) { return name.rfind("crash-", 0) == 0; }
// Only the start of the name has to match, so a file with something appended to the log's name
// counts too.
bool is_host_log(const std::string& name) { return name.rfind(hostlog::kFileName, 0) == 0; }

struct SourceFile {
  std::filesystem::path path;
  std::string entry;  // its name in the archive
  // One of "log", "crash_report" or "update_log"; diagnostics_contents filters on these exact
  // words.
  std::string kind;
};

// The files an archive copies, in a stable order.
std::vector<SourceFile> source_files(const DiagnosticsSources& sources) {
  std::vector<SourceFile> files;
  std::error_code error;
  if (!sources.logs_folder.empty()) {
    std::vector<SourceFile> found;
    // A folder that is missing or cannot be read sets `error` and ends the loop, so it gives fewer
    // files, not a failure.
    for (std::filesystem::directory_iterator it(sources.logs_folder, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code type_error;
      // is_regular_file follows links, so symlinks need their own test; without it a link named
      // like a log would bring in a file from elsewhere.
      if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
      const std::string name = platform::path_to_utf8(it->path().filename());
      if (is_host_log(name)) found.push_back({it->path(), "logs/" + name, "log"});
      else if (is_crash_report(name)) found.push_back({it->path(), "crash-reports/" + name, "crash_report"});
    }
    // Directory order is unspecified, hence the sort. "crash-reports/" sorts before "logs/", and
    // update logs are appended later, so crash reports get first call on the size budget in
    // write_diagnostics.
    std::sort(found.begin(), found.end(), [](const SourceFile& a, const SourceFile& b) { return a.entry < b.entry; });
    files.insert(files.end(), found.begin(), found.end());
  }
  for (const auto& log : sources.update_logs) {
    std::error_code type_error;
    if (std::filesystem::is_regular_file(log, type_error))
      files.push_back({log, "update/" + platform::path_to_utf8(log.filename()), "update_log"});
  }
  return files;
}

// Failure is told through `problem`, not the returned text: an empty file also gives an empty
// string but leaves `problem` untouched. The size is checked before reading, so an oversized file
// is never loaded.
std::string read_whole(const std::filesystem::path& path, std::string& problem) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    problem = "cannot be read: " + error.message();
    return {};
  }
  if (size > kMaxDiagnosticsFile) {
    problem = "left out: " + std::to_string(size) + " bytes";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot be read";
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text files pass the log's redaction again, line by line; a minidump is copied as it is.
std::string redact_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Line ends are kept exactly: "a\nb" gives two redacted pieces with one break between them, and
  // "a\n" gains no extra line. For the last piece `start` becomes size + 1, which ends the loop.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    out += hostlog::redact(std::string_view(text).substr(start, end - start));
    if (!last) out += '\n';
    start = end + 1;
  }
  return out;
}

bool is_text(const std::filesystem::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  return name.find(".dmp") == std::string::npos;
}

// Member names that hold a secret or an account's data, whatever the page sent.
bool secret_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matching is by substring on the lowercased name and errs towards leaving out: "LLM_Model" is
  // caught by "llm_", and "keyboard" goes too because it contains "key".
  static const char* const kWords[] = {"token",      "password", "passwd",      "secret",  "api_key", "apikey",
                                       "api-key",    "authoriz", "credential",  "cookie",  "session", "private",
                                       "account",    "llm_",     "platform_",   "key"};
  for (const char* word : kWords)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

std::string versions_text(const DiagnosticsSources& sources, std::chrono::system_clock::time_point now) {
  char stamp[32] = {};
  const std::tm tm = local_time(now);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::ostringstream out;
  out << "app: " << kProductName << ' ' << kProductVersion << '\n'
      << "system: " << platform::system_description() << '\n'
      << "web engine: " << (sources.web_engine ? sources.web_engine() : std::string("not known")) << '\n'
      << "made: " << stamp << " (local time)\n";
  return out.str();
}

// Whether the JSON text nests containers deeper than `limit` (strings skipped), before a parser
// or the scrubbing below walks it.
bool nests_deeper(std::string_view text, int limit) {
  // A plain loop with a counter, so deep input costs no stack here. With limit 1, "[[1]]" reaches
  // depth 2 at the second bracket and returns true. Malformed text is not detected; that is left
  // to the parser.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string diagnostics_archive_name(std::tm when) {
  char name[64] = {};
  std::strftime(name, sizeof name, "tandrel-diagnostics-%Y%m%d-%H%M%S.zip", &when);
  return name;
}

// Recurses once per nesting level, so callers must bound the depth; export_diagnostics does so
// with nests_deeper. A member with a secret name goes with everything below it:
// {"ui":{"theme":"dark","authToken":"x"}} becomes {"ui":{"theme":"dark"}}. Numbers, booleans and
// null pass unchanged.
Json scrub_settings(const Json& settings) {
  if (settings.is_string()) return hostlog::redact(settings.get<std::string>());
  if (settings.is_array()) {
    Json out = Json::array();
    for (const auto& item : settings) out.push_back(scrub_settings(item));
    return out;
  }
  if (!settings.is_object()) return settings;
  Json out = Json::object();
  for (const auto& [name, value] : settings.items())
    if (!secret_name(name)) out[name] = scrub_settings(value);
  return out;
}

// Groups the items for reading, which differs from the archive's own order. It works from names
// and kinds alone; the size limits are applied in write_diagnostics.
std::vector<DiagnosticsItem> diagnostics_contents(const DiagnosticsSources& sources) {
  std::vector<DiagnosticsItem> items{{"versions", "versions.txt"}};
  for (const auto& file : source_files(sources))
    if (file.kind == "log") items.push_back({file.kind, file.entry});
  for (const auto& file : source_files(sources))
    if (file.kind == "update_log") items.push_back({file.kind, file.entry});
  items.push_back({"backend_status", "backend-status.json"});
  items.push_back({"settings", "interface-settings.json"});
  for (const auto& file : source_files(sources))
    if (file.kind == "crash_report") items.push_back({file.kind, file.entry});
  if (!sources.web_runtime_crash_folder.empty())
    items.push_back({"web_runtime_crash_folder", platform::path_to_utf8(sources.web_runtime_crash_folder)});
  return items;
}

std::filesystem::path write_diagnostics(const DiagnosticsSources& sources, const std::filesystem::path& folder,
                                        const Json& settings, std::chrono::system_clock::time_point now) {
  const std::string shown = platform::path_to_utf8(folder);
  std::error_code error;
  if (folder.empty() || !folder.is_absolute()) throw std::runtime_error("The folder is not a full path: " + shown);
  if (!std::filesystem::is_directory(folder, error)) throw std::runtime_error("The folder does not exist: " + shown);

  // What goes in, read before the archive exists.
  const std::tm when = local_time(now);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string contents = "What this archive holds (made on this computer; nothing was sent anywhere):\n";
  entries.emplace_back("versions.txt", versions_text(sources, now));
  std::string notes;
  std::uintmax_t taken = 0;
  for (const auto& file : source_files(sources)) {
    std::string problem;
    std::string data = read_whole(file.path, problem);
    // The budget counts bytes as read, before redaction. With 200 MiB taken, a 60 MiB file would
    // make 260 and is left out, but a later 40 MiB file still fits, since the loop goes on.
    if (problem.empty() && taken + data.size() > kMaxDiagnosticsTotal)
      problem = "left out: the archive is full (" + std::to_string(data.size()) + " bytes)";
    if (!problem.empty()) {
      notes += file.entry + ": " + problem + "\n";
      continue;
    }
    taken += data.size();
    entries.emplace_back(file.entry, is_text(file.path) ? redact_lines(data) : std::move(data));
  }
  Json status = Json::object();
  // A failing status probe must not cost the owner the archive: the exception's text becomes the
  // entry instead. Without a status function the entry is null.
  try {
    status = sources.backend_status ? sources.backend_status() : Json(nullptr);
  } catch (const std::exception& e) {
    status = Json{{"error", e.what()}};
  }
  entries.emplace_back("backend-status.json", hostlog::redact(status.dump(2)) + "\n");
  // Settings are redacted string by string before they are serialised, so the JSON syntax around
  // them is not touched.
  entries.emplace_back("interface-settings.json", scrub_settings(settings).dump(2) + "\n");
  for (const auto& [name, data] : entries) contents += "  " + name + "\n";
  if (!sources.web_runtime_crash_folder.empty())
    contents += "The web runtime keeps its own crash reports in " +
                platform::path_to_utf8(sources.web_runtime_crash_folder) + " (not copied).\n";
  if (!notes.empty()) contents += "Not copied:\n" + notes;
  // Inserted last, once the list and the notes are complete, but placed first in the archive; it
  // therefore does not name itself.
  entries.emplace(entries.begin(), "contents.txt", contents);

  // A name nothing has yet.
  const std::string base = diagnostics_archive_name(when);
  std::filesystem::path path;
  std::FILE* file = nullptr;
  // Creating the file is itself the test for a free name, so nothing can take the name between a
  // check and the creation. Only file_exists moves on to the next number; any other error ends the
  // search at once.
  for (int n = 1; n <= 100 && !file; ++n) {
    std::string name = base;
    // The 4 is the length of ".zip", so the second try ends in "-2.zip".
    if (n > 1) name.insert(name.size() - 4, "-" + std::to_string(n));
    path = folder / platform::path_from_utf8(name);
    error.clear();
    file = platform::create_new_file(path, error);
    if (!file && error != std::errc::file_exists) break;
  }
  if (!file) throw std::runtime_error("Cannot write in " + shown + ": " + error.message());
  // Closes the file if the zip writer throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(file, &std::fclose);

  ZipWriter zip(file, when);
  bool ok = true;
  // After the first failed entry the && skips the remaining ones, and finish as well.
  for (const auto& [name, data] : entries) ok = ok && zip.add(name, data);
  ok = ok && zip.finish();
  // fclose stands first so that it runs even after a failure. Its result counts because buffered
  // bytes may only reach the disk here. release() prevents a second close, and the file is closed
  // before it is removed.
  ok = std::fclose(closing.release()) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(path, error);
    throw std::runtime_error("Cannot write the archive in " + shown + " (the disk may be full)");
  }
  return path;
}

// The status function keeps a reference to `backend`, which must outlive the returned sources and
// every copy of them.
DiagnosticsSources host_diagnostics_sources(BackendProcess& backend) {
  DiagnosticsSources sources;
  sources.logs_folder = hostlog::folder().empty() ? platform::logs_folder() : hostlog::folder();
  sources.update_logs = platform::update_log_files();
  sources.web_runtime_crash_folder = platform::web_runtime_crash_folder();
  sources.backend_status = [&backend] { return get_backend_status(backend); };
  sources.web_engine = [] { return noted_web_engine(); };
  return sources;
}

namespace {

Json items_json(const std::vector<DiagnosticsItem>& items) {
  // Starting from an array keeps an empty list as [] instead of null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back({{"kind", item.kind}, {"name", item.name}});
  return out;
}

}  // namespace

void register_diagnostics_commands(CommandRegistry& registry, std::function<DiagnosticsSources()> sources) {
  registry.add({"diagnostics_contents", CommandKind::Sync, {},
                [sources](const Args&) { return Json{{"items", items_json(diagnostics_contents(sources()))}}; },
                {}});
  registry.add(
      {"export_diagnostics", CommandKind::Async, {{"folder", ArgType::RequiredText}, {"settings", ArgType::RequiredText}},
       {},
       [sources](const Args& args, Reply reply) {
         std::string folder = args.required("folder");
         std::string settings_text = args.required("settings");
         // Shared because two places may need the reply: the posted task, or the code below when
         // posting is refused.
         auto shared = std::make_shared<Reply>(std::move(reply));
         const bool posted = AsyncRuntime::shared().post_to_lane(
             "export_diagnostics", [sources, folder = std::move(folder), text = std::move(settings_text), shared] {
               if (text.size() > kMaxDiagnosticsSettings) {
                 (*shared)(CommandOutcome::reject("The interface's settings are too large"));
                 return;
               }
               // Text nested too deeply becomes null without being parsed, and a parse error gives
               // a discarded value; neither is an object, so both end in the rejection below.
               const Json settings = nests_deeper(text, kMaxCallDepth) ? Json(nullptr) : Json::parse(text, nullptr, false);
               if (!settings.is_object()) {
                 (*shared)(CommandOutcome::reject("The interface's settings are not a JSON object"));
                 return;
               }
               try {
                 const DiagnosticsSources from = sources();
                 const auto path = write_diagnostics(from, platform::path_from_utf8(folder), settings,
                                                     std::chrono::system_clock::now());
                 hostlog::write("diagnostics", "archive written: " + platform::path_to_utf8(path));
                 (*shared)(CommandOutcome::answer(
                     Json{{"path", platform::path_to_utf8(path)}, {"items", items_json(diagnostics_contents(from))}}));
               } catch (const std::exception& e) {
                 hostlog::write("diagnostics", std::string("no archive: ") + e.what());
                 (*shared)(CommandOutcome::reject(e.what()));
               }
             });
         // A refused post means the task will not answer, so the call is answered here.
         if (!posted) (*shared)(CommandOutcome::reject("The program is ending"));
       }});
}

}  // namespace tandrel
