// A real sample backend process for the tests: started on an ephemeral loopback port (the
// first line of its output names it), stopped or killed; and an HTTP client that speaks the API
// the way the interface does.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace backend_test {

using json = nlohmann::ordered_json;

// The seeded demo account.
constexpr const char* kDemoEmail = "demo@tandrel.local";

// One running sample backend.
class Backend {
 public:
  // env: NAME=VALUE entries added to the child's environment; stderr_file: where its standard
  // error goes (inherited when empty).
  explicit Backend(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                   const std::string& stderr_file = "") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      for (auto& e : env) putenv(e.data());
      if (!stderr_file.empty()) {
        int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, STDERR_FILENO);
      }
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> all = {SAMPLE_BACKEND_PATH, "--port", "0"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The first line names the port: "listening on 127.0.0.1:PORT".
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
      stop();
      throw std::runtime_error("the backend did not start: '" + line + "'");
    }
    port_ = std::stoi(line.substr(colon + 1));
  }
  ~Backend() { stop(); }

  int stop() {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }
  // Ends the process at once, without any chance to clean up.
  void kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the process to end by itself (for at most `ms`) and answers its wait status, or -1.
  int wait_for_exit(int ms) {
    for (int waited = 0; pid_ > 0 && waited < ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      usleep(10000);
    }
    return -1;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_code_ = -1;
};

// The code stays -1 when the process was ended by a signal instead of exiting.
struct Exit {
  int code = -1;
  std::string err;  // standard error
};

// Runs the binary to completion: its exit code and what it wrote to standard error.
inline Exit run_capture(const std::vector<std::string>& args) {
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    std::vector<std::string> all = {SAMPLE_BACKEND_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Without this close the read loop would never see end of file.
  close(err[1]);
  Exit e;
  char buf[4096];
  // Drains the pipe before waiting: a child that fills the pipe blocks until someone reads, and
  // waiting first would then hang both.
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) e.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

// Runs the binary to completion and answers its exit code (for start-up failures).
inline int run_to_exit(const std::vector<std::string>& args) { return run_capture(args).code; }

// Status 0 means that no HTTP answer arrived. The body is parsed JSON, or a JSON string holding
// the raw text when parsing fails.
struct Answer {
  int status = 0;
  json body;
  httplib::Headers headers;
};

// Adds the /api/v1 prefix and the token to ordinary calls. raw() sends path and headers exactly as
// given, which suits tests of other paths, missing tokens and malformed bodies; control() builds
// on it.
class Api {
 public:
  explicit Api(int port) : cli_("127.0.0.1", port) { cli_.set_read_timeout(10, 0); }
  // Sent as a bearer token while not empty. Tests may also set it by hand.
  std::string token;

  Answer get(const std::string& path) { return wrap(cli_.Get(("/api/v1" + path).c_str(), headers())); }
  Answer post(const std::string& path, const json& body = json()) {
    // A null body is sent as an empty one, not as the text "null".
    return wrap(cli_.Post(("/api/v1" + path).c_str(), headers(), body.is_null() ? "" : body.dump(), "application/json"));
  }
  Answer put(const std::string& path, const json& body = json()) {
    return wrap(cli_.Put(("/api/v1" + path).c_str(), headers(), body.is_null() ? "" : body.dump(), "application/json"));
  }
  Answer del(const std::string& path) { return wrap(cli_.Delete(("/api/v1" + path).c_str(), headers())); }
  Answer raw(const std::string& method, const std::string& path, const httplib::Headers& h = {},
             const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = h;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    auto res = cli_.send(req);
    return wrap(res);
  }
  Answer upload(const std::string& path, const std::string& filename, const std::string& content,
                const std::string& type) {
    httplib::MultipartFormDataItems items = {{"file", content, filename, type}};
    return wrap(cli_.Post(("/api/v1" + path).c_str(), headers(), items));
  }
  Answer control(const std::string& method, const std::string& path, const json& body = json()) {
    return raw(method, "/__control" + path, {}, body.is_null() ? "" : body.dump());
  }

  // Signs in (registering first when asked) and keeps the token.
  void sign_in(const std::string& email, const std::string& password, bool do_register) {
    // A failed ASSERT leaves only this function; the calling test goes on without a token.
    if (do_register) {
      auto r = post("/users/register", json{{"email", email}, {"password", password}, {"name", "测试"}});
      ASSERT_EQ(r.status, 201) << r.body.dump();
    }
    auto r = post("/users/login", json{{"email", email}, {"password", password}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    token = r.body["access_token"];
  }

 private:
  httplib::Headers headers() const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
  }
  static Answer wrap(const httplib::Result& res) {
    Answer a;
    if (!res) {
      a.status = 0;
      return a;
    }
    a.status = res->status;
    a.headers = res->headers;
    // With exceptions turned off, a parse failure yields a discarded value, which the next line
    // replaces by the text itself.
    a.body = json::parse(res->body, nullptr, false);
    if (a.body.is_discarded()) a.body = res->body;
    return a;
  }
  httplib::Client cli_;
};

inline std::string unique_email(const std::string& prefix) {
  // The process id separates parallel test runs and the counter separates calls within one run.
  static int n = 0;
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

}  // namespace backend_test
