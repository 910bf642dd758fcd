#include "commands/async_runtime.h"

#include <stdexcept>
#include <utility>

namespace tandrel {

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
        p.done(CURLE_FAILED_INIT);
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
      done(result);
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
    done(CURLE_ABORTED_BY_CALLBACK);
  }
}

bool AsyncRuntime::post(Job job) {
  std::lock_guard<std::mutex> hold(jobs_mutex_);
  if (jobs_stopping_) return false;
  jobs_.push_back(std::move(job));
  if (idle_job_threads_ == 0 && job_threads_.size() < kMaxJobThreads) {
    job_threads_.emplace_back([this] { job_loop(); });
  } else {
    jobs_cv_.notify_one();
  }
  return true;
}

void AsyncRuntime::job_loop() {
  std::unique_lock<std::mutex> hold(jobs_mutex_);
  for (;;) {
    ++idle_job_threads_;
    jobs_cv_.wait(hold, [this] { return jobs_stopping_ || !jobs_.empty(); });
    --idle_job_threads_;
    // Jobs already queued still run during shutdown, so every accepted job answers its caller.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    job();
    hold.lock();
  }
}

void AsyncRuntime::shutdown() {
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
  for (Pending& p : late) p.done(CURLE_ABORTED_BY_CALLBACK);

  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(jobs_mutex_);
    jobs_stopping_ = true;
    threads.swap(job_threads_);
  }
  jobs_cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

}  // namespace tandrel
