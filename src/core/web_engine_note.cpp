#include "core/web_engine_note.h"

#include <mutex>
#include <utility>

namespace tandrel {

namespace {
std::mutex g_mutex;
std::string g_engine = "not known in this process";
}  // namespace

void note_web_engine(std::string description) {
  std::lock_guard lock(g_mutex);
  g_engine = std::move(description);
}

std::string noted_web_engine() {
  std::lock_guard lock(g_mutex);
  return g_engine;
}

}  // namespace tandrel
