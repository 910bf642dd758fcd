// The one piece of application state the host commands are given.
#pragma once

#include "core/backend_process.h"

namespace tandrel {

struct AppState {
  BackendProcess backend;
};

}  // namespace tandrel
