/*
 * Supplies updater tests with a scratch folder, signing keys and canned HTTP answers. Signing goes
 * through files: the data is written beside the key, the minisign program runs on it, and the
 * signature file is read back. The server answers on a thread of its own, so its handler and the
 * test's calls share the route and hit tables under one mutex. A test fills the routes, gives
 * transport() to the code under test and can then ask how often a path was requested.
 */
#include "support/update_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sodium.h>
#include <unistd.h>

#include <httplib.h>

namespace tandrel::testing {

namespace fs = std::filesystem;

UpdateScratchDir::UpdateScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "tandrel-update-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

UpdateScratchDir::~UpdateScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> UpdateScratchDir::entries() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets a test compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file throws instead of passing for an empty one, so an absent signature is not
  // mistaken for empty text.
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string to_base64(const std::string& bytes) {
  // The length from sodium includes the terminating NUL: 3 bytes need 4 characters plus 1, so the
  // string starts at 5 and is cut to 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

// Any status but 0 throws, including the -1 of a shell that could not be started.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Inside single quotes the shell leaves spaces and `$` alone, but the text must not contain a
// single quote itself.
std::string shell_quote(const fs::path& p) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"'" + text + "'"` as an overlapping copy.
  std::string quoted = "'";
  quoted += p.string();
  quoted += '\'';
  return quoted;
}

}  // namespace

// dir_ already exists when this body runs, and it deletes both key files when the pair is
// destroyed.
MinisignKeyPair::MinisignKeyPair() {
  run("minisign -G -W -p " + shell_quote(dir_.path() / "key.pub") + " -s " +
      shell_quote(dir_.path() / "key.sec") + " >/dev/null 2>&1");
}

std::string MinisignKeyPair::pubkey_config() const { return to_base64(read_file(dir_.path() / "key.pub")); }

std::string MinisignKeyPair::sign(const std::string& data, bool legacy,
                                  const std::string& trusted_comment) const {
  // Each call reuses the same two file names and overwrites the previous payload, so calls on one
  // key pair must not run at the same time, although the method is const.
  const fs::path file = dir_.path() / "payload";
  const fs::path sig = dir_.path() / "payload.minisig";
  write_file(file, data);
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                    shell_quote(dir_.path() / "key.sec") + " -m " + shell_quote(file) + " -x " + shell_quote(sig);
  // Without -t the tool writes a trusted comment of its own.
  if (!trusted_comment.empty()) cmd += " -t " + shell_quote(trusted_comment);
  run(cmd + " >/dev/null 2>&1");
  return read_file(sig);
}

ReleaseServer::ReleaseServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Route route;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the lookup, so requests answered with 404 show up in hits() too.
      ++hits_[req.path];
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      // The route is copied so that the answer is built without the lock, and a set() meanwhile
      // cannot change it half-way.
      route = it->second;
    }
    res.status = route.status;
    if (!route.location.empty()) res.set_header("Location", route.location);
    res.set_content(route.body, route.content_type.c_str());
  });
  // Binding here, before the thread starts, makes the port known to base() and lets a failure
  // reach the caller as an exception.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the release server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ReleaseServer::~ReleaseServer() {
  // stop() makes the listening call return, and the join waits for it. The mutex and both tables
  // are declared after server_ and so are destroyed before it; no handler may still be using them
  // by then.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

void ReleaseServer::set_json(const std::string& path, const std::string& json) {
  set(path, Route{200, json, "", "application/json"});
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // find() rather than operator[], which would insert an entry and is not allowed on a const map.
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::function<std::string(const std::string&)> ReleaseServer::transport() const {
  const std::string from = "https://updates.test";
  const std::string to = base();
  // Both strings are captured by value, so the function may outlive this object, though its target
  // answers only while the server runs.
  return [from, to](const std::string& url) {
    // The prefix must end at the end of the URL or at a slash: updates.test/latest.json is
    // redirected, updates.tester/latest.json is not.
    if (url.compare(0, from.size(), from) == 0 &&
        (url.size() == from.size() || url[from.size()] == '/'))
      return to + url.substr(from.size());
    return url;
  };
}

}  // namespace tandrel::testing
