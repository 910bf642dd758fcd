// The diagnostics archive: made by tandrel-invoke from a real logs folder (rotated logs, crash
// reports, a credential an older log still holds) and opened with Python's zipfile; what the page
// hands over is scrubbed again; a second archive never replaces the first; a folder that cannot
// take it answers a clear error.
#include "commands/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/zip_writer.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

constexpr const char* kPlanted = "tk_live_PLANTED0123456789";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `command` through the shell; answers its standard output and exit code.
std::pair<std::string, int> run(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A logs folder as a few runs leave it: the current log, two rotated ones (the oldest from a
// version that wrote a bearer token in the clear), a noted crash report and a new one, a minidump.
fs::path plant_logs(TempTree& tree) {
  const fs::path logs = tree.make_dir("state/tandrel-desktop/logs");
  tree.write_file("state/tandrel-desktop/logs/tandrel-desktop.log", "2027-01-02T10:00:00.000Z start: Tandrel Desktop\n");
  tree.write_file("state/tandrel-desktop/logs/tandrel-desktop.log.1", std::string(4000, 'x') + "\n");
  tree.write_file("state/tandrel-desktop/logs/tandrel-desktop.log.2",
                  std::string("2027-01-01T09:00:00.000Z proxy: GET /api/v1/me Authorization: Bearer ") + kPlanted +
                      "\nsaved password=" + kPlanted + "\n");
  tree.write_file("state/tandrel-desktop/logs/crash-41-1767340800.reported.txt", "signal 11 (SIGSEGV)\n#0 main\n");
  tree.write_file("state/tandrel-desktop/logs/crash-42-1767344400.txt", "signal 6 (SIGABRT)\n");
  tree.write_file("state/tandrel-desktop/logs/unrelated.txt", "not ours\n");
  return logs;
}

// Every entry of the archive as Python's zipfile reads it (CRC checked): "name\tsize" lines,
// or the text of one error.
std::string list_archive(const fs::path& zip) {
  const fs::path script = zip.parent_path().parent_path() / "list_zip.py";
  std::ofstream(script) << "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "bad = z.testzip()\n"
                           "print('BAD ' + bad if bad else 'OK')\n"
                           "for i in z.infolist(): print(i.filename + '\\t' + str(len(z.read(i))))\n";
  return run("python3 '" + script.string() + "' '" + zip.string() + "' 2>&1").first;
}

TEST(Diagnostics, ArchiveFromRealLogsOpensAndHoldsNoSecret) {
  TempTree tree;
  plant_logs(tree);
  const fs::path out = tree.make_dir("chosen folder");
  // The page's own filtering left the secrets out already; a careless page is covered too.
  const std::string settings =
      R"({\"appearance\":\"dark\",\"work_directory\":\"/home/o/shop\",\"token\":\")" + std::string(kPlanted) +
      R"(\",\"nested\":{\"note\":\"Bearer )" + kPlanted + R"(\"}})";
  const std::string call = R"({"cmd":"export_diagnostics","args":{"folder":")" + out.string() +
                           R"(","settings":")" + settings + "\"}}\n";
  tree.write_file("calls.jsonl", call + call);
  const auto [answers, code] = run("XDG_STATE_HOME='" + tree.path("state").string() + "' '" TANDREL_INVOKE_PATH "' < '" +
                                   tree.path("calls.jsonl").string() + "' 2>/dev/null");
  ASSERT_EQ(code, 0) << answers;

  std::vector<fs::path> archives;
  for (const auto& e : fs::directory_iterator(out)) archives.push_back(e.path());
  ASSERT_EQ(archives.size(), 2u) << answers;  // the second beside the first, not over it
  for (const auto& zip : archives) {
    const std::string name = zip.filename().string();
    EXPECT_EQ(name.rfind("tandrel-diagnostics-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zip");
    EXPECT_NE(answers.find(zip.string()), std::string::npos) << answers;
    const std::string listing = list_archive(zip);
    EXPECT_EQ(listing.rfind("OK\n", 0), 0u) << listing;
    for (const char* entry :
         {"contents.txt\t", "versions.txt\t", "logs/tandrel-desktop.log\t", "logs/tandrel-desktop.log.1\t4001",
          "logs/tandrel-desktop.log.2\t", "crash-reports/crash-41-1767340800.reported.txt\t",
          "crash-reports/crash-42-1767344400.txt\t", "backend-status.json\t", "interface-settings.json\t"})
      EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
    EXPECT_EQ(listing.find("unrelated"), std::string::npos) << listing;
    // Stored entries: the archive's bytes are the files' bytes.
    const std::string bytes = read(zip);
    EXPECT_EQ(bytes.find(kPlanted), std::string::npos);
    EXPECT_NE(bytes.find("\"appearance\": \"dark\""), std::string::npos);
    EXPECT_NE(bytes.find("app: Tandrel Desktop"), std::string::npos);
    EXPECT_NE(bytes.find("signal 11 (SIGSEGV)"), std::string::npos);
  }
}

TEST(Diagnostics, FoldersThatCannotTakeTheArchiveAnswerClearly) {
  TempTree tree;
  const fs::path file = tree.write_file("a-file", "x");
  const DiagnosticsSources sources;
  const struct {
    fs::path folder;
    const char* error;
  } cases[] = {
      {tree.path("missing"), "The folder does not exist: "},
      {file, "The folder does not exist: "},
      {"relative/folder", "The folder is not a full path: "},
      {"/proc", "Cannot write in /proc: "},
  };
  for (const auto& c : cases) {
    try {
      write_diagnostics(sources, c.folder, Json::object(), std::chrono::system_clock::now());
      ADD_FAILURE() << "written into " << c.folder;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(Diagnostics, ArchiveNamesNeverReplaceAFile) {
  TempTree tree;
  const fs::path out = tree.make_dir("out");
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::string first = diagnostics_archive_name(*std::localtime(&t));
  ASSERT_EQ(first.size(), std::string("tandrel-diagnostics-20270102-223843.zip").size()) << first;
  // Someone's own file already has the name: it is kept as it was.
  tree.write_file("out/" + first, "the owner's file");
  const fs::path written = write_diagnostics(DiagnosticsSources{}, out, Json::object(), now);
  EXPECT_EQ(read(out / first), "the owner's file");
  EXPECT_EQ(written.filename().string(), first.substr(0, first.size() - 4) + "-2.zip");
  EXPECT_EQ(list_archive(written).rfind("OK\n", 0), 0u);
}

TEST(Diagnostics, SettingsLoseEverySecretAtEveryDepth) {
  const Json page = Json::parse(R"({
    "appearance": "dark",
    "token": "t1", "llm_custom_api_key": "k1", "platform_credentials_shopee": {"partner": "p1"},
    "Session_ID": "s1", "account_owner": "7",
    "views": [{"name": "任务", "apiKey": "k2"}, "Authorization: Bearer b1"],
    "note": "sk-abcdefghijklmnop in a note"
  })");
  const std::string kept = scrub_settings(page).dump();
  for (const char* gone : {"t1", "k1", "p1", "s1", "\"7\"", "k2", "b1", "abcdefghijklmnop"})
    EXPECT_EQ(kept.find(gone), std::string::npos) << gone << " in " << kept;
  for (const char* stays : {"\"appearance\":\"dark\"", "任务", "in a note"})
    EXPECT_NE(kept.find(stays), std::string::npos) << stays << " not in " << kept;
}

TEST(Diagnostics, ZipChecksumsAreTheStandardOnes) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

}  // namespace
}  // namespace tandrel
