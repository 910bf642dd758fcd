// The root side of package updates: the real update helper (its test build, whose key, staging
// folder and package tools come from a file) started through a stand-in pkexec, exactly as the
// host starts it. Only a release that is signed for this version and platform, is the product's
// package with that version, and is newer than the installed one reaches apt-get; a file swapped
// in the user's folder after the host's own check never does. Needs root (CI runs as root).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/async_runtime.h"
#include "support/update_fixtures.h"
#include "update/package_install.h"
#include "update/update_commands.h"
#include "update/updater.h"

namespace tandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::ReleaseServer;
using testing::UpdateScratchDir;
using testing::read_file;
using testing::to_base64;
using testing::write_file;

const std::string kPlatform = "linux-x86_64-deb";

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void make_executable(const fs::path& file, const std::string& script) {
  write_file(file, script);
  ::chmod(file.c_str(), 0755);
}

std::string rebind(const std::string& signature_file, const std::string& comment) {
  const std::string prefix = "\ntrusted comment: ";
  const size_t start = signature_file.find(prefix);
  return signature_file.substr(0, start + prefix.size()) + comment +
         signature_file.substr(signature_file.find('\n', start + prefix.size()));
}

class UpdateHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the update helper runs as root only";
    fs::create_directory(user_);
    fs::create_directory(staging_);
    ::chmod(user_.c_str(), 0755);
    write_file(dir_.path() / "installed-version", "0.1.0");
    // apt-get: records what it was given and keeps a copy of the file it would install.
    make_executable(dir_.path() / "apt-get",
                    "#!/bin/sh\n"
                    "echo \"$@\" >> '" + log_.string() + "'\n"
                    "touch '" + (dir_.path() / "apt-started").string() + "'\n"
                    "[ -f '" + (dir_.path() / "apt-delay").string() + "' ] && sleep \"$(cat '" +
                        (dir_.path() / "apt-delay").string() + "')\"\n"
                    "cp \"$4\" '" + installed_.string() + "'\n"
                    "cut -d' ' -f6 /proc/$$/stat > '" + (dir_.path() / "apt-session").string() + "'\n");
    make_executable(dir_.path() / "dpkg-query", "#!/bin/sh\ncat '" + (dir_.path() / "installed-version").string() + "'\n");
    write_file(dir_.path() / "helper.json",
               Json{{"pubkey", trusted_.pubkey_config()},
                    {"staging_root", staging_.string()},
                    {"apt_get", (dir_.path() / "apt-get").string()},
                    {"dpkg_query", (dir_.path() / "dpkg-query").string()}}
                   .dump());
    // pkexec: refuses to run unless called by absolute path with an absolute helper; when told
    // to, swaps the user's package for another file first (another process of the user doing
    // so during the password prompt).
    make_executable(pkexec_,
                    "#!/bin/sh\n"
                    "case \"$0\" in /*) ;; *) echo 'pkexec: not called by absolute path' >&2; exit 99;; esac\n"
                    "case \"$1\" in /*) ;; *) echo 'pkexec: helper not absolute' >&2; exit 99;; esac\n"
                    "[ -f '" + swap_.string() + "' ] && cp '" + swap_.string() + "' \"$2\"\n"
                    "export TANDREL_UPDATE_HELPER_CONFIG='" + (dir_.path() / "helper.json").string() + "'\n"
                    "exec \"$@\"\n");
  }

  // A Debian package built with dpkg-deb.
  std::string deb(const std::string& name, const std::string& version, const std::string& payload = "") {
    const fs::path root = dir_.path() / "debroot";
    fs::remove_all(root);
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share/doc" / name);
    write_file(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Test <t@example.com>\n"
                                           "Description: test package\n test\n");
    write_file(root / "usr/share/doc" / name / "payload", payload + version);
    const fs::path out = dir_.path() / "built.deb";
    shell("dpkg-deb --root-owner-group -Zgzip --build '" + root.string() + "' '" + out.string() + "' >/dev/null 2>&1");
    return read_file(out);
  }

  std::string signature(const std::string& data, const std::string& comment) {
    return to_base64(trusted_.sign(data, false, comment));
  }

  RootInstaller installer() const { return {pkexec_, TANDREL_UPDATE_HELPER_TEST_PATH}; }

  UpdateScratchDir dir_;
  fs::path user_ = dir_.path() / "user";
  fs::path staging_ = dir_.path() / "staging";
  fs::path log_ = dir_.path() / "apt.log";
  fs::path installed_ = dir_.path() / "installed.deb";
  fs::path swap_ = dir_.path() / "swap-with";
  fs::path pkexec_ = dir_.path() / "pkexec";
  MinisignKeyPair trusted_;
  MinisignKeyPair other_;
};

TEST_F(UpdateHelper, OnlyAReleaseSignedForThisVersionAndPlatformIsInstalled) {
  const std::string good = deb("tandrel-desktop", "0.2.0");
  const std::string good_sig = signature(good, "tandrel-desktop 0.2.0 " + kPlatform);
  const std::string evil = deb("tandrel-desktop", "0.2.0", "evil");
  const std::string other_name = deb("evil-tool", "0.2.0");
  const std::string older = deb("tandrel-desktop", "0.0.9");
  const std::string old_release_sig = signature(older, "tandrel-desktop 0.0.9 " + kPlatform);
  struct Case {
    const char* name;
    std::string file;       // what the host's verified download holds
    std::string sig;        // base64 signature handed over
    std::string installed;  // the installed version
    std::optional<std::string> swap;  // what another process puts in its place meanwhile
    bool symlink = false;             // the package path is a symbolic link to the file
    std::string error;                // part of the failure; empty: installs
  };
  const Case cases[] = {
      {"swapped after the user-side check", good, good_sig, "0.1.0", evil, false,
       "the signature does not match the downloaded file"},
      {"swapped for an older signed release", good, good_sig, "0.1.0", older, false,
       "the signature does not match the downloaded file"},
      {"wrong package name", other_name, signature(other_name, "tandrel-desktop 0.2.0 " + kPlatform), "0.1.0",
       std::nullopt, false, "the package is \"evil-tool\", not tandrel-desktop"},
      {"older package under a newer comment", older, signature(older, "tandrel-desktop 0.2.0 " + kPlatform), "0.1.0",
       std::nullopt, false, "the package has version 0.0.9, not the offered 0.2.0"},
      {"equal to the installed version", good, good_sig, "0.2.0", std::nullopt, false,
       "version 0.2.0 is not newer than the installed 0.2.0"},
      {"older than the installed version", good, good_sig, "0.3.0", std::nullopt, false,
       "version 0.2.0 is not newer than the installed 0.3.0"},
      {"trusted comment of another version", older, old_release_sig, "0.1.0", std::nullopt, false,
       "the signature is for \"tandrel-desktop 0.0.9 linux-x86_64-deb\", not for \"tandrel-desktop 0.2.0 linux-x86_64-deb\""},
      {"trusted comment of another platform", good, signature(good, "tandrel-desktop 0.2.0 linux-x86_64"), "0.1.0",
       std::nullopt, false, "the signature is for \"tandrel-desktop 0.2.0 linux-x86_64\""},
      {"unsigned trusted comment change", older,
       to_base64(rebind(trusted_.sign(older, false, "tandrel-desktop 0.0.9 " + kPlatform),
                        "tandrel-desktop 0.2.0 " + kPlatform)),
       "0.1.0", std::nullopt, false, "the signature's trusted comment is not signed by the trusted key"},
      {"signed with another key", good, to_base64(other_.sign(good, false, "tandrel-desktop 0.2.0 " + kPlatform)),
       "0.1.0", std::nullopt, false, "was made with key"},
      {"package path is a symbolic link", good, good_sig, "0.1.0", std::nullopt, true, "cannot open the package"},
      {"valid release", good, good_sig, "0.1.0", std::nullopt, false, ""},
  };
  // A staging folder left by a helper that ended half-way: the next run removes it.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  fs::create_directories(staging_ / ("update-" + std::to_string(gone) + "-AbCdEf"));
  write_file(staging_ / ("update-" + std::to_string(gone) + "-AbCdEf") / "tandrel-desktop_0.2.0.deb", "old");
  for (const auto& c : cases) {
    fs::remove(log_);
    fs::remove(installed_);
    fs::remove(swap_);
    write_file(dir_.path() / "installed-version", c.installed);
    const fs::path real = user_ / "download.deb";
    const fs::path package = user_ / "tandrel-desktop-update.deb";
    fs::remove(real);
    fs::remove(package);
    if (c.symlink) {
      write_file(real, c.file);
      fs::create_symlink(real, package);
    } else {
      write_file(package, c.file);
    }
    if (c.swap) write_file(swap_, *c.swap);

    std::string error;
    try {
      pkexec_helper_install(installer(), {package, "0.2.0", c.sig, user_ / "install.log"});
    } catch (const UpdateError& e) {
      error = e.what();
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
      ASSERT_TRUE(fs::exists(installed_)) << c.name;
      EXPECT_EQ(read_file(installed_), good) << c.name << ": exactly the signed package";
      // apt-get got root's own copy, never the user's file.
      const std::string args = read_file(log_);
      EXPECT_EQ(args.rfind("install -y -q " + staging_.string() + "/", 0), 0u) << args;
    } else {
      EXPECT_NE(error.find("the package installer failed (exit code 1): tandrel-update-helper: "), std::string::npos)
          << c.name << ": " << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_FALSE(fs::exists(log_)) << c.name << ": apt-get must not run";
    }
    EXPECT_TRUE(fs::is_empty(staging_)) << c.name << ": root's copy is removed";
  }
}

// Quit while the installer runs: it runs to its end in a session of its own, its input is not
// removed, and the package system is left consistent.
TEST_F(UpdateHelper, QuitDuringTheInstallLetsItFinish) {
  const std::string good = deb("tandrel-desktop", "0.2.0", std::string(100000, 'p'));
  ReleaseServer server;
  const std::string deb_path = "/releases/download/v0.2.0/tandrel-desktop_0.2.0_all.deb";
  server.set(deb_path, {200, good, "", "application/vnd.debian.binary-package"});
  server.set_json("/latest.json", R"({"version":"0.2.0","platforms":{"linux-x86_64-deb":{"url":"https://updates.test)" +
                                      deb_path + R"(","signature":")" +
                                      signature(good, "tandrel-desktop 0.2.0 " + kPlatform) + R"("}}})");
  write_file(dir_.path() / "apt-delay", "2");
  const fs::path exe = dir_.path() / "tandrel-desktop";
  write_file(exe, "old");

  UpdaterConfig c;
  c.endpoint = "https://updates.test/latest.json";
  c.pubkey = trusted_.pubkey_config();
  c.current_version = "0.1.0";
  c.target = kPlatform;
  c.installer = InstallerKind::DebPackage;
  c.executable = exe;
  c.download_dir = user_;
  c.test_transport = server.transport();
  const RootInstaller root = installer();
  c.install_package = [root](const PackageInstallRequest& request) { pkexec_helper_install(root, request); };

  CommandRegistry registry;
  std::vector<fs::path> restarts;
  {
    AsyncRuntime runtime;
    register_update_commands(registry, runtime, c, [&](const fs::path& p) { restarts.push_back(p); });
    registry.invoke("install_update", Json::object(), [](CommandOutcome) {});
    for (int i = 0; i < 2000 && !fs::exists(dir_.path() / "apt-started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir_.path() / "apt-started"));
    // Quit: the host gives its jobs a short grace and then ends; the installer does not.
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(300)));
    EXPECT_FALSE(fs::exists(installed_)) << "the stand-in install is still running";
    bool input_kept = false;
    for (const auto& e : fs::directory_iterator(user_))
      input_kept = input_kept || fs::exists(e.path() / "tandrel-desktop-update.deb");
    EXPECT_TRUE(input_kept) << "the installer's input is not removed while it runs";
  }  // the runtime's end waits for the job, which waits for the installer
  ASSERT_TRUE(fs::exists(installed_));
  EXPECT_EQ(read_file(installed_), good);
  EXPECT_NE(read_file(dir_.path() / "apt-session"), std::to_string(::getsid(0)) + "\n")
      << "the installer runs in a session of its own";
  EXPECT_TRUE(restarts.empty()) << "after Quit the new version waits for the next start";
  EXPECT_TRUE(fs::is_empty(staging_));
  EXPECT_EQ(shell("dpkg --audit 2>&1"), "");
}

}  // namespace
}  // namespace tandrel::update
