// Windows side of platform/system_proxy.h.
#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.h"
#include "platform/text_windows.h"

namespace tandrel::platform {

namespace {

// Converts a string WinHTTP allocated and releases it with GlobalFree, so the caller's pointer is
// dead afterwards. Null gives an empty string.
std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  GlobalFree(text);
  return out;
}

std::string read_string(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0)
    return {};
  // The registry reports size in bytes: 20 bytes make 10 wide characters, counting a stored
  // terminator.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return {};
  // Registry strings may be stored with or without a terminating null, so the text ends at the
  // first null or, failing that, at the end of the buffer.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return narrow(value);
}

std::optional<ProxySetting> from_internet_settings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  DWORD type = 0;
  std::optional<ProxySetting> out;
  // ProxyServer can stay filled in while the proxy is switched off, so it counts only when
  // ProxyEnable is a nonzero DWORD.
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && enabled) {
    ProxySetting setting{read_string(key, L"ProxyServer"), read_string(key, L"ProxyOverride")};
    if (!setting.servers.empty()) out = std::move(setting);
  }
  RegCloseKey(key);
  return out;
}

}  // namespace

std::optional<ProxySetting> user_proxy_setting() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    ProxySetting setting{take(config.lpszProxy), take(config.lpszProxyBypass)};
    // Called only to free the string; the script address itself is dropped.
    take(config.lpszAutoConfigUrl);
    if (!setting.servers.empty()) return setting;
  }
  return from_internet_settings();
}

}  // namespace tandrel::platform
