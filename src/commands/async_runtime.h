// The host's async runtime: where async commands do their work, off the window's event loop.
//
// Design: HTTP transfers run on ONE event thread that drives a libcurl multi handle. A caller
// hands over a prepared easy handle with start_transfer(); the event thread adds it to the
// multi handle and, when the transfer ends, calls the completion on that same thread. Any number
// of transfers can be in flight without a thread each: a pending transfer costs its easy handle
// and its socket, nothing more. Completions must not block (they may start follow-up transfers,
// which is how redirects and retries are chained). Replies to the command table are therefore
// made from the event thread; the window shell marshals them to its UI loop.
//
// Blocking work that cannot be expressed as a libcurl transfer (the updater's rare download and
// install) goes through post(), which runs jobs on a small bounded pool of job threads, started
// on first use.
//
// Shutdown: shutdown() (also run by the destructor) stops accepting work, ends every transfer
// still in flight with CURLE_ABORTED_BY_CALLBACK (so each completion still runs exactly once),
// lets the job threads finish the jobs already queued, and joins all threads. The window shell
// calls AsyncRuntime::shared().shutdown() before it tears down the loop its replies go to.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

namespace tandrel {

class AsyncRuntime {
 public:
  using TransferDone = std::function<void(CURLcode)>;
  using Job = std::function<void()>;

  // Most job threads post() ever runs at once.
  static constexpr std::size_t kMaxJobThreads = 2;

  AsyncRuntime();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // The runtime the registered host commands use; created on first use.
  static AsyncRuntime& shared();

  // Runs `easy` (fully configured, not in any multi handle) on the event thread and calls
  // `done` there with the transfer's result. The caller keeps ownership of `easy` and must
  // leave it alone until `done` runs. May be called from any thread, including from inside a
  // completion. Returns false, without calling `done`, once the runtime has shut down.
  bool start_transfer(CURL* easy, TransferDone done);

  // Runs `job` on a job thread. Returns false, without running it, after shutdown.
  bool post(Job job);

  // Idempotent; must not be called from the event thread or a job thread.
  void shutdown();

  // Transfers handed over and not yet completed (for diagnostics and benchmarks).
  std::size_t transfers_in_flight() const;

 private:
  struct Pending {
    CURL* easy;
    TransferDone done;
  };

  void event_loop();
  void job_loop();

  CURLM* multi_ = nullptr;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Pending> submitted_;  // handed over, not yet added to the multi handle
  std::size_t in_flight_ = 0;
  std::thread event_thread_;

  // Owned by the event thread only.
  std::unordered_map<CURL*, TransferDone> active_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> job_threads_;
  std::size_t idle_job_threads_ = 0;
  bool jobs_stopping_ = false;
};

}  // namespace tandrel
