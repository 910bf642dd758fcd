// Updates on Windows: the release's setup program is fetched into a private folder of the
// temporary folder, its signature checked over the bytes on disk, created suspended, and let run
// in its update mode (here the stand-in program, which records its arguments and ends) only once
// the shell has quit for the update. Releases are served by a loopback server standing in for
// https://updates.test; keys and signatures are made with libsodium in the minisign formats.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sodium.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"
#include "update/manifest.h"
#include "update/update_commands.h"
#include "update/install_windows.h"
#include "update/quit_for_update.h"

namespace tandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair: prehashed ("ED") signatures with a trusted comment.
class Signer {
 public:
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_, sizeof key_id_);
  }
  std::string pubkey_config() const {
    const std::string line = "Ed" + bytes(key_id_, 8) + bytes(public_key_, 32);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }
  // As a release is signed: the trusted comment names the product, the version and the platform key.
  std::string sign(const std::string& data, const std::string& platform = "windows-x86_64-nsis",
                   const std::string& version = "0.2.0") const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key_);
    const std::string comment = "tandrel-desktop " + version + " " + platform;
    const std::string global_input = bytes(signature, 64) + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key_);
    return base64("untrusted comment: signature\n" + base64("ED" + bytes(key_id_, 8) + bytes(signature, 64)) +
                  "\ntrusted comment: " + comment + "\n" + base64(bytes(global, 64)) + "\n");
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
};

std::string read_binary(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves a table of paths on 127.0.0.1; https://updates.test/... maps to it.
class Releases {
 public:
  Releases() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard hold(mutex_);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Releases() {
    server_.stop();
    thread_.join();
  }
  void set(const std::string& path, std::string body) {
    std::lock_guard hold(mutex_);
    routes_[path] = std::move(body);
  }
  std::function<std::string(const std::string&)> transport() const {
    const std::string to = "http://127.0.0.1:" + std::to_string(port_);
    return [to](const std::string& url) {
      const std::string from = "https://updates.test";
      return url.starts_with(from + "/") ? to + url.substr(from.size()) : url;
    };
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;
};

struct Fixture {
  WindowsTree tree;
  Signer signer;
  Releases releases;
  std::string setup = read_binary(testing::windows_path(TANDREL_STUB_PROGRAM));

  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = "https://updates.test/latest.json";
    c.pubkey = signer.pubkey_config();
    c.current_version = "0.1.0";
    c.target = "windows-x86_64-nsis";
    c.fallback_target = "windows-x86_64";
    c.installer = InstallerKind::WindowsInstaller;
    c.install_package = default_package_installer();
    c.download_dir = tree.make_dir("downloads");
    c.test_transport = releases.transport();
    return c;
  }
  void publish(const std::map<std::string, std::pair<std::string, std::string>>& entries) {
    Json platforms = Json::object();
    for (const auto& [key, entry] : entries) platforms[key] = {{"url", entry.first}, {"signature", entry.second}};
    releases.set("/latest.json", Json{{"version", "0.2.0"}, {"notes", "n"}, {"platforms", platforms}}.dump());
  }
  // Runs install_update with the real restart; answers the rejection text, or "" when it
  // restarted without an answer. What the restart hands the shell's quit lands in `quit`.
  std::string install(int& restarts) {
    std::promise<std::string> answer;
    bool answered = false;
    run_install_update(config(), [&](const fs::path& p) { ++restarts; exec_restart(p); },
                       [&](CommandOutcome outcome) {
                         answered = true;
                         answer.set_value(outcome.ok ? "answered" : outcome.error);
                       });
    return answered ? answer.get_future().get() : "";
  }
  // The shell's side as main_windows.cpp sets it: the quit keeps the setup program's start.
  std::vector<StartInstaller> quits;
  struct QuitHook {
    explicit QuitHook(std::vector<StartInstaller>& into) {
      set_quit_for_update([&into](StartInstaller start) { into.push_back(std::move(start)); });
    }
    ~QuitHook() { set_quit_for_update(nullptr); }
  };
  std::vector<testing::StubLaunch> wait_for_launches(std::chrono::milliseconds limit) const {
    std::vector<testing::StubLaunch> launches;
    for (auto until = std::chrono::steady_clock::now() + limit;
         launches.empty() && std::chrono::steady_clock::now() < until;) {
      launches = tree.launches();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return launches;
  }
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(tree.path("downloads"))) out.push_back(entry.path());
    return out;
  }
};

TEST(WindowsUpdate, AVerifiedSetupProgramRunsInItsUpdateModeOnlyOnceTheShellHasQuit) {
  for (const bool nsis_entry : {true, false}) {
    SCOPED_TRACE(nsis_entry ? "windows-x86_64-nsis entry" : "windows-x86_64 entry only");
    Fixture f;
    Fixture::QuitHook hook(f.quits);
    f.releases.set("/setup.exe", f.setup);
    if (nsis_entry) {
      // The installer entry is taken first; the plain one would fail.
      f.publish({{"windows-x86_64-nsis", {"https://updates.test/setup.exe", f.signer.sign(f.setup)}},
                 {"windows-x86_64", {"https://updates.test/missing.exe", f.signer.sign("x")}}});
    } else {
      f.publish({{"windows-x86_64", {"https://updates.test/setup.exe", f.signer.sign(f.setup, "windows-x86_64")}}});
    }
    int restarts = 0;
    EXPECT_EQ(f.install(restarts), "");
    EXPECT_EQ(restarts, 1);
    ASSERT_EQ(f.quits.size(), 1u) << "the restart asks the shell to quit";

    // Until the shell has quit, the setup program exists but has not run; its file can be
    // neither written nor deleted.
    EXPECT_TRUE(f.wait_for_launches(std::chrono::milliseconds(500)).empty());
    const auto files = f.downloads();
    ASSERT_EQ(files.size(), 3u);
    const std::string folder = testing::utf8(files[0].filename());
    EXPECT_TRUE(folder.starts_with("tandrel-update-" + std::to_string(GetCurrentProcessId()) + "-")) << folder;
    const fs::path setup_file = files[0] / "tandrel-desktop-update-setup.exe";
    EXPECT_EQ(read_binary(setup_file), f.setup);
    HANDLE writer = CreateFileW(setup_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(setup_file.c_str()));
    // Nor renamed away for another file to take its path (the setup program reads its payload
    // from its own file): the suspended setup program itself holds it that way, the host's
    // handle being closed already.
    const fs::path away = files[0] / "moved.exe";
    EXPECT_FALSE(MoveFileExW(setup_file.c_str(), away.c_str(), 0));
    EXPECT_FALSE(fs::exists(away));
    EXPECT_EQ(read_binary(setup_file), f.setup);

    // The shell has quit: the setup program runs.
    StartInstaller start = std::move(f.quits[0]);
    start();
    const auto launches = f.wait_for_launches(std::chrono::seconds(20));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].name, "tandrel-desktop-update-setup");
    EXPECT_EQ(launches[0].args, windows_installer_arguments());
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/S", "/UPDATE"}));
  }
}

TEST(WindowsUpdate, AQuitThatCameFirstWinsAndTheSetupProgramNeverRuns) {
  struct Case {
    const char* name;
    bool hook;  // a shell that can quit (which then drops the start: its quit had begun)
    const char* answer;
  };
  const Case cases[] = {
      {"the user's Quit came first", true, ""},
      {"no shell to quit", false,
       "Download/install failed: the new version could not be started (this program cannot quit for the "
       "update); nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::optional<Fixture::QuitHook> hook;
    if (c.hook) hook.emplace(f.quits);
    f.releases.set("/setup.exe", f.setup);
    f.publish({{"windows-x86_64-nsis", {"https://updates.test/setup.exe", f.signer.sign(f.setup)}}});
    int restarts = 0;
    EXPECT_EQ(f.install(restarts), c.answer);
    f.quits.clear();  // what a shell that is quitting already does with the start
    EXPECT_TRUE(f.wait_for_launches(std::chrono::milliseconds(700)).empty());
    EXPECT_TRUE(f.downloads().empty()) << "the setup program ended unrun, its folder removed";
  }
}

TEST(WindowsUpdate, DownloadFoldersOfEndedHostsAreRemovedAtStart) {
  Fixture f;
  const fs::path downloads = f.tree.path("downloads");
  fs::create_directories(downloads);
  // A pid no process has (Windows hands out multiples of four), and this process's own.
  const fs::path ended = downloads / "tandrel-update-99999996-1";
  const fs::path other = downloads / "unrelated-99999996-1";
  for (const fs::path& dir : {ended, other}) {
    fs::create_directories(dir);
    std::ofstream(dir / "tandrel-desktop-update-setup.exe") << "x";
  }
  remove_stale_update_files(f.tree.path("app") / "tandrel-desktop.exe", downloads);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(other / "tandrel-desktop-update-setup.exe"));
}

TEST(WindowsUpdate, ASetupProgramThatFailsItsCheckIsNeverStarted) {
  Fixture f;
  std::string tampered = f.setup;
  tampered[tampered.size() / 2] ^= 1;
  f.releases.set("/setup.exe", tampered);
  f.publish({{"windows-x86_64-nsis", {"https://updates.test/setup.exe", f.signer.sign(f.setup)}}});
  int restarts = 0;
  const std::string answer = f.install(restarts);
  EXPECT_TRUE(answer.starts_with("Download/install failed: ")) << answer;
  EXPECT_EQ(restarts, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(f.tree.launches().empty());
  EXPECT_TRUE(f.downloads().empty()) << "the rejected download is removed";
}

TEST(WindowsUpdate, ASignatureOfAnotherReleaseIsRefused) {
  // Each signature is valid for the bytes, but names another version or platform.
  const std::pair<std::string, std::string> others[] = {
      {"windows-x86_64-nsis", "0.1.9"}, {"linux-x86_64", "0.2.0"}, {"windows-x86_64", "0.2.0"}};
  for (const auto& [platform, version] : others) {
    SCOPED_TRACE(platform + " " + version);
    Fixture f;
    f.releases.set("/setup.exe", f.setup);
    f.publish({{"windows-x86_64-nsis", {"https://updates.test/setup.exe", f.signer.sign(f.setup, platform, version)}}});
    int restarts = 0;
    const std::string answer = f.install(restarts);
    EXPECT_TRUE(answer.starts_with("Download/install failed: ")) << answer;
    EXPECT_EQ(restarts, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(f.tree.launches().empty());
  }
}

TEST(WindowsUpdate, ASetupProgramThatCannotStartLeavesTheHostRunning) {
  Fixture f;
  const std::string not_a_program = "MZ but not a program";
  f.releases.set("/setup.exe", not_a_program);
  f.publish({{"windows-x86_64-nsis", {"https://updates.test/setup.exe", f.signer.sign(not_a_program)}}});
  int restarts = 0;
  const std::string answer = f.install(restarts);
  EXPECT_TRUE(answer.starts_with("Download/install failed: the setup program could not be started: ")) << answer;
  EXPECT_TRUE(f.quits.empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(f.downloads().empty());
}

// The user's proxy setting as the Internet settings keep it, set for the test and put back after.
class UserProxySetting {
 public:
  UserProxySetting(const std::wstring& server, const std::wstring& bypass) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    const DWORD enable = 1;
    RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    set(L"ProxyServer", server);
    set(L"ProxyOverride", bypass);
  }
  ~UserProxySetting() {
    const DWORD disable = 0;
    RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&disable), sizeof disable);
    RegDeleteValueW(key_, L"ProxyServer");
    RegDeleteValueW(key_, L"ProxyOverride");
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  void set(const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
};

// A loopback HTTP proxy that answers for updates.test itself: it serves the manifest for requests
// in proxy form ("GET http://updates.test/latest.json") and notes each one.
class ProxyForUpdates {
 public:
  explicit ProxyForUpdates(std::string manifest) : manifest_(std::move(manifest)) {
    server_.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard hold(mutex_);
      targets_.push_back(req.target);
      if (req.target == "http://updates.test/latest.json") {
        res.set_content(manifest_, "application/json");
      } else {
        res.status = 502;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ProxyForUpdates() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> targets() {
    std::lock_guard hold(mutex_);
    return targets_;
  }

 private:
  std::string manifest_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

TEST(WindowsUpdate, TheUpdateCheckGoesThroughTheUsersProxySetting) {
  // The running version again: the check answers "nothing newer" once it has read the manifest.
  const std::string manifest = Json{{"version", "0.1.0"}, {"notes", "n"}, {"platforms", Json::object()}}.dump();
  ProxyForUpdates proxy(manifest);
  const std::wstring server = L"127.0.0.1:" + std::to_wstring(proxy.port());
  struct Case {
    const char* name;
    std::wstring server;
    std::wstring bypass;
    bool through_proxy;
  };
  const Case cases[] = {
      {"the proxy the setting names", server, L"<local>;*.corp.example", true},
      {"per scheme: the http entry", L"https=10.255.255.1:9;http=" + server, L"", true},
      {"a host the bypass list names goes direct", server, L"*.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserProxySetting setting(c.server, c.bypass);
    UpdaterConfig config;
    config.endpoint = "https://updates.test/latest.json";
    config.pubkey = Signer().pubkey_config();
    config.current_version = "0.1.0";
    config.target = "windows-x86_64-nsis";
    config.connect_timeout_ms = 5000;
    // Plain HTTP to a name that is no loopback address, so that the proxy is not skipped.
    config.test_transport = [](const std::string& url) {
      return "http://" + url.substr(std::string("https://").size());
    };
    const std::size_t before = proxy.targets().size();
    std::promise<CommandOutcome> answer;
    run_check_for_update(config, [&](CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
    const CommandOutcome outcome = answer.get_future().get();
    const auto targets = proxy.targets();
    if (c.through_proxy) {
      ASSERT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ(outcome.value["available"], false);
      EXPECT_EQ(outcome.value["latest_version"], "0.1.0");
      ASSERT_EQ(targets.size(), before + 1);
      EXPECT_EQ(targets.back(), "http://updates.test/latest.json");
    } else {
      EXPECT_FALSE(outcome.ok) << "updates.test has no address of its own";
      EXPECT_EQ(targets.size(), before) << "nothing went through the proxy";
    }
  }
}

TEST(WindowsUpdate, TheCompiledInConfigurationTakesTheInstallerEntries) {
  const UpdaterConfig c = UpdaterConfig::compiled_in();
  EXPECT_EQ(platform_key(), "windows-x86_64");
  EXPECT_EQ(c.target, "windows-x86_64-nsis");
  EXPECT_EQ(c.fallback_target, "windows-x86_64");
  EXPECT_EQ(c.installer, InstallerKind::WindowsInstaller);
  EXPECT_TRUE(fs::equivalent(current_executable().parent_path(), *platform::executable_dir()));
}

}  // namespace
}  // namespace tandrel::update
