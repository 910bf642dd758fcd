/*
 * Guards the launched process's record by making callers present the lock they hold. A stop moves
 * the record out through take_for_stop(), leaving its pid in `stopping_`, until end_stop() clears
 * that.
 */
#include "core/backend_process.h"

#include <stdexcept>

namespace tandrel {

BackendProcess::Slot& BackendProcess::slot(const Guard& held) {
  if (held.mutex() != &mutex_ || !held.owns_lock()) {
    throw std::logic_error("BackendProcess slot used without its lock");
  }
  return slot_;
}

std::optional<std::uint32_t> BackendProcess::recorded_pid() {
  Guard held = lock();
  if (!slot_) return stopping_;
  return slot_->pid();
}

platform::ChildProcess BackendProcess::take_for_stop(const Guard& held) {
  Slot& s = slot(held);
  if (!s || stopping_) throw std::logic_error("BackendProcess: no record to stop");
  platform::ChildProcess record = std::move(*s);
  // Moving from the value leaves the optional engaged, so it is emptied explicitly.
  s.reset();
  stopping_ = record.pid();
  return record;
}

std::optional<std::uint32_t> BackendProcess::stopping(const Guard& held) {
  // Called just for its check of the lock.
  slot(held);
  return stopping_;
}

void BackendProcess::end_stop(const Guard& held, std::optional<platform::ChildProcess> record) {
  Slot& s = slot(held);
  stopping_.reset();
  if (record) s = std::move(*record);
}

}  // namespace tandrel
