/*
 * Judges an installed WebView2 version text against the required minimum and words the messages
 * shown when the view cannot start. runtime_state() sorts the text into missing, too old or ready
 * through compare_versions(), and runtime_message() words the first two. Versions compare number
 * by number, not as text.
 */
#include "shell_windows/runtime_check.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tandrel::shell_windows {

namespace {

// The dotted numbers at the start of `v`; empty when it does not start with a digit.
std::vector<std::uint64_t> parts_of(std::string_view v) {
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    std::uint64_t n = 0;
    int digits = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
      // Digits after the twelfth are skipped but still consumed, so the value cannot overflow 64
      // bits.
      if (++digits <= 12) n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
      ++i;
    }
    parts.push_back(n);
    // A dot counts only with a digit after it: "120.0.5 beta" gives 120, 0, 5 and "120." gives
    // just 120.
    if (i + 1 < v.size() && v[i] == '.' && v[i + 1] >= '0' && v[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return parts;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parts_of(a);
  const auto pb = parts_of(b);
  // The shorter version is padded with zeros: "1.2" equals "1.2.0", while "1.10" is above "1.9"
  // because 10 > 9.
  for (std::size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

RuntimeState runtime_state(const std::optional<std::string>& installed) {
  // Text that does not start with a digit counts as not installed.
  if (!installed || parts_of(*installed).empty()) return RuntimeState::Missing;
  return compare_versions(*installed, kMinimumRuntime) < 0 ? RuntimeState::TooOld : RuntimeState::Ready;
}

std::string runtime_message(RuntimeState state, const std::optional<std::string>& installed) {
  const std::string where = std::string(kRuntimeDownload);
  if (state == RuntimeState::TooOld) {
    return "这台电脑上的 Microsoft Edge WebView2 运行时版本过旧（" + installed.value_or("") +
           "），Tandrel 需要 " + std::string(kMinimumRuntime) +
           " 或更高版本才能显示界面。\n\n请从 " + where +
           " 下载并安装最新的 WebView2 运行时（常青版），然后重新启动 Tandrel。";
  }
  return "Tandrel 需要 Microsoft Edge WebView2 运行时才能显示界面，但这台电脑上没有安装。\n\n请从 " +
         where + " 下载并安装 WebView2 运行时（常青版），然后重新启动 Tandrel。";
}

std::string webview_failed_message(long hresult) {
  char code[16];
  // The mask keeps the code at eight digits even where long is wider: -2147467259 prints as
  // 0x80004005.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hresult) & 0xFFFFFFFFul);
  return std::string("Tandrel 无法启动 Microsoft Edge WebView2 运行时（错误 ") + code +
         "），界面无法显示。\n\n请从 " + std::string(kRuntimeDownload) +
         " 重新安装 WebView2 运行时，然后重新启动 Tandrel。";
}

std::string loader_missing_message() {
  return "Tandrel 的安装不完整：程序目录中缺少 WebView2Loader.dll，界面无法显示。\n\n请重新安装 Tandrel。";
}

}  // namespace tandrel::shell_windows
