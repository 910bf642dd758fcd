/*
 * Lends out the mutex-guarded process record only to callers who show a guard that holds this
 * object's own mutex.
 */
#include "core/backend_process.h"

#include <stdexcept>

namespace tandrel {

BackendProcess::Slot& BackendProcess::slot(const Guard& held) {
  // Both tests are needed: a guard may belong to another object's mutex, or have been unlocked
  // since.
  if (held.mutex() != &mutex_ || !held.owns_lock()) {
    throw std::logic_error("BackendProcess slot used without its lock");
  }
  return slot_;
}

std::optional<std::uint32_t> BackendProcess::recorded_pid() {
  // The mutex is not recursive, so a thread already holding a guard must not call this.
  Guard held = lock();
  if (!slot_) return std::nullopt;
  return slot_->pid();
}

}  // namespace tandrel
