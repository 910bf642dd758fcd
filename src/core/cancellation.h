// A one-way "stop now" signal shared by long-running work and whoever ends it.
//
// Work polls cancelled() between steps, registers a callback to be told at once (to wake a
// wait or remove a file of its own), and commits to an irreversible step through
// run_unless_cancelled(): once cancel() has begun, no such step starts any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tandrel {

class Cancellation {
 public:
  using Callback = std::function<void()>;
  using CallbackId = std::uint64_t;

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Idempotent. Waits for a step running under run_unless_cancelled() to end, then runs every
  // registered callback once, on the calling thread. Callbacks must be quick and must not use
  // this object.
  void cancel() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, callback] : callbacks_) callback();
    callbacks_.clear();
  }

  // Runs `step` unless cancellation has begun; answers whether it ran. cancel() waits for it.
  template <typename Step>
  bool run_unless_cancelled(Step&& step) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cancelled()) return false;
    step();
    return true;
  }

  // Calls `callback` on cancellation (at once when it already happened: then answers 0).
  CallbackId on_cancel(Callback callback) const {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!cancelled()) {
        const CallbackId id = ++last_id_;
        callbacks_.emplace(id, std::move(callback));
        return id;
      }
    }
    callback();
    return 0;
  }

  // Forgets a callback; after this returns it is not running and never will.
  void forget(CallbackId id) const {
    if (id == 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks_.erase(id);
  }

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::map<CallbackId, Callback> callbacks_;
  mutable CallbackId last_id_ = 0;
};

}  // namespace tandrel
