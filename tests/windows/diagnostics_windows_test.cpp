// Under Windows: the diagnostics archive written into a folder with a Chinese name, beside (never
// over) an earlier one, without a credential an old log held; the process's AppUserModelID; the
// Start-menu shortcut given the same id only when it starts this program.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <fstream>
#include <sstream>

#include "commands/diagnostics.h"
#include "platform/app_identity.h"
#include "platform/diagnostics_files.h"
#include "support/windows_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

constexpr const char* kPlanted = "tk_live_PLANTED0123456789";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(DiagnosticsWindows, ArchiveBesideTheLastOneWithoutSecrets) {
  WindowsTree tree;
  const fs::path logs = tree.make_dir(L"logs");
  tree.write_file(L"logs\\tandrel-desktop.log", "2027-01-02T10:00:00.000Z start: Tandrel Desktop\r\n");
  tree.write_file(L"logs\\tandrel-desktop.log.1", std::string("Authorization: Bearer ") + kPlanted + "\r\n");
  tree.write_file(L"logs\\crash-7-1767340800.dmp", std::string("MDMP\0\0binary", 12));
  const fs::path out = tree.make_dir(L"诊断 导出");
  DiagnosticsSources sources;
  sources.logs_folder = logs;
  sources.web_runtime_crash_folder = platform::web_runtime_crash_folder();
  sources.backend_status = [] { return Json{{"running", false}}; };
  const auto now = std::chrono::system_clock::now();
  const fs::path first = write_diagnostics(sources, out, Json{{"appearance", "dark"}, {"token", kPlanted}}, now);
  const fs::path second = write_diagnostics(sources, out, Json::object(), now);
  ASSERT_NE(first, second);
  EXPECT_EQ(first.parent_path(), out);
  EXPECT_EQ(first.filename().wstring().rfind(L"tandrel-diagnostics-", 0), 0u);

  const std::string zip = read(first);
  ASSERT_GT(zip.size(), 22u);
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // The end record: seven entries, and the central directory where it says.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(le32(zip, end), 0x06054b50u);
  EXPECT_EQ(static_cast<unsigned char>(zip[end + 10]), 7);
  EXPECT_EQ(le32(zip, le32(zip, end + 16)), 0x02014b50u);
  for (const char* entry : {"versions.txt", "logs/tandrel-desktop.log.1", "crash-reports/crash-7-1767340800.dmp",
                            "interface-settings.json", "EBWebView\\Crashpad\\reports"})
    EXPECT_NE(zip.find(entry), std::string::npos) << entry;
  EXPECT_EQ(zip.find(kPlanted), std::string::npos);
  EXPECT_NE(zip.find(std::string("MDMP\0\0binary", 12)), std::string::npos);  // a minidump as it is

  // Where nothing can be written: a clear error, no archive.
  EXPECT_THROW(write_diagnostics(sources, tree.path(L"missing"), Json::object(), now), std::runtime_error);
}

// Wine, which leaves some of the shell's answers out (its ntdll exports wine_get_version).
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(AppIdentityWindows, TheProcessCarriesTheApplicationsId) {
  ASSERT_TRUE(platform::claim_app_id(platform::kAppUserModelId));
  const std::string id = platform::current_app_id();
  // Wine takes the id but answers nothing when asked for it back.
  if (id.empty() && under_wine()) GTEST_SKIP() << "Wine does not answer GetCurrentProcessExplicitAppUserModelID";
  EXPECT_EQ(id, "com.tandrel.desktop");
}

// A shortcut to `target` at `where`, as the installer's CreateShortcut makes one.
void make_shortcut(const fs::path& where, const fs::path& target) {
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))));
  link->SetPath(target.c_str());
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&file))));
  EXPECT_TRUE(SUCCEEDED(file->Save(where.c_str(), TRUE)));
  file->Release();
  link->Release();
}

TEST(AppIdentityWindows, OnlyTheProgramsOwnShortcutGetsTheId) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // Wine's shell links keep their target in the ANSI code page: a folder with a plain name.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const fs::path root = fs::path(temp) / (L"tandrel-shortcut-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(root / L"program");
    struct Removal {
      fs::path root;
      ~Removal() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
      }
    } removal{root};
    const fs::path program = root / L"program" / L"tandrel-desktop.exe";
    const fs::path other = root / L"other.exe";
    std::ofstream(program) << "MZ";
    std::ofstream(other) << "MZ";
    const fs::path ours = root / L"Tandrel Desktop.lnk";
    const fs::path theirs = root / L"Other.lnk";
    make_shortcut(ours, program);
    make_shortcut(theirs, other);

    using platform::ShortcutStamp;
    EXPECT_EQ(platform::stamp_shortcut_app_id(root / L"none.lnk", program, "com.tandrel.desktop"),
              ShortcutStamp::Missing);
    EXPECT_EQ(platform::stamp_shortcut_app_id(theirs, program, "com.tandrel.desktop"), ShortcutStamp::NotOurs);
    EXPECT_EQ(platform::shortcut_app_id(theirs), "");
    const ShortcutStamp stamped = platform::stamp_shortcut_app_id(ours, program, "com.tandrel.desktop");
    // Wine's shell links keep no properties in the file (read back, the id is not there).
    if (stamped == ShortcutStamp::Failed && under_wine())
      GTEST_SKIP() << "Wine's shell links do not store System.AppUserModel.ID";
    EXPECT_EQ(stamped, ShortcutStamp::Stamped);
    EXPECT_EQ(platform::shortcut_app_id(ours), "com.tandrel.desktop");
    EXPECT_EQ(platform::stamp_shortcut_app_id(ours, program, "com.tandrel.desktop"), ShortcutStamp::AlreadySet);
  }
  CoUninitialize();
}

}  // namespace
}  // namespace tandrel
