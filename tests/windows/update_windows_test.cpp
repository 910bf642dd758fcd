// Updates on Windows: the release's setup program is fetched into a private folder of the
// temporary folder, its signature checked over the bytes on disk, and only then started in its
// update mode (here the stand-in program, which records its arguments and ends). Releases are
// served by a loopback server standing in for https://updates.test; keys and signatures are made
// with libsodium in the minisign formats.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sodium.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"
#include "update/manifest.h"
#include "update/update_commands.h"
#include "update/install_windows.h"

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
  // Runs install_update; answers the rejection text, or "" when it restarted without an answer.
  std::string install(int& restarts) {
    std::promise<std::string> answer;
    bool answered = false;
    run_install_update(config(), [&](const fs::path&) { ++restarts; },
                       [&](CommandOutcome outcome) {
                         answered = true;
                         answer.set_value(outcome.ok ? "answered" : outcome.error);
                       });
    return answered ? answer.get_future().get() : "";
  }
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(tree.path("downloads"))) out.push_back(entry.path());
    return out;
  }
};

TEST(WindowsUpdate, AVerifiedSetupProgramIsStartedInItsUpdateModeThenTheHostEnds) {
  for (const bool nsis_entry : {true, false}) {
    SCOPED_TRACE(nsis_entry ? "windows-x86_64-nsis entry" : "windows-x86_64 entry only");
    Fixture f;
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

    std::vector<testing::StubLaunch> launches;
    for (int i = 0; i < 1000 && launches.empty(); ++i) {
      launches = f.tree.launches();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].name, "tandrel-desktop-update-setup");
    EXPECT_EQ(launches[0].args, windows_installer_arguments());
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/S", "/UPDATE"}));
    // The setup program ran from a private folder under the download folder; it stays there.
    const auto files = f.downloads();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(testing::utf8(files[0].filename()).starts_with("tandrel-update-"));
    EXPECT_EQ(read_binary(files[1]), f.setup);
  }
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
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(f.downloads().empty());
}

TEST(WindowsUpdate, TheCompiledInConfigurationTakesTheInstallerEntries) {
  const UpdaterConfig c = UpdaterConfig::compiled_in();
  EXPECT_EQ(platform_key(), "windows-x86_64");
  EXPECT_EQ(c.target, "windows-x86_64-nsis");
  EXPECT_EQ(c.fallback_target, "windows-x86_64");
  EXPECT_EQ(c.installer, InstallerKind::WindowsInstaller);
  EXPECT_TRUE(c.install_package);
  EXPECT_TRUE(fs::equivalent(current_executable().parent_path(), *platform::executable_dir()));
}

}  // namespace
}  // namespace tandrel::update
