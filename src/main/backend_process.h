// Shared state of the host: the lock around the optional record of the launched backend.
// (Filled in by the supervisor.)
#pragma once

#include <mutex>

namespace tandrel {

struct BackendProcess {
  std::mutex lock;
};

}  // namespace tandrel
