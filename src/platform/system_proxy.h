// The proxy the user has set for the whole system, where the system has such a setting.
#pragma once

#include <optional>
#include <string>

namespace tandrel::platform {

// The user's manual proxy setting, in the form Windows keeps it.
struct ProxySetting {
  // "host:port", or per scheme "http=host:port;https=host:port;..."; empty: none.
  std::string servers;
  // Hosts reached directly, separated by ';' (or ' '): names with '*' wildcards, "<local>" for
  // names without a dot.
  std::string bypass;
};

// The current user's manual proxy setting.
//   POSIX:   none (nullopt); programs follow the proxy environment variables, which the HTTP
//            client reads itself.
//   Windows: WinHTTP's reading of the user's Internet settings
//            (WinHttpGetIEProxyConfigForCurrentUser), or, where that has none, the settings'
//            ProxyEnable / ProxyServer / ProxyOverride values under
//            HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings. Automatic
//            configuration (WPAD, a PAC script) is not followed.
std::optional<ProxySetting> user_proxy_setting();

}  // namespace tandrel::platform
