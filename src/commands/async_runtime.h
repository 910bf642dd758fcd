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
// Blocking work that cannot be expressed as a libcurl transfer (the updater's check, download
// and install; the desktop's secret store) goes through post(), which runs jobs on small bounded
// pools of job threads, started on first use. Each JobQueue has threads of its own, so slow
// update work never delays the secret store and a secret store waiting for an unlock prompt
// never delays the updater.
//
// Shutdown: shutdown() (also run by the destructor) stops accepting work and cancels
// cancellation(), which jobs watch: transfers they run are aborted, and they commit to nothing
// irreversible any more. Every transfer still in flight on the event thread ends with
// CURLE_ABORTED_BY_CALLBACK (so each completion still runs exactly once). Jobs still queued are
// dropped without running (their callers get no answer: the host is going away), except those
// posted to be finished (a change the user asked for), which still run within the grace. Running jobs
// get `grace` to return; shutdown() answers whether every thread ended and was joined. A thread
// still busy after the grace (a call blocked in a library) is joined by a later shutdown() or
// the destructor, which wait without a limit; the window host ends the process instead.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "core/cancellation.h"

namespace tandrel {

class AsyncRuntime {
 public:
  using TransferDone = std::function<void(CURLcode)>;
  using Job = std::function<void()>;

  // Which pool of job threads runs a job.
  enum class JobQueue : std::size_t { Updates = 0, Secrets = 1 };
  static constexpr std::size_t kJobQueues = 2;
  // Most job threads each queue ever runs at once.
  static constexpr std::array<std::size_t, kJobQueues> kMaxJobThreads = {2, 1};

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

  // What shutdown does with a job that has not run yet.
  enum class AtShutdown {
    Drop,    // dropped unrun (its caller's page is going away)
    Finish,  // still run, within shutdown's grace: a change the user asked for (a secret save)
  };

  // Runs `job` on a thread of `queue`. Returns false, without running it, after shutdown.
  bool post(Job job, JobQueue queue = JobQueue::Updates, AtShutdown at_shutdown = AtShutdown::Drop);

  // Runs `job` on the lane named `lane`, a single thread of its own made on first use: the jobs
  // of one lane run one at a time in the order they were posted, lanes run beside each other
  // and beside the queues above. Shutdown drops what a lane has queued and gives what it runs
  // the grace, as for post(). Returns false, without running it, after shutdown.
  bool post_to_lane(const std::string& lane, Job job);

  // Jobs posted with AtShutdown::Finish that have not ended yet (queued or running); after a
  // shutdown() that answered false, what Quit leaves unfinished.
  std::size_t unfinished_jobs() const;

  // Cancelled when shutdown begins. Jobs poll it, abort their transfers through it, and commit
  // to irreversible steps (a restart) only through run_unless_cancelled().
  const Cancellation& cancellation() const { return cancellation_; }

  // Safe to call again; must not be called from the event thread or a job thread. Answers true
  // once every thread has ended; false when a job thread was still running after `grace`.
  bool shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

  // Transfers handed over and not yet completed (for diagnostics and benchmarks).
  std::size_t transfers_in_flight() const;

 private:
  struct Pending {
    CURL* easy;
    TransferDone done;
  };

  struct QueuedJob {
    Job job;
    bool finish = false;  // AtShutdown::Finish
  };

  struct Queue {
    std::deque<QueuedJob> jobs;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::condition_variable cv;
  };

  void event_loop();
  void job_loop(Queue& queue);
  // Queues `job` on `queue` and starts a thread for it when none is idle and fewer than `limit`
  // run. Holds jobs_mutex_.
  void enqueue(Queue& queue, std::size_t limit, QueuedJob job);
  // The fixed queues and the lanes. Holds jobs_mutex_.
  std::vector<std::reference_wrapper<Queue>> every_queue();

  CURLM* multi_ = nullptr;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Pending> submitted_;  // handed over, not yet added to the multi handle
  std::size_t in_flight_ = 0;
  std::thread event_thread_;

  // Owned by the event thread only.
  std::unordered_map<CURL*, TransferDone> active_;

  Cancellation cancellation_;

  mutable std::mutex jobs_mutex_;
  std::size_t unfinished_ = 0;  // AtShutdown::Finish jobs not yet ended
  std::array<Queue, kJobQueues> queues_;
  std::map<std::string, Queue, std::less<>> lanes_;  // nodes never move: job_loop keeps a reference
  std::size_t live_job_threads_ = 0;  // started and not yet returned from job_loop
  std::condition_variable job_thread_ended_;
  bool jobs_stopping_ = false;
};

}  // namespace tandrel
