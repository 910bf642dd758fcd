// Updates of a package-managed install: the release's signed .deb is downloaded, verified and
// handed to the package installer; the program's own file is never touched by the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "commands/async_runtime.h"
#include "core/cancellation.h"
#include "support/update_fixtures.h"
#include "update/package_install.h"
#include "update/update_commands.h"
#include "update/updater.h"
#include "update/version.h"

namespace tandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::ReleaseServer;
using testing::UpdateScratchDir;
using testing::read_file;
using testing::to_base64;
using testing::write_file;

// The limit for the polling loop in install(). It is longer than the 5 second connect and stall
// limits set in config(), so a stalled transfer can still be reported as a rejection before the
// test gives up.
constexpr auto kWait = std::chrono::seconds(20);
const std::string kManifestPath = "/releases/latest/download/latest.json";
const std::string kDebPath = "/releases/download/v0.2.0/tandrel-desktop_0.2.0_amd64.deb";
const std::string kBinaryPath = "/releases/download/v0.2.0/tandrel-desktop";
const std::string kOld = "#!/bin/sh\necho old\n";

TEST(PackageInstall, InstallerKindFollowsWhereTheProgramLives) {
  // The answer depends on whole path components after ".." is resolved: "/usr/../home/me" counts
  // as /home/me, and "/usrx" is not under /usr. /usr/local and /usr/src are exceptions inside
  // /usr, while /usr/games is not.
  const std::pair<const char*, InstallerKind> cases[] = {
      {"/usr/bin/tandrel-desktop", InstallerKind::DebPackage},
      {"/usr/lib/tandrel-desktop/tandrel-desktop", InstallerKind::DebPackage},
      {"/usr/local/bin/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/usr/../home/me/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/home/me/tandrel/build/src/shell_gtk/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/opt/tandrel/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/usrx/bin/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/usr/src/tandrel/build/src/shell_gtk/tandrel-desktop", InstallerKind::ReplaceExecutable},
      {"/usr/games/tandrel-desktop", InstallerKind::DebPackage},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(installer_kind_for(path), kind) << path;
  // The package kind appends "-deb" to the platform key and the executable kind leaves it as it
  // is. publish() writes manifest entries under both forms.
  EXPECT_EQ(platform_key_for("linux-x86_64", InstallerKind::DebPackage), "linux-x86_64-deb");
  EXPECT_EQ(platform_key_for("linux-x86_64", InstallerKind::ReplaceExecutable), "linux-x86_64");
}

// Each test gets its own scratch folder, release server and key pairs. publish() sets what the
// server offers, install() runs the command against it, and the recorded installer calls and
// restarts show how far the update got.
class PackageUpdate : public ::testing::Test {
 protected:
  PackageUpdate() {
    // Known old bytes, so a test can show afterwards that the program's file was not rewritten.
    write_file(exe_, kOld);
    ::chmod(exe_.c_str(), 0755);
    // The folder has to exist even when nothing is downloaded, because fs::is_empty throws on a
    // missing path.
    fs::create_directory(downloads_);
  }

  // What the injected installer saw, and what it does.
  struct Installer {
    // The three lists grow together, one entry per installer call, so the same index in each
    // describes the same call.
    std::vector<fs::path> paths;
    std::vector<std::string> contents;
    std::vector<std::string> versions;
    std::optional<std::string> refuse;  // throws this text instead of installing
  };

  // Builds a fresh configuration on each call. The installer callback captures the fixture, so
  // nothing made from this configuration may outlive the test.
  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = "https://updates.test" + kManifestPath;
    c.pubkey = trusted_.pubkey_config();
    c.current_version = "0.1.0";
    // The full manifest key, suffix included. Release signatures in these tests are made for this
    // same string.
    c.target = "linux-x86_64-deb";
    c.installer = InstallerKind::DebPackage;
    c.executable = exe_;
    c.download_dir = downloads_;
    c.test_transport = server_.transport();
    c.connect_timeout_ms = 5000;
    c.stall_seconds = 5;
    c.install_package = [this](const PackageInstallRequest& request) {
      // The call is recorded before any refusal is thrown, so a refused install still shows that
      // the installer was reached.
      installer_.paths.push_back(request.package);
      // The bytes are read during the call because the download is gone by the time the test
      // looks.
      installer_.contents.push_back(read_file(request.package));
      installer_.versions.push_back(request.version);
      if (installer_.refuse) throw UpdateError(*installer_.refuse);
    };
    return c;
  }

  // A manifest offering 0.2.0 both as an executable and as a package.
  void publish(const std::string& deb, const std::string& deb_signature) {
    // The executable entry is validly signed as well, so choosing it by mistake would show up as a
    // hit on kBinaryPath and not as a signature error.
    const std::string binary = "#!/bin/sh\necho new\n";
    server_.set(kDebPath, {200, deb, "", "application/vnd.debian.binary-package"});
    server_.set(kBinaryPath, {200, binary, "", "application/octet-stream"});
    // The JSON is joined from raw pieces without escaping, which works because the URLs and base64
    // signatures contain no quotes or backslashes. deb_signature goes in unchecked, so a test can
    // publish one that does not fit the package.
    server_.set_json(kManifestPath,
                     R"({"version":"0.2.0","platforms":{)"
                     R"("linux-x86_64":{"url":"https://updates.test)" + kBinaryPath +
                         R"(","signature":")" + to_base64(trusted_.sign_release(binary, "0.2.0", "linux-x86_64")) + R"("},)"
                         R"("linux-x86_64-deb":{"url":"https://updates.test)" + kDebPath +
                         R"(","signature":")" + deb_signature + R"("}}})");
  }

  // Runs install_update; answers the rejection text, or nullopt when the host restarted (the
  // restart step returns here, so the command ends without an answer).
  std::optional<std::string> install(const UpdaterConfig& cfg) {
    CommandRegistry registry;
    AsyncRuntime runtime;
    // std::promise can only be moved. Sharing it keeps the callbacks copyable and the promise
    // alive for as long as a callback holds it.
    auto restarted = std::make_shared<std::promise<void>>();
    auto restart_seen = restarted->get_future();
    auto replied = std::make_shared<std::promise<CommandOutcome>>();
    auto reply_seen = replied->get_future();
    register_update_commands(registry, runtime, cfg, [this, restarted](const fs::path& exe) {
      // The path is stored before the promise is fulfilled, so the waiting test thread is certain
      // to see it once the future is ready.
      restarts_.push_back(exe);
      restarted->set_value();
    });
    registry.invoke("install_update", Json::object(),
                    [replied](CommandOutcome o) { replied->set_value(std::move(o)); });
    // Two futures cannot be waited on together, so each round waits up to 10 ms for the restart
    // and then looks at the reply without waiting.
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
      if (restart_seen.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
        // The runtime is shut down before the reply is checked, so an answer given during shutdown
        // would be caught too.
        runtime.shutdown();
        EXPECT_EQ(reply_seen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "a successful install never answers: the host restarts";
        return std::nullopt;
      }
      if (reply_seen.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
        const CommandOutcome out = reply_seen.get();
        // An answer at all means the install did not go through, so a reply marked ok fails the
        // test.
        EXPECT_FALSE(out.ok);
        return out.error;
      }
    }
    // ADD_FAILURE does not leave the function. The text returned next is not nullopt, so a caller
    // expecting a restart fails as well.
    ADD_FAILURE() << "install_update neither answered nor restarted";
    return "no answer";
  }

  // Must stay the first member: exe_ and downloads_ are initialised from it, and it is destroyed
  // after everything declared below it.
  UpdateScratchDir dir_;
  fs::path exe_ = dir_.path() / "tandrel-desktop";
  fs::path downloads_ = dir_.path() / "downloads";
  ReleaseServer server_;
  MinisignKeyPair trusted_;
  // Its public key is not in config(), so a signature made with it has to be rejected.
  MinisignKeyPair other_;
  Installer installer_;
  std::vector<fs::path> restarts_;
};

TEST_F(PackageUpdate, VerifiedPackageGoesToTheInstallerThenTheHostRestarts) {
  const std::string deb = "!<arch>\ndebian-binary   " + std::string(200000, 'd');  // several pieces
  // The signature is made over the package bytes for one version and one platform key, which here
  // match the manifest and config().
  publish(deb, to_base64(trusted_.sign_release(deb, "0.2.0", "linux-x86_64-deb")));

  EXPECT_EQ(install(config()), std::nullopt);
  // Stops the test if there was no call, since the lines below read element 0.
  ASSERT_EQ(installer_.paths.size(), 1u);
  EXPECT_EQ(installer_.contents[0], deb) << "the installer gets exactly the signed bytes";
  EXPECT_EQ(installer_.versions[0], "0.2.0");
  EXPECT_EQ(installer_.paths[0].extension(), ".deb");
  // The package lies in a subfolder of its own, as in downloads/<folder>/<name>.deb, hence two
  // steps up. The final emptiness check therefore covers that subfolder too.
  EXPECT_EQ(installer_.paths[0].parent_path().parent_path(), downloads_);
  EXPECT_EQ(server_.hits(kBinaryPath), 0) << "the executable entry is not used";
  EXPECT_EQ(restarts_, std::vector<fs::path>{exe_}) << "the host restarts into the program's path";
  EXPECT_EQ(read_file(exe_), kOld) << "the host never writes the program's file itself";
  EXPECT_TRUE(fs::is_empty(downloads_)) << "the download is removed";
}

TEST_F(PackageUpdate, BadSignatureOrRefusedInstallLeavesTheProgramUnchanged) {
  const std::string deb = "!<arch>\ndebian-binary   release 0.2.0";
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::optional<std::string> refuse;
    std::string error;     // the whole rejection text, or a part of it
    bool installer_called;
  };
  // The first two cases fail verification and must not reach the installer. The last two carry a
  // good signature, so the installer is called and its own text comes back behind the common
  // prefix.
  const Case cases[] = {
      {"tampered package", deb + "\nextra", to_base64(trusted_.sign_release(deb, "0.2.0", "linux-x86_64-deb")), std::nullopt,
       "does not match the downloaded file", false},
      {"signed with another key", deb, to_base64(other_.sign_release(deb, "0.2.0", "linux-x86_64-deb")), std::nullopt, "was made with key", false},
      {"user refuses", deb, to_base64(trusted_.sign_release(deb, "0.2.0", "linux-x86_64-deb")), "the installation was not authorised",
       "Download/install failed: the installation was not authorised", true},
      {"install fails", deb, to_base64(trusted_.sign_release(deb, "0.2.0", "linux-x86_64-deb")), "the package installer failed (exit code 100)",
       "Download/install failed: the package installer failed (exit code 100)", true},
  };
  for (const auto& c : cases) {
    // Clears the calls of the previous case. Otherwise "install fails" would pass on the call
    // recorded by "user refuses". restarts_ is not cleared, as it has to stay empty through all
    // cases.
    installer_ = {};
    installer_.refuse = c.refuse;
    publish(c.served, c.signature);
    const auto error = install(config());
    ASSERT_TRUE(error) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(error->rfind("Download/install failed: ", 0), 0u) << c.name << ": " << *error;
    EXPECT_NE(error->find(c.error), std::string::npos) << c.name << ": " << *error;
    EXPECT_EQ(!installer_.paths.empty(), c.installer_called) << c.name;
    EXPECT_TRUE(restarts_.empty()) << c.name;
    EXPECT_EQ(read_file(exe_), kOld) << c.name;
    EXPECT_TRUE(fs::is_empty(downloads_)) << c.name << ": the download is removed";
  }
}

TEST_F(PackageUpdate, ShutdownStopsTheDownloadAndNeverStartsTheInstaller) {
  const std::string deb = "!<arch>\ndebian-binary   " + std::string(100000, 'd');
  const std::string signature = to_base64(trusted_.sign_release(deb, "0.2.0", "linux-x86_64-deb"));
  publish(deb, signature);
  Cancellation cancel;
  // Cancelled before the updater exists, so the outcome does not depend on how fast the download
  // runs.
  cancel.cancel();
  // Built directly, not through install(), in order to pass the cancellation. `cancel` is declared
  // first and so outlives the updater that is given its address.
  const Updater updater(config(), &cancel);
  // Filled in by hand in place of a manifest check. The URL and signature are valid, which leaves
  // the cancellation as the reason for the failure.
  Update update;
  update.version = "0.2.0";
  update.url = "https://updates.test" + kDebPath;
  update.signature = signature;
  EXPECT_THROW(updater.download_and_install(update), UpdateError);
  EXPECT_TRUE(installer_.paths.empty());
  EXPECT_TRUE(fs::is_empty(downloads_));
  EXPECT_EQ(read_file(exe_), kOld);
}

// A package is installed only in a plain MAJOR.MINOR.PATCH version: dpkg orders a semantic
// pre-release or build version above its release. Such an offer is refused before the download.
TEST_F(PackageUpdate, OnlyAPlainReleaseVersionIsInstalledAsAPackage) {
  for (const char* version : {"0.2.0-rc.1", "0.2.0+build.7"}) {
    const std::string deb = "!<arch>\ndebian-binary   release";
    server_.set(kDebPath, {200, deb, "", "application/vnd.debian.binary-package"});
    // The package is correctly signed for this very version, so only the form of the version can
    // cause the refusal.
    server_.set_json(kManifestPath, std::string(R"({"version":")") + version +
                                        R"(","platforms":{"linux-x86_64-deb":{"url":"https://updates.test)" + kDebPath +
                                        R"(","signature":")" +
                                        to_base64(trusted_.sign_release(deb, version, "linux-x86_64-deb")) + R"("}}})");
    const auto error = install(config());
    ASSERT_TRUE(error) << version;
    EXPECT_EQ(*error, std::string("Download/install failed: version ") + version +
                          " is not a release version (MAJOR.MINOR.PATCH) and is not installed as a package")
        << version;
    // The count covers both rounds of the loop, so neither version led to a download.
    EXPECT_EQ(server_.hits(kDebPath), 0) << version;
    EXPECT_TRUE(installer_.paths.empty()) << version;
  }
  for (const char* plain : {"0.2.0", "10.20.30"}) EXPECT_TRUE(is_plain_release_version(plain)) << plain;
  // The check covers the whole string: a leading zero, a "v", a space or a trailing newline is
  // enough to fail, as are too few or too many parts.
  for (const char* other : {"0.2", "0.2.0.1", "00.2.0", "0.2.0-rc.1", "0.2.0+b", "v0.2.0", " 0.2.0", "0.2.0\n", ""})
    EXPECT_FALSE(is_plain_release_version(other)) << other;
}

TEST_F(PackageUpdate, ManifestWithoutAPackageEntryFailsTheCheck) {
  server_.set_json(kManifestPath, R"({"version":"0.2.0","platforms":{"linux-x86_64":)"
                                  R"({"url":"https://updates.test/x","signature":"AAAA"}}})");
  // There is no fallback to the plain linux-x86_64 entry. The prefix shows that the failure comes
  // from the check, before any download step.
  EXPECT_EQ(install(config()), "Update check failed: the manifest has no entry for platform linux-x86_64-deb");
  EXPECT_TRUE(installer_.paths.empty());
}

// The real installer, with a stand-in pkexec given by absolute path that records how it was
// called and answers as told: the exit codes of pkexec and the helper become texts for the user.
TEST(PackageInstall, PkexecAnswersBecomeClearTexts) {
  UpdateScratchDir dir;
  const fs::path package = dir.path() / "tandrel-desktop-update.deb";
  write_file(package, "package");
  const fs::path args_log = dir.path() / "args";
  const fs::path pkexec = dir.path() / "pkexec";
  struct Case {
    const char* name;
    std::string body;      // the stub's script after recording its arguments
    std::string error;     // "" for success
  };
  // Leaves a single quote open on purpose; each case adds its message and closes it. The first
  // line goes to standard output and the second to standard error, and the expected texts contain
  // neither the package list line nor the "tandrel-update-helper: " prefix.
  const std::string helper = "echo 'Reading package lists...'; echo 'tandrel-update-helper: ";
  // Code 127 has several meanings, told apart by what pkexec wrote to standard error. Codes 10 to
  // 13 each have their own opening words. Another code, such as 3, is quoted as a number, and a
  // program killed by a signal has no code to quote.
  const Case cases[] = {
      {"installed", "exit 0", ""},
      {"dismissed", "exit 126", "the installation was cancelled at the password prompt"},
      {"not authorised", "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       "the installation was not authorised"},
      {"no authentication agent", "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
       "no authentication agent is running to ask for the password, so the update cannot be installed"},
      {"helper missing", "echo 'Cannot run program /usr/libexec/tandrel-desktop/tandrel-update-helper: No such file or directory' >&2; exit 127",
       "pkexec could not run the update helper: Cannot run program /usr/libexec/tandrel-desktop/tandrel-update-helper: "
       "No such file or directory"},
      {"helper refuses", helper + "version 0.2.0 is not newer than the installed 0.2.0' >&2; exit 10",
       "the update helper refused the release: version 0.2.0 is not newer than the installed 0.2.0"},
      {"installer fails", helper + "apt-get failed (exit code 100); its output is in /var/log/tandrel-desktop/update.log' >&2; exit 11",
       "the package installer failed: apt-get failed (exit code 100); its output is in /var/log/tandrel-desktop/update.log"},
      {"busy", helper + "another update is being installed; try again later' >&2; exit 12",
       "the package system is busy: another update is being installed; try again later"},
      {"helper's own failure", helper + "/var/cache/tandrel-desktop is not a folder that only root can write' >&2; exit 13",
       "the update helper failed: /var/cache/tandrel-desktop is not a folder that only root can write"},
      {"other exit code", helper + "something else' >&2; exit 3",
       "the package installer failed (exit code 3): something else"},
      {"killed", "kill -9 $$", "the package installer failed (ended by a signal)"},
  };
  // pkexec gets a minimal environment, nothing of the user's (it refuses some LANG and SHELL
  // values outright).
  ::setenv("LANG", "zh_CN.UTF-8/../x", 1);
  ::setenv("SHELL", "/home/me/evil-shell", 1);
  const fs::path env_log = dir.path() / "env";
  // The package path, version and third value reach the helper as its arguments in this order. The
  // log path is not passed on.
  const PackageInstallRequest request{package, "0.2.0", "c2ln", dir.path() / "install.log"};
  const RootInstaller installer{pkexec, "/usr/libexec/tandrel-desktop/tandrel-update-helper"};
  // The stub is rewritten for each case, and its ">" redirections empty both logs, so nothing
  // carries over from the case before.
  for (const auto& c : cases) {
    // The stub also notes its session: the installer runs in one of its own.
    write_file(pkexec, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + args_log.string() + "'\n"
                       "cut -d' ' -f6 /proc/$$/stat >> '" + args_log.string() + "'\n"
                       "env > '" + env_log.string() + "'\n" + c.body + "\n");
    ::chmod(pkexec.c_str(), 0755);
    // Stays empty when nothing is thrown, which is how a case with an empty expected error passes.
    std::string error;
    try {
      pkexec_helper_install(installer, request);
    } catch (const UpdateError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    const std::string args = read_file(args_log);
    // Splits off the last line, which holds the session number. Starting at size - 2 skips the
    // final newline: for "a\nb\n42\n" (7 characters) the search from 5 finds the newline at 3,
    // leaving "a\nb\n" here and "42\n" for the next check.
    EXPECT_EQ(args.substr(0, args.rfind('\n', args.size() - 2) + 1),
              pkexec.string() + "\n/usr/libexec/tandrel-desktop/tandrel-update-helper\n" + package.string() +
                  "\n0.2.0\nc2ln\n")
        << c.name;
    // Field 6 of /proc/<pid>/stat is the session id. It must differ from the test's own session.
    EXPECT_NE(args.substr(args.rfind('\n', args.size() - 2) + 1), std::to_string(::getsid(0)) + "\n") << c.name;
    std::istringstream env(read_file(env_log));
    std::set<std::string> names;
    for (std::string line; std::getline(env, line);) names.insert(line.substr(0, line.find('=')));
    names.erase("PWD");  // the shell's own
    // Comparing the whole set, not just looking for LANG and SHELL, also catches any other
    // variable that leaks through.
    EXPECT_EQ(names, (std::set<std::string>{"PATH", "LC_ALL"})) << c.name;
  }
  ::unsetenv("LANG");
  ::unsetenv("SHELL");
  // Never looked up in PATH: a relative name is refused, a missing pkexec is named.
  EXPECT_THROW(pkexec_helper_install({"pkexec", "/usr/libexec/x"}, request), UpdateError);
  // With the stub gone, the same absolute path names nothing. The text expected below differs from
  // the "helper missing" case, where pkexec runs but cannot find the helper.
  fs::remove(pkexec);
  std::string error;
  try {
    pkexec_helper_install(installer, request);
  } catch (const UpdateError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "pkexec is not installed, so the update cannot ask for permission to install");
}

}  // namespace
}  // namespace tandrel::update
