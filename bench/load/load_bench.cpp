// Load benchmark of the sample backend. The server is started here for each scenario (seeded,
// with a database file in a temporary folder, on a free loopback port), so its memory can be
// read from /proc.
//
//   tandrel-bench-load --server PATH [--scenario lists|slow|writes|search|all] [--clients N]
//                      [--seconds S] [--docs N]
//
// lists:  many concurrent clients each sign in with the demo account and then request lists
//         until the time is up: errors, p50/p99 per kind, lists answered while sign-ins were
//         still running, memory before, peak and after.
// slow:   1,000 clients trickle a request's headers (one line a second) while another client
//         asks /health: its latency, and how the trickling clients were answered.
// writes: memories of 120 KB written one after the other up to 300: write p50 at 50 and at 300,
//         then /users/me from a second client while the first keeps writing.
// search: ten documents (--docs) of 4.8 MB, then twenty searches over them: memory after one and
//         after twenty.
// Each figure is printed beside its goal. Exits 0 either way: the figures are the result.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Settings from the command line. main clamps clients, seconds and docs to at least 1, so the
// scenarios can use them as counts without checking for zero or negative values.
struct Options {
  std::string server;
  std::string scenario = "all";
  int clients = 200;
  int seconds = 20;
  int docs = 10;  // search: documents of 4.8 MB
};

// One timed request. Failed requests keep their measured time, so they enter the percentiles as
// well as the error count.
struct Sample {
  double ms;
  bool error;
  bool during_sign_in;  // for lists: sent while some client was still signing in
};

// Shared by the client threads of run_lists. A client gathers its own samples and merges them here
// once, under mu, when it is done; the main thread reads without the lock after joining them.
struct Results {
  std::mutex mu;
  std::vector<Sample> sign_in, list;
  std::map<std::string, size_t> causes;  // of errors: "HTTP 503", "connection", ...
};

// A Result is true as soon as a response arrived, whatever its status, so a 503 becomes "HTTP
// 503", while a refused or timed-out connection gets the text httplib has for its error.
std::string cause_of(const httplib::Result& res) {
  if (res) return "HTTP " + std::to_string(res->status);
  return httplib::to_string(res.error());
}

// Resident memory in KiB, read from the VmRSS line of the process status. atol skips the padding
// before the number and stops at the unit behind it. Answers -1 when the file cannot be opened or
// has no such line, for instance because the process is gone.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Takes the values by copy, because sorting must not reorder the caller's samples. The rank is
// rounded to the nearest index: for 200 values and p 0.99, 0.99 * 199 + 0.5 = 197.51, so index
// 197; for 20 values and p 0.5 it is index 10, the upper of the two middle ones. No values give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Prints one table row for the samples that pick accepts. The same list of samples can therefore
// feed several rows, such as every list request and just those sent during sign-ins. The rate
// divides by the whole run's seconds, also for a row that covers a part of the run.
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
pid_t start_server(const std::string& path, const std::string& data, int* port,
                   const std::vector<std::string>& extra = {}) {
  int out[2];
  if (pipe(out) != 0) return -1;
  // The scenarios start their server before creating threads and join those threads before they
  // end, so the child is a copy of a single-threaded process and may still allocate memory before
  // execv.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the system pick a free port, which is why the parent has to learn it from the
    // server's output.
    std::vector<std::string> all = {path, "--port", "0", "--data", data};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The argv pointers refer to the strings in all, so that vector must not change between here
    // and execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv failed. _exit skips the parent's copied exit handlers and stdio buffers.
    // The pipe closes with the child, so the parent reads an empty line and answers -1.
    _exit(127);
  }
  // The parent has to drop its own write end. Otherwise the read below would not see the end of
  // the pipe when the child exits without printing a line, and would block for good.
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


// One server process for a scenario, with its database in a temporary folder.
struct Server {
  std::string path;
  std::filesystem::path dir;
  pid_t pid = -1;
  int port = 0;
  explicit Server(std::string p) : path(std::move(p)) {}
  ~Server() { stop(); }
  bool start(const std::vector<std::string>& extra = {}) {
    // Counts the starts within this process. Together with the process id it gives every scenario
    // a fresh folder, also when two benchmarks run side by side.
    static int n = 0;
    dir = std::filesystem::temp_directory_path() /
          ("tandrel-bench-load-" + std::to_string(getpid()) + "-" + std::to_string(++n));
    std::filesystem::create_directories(dir);
    pid = start_server(path, (dir / "state").string(), &port, extra);
    if (pid <= 0) std::fprintf(stderr, "the server did not start\n");
    return pid > 0;
  }
  // May be called more than once: pid is reset after the first call, so the destructor that
  // follows an explicit stop sends no second signal.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Waits for the exit before the folder is removed, so the server is not still writing to its
      // database while the files are deleted. It also reaps the child.
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    // The overload with an error code does not throw on a file system error, which matters because
    // this also runs from the destructor.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The three load averages of the machine, printed with the results so that a slow figure can be
// told from a busy machine.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Signs in with the demo account: the token, or empty.
std::string demo_token(httplib::Client& cli) {
  auto res = cli.Post("/api/v1/users/login", json{{"email", "demo@tandrel.local"}, {"password", "tandrel-demo"}}.dump(),
                      "application/json");
  if (!res || res->status != 200) return {};
  return json::parse(res->body, nullptr, false).value("access_token", std::string());
}

// A plain socket instead of an httplib client, because run_slow has to send incomplete requests.
// The caller closes the descriptor; -1 means no connection. SOCK_CLOEXEC keeps it out of programs
// started later.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Sign-ins and lists from many clients at once.
bool run_lists(const Options& o) {
  Server server(o.server);
  if (!server.start()) return false;
  const int port = server.port;
  const pid_t pid = server.pid;
  // Lets the server finish starting up, so that the memory read next is its idle level.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = rss_kib(pid);
  std::atomic<long> peak{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      long r = rss_kib(pid);
      long p = peak.load();
      // Raises the peak to r unless it is already higher. When the exchange fails, p is reloaded
      // with the current peak and the comparison is made again.
      while (r > p && !peak.compare_exchange_weak(p, r)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  Results results;
  // Starts at the number of clients and falls by one as each sign-in finishes, successful or not.
  // Above zero means that some client is still signing in.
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
        // A 200 without a token counts as a failed sign-in, since the list requests cannot be
        // authorized without one.
        mine_sign_in.push_back(Sample{ms, !ok || token.empty(), false});
        signing_in--;
      }
      httplib::Headers auth{{"Authorization", "Bearer " + token}};
      // Starting at c spreads the clients over the five lists: client 7 begins with lists[2], then
      // takes lists[3]. The deadline is checked before a request, so one already under way is
      // completed and counted.
      for (int i = c; Clock::now() < end; ++i) {
        // Read before the request is sent, so a list counts as "during sign-ins" by its start,
        // even if the last sign-in ends while it is being answered.
        bool during = signing_in.load() > 0;
        auto t0 = Clock::now();
        auto res = cli.Get(lists[i % 5], auth);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        mine_list.push_back(Sample{ms, !res || res->status != 200, during});
        if (!res || res->status != 200) ++mine_causes["list: " + cause_of(res)];
      }
      // Merging once per client keeps the lock out of the timed requests.
      std::lock_guard lk(results.mu);
      results.sign_in.insert(results.sign_in.end(), mine_sign_in.begin(), mine_sign_in.end());
      results.list.insert(results.list.end(), mine_list.begin(), mine_list.end());
      for (const auto& [k, n] : mine_causes) results.causes[k] += n;
    });
  }
  for (auto& t : clients) t.join();
  // Measured after the joins, so it includes requests that ran past the deadline. The rates use
  // this time and not the requested seconds.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Gives the server two idle seconds to release memory before the "after" figure. The sampler
  // still runs, so a late peak is caught too.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = rss_kib(pid);
  // The sampler is stopped before the server, so it does not read the status of a process that has
  // ended.
  sampling = false;
  sampler.join();
  server.stop();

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
  return true;
}

// Trickling clients: each sends a request line and then one header line a second, never the
// end of its headers. Meanwhile one client asks /health every 50 ms (a new connection each
// time, as a health probe does).
bool run_slow(const Options& o) {
  const int kSlow = 1000;
  const int kSeconds = 15;
  rlimit nofile{};
  // The trickling sockets take 1,000 descriptors here and as many in the server, which is close to
  // a common soft limit of 1024. The limit is raised before the server is started because a child
  // inherits it.
  getrlimit(RLIMIT_NOFILE, &nofile);
  if (nofile.rlim_cur < 4096 && nofile.rlim_max >= 4096) {
    nofile.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &nofile);
  }
  Server server(o.server);
  if (!server.start()) return false;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    int fd = connect_loopback(server.port);
    if (fd < 0) break;
    const std::string start = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // got, closed and closed_after run parallel to slow: index i is the same client in all four.
  std::vector<std::string> got(slow.size());   // what each slow client was answered
  std::vector<bool> closed(slow.size(), false);
  std::vector<double> closed_after(slow.size(), -1);
  std::atomic<bool> probing{true};
  // health and health_errors belong to the probe thread while it runs; the main thread reads them
  // after the join.
  std::vector<double> health;
  size_t health_errors = 0;
  std::thread probe([&] {
    httplib::Client cli("127.0.0.1", server.port);
    cli.set_keep_alive(false);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(5, 0);
    while (probing) {
      auto t0 = Clock::now();
      auto res = cli.Get("/health");
      double ms = ms_since(t0);
      if (!res || res->status != 200) {
        ++health_errors;
        // A failed probe counts as at least 5,000 ms. A connection refused within a millisecond
        // would otherwise improve the percentiles.
        ms = std::max(ms, 5000.0);
      }
      health.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto began = Clock::now();
  auto next_line = began;
  while (Clock::now() - began < std::chrono::seconds(kSeconds)) {
    bool send_now = Clock::now() >= next_line;
    // Advances from the planned time and not from now, so the 100 ms pauses of this loop do not
    // add up: the lines stay due at 0, 1, 2 seconds and so on.
    if (send_now) next_line += std::chrono::seconds(1);
    for (size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      if (send_now) send(slow[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      char buf[4096];
      // Reads until the socket has nothing more at the moment. MSG_DONTWAIT keeps one quiet client
      // from holding up the others.
      for (;;) {
        ssize_t n = recv(slow[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          got[i].append(buf, static_cast<size_t>(n));
          continue;
        }
        // Zero bytes mean that the server closed the connection, and an error other than "nothing
        // to read yet" counts as closed too. The time is counted from began, after the connections
        // were made, and is as coarse as the 100 ms pass.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          closed[i] = true;
          closed_after[i] = ms_since(began) / 1000.0;
        }
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  probing = false;
  probe.join();
  for (int fd : slow) close(fd);
  server.stop();

  size_t answered_once = 0, answered_more = 0, silent = 0, n_closed = 0;
  std::map<std::string, size_t> statuses;
  double last_close = 0;
  for (size_t i = 0; i < slow.size(); ++i) {
    size_t answers = 0;
    // Counts status lines in everything the client received. The code starts 9 characters in,
    // after "HTTP/1.1 ", so "HTTP/1.1 408 Request Timeout" is filed under "408".
    for (size_t at = got[i].find("HTTP/1.1 "); at != std::string::npos; at = got[i].find("HTTP/1.1 ", at + 1)) {
      ++answers;
      ++statuses[got[i].substr(at + 9, 3)];
    }
    if (answers == 0) ++silent;
    else if (answers == 1) ++answered_once;
    else ++answered_more;
    if (closed[i]) {
      ++n_closed;
      last_close = std::max(last_close, closed_after[i]);
    }
  }
  double p50 = percentile(health, 0.5), p99 = percentile(health, 0.99);
  double worst = health.empty() ? 0 : *std::max_element(health.begin(), health.end());
  std::printf("slow clients: %zu trickling one header line a second for %d s (load %s)\n", slow.size(), kSeconds,
              load_average().c_str());
  std::printf("/health meanwhile: %zu requests, %zu errors, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", health.size(),
              health_errors, p50, p99, worst);
  std::printf("trickling clients: %zu answered once, %zu more than once, %zu never; %zu closed by the server (last after %.1f s)\n",
              answered_once, answered_more, silent, n_closed, last_close);
  for (const auto& [status, n] : statuses) std::printf("  answered %s: %zu\n", status.c_str(), n);
  std::printf("goals: /health p99 <= 100 ms: %s (%.1f ms); each trickling client answered once and closed: %s\n",
              p99 <= 100 && health_errors == 0 ? "met" : "MISSED", p99,
              answered_once == slow.size() && n_closed == slow.size() ? "met" : "MISSED");
  return true;
}

// Memory writes of 120 KB: latency as the records pile up, and readers beside a writer.
bool run_writes(const Options& o) {
  const int kRecords = 300;
  const size_t kSize = 120 * 1024;
  Server server(o.server);
  // Runs on a server started with --empty, so the scenario registers its own account and hires the
  // employee that will own the memories.
  if (!server.start({"--empty"})) return false;
  httplib::Client cli("127.0.0.1", server.port);
  cli.set_keep_alive(true);
  cli.set_read_timeout(60, 0);
  const std::string email = "bench-writes@example.com";
  cli.Post("/api/v1/users/register", json{{"email", email}, {"password", "bench-password"}, {"name", "bench"}}.dump(),
           "application/json");
  auto login = cli.Post("/api/v1/users/login", json{{"email", email}, {"password", "bench-password"}}.dump(), "application/json");
  std::string token = login && login->status == 200 ? json::parse(login->body, nullptr, false).value("access_token", std::string()) : "";
  httplib::Headers auth{{"Authorization", "Bearer " + token}};
  auto hired = cli.Post("/api/v1/employees/hire", auth, json{{"template_id", "tpl-operations"}, {"nickname", "写入"}}.dump(), "application/json");
  std::string emp = hired && hired->status / 100 == 2 ? json::parse(hired->body, nullptr, false).value("id", std::string()) : "";
  if (token.empty() || emp.empty()) {
    std::fprintf(stderr, "writes: could not sign in or hire (%d)\n", hired ? hired->status : 0);
    return false;
  }
  size_t errors = 0;
  // Writes memory number i and answers the milliseconds it took. The number at the front and the
  // repeated letter ('b' for i = 27) vary the content from one write to the next.
  auto write = [&](httplib::Client& c, int i) {
    std::string content = "第 " + std::to_string(i) + " 条记忆：" + std::string(kSize, 'a' + static_cast<char>(i % 26));
    auto t0 = Clock::now();
    auto res = c.Post(("/api/v1/memory/" + emp).c_str(), auth, json{{"content", content}}.dump(), "application/json");
    if (!res || res->status / 100 != 2) ++errors;
    return ms_since(t0);
  };
  std::vector<double> at50, at300;
  for (int i = 0; i < kRecords; ++i) {
    double ms = write(cli, i);
    // Twenty samples around the 50th write (i from 40 to 59) and the last twenty (280 to 299)
    // stand for the two sizes, so a single slow write does not decide the median.
    if (i >= 40 && i < 60) at50.push_back(ms);
    if (i >= kRecords - 20) at300.push_back(ms);
  }
  // A reader beside a writer that writes back to back.
  std::atomic<bool> writing{true};
  std::vector<double> under_writer;
  std::thread writer([&] {
    httplib::Client w("127.0.0.1", server.port);
    w.set_keep_alive(true);
    w.set_read_timeout(60, 0);
    // Continues the numbering after the first 300 memories, and sends the next write as soon as
    // the last is answered.
    for (int i = kRecords; writing; ++i) write(w, i);
  });
  httplib::Client reader("127.0.0.1", server.port);
  reader.set_keep_alive(true);
  std::vector<double> alone;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    auto res = reader.Get("/api/v1/users/me", auth);
    if (!res || res->status != 200) ++errors;
    under_writer.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writing = false;
  writer.join();
  // The comparison without a writer is taken after the join, so it reads from a server that
  // already holds the memories of both phases.
  for (int i = 0; i < 50; ++i) {
    auto t0 = Clock::now();
    reader.Get("/api/v1/users/me", auth);
    alone.push_back(ms_since(t0));
  }
  server.stop();
  double w300 = percentile(at300, 0.5), r50 = percentile(under_writer, 0.5), r99 = percentile(under_writer, 0.99);
  std::printf("writes: memories of 120 KB, one after the other (load %s)\n", load_average().c_str());
  std::printf("write p50 at 50 memories %.1f ms, at %d memories %.1f ms; errors %zu\n", percentile(at50, 0.5), kRecords,
              w300, errors);
  std::printf("/users/me alone p50 %.1f ms; beside a writer p50 %.1f ms, p99 %.1f ms (%zu requests)\n",
              percentile(alone, 0.5), r50, r99, under_writer.size());
  std::printf("goals: write p50 at %d memories <= 30 ms: %s (%.1f ms); reader p50 beside a writer <= 5 ms: %s (%.1f ms)\n",
              kRecords, w300 <= 30 ? "met" : "MISSED", w300, r50 <= 5 ? "met" : "MISSED", r50);
  return true;
}

// Text of about size bytes: Chinese sentences and English words drawn from a fixed seed, so
// that the documents have a realistic vocabulary.
std::string document_text(size_t size, unsigned seed) {
  static const char* const kZh[] = {"退货", "客户", "订单", "物流", "售后", "商品", "价格", "库存", "促销", "评价",
                                    "包装", "发货", "优惠", "质量", "尺码", "颜色", "退款", "咨询", "活动", "店铺"};
  static const char* const kEn[] = {"return", "refund", "order", "shipping", "policy", "stock", "price", "review",
                                    "coupon", "support", "delivery", "size"};
  std::string out;
  out.reserve(size + 64);
  // The state of a 32-bit xorshift generator, whose products and shifts wrap around. The + 1 lets
  // seed 0 start at 1; a state of zero would stay zero for ever.
  unsigned x = seed * 2654435761u + 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    for (int w = 0; w < 12; ++w) {
      // About one word in four is English with a number from 0 to 499 attached. Twelve words times
      // 500 numbers allow 6,000 different terms, beside the twenty Chinese ones.
      if (next() % 4 == 0) {
        out += kEn[next() % 12];
        out += std::to_string(next() % 500);
        out += ' ';
      } else {
        out += kZh[next() % 20];
      }
    }
    out += "。";
    if (next() % 5 == 0) out += "\n\n";
  }
  // The size is tested between sentences, so the text can run past it by up to one sentence, less
  // than 150 bytes.
  return out;
}

// Searches over large documents: memory after the first and after the twentieth.
bool run_search(const Options& o) {
  const int kDocs = o.docs, kSearches = 20;
  // 4,915,200 bytes, which the report prints as 4.7 because it divides by 1,048,576.
  const size_t kDocSize = 4800 * 1024;
  Server server(o.server);
  if (!server.start()) return false;
  httplib::Client cli("127.0.0.1", server.port);
  cli.set_keep_alive(true);
  cli.set_read_timeout(300, 0);
  cli.set_write_timeout(60, 0);
  std::string token = demo_token(cli);
  httplib::Headers auth{{"Authorization", "Bearer " + token}};
  auto list = cli.Get("/api/v1/employees", auth);
  std::string emp;
  if (list && list->status == 200) {
    auto items = json::parse(list->body, nullptr, false)["items"];
    if (items.is_array() && !items.empty()) emp = items[0].value("id", std::string());
  }
  if (emp.empty()) {
    std::fprintf(stderr, "search: no employee\n");
    return false;
  }
  const std::string base = "/api/v1/knowledge/employees/" + emp;
  size_t errors = 0;
  for (int d = 0; d < kDocs; ++d) {
    // The seed d + 1 gives every document its own text, and the same text again in the next run.
    auto res = cli.Post((base + "/documents").c_str(), auth,
                        json{{"title", "手册 " + std::to_string(d)}, {"content", document_text(kDocSize, static_cast<unsigned>(d) + 1)}}.dump(),
                        "application/json");
    if (!res || res->status != 201) ++errors;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long uploaded = rss_kib(server.pid), after_one = 0;
  const char* queries[] = {"退货 政策", "refund policy", "物流 发货", "客户 评价", "coupon 优惠"};
  std::vector<double> ms;
  // Several connections, as several users' windows would search.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port));
    clients.back()->set_read_timeout(300, 0);
  }
  for (int s = 0; s < kSearches; ++s) {
    auto t0 = Clock::now();
    // The searches run one at a time. With four connections and five queries, twenty searches use
    // each pairing exactly once; search 7 sends queries[2] on connection 3.
    auto res = clients[static_cast<size_t>(s) % clients.size()]->Post(
        (base + "/search").c_str(), auth, json{{"query", queries[s % 5]}, {"limit", 8}}.dump(), "application/json");
    if (!res || res->status != 200) ++errors;
    ms.push_back(ms_since(t0));
    if (s == 0) {
      // The pause and the memory reading come after the time was recorded, so they do not count as
      // search time.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      after_one = rss_kib(server.pid);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long after_all = rss_kib(server.pid);
  server.stop();
  // A memory reading that failed leaves after_one at -1 and the ratio at 0, which the goal below
  // reports as missed. With 400 MB after one search, the limit after twenty is 600 MB.
  double ratio = after_one > 0 ? static_cast<double>(after_all) / static_cast<double>(after_one) : 0;
  std::printf("search: %d documents of %.1f MB, %d searches (load %s)\n", kDocs, kDocSize / 1048576.0, kSearches,
              load_average().c_str());
  std::printf("server memory (RSS): after the uploads %.0f MB, after 1 search %.0f MB, after %d %.0f MB; search p50 %.0f ms; errors %zu\n",
              uploaded / 1024.0, after_one / 1024.0, kSearches, after_all / 1024.0, percentile(ms, 0.5), errors);
  std::printf("goals: memory after %d searches <= 1.5x after one: %s (%.2fx)\n", kSearches,
              ratio > 0 && ratio <= 1.5 ? "met" : "MISSED", ratio);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options are read in pairs: an unknown name is skipped along with its value, and a last name
  // without a value is ignored. Text that is not a number becomes 0 and is then raised to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--server") o.server = argv[i + 1];
    else if (a == "--scenario") o.scenario = argv[i + 1];
    else if (a == "--clients") o.clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seconds") o.seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--docs") o.docs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::map<std::string, bool (*)(const Options&)> scenarios = {
      {"lists", run_lists}, {"slow", run_slow}, {"writes", run_writes}, {"search", run_search}};
  if (o.server.empty() || (o.scenario != "all" && !scenarios.count(o.scenario))) {
    std::fprintf(stderr,
                 "usage: tandrel-bench-load --server PATH [--scenario lists|slow|writes|search|all] [--clients N] "
                 "[--seconds S] [--docs N]\n");
    return 2;
  }
  // Writing to a connection the server has closed then fails with an error instead of ending the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  bool ok = true;
  for (const char* name : {"lists", "slow", "writes", "search"}) {
    if (o.scenario != "all" && o.scenario != name) continue;
    // The scenario is called before ok is tested, so the later ones still run after one has
    // failed.
    ok = scenarios.at(name)(o) && ok;
    std::fflush(stdout);
  }
  // 1 means that a scenario could not be set up: no server, no sign-in or no employee. Missed
  // goals do not change the exit code.
  return ok ? 0 : 1;
}
