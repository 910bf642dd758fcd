#include "shell_windows/application.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <utility>

#include "shell_windows/bridge_channel.h"
#include "shell_windows/webview2_host.h"
#include "shell_windows/wide.h"
#include "shell_windows/window_placement.h"

#ifndef TANDREL_DEV_URL
#define TANDREL_DEV_URL ""
#endif

namespace tandrel::shell_windows {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kInstanceMutex = L"Local\\com.tandrel.desktop.instance";
constexpr const wchar_t* kActivateMessage = L"com.tandrel.desktop.activate";
// How long a second start looks for the first one's window (it may still be starting).
constexpr std::chrono::seconds kFindRunningWindow{5};

UINT activate_message() {
  static const UINT message = RegisterWindowMessageW(kActivateMessage);
  return message;
}

// The test build may open the window without a web view, so that the window, tray and single
// instance can be tested where no WebView2 runtime exists. The shipped program never looks.
bool without_web_view() {
#ifdef TANDREL_AUTOMATION
  const char* v = std::getenv("TANDREL_TEST_WITHOUT_WEBVIEW");
  return v && *v == '1';
#else
  return false;
#endif
}

// The title bar's and the task bar's icons at the window's scale.
void set_icons(HWND w) {
  const UINT dpi = GetDpiForWindow(w);
  HINSTANCE module = GetModuleHandleW(nullptr);
  for (const auto& [which, metric_x, metric_y] :
       {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetricsForDpi(metric_x, dpi),
                                               GetSystemMetricsForDpi(metric_y, dpi), LR_SHARED));
    if (icon) SendMessageW(w, WM_SETICON, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(icon));
  }
}

FrameInsets frame_insets(DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return {-r.left, -r.top, r.right, r.bottom};
}

}  // namespace

WindowConfig default_window_config() {
  WindowConfig c;
  c.dev_url = TANDREL_DEV_URL;
  return c;
}

Application::Application() {
  // Also declared in the manifest; this holds when the program runs without it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) throw ShellError("cannot join a single-threaded COM apartment");
  com_ = true;

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0,
                                           LR_DEFAULTSIZE | LR_SHARED));
  wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_SHARED));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  if (!wc.hIcon) throw ShellError("the application has no icon in its resources");
  if (!RegisterClassExW(&wc)) throw ShellError("cannot register the main window class");
}

Application::~Application() {
  web_.reset();
  if (HWND w = hwnd_.exchange(nullptr)) DestroyWindow(w);
  if (instance_mutex_) CloseHandle(instance_mutex_);
  if (com_) CoUninitialize();
}

bool Application::hand_over_to_running_instance() {
  instance_mutex_ = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  if (!instance_mutex_ || GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const auto until = std::chrono::steady_clock::now() + kFindRunningWindow;
  do {
    if (HWND other = FindWindowW(kWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      // We were just started by the user and may hand the foreground on.
      AllowSetForegroundWindow(pid);
      PostMessageW(other, activate_message(), 0, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return true;  // the first start is still busy (or showing a message): it stays the only one
}

void Application::register_link_opener() { link_opener_ = true; }

bool Application::open_external(const std::string& uri) const {
  if (!link_opener_ || !is_external_link(uri)) return false;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

HWND Application::find_window(const std::string& label) const {
  return label == config_.label ? hwnd_.load() : nullptr;
}

void Application::bring_to_front() {
  HWND w = hwnd_.load();
  if (!w) return;
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  ShowWindow(w, SW_SHOW);
  SetForegroundWindow(w);
}

void Application::post(std::function<void()> task) {
  HWND w = hwnd_.load();
  auto* job = new std::function<void()>(std::move(task));
  if (!w || !PostMessageW(w, kRunTask, 0, reinterpret_cast<LPARAM>(job))) delete job;
}

void Application::show_error(const std::string& text) const {
  MessageBoxW(hwnd_.load(), widen(text).c_str(), L"Tandrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void Application::exit(int code) {
  exit_code_ = code;
  quitting_ = true;
  if (HWND w = hwnd_.load()) {
    ShowWindow(w, SW_HIDE);  // off the screen at once, while the tray icon is taken away
    DestroyWindow(w);        // WM_DESTROY ends the loop
  } else {
    PostQuitMessage(code);
  }
}

void Application::quit_for_update(std::function<void()> then) {
  post([this, then = std::move(then)]() mutable {
    if (quitting_) return;
    after_quit_ = std::move(then);
    exit(0);
  });
}

void Application::run_after_quit() {
  if (auto then = std::exchange(after_quit_, nullptr)) then();
}

int Application::run(const WindowConfig& config) {
  config_ = config;
  const bool with_view = !without_web_view();
  if (with_view) {
    // No window at all, not even an empty one, when the interface could not be shown in it.
    if (auto code = WebViewHost::check_runtime()) return *code;
  }
  create_window();
  HWND w = hwnd_.load();
  if (with_view) {
    web_ = std::make_unique<WebViewHost>(*this, w);
    web_->start();
  }
  if (setup_) setup_(*this);
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  web_.reset();
  return exit_code_;
}

void Application::create_window() {
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  constexpr DWORD kExStyle = WS_EX_APPWINDOW;
  HWND w = CreateWindowExW(kExStyle, kWindowClass, widen(config_.title).c_str(), kStyle, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (!w) throw ShellError("cannot create the main window");
  hwnd_ = w;
  set_icons(w);

  // Centred on the monitor it opens on, at that monitor's scale.
  HMONITOR monitor = MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const UINT dpi = GetDpiForWindow(w);
  const Rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  const Rect r = centred_window(config_.width, config_.height, dpi, frame_insets(kStyle, kExStyle, dpi), work);
  SetWindowPos(w, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK Application::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Application*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(hwnd, message, wparam, lparam);
}

LRESULT Application::handle(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  for (auto& hook : hooks_) {
    LRESULT result = 0;
    if (hook(message, wparam, lparam, result)) return result;
  }
  if (message == activate_message()) {
    bring_to_front();
    return 0;
  }
  switch (message) {
    case kRunTask: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(w);
      const FrameInsets f = frame_insets(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)),
                                         static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), dpi);
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      mm->ptMinTrackSize.x = scale_for_dpi(config_.min_width, dpi) + f.left + f.right;
      mm->ptMinTrackSize.y = scale_for_dpi(config_.min_height, dpi) + f.top + f.bottom;
      return 0;
    }
    case WM_DPICHANGED: {
      set_icons(w);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(w, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (web_) {
        RECT client;
        GetClientRect(w, &client);
        web_->resize(client);
      }
      return 0;
    case WM_MOVE:
      if (web_) web_->moved();
      return 0;
    case WM_DESTROY:
      // Closing the window ends the application, as on every other desktop.
      quitting_ = true;
      web_.reset();
      hwnd_ = nullptr;
      PostQuitMessage(exit_code_);
      return 0;
    default:
      return DefWindowProcW(w, message, wparam, lparam);
  }
}

}  // namespace tandrel::shell_windows
