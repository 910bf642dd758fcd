// Fixtures for the updater tests: a scratch folder, minisign key pairs made by the minisign
// tool, and a loopback release server that stands in for https://updates.test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tandrel::testing {

class UpdateScratchDir {
 public:
  UpdateScratchDir();
  ~UpdateScratchDir();
  UpdateScratchDir(const UpdateScratchDir&) = delete;
  UpdateScratchDir& operator=(const UpdateScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
std::string to_base64(const std::string& bytes);

// A key pair generated with `minisign -G -W` (no password).
class MinisignKeyPair {
 public:
  MinisignKeyPair();

  // Base64 of the whole public key file: the form the updater is configured with.
  std::string pubkey_config() const;
  // The .minisig text for `data`, signed by the minisign tool (legacy "Ed" when asked).
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& trusted_comment = "") const;
  // As a release is signed: the trusted comment names the product, `version` and `platform`.
  std::string sign_release(const std::string& data, const std::string& version, const std::string& platform,
                           bool legacy = false) const {
    return sign(data, legacy, "tandrel-desktop " + version + " " + platform);
  }

 private:
  UpdateScratchDir dir_;
};

// A plain-HTTP loopback server answering GET requests from a table of paths.
class ReleaseServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string location;  // Location header, for redirects
    std::string content_type = "application/octet-stream";
  };

  ReleaseServer();
  ~ReleaseServer();

  void set(const std::string& path, Route route);
  void set_json(const std::string& path, const std::string& json);
  int hits(const std::string& path) const;

  // Maps https://updates.test/... to this server; other addresses are left as they are.
  std::function<std::string(const std::string&)> transport() const;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace tandrel::testing
