// proxy_request benchmark, all figures from one run against the same loopback server:
//  1. added latency of proxy_request over a direct libcurl request (p50, p99, ratio);
//  2. throughput with 1, 16 and 256 calls in flight;
//  3. threads and memory while 1,000 calls wait on a server that answers slowly.
//
// The server runs in a child process forked before any thread exists, so the thread and memory
// figures are those of the host side alone.
//
//   tandrel-bench-proxy [--requests N] [--pending N] [--slow-ms N]
#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "commands/async_runtime.h"
#include "commands/proxy.h"

using namespace tandrel;
using Clock = std::chrono::steady_clock;

namespace {

// Binds to port 0 so the system picks a free port, then reads it back with getsockname. The long
// backlog leaves room for a burst of connections that the server has not accepted yet. A failure
// ends the whole process, so callers need no check.
int listen_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 4096) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    perror("listen");
    _exit(2);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// The loopback server: one thread, any number of connections. Requests below /api/v1/slow are
// answered after `slow_ms`, all others at once; every connection is closed after its answer.
[[noreturn]] void run_server(int listen_fd, int slow_ms) {
  // The accept loop below runs until accept4 fails. On a blocking listener it would hang there
  // once the queue was empty, and no request would be answered.
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  // One accepted connection: the bytes received so far, whether its headers are complete, and from
  // when it may be answered. due has a meaning once has_request is set.
  struct Conn {
    int fd;
    std::string in;
    bool has_request;
    Clock::time_point due;
  };
  std::vector<Conn> conns;
  const std::string fast_body = R"({"items":[{"id":1,"name":"小李","status":"idle"}],"total":1})";
  const std::string fast_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(fast_body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + fast_body;
  const std::string slow_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 10\r\nConnection: close\r\n\r\n{\"slow\":1}";
  for (;;) {
    // The list is rebuilt every round with the listener at index 0, so fds[i] belongs to conns[i -
    // 1].
    std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
    bool waiting = false;
    for (const Conn& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      waiting = waiting || c.has_request;
    }
    // While an answer is outstanding, poll wakes every 10 ms to look at the due times, so a slow
    // answer can be about that much late. Otherwise it sleeps for up to a second.
    poll(fds.data(), fds.size(), waiting ? 10 : 1000);
    const size_t polled = fds.size();
    for (size_t i = 1; i < polled; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = conns[i - 1];
      char buf[4096];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n > 0) c.in.append(buf, static_cast<size_t>(n));
      // Headers may arrive in several reads, so the search covers everything received. has_request
      // makes sure that due is set once and later bytes do not postpone the answer.
      if (!c.has_request && c.in.find("\r\n\r\n") != std::string::npos) {
        c.has_request = true;
        const bool slow = c.in.find(" /api/v1/slow") != std::string::npos;
        c.due = Clock::now() + std::chrono::milliseconds(slow ? slow_ms : 0);
      }
    }
    // New connections are accepted after the read loop because they have no entry in fds this
    // round; adding them earlier would break the match between fds and conns.
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        conns.push_back({fd, {}, false, {}});
      }
    }
    // Taken after the reads, so a fast request, due at once, is answered in the same round in
    // which its headers were completed.
    const auto now = Clock::now();
    std::vector<Conn> keep;
    keep.reserve(conns.size());
    for (Conn& c : conns) {
      if (c.has_request && now >= c.due) {
        const bool slow = c.in.find(" /api/v1/slow") != std::string::npos;
        const std::string& reply = slow ? slow_reply : fast_reply;
        (void)!write(c.fd, reply.data(), reply.size());
        close(c.fd);
      } else {
        keep.push_back(std::move(c));
      }
    }
    conns.swap(keep);
  }
}

struct Server {
  pid_t pid = -1;
  int port = 0;
};

// The socket is already listening before the fork, so the parent can connect at once, even if the
// child has not reached its loop. run_server does not return, so the code below the fork belongs
// to the parent, which gives up its copy of the listener.
Server start_server(int slow_ms) {
  int port = 0;
  const int fd = listen_loopback(&port);
  const pid_t pid = fork();
  if (pid == 0) run_server(fd, slow_ms);
  close(fd);
  return {pid, port};
}

// Reads a numeric field of this process. The colon must follow the key directly, so a longer name
// with the same beginning does not match. Memory fields are in KiB, but "Threads" is a plain
// count. Answers -1 if the field is not found.
long proc_status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t klen = strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':') {
      return std::atol(line.c_str() + klen + 1);
    }
  }
  return -1;
}

// Needs at least one value. The index is p times the count, cut to a whole number and limited to
// the last: 2,000 samples give index 1000 for p50 and 1980 for p99.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

// The same exchange done directly with libcurl on the calling thread: a new handle per
// request, the same headers, no connection kept.
bool direct_request(const std::string& url) {
  CURL* e = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  h = curl_slist_append(h, "Authorization: Bearer bench-token");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Ignores any proxy set in the environment, which would otherwise take the loopback requests
  // elsewhere and spoil the baseline.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  std::string body;
  // curl_easy_setopt takes variable arguments, so the plus sign is needed to turn the lambda into
  // a plain function pointer. The callback has to return the full byte count; libcurl treats a
  // different one as a failed write.
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
  (void)discard;
  return rc == CURLE_OK && status == 200;
}

// Turns the asynchronous call into a blocking one, so that it can be timed like direct_request.
// The callback refers to the local promise, and waiting on the future keeps that promise alive
// until the outcome is set.
bool proxied_request(AsyncRuntime& rt, const std::string& base) {
  std::promise<CommandOutcome> done;
  auto fut = done.get_future();
  proxy_request(rt, base, {"GET", "/employees?limit=20", std::nullopt, "bench-token"},
                [&done](CommandOutcome o) { done.set_value(std::move(o)); });
  CommandOutcome out = fut.get();
  return out.ok && out.value["_s"] == 200;
}

// Closed loop: `in_flight` calls outstanding at all times until `total` have completed.
double throughput(AsyncRuntime& rt, const std::string& base, int in_flight, int total,
                  int* failures) {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> failed{0};
  std::promise<void> all_done;
  // A std::function, because the lambda has to call itself from its own completion callback. The
  // callbacks refer to the locals of this function, which therefore has to wait for the last
  // completion.
  std::function<void()> launch;
  launch = [&] {
    // Each launch takes a number first, so calls made beyond total return without sending
    // anything. With 16 in flight and a total of 2,000, the last 16 completions start no new
    // request.
    if (started.fetch_add(1) >= total) return;
    proxy_request(rt, base, {"GET", "/employees?limit=20", std::nullopt, "bench-token"},
                  [&](CommandOutcome o) {
                    if (!o.ok || o.value["_s"] != 200) failed.fetch_add(1);
                    // fetch_add answers the old value, so exactly one completion sees the total
                    // reached and the promise is set once. Failed calls count as finished too, or
                    // the wait would not end.
                    if (finished.fetch_add(1) + 1 == total) {
                      all_done.set_value();
                    } else {
                      launch();
                    }
                  });
  };
  const auto t0 = Clock::now();
  for (int i = 0; i < in_flight; ++i) launch();
  all_done.get_future().wait();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  *failures = failed.load();
  return total / secs;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 2000;
  int pending = 1000;
  int slow_ms = 2500;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--requests") requests = std::atoi(argv[i + 1]);
    if (k == "--pending") pending = std::atoi(argv[i + 1]);
    if (k == "--slow-ms") slow_ms = std::atoi(argv[i + 1]);
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Raised to the hard limit before the server is forked, so both processes can hold the sockets
  // of the pending calls.
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const Server server = start_server(slow_ms);
  const std::string fast_api = "http://127.0.0.1:" + std::to_string(server.port) + "/api/v1";
  const std::string slow_api = fast_api + "/slow";
  const std::string direct_url = fast_api + "/employees?limit=20";

  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Taken after libcurl is initialised and before the runtime exists, so the difference from the
  // later counts is the runtime's own threads.
  const long threads_before_runtime = proc_status_kib("Threads");
  AsyncRuntime rt;

  // 1. Latency, interleaved so both see the same conditions.
  for (int i = 0; i < 200; ++i) {
    direct_request(direct_url);
    proxied_request(rt, fast_api);
  }
  std::vector<double> direct_us, proxy_us;
  int latency_failures = 0;
  for (int i = 0; i < requests; ++i) {
    auto t0 = Clock::now();
    if (!direct_request(direct_url)) ++latency_failures;
    // t1 ends the direct request and starts the proxied one, so the two samples of a round lie
    // back to back.
    auto t1 = Clock::now();
    if (!proxied_request(rt, fast_api)) ++latency_failures;
    auto t2 = Clock::now();
    direct_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    proxy_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double d50 = percentile(direct_us, 0.50), d99 = percentile(direct_us, 0.99);
  const double p50 = percentile(proxy_us, 0.50), p99 = percentile(proxy_us, 0.99);

  // 2. Throughput.
  struct Tp {
    int in_flight;
    double per_sec;
    int failures;
  };
  std::vector<Tp> tps;
  for (int k : {1, 16, 256}) {
    int failures = 0;
    const double rate = throughput(rt, fast_api, k, requests, &failures);
    tps.push_back({k, rate, failures});
  }
  double direct_rate = 0;
  {
    // The baseline for the "x direct" factors: one direct request after the other on this thread.
    const auto t0 = Clock::now();
    for (int i = 0; i < requests; ++i) direct_request(direct_url);
    direct_rate = requests / std::chrono::duration<double>(Clock::now() - t0).count();
  }

  // 3. Pending calls on the slow server.
  const long rss_before = proc_status_kib("VmRSS");
  const long threads_idle = proc_status_kib("Threads");
  std::atomic<int> ok{0}, failed{0}, done_count{0};
  std::promise<void> all_done;
  const auto t_pending = Clock::now();
  for (int i = 0; i < pending; ++i) {
    proxy_request(rt, slow_api, {"GET", "/tasks?status=running", std::nullopt, "bench-token"},
                  [&](CommandOutcome o) {
                    (o.ok && o.value["_s"] == 200 ? ok : failed).fetch_add(1);
                    if (done_count.fetch_add(1) + 1 == pending) all_done.set_value();
                  });
  }
  long peak_threads = 0, peak_rss = 0;
  size_t peak_in_flight = 0;
  auto fut = all_done.get_future();
  // The wait doubles as the sampling interval: every 20 ms without a result, the peaks are
  // updated. The future may be fetched after the calls were started, because a promise that is
  // already set keeps its state.
  while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    peak_threads = std::max(peak_threads, proc_status_kib("Threads"));
    peak_rss = std::max(peak_rss, proc_status_kib("VmRSS"));
    peak_in_flight = std::max(peak_in_flight, rt.transfers_in_flight());
  }
  const double pending_secs = std::chrono::duration<double>(Clock::now() - t_pending).count();
  // Growth over the idle level, shared among the calls: 32,000 KiB more at the peak with 1,000
  // pending calls is 32 KiB each.
  const double kib_per_call = static_cast<double>(peak_rss - rss_before) / pending;

  // The runtime is shut down while the server still exists. The server loop has no end of its own,
  // so it is killed and then reaped.
  rt.shutdown();
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);

  printf("proxy_request benchmark (loopback, %d requests per figure)\n", requests);
  printf("  latency   direct libcurl  p50 %7.1f us  p99 %7.1f us\n", d50, d99);
  printf("            proxy_request   p50 %7.1f us  p99 %7.1f us\n", p50, p99);
  // The overhead is the difference between the two percentiles, not a percentile of the
  // differences. With 150 us direct and 320 us proxied it is 170 us, a ratio of 2.13.
  printf("            overhead        p50 %7.1f us  p99 %7.1f us  ratio p50 %.2f  p99 %.2f"
         "  (target: p50 overhead < 300 us)\n",
         p50 - d50, p99 - d99, p50 / d50, p99 / d99);
  printf("  throughput direct sequential %8.0f req/s\n", direct_rate);
  for (const Tp& t : tps) {
    printf("            %3d in flight    %8.0f req/s  (%.2fx direct)  failures %d\n", t.in_flight,
           t.per_sec, t.per_sec / direct_rate, t.failures);
  }
  printf("  pending   %d calls on a server answering after %d ms: %d ok, %d failed, %.2f s\n",
         pending, slow_ms, ok.load(), failed.load(), pending_secs);
  printf("            threads before runtime %ld, idle runtime %ld, peak %ld  (peak in flight %zu)\n",
         threads_before_runtime, threads_idle, peak_threads, peak_in_flight);
  printf("            RSS %ld KiB idle, %ld KiB peak: %.1f KiB per pending call  (target < 64)\n",
         rss_before, peak_rss, kib_per_call);
  printf("  latency failures %d\n", latency_failures);

  // The same figures as one line of JSON for scripts. tps[0], tps[1] and tps[2] rely on the order
  // 1, 16, 256 of the loop that filled them.
  printf("{\"direct_p50_us\":%.1f,\"direct_p99_us\":%.1f,\"proxy_p50_us\":%.1f,\"proxy_p99_us\":%.1f,"
         "\"overhead_p50_us\":%.1f,\"ratio_p50\":%.3f,\"ratio_p99\":%.3f,\"direct_rps\":%.0f,"
         "\"rps_1\":%.0f,\"rps_16\":%.0f,\"rps_256\":%.0f,\"pending\":%d,\"pending_ok\":%d,"
         "\"pending_failed\":%d,\"threads_idle\":%ld,\"threads_peak\":%ld,"
         "\"kib_per_pending_call\":%.1f}\n",
         d50, d99, p50, p99, p50 - d50, p50 / d50, p99 / d99, direct_rate, tps[0].per_sec,
         tps[1].per_sec, tps[2].per_sec, pending, ok.load(), failed.load(), threads_idle,
         peak_threads, kib_per_call);

  // Failed requests decide the exit code. The printed targets for overhead and memory do not, so a
  // slow run still exits with 0.
  const bool pass = failed.load() == 0 && ok.load() == pending && latency_failures == 0 &&
                    tps[0].failures + tps[1].failures + tps[2].failures == 0;
  return pass ? 0 : 1;
}
