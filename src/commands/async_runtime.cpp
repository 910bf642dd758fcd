#include "commands/async_runtime.h"

#include <stdexcept>
#include <utility>

namespace tandrel {

namespace {

// Completions answer their own callers; one that throws must not take the event thread (and
// with it every other transfer) down.
void complete(const AsyncRuntime::TransferDone& done, CURLcode result) noexcept {
  try {
    done(result);
  } catch (...) {
  }
}

}  // namespace

AsyncRuntime::AsyncRuntime() {
  // Thread-safe in the libcurl versions we build against; repeated calls are reference counted.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    throw std::runtime_error("libcurl could not be initialised");
  }
  multi_ = curl_multi_init();
  if (!multi_) {
    curl_global_cleanup();
    throw std::runtime_error("libcurl multi handle could not be created");
  }
  event_thread_ = std::thread([this] { event_loop(); });
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
  curl_multi_cleanup(multi_);
  curl_global_cleanup();
}

AsyncRuntime& AsyncRuntime::shared() {
  static AsyncRuntime runtime;
  return runtime;
}

bool AsyncRuntime::start_transfer(CURL* easy, TransferDone done) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    submitted_.push_back({easy, std::move(done)});
    ++in_flight_;
  }
  curl_multi_wakeup(multi_);
  return true;
}

std::size_t AsyncRuntime::transfers_in_flight() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return in_flight_;
}

void AsyncRuntime::event_loop() {
  std::vector<Pending> batch;
  for (;;) {
    bool stop = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      batch.swap(submitted_);
      stop = stopping_;
    }
    for (Pending& p : batch) {
      if (curl_multi_add_handle(multi_, p.easy) != CURLM_OK) {
        // Not accepted (a handle already in use): end it at once rather than losing it.
        {
          std::lock_guard<std::mutex> hold(mutex_);
          --in_flight_;
        }
        complete(p.done, CURLE_FAILED_INIT);
        continue;
      }
      active_.emplace(p.easy, std::move(p.done));
    }
    batch.clear();
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi_, &running);

    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      TransferDone done = std::move(it->second);
      active_.erase(it);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        --in_flight_;
      }
      complete(done, result);
    }

    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!submitted_.empty() || stopping_) continue;
    }
    // Sleeps until a socket is ready, libcurl's own timer fires, or start_transfer()/shutdown()
    // wakes it.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  // Shutting down: end what is still in flight. Completions may try to chain further transfers;
  // start_transfer() refuses them now, and they answer their callers themselves.
  std::unordered_map<CURL*, TransferDone> ending;
  ending.swap(active_);
  for (auto& [easy, done] : ending) curl_multi_remove_handle(multi_, easy);
  for (auto& [easy, done] : ending) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      --in_flight_;
    }
    complete(done, CURLE_ABORTED_BY_CALLBACK);
  }
}

bool AsyncRuntime::post(Job job, JobQueue which, AtShutdown at_shutdown) {
  const auto index = static_cast<std::size_t>(which);
  std::lock_guard<std::mutex> hold(jobs_mutex_);
  if (jobs_stopping_) return false;
  const bool finish = at_shutdown == AtShutdown::Finish;
  if (finish) ++unfinished_;
  enqueue(queues_.at(index), kMaxJobThreads.at(index), {std::move(job), finish});
  return true;
}

bool AsyncRuntime::post_to_lane(const std::string& lane, Job job) {
  std::lock_guard<std::mutex> hold(jobs_mutex_);
  if (jobs_stopping_) return false;
  enqueue(lanes_.try_emplace(lane).first->second, 1, {std::move(job), false});
  return true;
}

void AsyncRuntime::enqueue(Queue& queue, std::size_t limit, QueuedJob job) {
  queue.jobs.push_back(std::move(job));
  if (queue.idle == 0 && queue.threads.size() < limit) {
    ++live_job_threads_;
    queue.threads.emplace_back([this, &queue] { job_loop(queue); });
  } else {
    queue.cv.notify_one();
  }
}

std::size_t AsyncRuntime::unfinished_jobs() const {
  std::lock_guard<std::mutex> hold(jobs_mutex_);
  return unfinished_;
}

void AsyncRuntime::job_loop(Queue& queue) {
  std::unique_lock<std::mutex> hold(jobs_mutex_);
  for (;;) {
    ++queue.idle;
    queue.cv.wait(hold, [&] { return jobs_stopping_ || !queue.jobs.empty(); });
    --queue.idle;
    // Shutdown leaves only jobs that are to be finished in the queue; once those are done, the
    // thread ends.
    if (queue.jobs.empty()) break;
    QueuedJob job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    hold.unlock();
    try {
      job.job();
    } catch (...) {
      // A job answers its own caller; a throw must not end the job thread with std::terminate.
    }
    job.job = nullptr;  // whatever the job holds goes before the next one starts
    hold.lock();
    if (job.finish) --unfinished_;
  }
  --live_job_threads_;
  job_thread_ended_.notify_all();
}

std::vector<std::reference_wrapper<AsyncRuntime::Queue>> AsyncRuntime::every_queue() {
  std::vector<std::reference_wrapper<Queue>> all(queues_.begin(), queues_.end());
  for (auto& [name, lane] : lanes_) all.emplace_back(lane);
  return all;
}

bool AsyncRuntime::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = grace == std::chrono::milliseconds::max()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + grace;

  // Queued jobs are dropped first, so that no job thread freed by the cancellation picks one up
  // (jobs to be finished stay queued and still run).
  // (They are destroyed outside the lock: their captures may be anything.)
  std::vector<Job> dropped;
  {
    std::lock_guard<std::mutex> hold(jobs_mutex_);
    jobs_stopping_ = true;
    for (Queue& queue : every_queue()) {
      std::deque<QueuedJob> kept;
      for (QueuedJob& job : queue.jobs) {
        if (job.finish) {
          kept.push_back(std::move(job));
        } else {
          dropped.push_back(std::move(job.job));
        }
      }
      queue.jobs.swap(kept);
      queue.cv.notify_all();
    }
  }
  dropped.clear();
  // Then running jobs learn: their transfers abort and nothing irreversible starts any more.
  cancellation_.cancel();

  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (event_thread_.joinable()) event_thread_.join();

  // The event thread is gone: anything submitted after its last look is ended here.
  std::vector<Pending> late;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    late.swap(submitted_);
    in_flight_ -= late.size();
  }
  for (Pending& p : late) complete(p.done, CURLE_ABORTED_BY_CALLBACK);

  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> hold(jobs_mutex_);
    const auto ended = [this] { return live_job_threads_ == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      job_thread_ended_.wait(hold, ended);
    } else if (!job_thread_ended_.wait_until(hold, deadline, ended)) {
      return false;  // a job is still busy: its thread stays joinable for a later call
    }
    for (Queue& queue : every_queue()) {
      for (std::thread& t : queue.threads) threads.push_back(std::move(t));
      queue.threads.clear();
    }
  }
  for (std::thread& t : threads) t.join();
  return true;
}

}  // namespace tandrel
