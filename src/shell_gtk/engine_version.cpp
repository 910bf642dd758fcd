#include "shell_gtk/engine_version.h"

#include <webkit2/webkit2.h>

namespace tandrel::shell {

std::string web_engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

}  // namespace tandrel::shell
