// Load benchmark of the sample backend: many concurrent clients each sign in with the demo
// account and then request lists until the time is up. The server is started here (seeded,
// with a database file in a temporary folder, on a free loopback port), so its memory can be
// read from /proc before, during (peak) and after the run.
//
//   tandrel-bench-load --server PATH [--clients N] [--seconds S]
//
// Prints errors and p50/p99 per kind of request, lists answered while sign-ins were still
// running, memory before, peak and after, and the goals met or missed. Exits 0 either way:
// the figures are the result.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

struct Options {
  std::string server;
  int clients = 200;
  int seconds = 20;
};

struct Sample {
  double ms;
  bool error;
  bool during_sign_in;  // for lists: sent while some client was still signing in
};

struct Results {
  std::mutex mu;
  std::vector<Sample> sign_in, list;
  std::map<std::string, size_t> causes;  // of errors: "HTTP 503", "connection", ...
};

std::string cause_of(const httplib::Result& res) {
  if (res) return "HTTP " + std::to_string(res->status);
  return httplib::to_string(res.error());
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(const char* kind, const std::vector<Sample>& samples, double seconds,
            bool (*pick)(const Sample&)) {
  std::vector<double> ms;
  size_t errors = 0, n = 0;
  for (const auto& s : samples) {
    if (!pick(s)) continue;
    ++n;
    if (s.error) ++errors;
    ms.push_back(s.ms);
  }
  std::printf("%-24s %8zu %7zu %9.1f %9.1f %9.1f %10.0f\n", kind, n, errors, percentile(ms, 0.5),
              percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
              static_cast<double>(n) / seconds);
}

// Starts the server and answers its pid and port (from its first line of output).
pid_t start_server(const std::string& path, const std::string& data, int* port) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "--port", "0", "--data", data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) return -1;
  *port = std::atoi(line.c_str() + colon + 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--server") o.server = argv[i + 1];
    else if (a == "--clients") o.clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seconds") o.seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (o.server.empty()) {
    std::fprintf(stderr, "usage: tandrel-bench-load --server PATH [--clients N] [--seconds S]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tandrel-bench-load-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int port = 0;
  pid_t pid = start_server(o.server, (dir / "state").string(), &port);
  if (pid <= 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = rss_kib(pid);
  std::atomic<long> peak{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      long r = rss_kib(pid);
      long p = peak.load();
      while (r > p && !peak.compare_exchange_weak(p, r)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  Results results;
  std::atomic<int> signing_in{o.clients};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  const char* lists[] = {"/api/v1/employees", "/api/v1/tasks?limit=20", "/api/v1/notifications?limit=20",
                         "/api/v1/sops", "/api/v1/discoveries"};
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_connection_timeout(30, 0);
      cli.set_read_timeout(60, 0);
      std::vector<Sample> mine_sign_in, mine_list;
      std::map<std::string, size_t> mine_causes;
      std::string token;
      {
        auto t0 = Clock::now();
        auto res = cli.Post("/api/v1/users/login",
                            json{{"email", "demo@tandrel.local"}, {"password", "tandrel-demo"}}.dump(),
                            "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool ok = res && res->status == 200;
        if (ok) token = json::parse(res->body, nullptr, false).value("access_token", std::string());
        if (!ok) ++mine_causes["sign-in: " + cause_of(res)];
        mine_sign_in.push_back(Sample{ms, !ok || token.empty(), false});
        signing_in--;
      }
      httplib::Headers auth{{"Authorization", "Bearer " + token}};
      for (int i = c; Clock::now() < end; ++i) {
        bool during = signing_in.load() > 0;
        auto t0 = Clock::now();
        auto res = cli.Get(lists[i % 5], auth);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        mine_list.push_back(Sample{ms, !res || res->status != 200, during});
        if (!res || res->status != 200) ++mine_causes["list: " + cause_of(res)];
      }
      std::lock_guard lk(results.mu);
      results.sign_in.insert(results.sign_in.end(), mine_sign_in.begin(), mine_sign_in.end());
      results.list.insert(results.list.end(), mine_list.begin(), mine_list.end());
      for (const auto& [k, n] : mine_causes) results.causes[k] += n;
    });
  }
  for (auto& t : clients) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = rss_kib(pid);
  sampling = false;
  sampler.join();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);

  std::printf("sample backend under load: %d clients for %d s (sign in, then lists), %s\n", o.clients,
              o.seconds, o.server.c_str());
  std::printf("%-24s %8s %7s %9s %9s %9s %10s\n", "kind", "requests", "errors", "p50 ms", "p99 ms", "max ms",
              "per s");
  report("sign-in", results.sign_in, elapsed, [](const Sample&) { return true; });
  report("list", results.list, elapsed, [](const Sample&) { return true; });
  report("list during sign-ins", results.list, elapsed, [](const Sample& s) { return s.during_sign_in; });
  std::printf("server memory (RSS): before %.1f MB, peak %.1f MB, after %.1f MB\n", before / 1024.0,
              peak.load() / 1024.0, after / 1024.0);
  for (const auto& [k, n] : results.causes) std::printf("errors, %s: %zu\n", k.c_str(), n);
  size_t errors = 0;
  std::vector<double> during;
  for (const auto& s : results.sign_in) errors += s.error;
  for (const auto& s : results.list) {
    errors += s.error;
    if (s.during_sign_in) during.push_back(s.ms);
  }
  double p99 = percentile(during, 0.99);
  std::printf("goals: errors 0: %s (%zu); peak memory <= 300 MB: %s; list p99 while signing in <= 100 ms: %s (%.1f ms)\n",
              errors == 0 ? "met" : "MISSED", errors, peak.load() <= 300 * 1024 ? "met" : "MISSED",
              p99 <= 100 ? "met" : "MISSED", p99);
  return 0;
}
