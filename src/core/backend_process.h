// Shared state of the host: the lock around the optional record of the launched backend.
//
// The slot holds the record of the process that start_backend launched (pid plus its owned OS
// handle). Replacing or clearing the slot closes that handle; it never ends the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace tandrel {

class BackendProcess {
 public:
  using Guard = std::unique_lock<std::mutex>;
  using Slot = std::optional<platform::ChildProcess>;

  BackendProcess() = default;
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // Takes the lock; the slot may be used while the returned guard holds it.
  Guard lock() { return Guard(mutex_); }

  // The slot itself; `held` must be a guard from lock() that still owns the lock.
  Slot& slot(const Guard& held);

  // The recorded process identifier, or nullopt when the slot is empty. Holds the lock only
  // while reading; whether the process is still alive is not checked. A record taken out to be
  // stopped still counts until it is put back or let go.
  std::optional<std::uint32_t> recorded_pid();

  // Work that waits on the recorded process (stopping it) takes the record out of the slot
  // and releases the lock meanwhile: the lock is never held across a wait. While it is out,
  // stopping() names its pid, recorded_pid() answers it and nothing else may be recorded.
  platform::ChildProcess take_for_stop(const Guard& held);
  std::optional<std::uint32_t> stopping(const Guard& held);
  // Ends the stop: the record goes back into the slot (a process that did not end), or
  // nullopt when it was let go.
  void end_stop(const Guard& held, std::optional<platform::ChildProcess> record);

 private:
  std::mutex mutex_;
  Slot slot_;
  std::optional<std::uint32_t> stopping_;
};

}  // namespace tandrel
