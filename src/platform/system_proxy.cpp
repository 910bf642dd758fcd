/*
 * Answers nullopt at once, without reading any setting or environment variable.
 */
#include "platform/system_proxy.h"

namespace tandrel::platform {

std::optional<ProxySetting> user_proxy_setting() { return std::nullopt; }

}  // namespace tandrel::platform
