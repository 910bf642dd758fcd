#include "shell_windows/application.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <utility>

#include "shell_windows/appearance.h"
#include "core/window_watch.h"
#include "shell_windows/bridge_channel.h"
#include "shell_windows/runtime_check.h"
#include "shell_windows/window_memory.h"
#include "shell_windows/webview2_host.h"
#include "shell_windows/wide.h"
#include "shell_windows/window_placement.h"

#ifndef TANDREL_DEV_URL
#define TANDREL_DEV_URL ""
#endif

namespace tandrel::shell_windows {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
// A notification asked for off the UI thread (lParam: a heap-held NotificationRequest).
constexpr UINT kShowNotification = WM_APP + 4;
constexpr const wchar_t* kInstanceMutex = L"Local\\com.tandrel.desktop.instance";
constexpr const wchar_t* kActivateMessage = L"com.tandrel.desktop.activate";
// How long a second start looks for the first one's window (it may still be starting).
constexpr std::chrono::seconds kFindRunningWindow{5};
// How long a worker waits for the UI thread to take a notification.
constexpr UINT kNotificationWaitMs = 5000;
// The interface's page background (gray-50): what the window shows before and around the view.
constexpr COLORREF kBackground = RGB(249, 250, 251);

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

FrameInsets frame_insets(DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return {-r.left, -r.top, r.right, r.bottom};
}

#ifdef TANDREL_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif
#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

#ifdef TANDREL_AUTOMATION
UINT test_dpi_changed_message() {
  static const UINT message = RegisterWindowMessageW(kTestDpiChangedMessage);
  return message;
}

// WM_DPICHANGED for `dpi`, sent to the window from its own thread with the window's rectangle as
// the suggested one; answers the font height of the native text (0 when it is not shown).
LRESULT test_dpi_changed(HWND w, UINT dpi) {
  RECT r{};
  GetWindowRect(w, &r);
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
  HWND label = FindWindowExW(w, nullptr, L"STATIC", nullptr);
  const auto font = label ? reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)) : nullptr;
  LOGFONTW lf{};
  if (!font || !GetObjectW(font, sizeof lf, &lf)) return 0;
  return lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
}
#endif

// What the window's watch calls a message of the loop.
const char* message_name(UINT message) {
  switch (message) {
    case kRunTask: return "a task posted to the window";
    case WM_PAINT: return "WM_PAINT";
    case WM_TIMER: return "WM_TIMER";
    case WM_SIZE: return "WM_SIZE";
    case WM_DPICHANGED: return "WM_DPICHANGED";
    case WM_SETFOCUS: return "WM_SETFOCUS";
    case WM_ACTIVATE: return "WM_ACTIVATE";
    case WM_COMMAND: return "WM_COMMAND";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_CLOSE: return "WM_CLOSE";
    default: break;
  }
  // Named by number: the one name lives until the next message of the loop.
  static char named[48];
  std::snprintf(named, sizeof named, "%s 0x%04X", message >= WM_APP ? "a message of the program's own" : "window message",
                message);
  return named;
}

// A message box of another copy of this program (the first start's, shown before it has a
// window: a missing runtime, a failure to start); nullptr when there is none.
HWND running_instance_message_box() {
  struct Search {
    std::wstring program;
    HWND found = nullptr;
  } search;
  std::wstring own(MAX_PATH, L'\0');
  DWORD n = 0;
  while ((n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()))) >= own.size()) {
    own.resize(own.size() * 2);
  }
  own.resize(n);
  search.program = own;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t cls[16] = {};
        wchar_t title[16] = {};
        if (!IsWindowVisible(w) || !GetClassNameW(w, cls, 16) || std::wstring(cls) != L"#32770") return TRUE;
        GetWindowTextW(w, title, 16);
        if (narrow(title) != kMessageTitle) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return TRUE;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return TRUE;
        std::wstring path(MAX_PATH, L'\0');
        DWORD size = static_cast<DWORD>(path.size());
        const bool named = QueryFullProcessImageNameW(process, 0, path.data(), &size) != 0;
        CloseHandle(process);
        path.resize(named ? size : 0);
        if (named && CompareStringOrdinal(path.c_str(), -1, s->program.c_str(), -1, TRUE) == CSTR_EQUAL) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string answer = "the window did not take the notification";
};

}  // namespace

HICON load_app_icon(int cx, int cy) {
  // comctl32 6's LoadIconWithScaleDown (not in the import library this build links against).
  using ScaleDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  static const ScaleDown scale_down = [] {
    HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return comctl ? reinterpret_cast<ScaleDown>(reinterpret_cast<void*>(GetProcAddress(comctl, "LoadIconWithScaleDown")))
                  : nullptr;
  }();
  HINSTANCE module = GetModuleHandleW(nullptr);
  HICON icon = nullptr;
  if (scale_down && SUCCEEDED(scale_down(module, MAKEINTRESOURCEW(kIconResource), cx, cy, &icon)) && icon) {
    return icon;
  }
  // Without it: a copy of its own at this size (never LR_SHARED, which keeps the first size asked).
  return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, cx, cy, 0));
}

bool wants_hidden_start() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return false;
  bool hidden = false;
  for (int i = 1; i < count; ++i) hidden = hidden || std::wstring(args[i]) == L"--hidden";
  LocalFree(args);
  return hidden;
}

class Application::Notifier final : public DesktopNotifier {
 public:
  explicit Notifier(Application& app) : app_(app) {}
  std::string show(const std::string& title, const std::string& body) override {
    return app_.show_notification(title, body);
  }

 private:
  Application& app_;
};

WindowConfig default_window_config() {
  WindowConfig c;
  c.dev_url = TANDREL_DEV_URL;
  return c;
}

Application::Application() {
  // DLLs are looked for in the program's folder and the system's only, never in the current
  // folder or along PATH (the WebView2 loader is loaded by its full path besides).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Also declared in the manifest; this holds when the program runs without it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) throw ShellError("cannot join a single-threaded COM apartment");
  com_ = true;
  ui_thread_ = GetCurrentThreadId();
  notifier_ = std::make_unique<Notifier>(*this);
  // Development (a debug build, or one that loads a development address) and automation builds
  // log any message or WebView2 handler on this thread that takes longer than the watch's limit.
  window_watch::enable(kAutomation || kDebugBuild || std::string_view(TANDREL_DEV_URL) != "");

  HINSTANCE module = GetModuleHandleW(nullptr);
  background_ = CreateSolidBrush(kBackground);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  // The class's icons live as long as the process; each window sets its own at its scale.
  wc.hIcon = load_app_icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  wc.hIconSm = load_app_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The page's own background, not white, while the view is made and while a resize catches up.
  wc.hbrBackground = background_ ? background_ : reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  if (!wc.hIcon) throw ShellError("the application has no icon in its resources");
  if (!RegisterClassExW(&wc)) throw ShellError("cannot register the main window class");
}

Application::~Application() {
  web_.reset();
  if (HWND w = hwnd_.exchange(nullptr)) DestroyWindow(w);
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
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
    // Still before its window, showing a message: that message comes forward (this process was
    // just started by the user and may give the foreground away).
    if (HWND box = running_instance_message_box()) {
      DWORD pid = 0;
      GetWindowThreadProcessId(box, &pid);
      AllowSetForegroundWindow(pid);
      if (IsIconic(box)) ShowWindow(box, SW_RESTORE);
      SetForegroundWindow(box);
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
  focus_view();
}

void Application::focus_view() {
  if (web_) web_->focus();
}

void Application::open_notifications() {
  bring_to_front();
  if (web_) web_->dispatch_event(kOpenNotificationsEvent);
}

DesktopNotifier& Application::notifier() { return *notifier_; }

std::string Application::show_notification(const std::string& title, const std::string& body) {
  if (GetCurrentThreadId() == ui_thread_) {
    return balloon_ ? balloon_(title, body) : "the notification-area icon is not there";
  }
  HWND w = hwnd_.load();
  if (!w) return "the window is gone";
  // Held by both sides: the UI thread may take the request after this thread stopped waiting.
  auto* request = new std::shared_ptr<NotificationRequest>(
      std::make_shared<NotificationRequest>(NotificationRequest{title, body}));
  const std::shared_ptr<NotificationRequest> mine = *request;
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(w, kShowNotification, 0, reinterpret_cast<LPARAM>(request),
                           SMTO_NORMAL | SMTO_ABORTIFHUNG, kNotificationWaitMs, &ignored)) {
    if (GetLastError() != ERROR_TIMEOUT) delete request;  // never delivered
    return "the window did not answer in time";
  }
  return mine->answer;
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
  // Off the screen at once; the loop ends, and then the window is destroyed (the tray icon taken
  // away, the view closed), outside the handling of any message of the loop.
  if (HWND w = hwnd_.load()) ShowWindow(w, SW_HIDE);
  PostQuitMessage(code);
}

void Application::web_view_failed(long hresult) {
  // The one message of a view that could not be made: never from inside start() or a browser
  // callback, and once (the view posts it once; the window is gone after). The window goes
  // first; the message box (a modal loop of its own) is shown once the message loop has ended,
  // not inside the handling of one of its messages.
  HWND w = hwnd_.load();
  if (!w || view_failure_) return;
  view_failure_ = hresult ? hresult : E_FAIL;
  exit(kExitWebViewFailed);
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
    // Before the runtime is looked for: the same runtime and switches for the check and the view.
    if (!WebViewHost::prepare_environment(!config_.dev_url.empty())) {
      std::fprintf(stderr, "tandrel-desktop: refusing browser switches on the command line\n");
      MessageBoxW(nullptr, widen(webview_failed_message(E_ACCESSDENIED)).c_str(), widen(kMessageTitle).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
      return kExitWebViewFailed;
    }
    // No window at all, not even an empty one, when the interface could not be shown in it.
    if (auto code = WebViewHost::check_runtime()) return *code;
  }
  create_window();
  HWND w = hwnd_.load();
  if (with_view) {
    web_ = std::make_unique<WebViewHost>(*this, w);
    web_->start();  // a failure comes back as a posted message, handled in the loop below
  }
  if (setup_) setup_(*this);
  // A view that could not be made shows its message from the loop, without an empty window.
  if (!config_.start_hidden && !(web_ && web_->failed())) {
    ShowWindow(w, start_maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(w);
    focus_view();
  }

  MSG msg;
  looping_ = true;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    window_watch::Busy busy(message_name(msg.message));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  looping_ = false;
  if (HWND gone = hwnd_.load()) DestroyWindow(gone);
  web_.reset();
  if (view_failure_) {
    MessageBoxW(nullptr, widen(webview_failed_message(view_failure_)).c_str(), widen(kMessageTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  return exit_code_;
}

void Application::create_window() {
  // The view is a child: the window never paints over it (no flash while resizing).
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_APPWINDOW;
  HWND w = CreateWindowExW(kExStyle, kWindowClass, widen(config_.title).c_str(), kStyle, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (!w) throw ShellError("cannot create the main window");
  hwnd_ = w;
  set_icons(w);
  apply_window_appearance(w, appearance_is_dark(config_.appearance, system_prefers_dark()));

  // Centred on the monitor it opens on, at that monitor's scale.
  HMONITOR monitor = MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const UINT dpi = GetDpiForWindow(w);
  const Rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  const Rect r = centred_window(config_.width, config_.height, dpi, frame_insets(kStyle, kExStyle, dpi), work);
  SetWindowPos(w, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
  // Or where it was left.
  start_maximized_ = restore_window_place(*this, w, config_, config_.state_file);
}

// The title bar's and the task bar's icons at the window's scale, made for that size.
void Application::set_icons(HWND w) {
  const UINT dpi = GetDpiForWindow(w);
  HICON big = load_app_icon(GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi));
  HICON small = load_app_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CYSMICON, dpi));
  if (big) SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The window no longer uses the earlier ones.
  for (auto [made, kept] : {std::pair{big, &big_icon_}, std::pair{small, &small_icon_}}) {
    if (!made) continue;
    if (*kept) DestroyIcon(*kept);
    *kept = made;
  }
}

void Application::view_visibility(bool shown) {
  HWND w = hwnd_.load();
  if (web_ && w) web_->set_visible(shown && !IsIconic(w));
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
#ifdef TANDREL_AUTOMATION
  if (message == test_dpi_changed_message()) return test_dpi_changed(w, static_cast<UINT>(wparam));
#endif
  switch (message) {
    case kRunTask: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case kShowNotification: {
      std::unique_ptr<std::shared_ptr<NotificationRequest>> request(
          reinterpret_cast<std::shared_ptr<NotificationRequest>*>(lparam));
      NotificationRequest& r = **request;
      r.answer = balloon_ ? balloon_(r.title, r.body) : "the notification-area icon is not there";
      return 0;
    }
    case kWebViewFailedMessage:
      web_view_failed(static_cast<long>(static_cast<unsigned long>(wparam)));
      return 0;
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
      // wParam carries the new DPI (the same on both axes for a window).
      if (web_) web_->dpi_changed(HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(w, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED) {
        // Off the screen: the browser throttles the page and it sees document.hidden.
        view_visibility(false);
        return 0;
      }
      if (web_) {
        RECT client;
        GetClientRect(w, &client);
        web_->resize(client);
      }
      if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) view_visibility(IsWindowVisible(w) != FALSE);
      return 0;
    case WM_SHOWWINDOW:
      // Hidden into the tray, or shown again (wParam); minimised windows stay hidden to the page.
      view_visibility(wparam != FALSE);
      return DefWindowProcW(w, message, wparam, lparam);
    case WM_MOVE:
      if (web_) web_->moved();
      return 0;
    case WM_SETFOCUS:
      // The window holds no control of its own: the keyboard belongs to the page.
      focus_view();
      return 0;
    case WM_ACTIVATE: {
      const LRESULT result = DefWindowProcW(w, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) focus_view();
      return result;
    }
    case WM_QUERYENDSESSION:
      // Nothing to ask the user: the session may end. The work left is done at WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: finish what Quit would finish first.
      if (wparam && session_end_) {
        auto hook = std::move(session_end_);
        session_end_ = nullptr;
        hook();
      }
      return 0;
    case WM_DESTROY:
      // Closing the window ends the application, as on every other desktop.
      quitting_ = true;
      web_.reset();
      hwnd_ = nullptr;
      if (looping_) PostQuitMessage(exit_code_);
      return 0;
    default:
      return DefWindowProcW(w, message, wparam, lparam);
  }
}

}  // namespace tandrel::shell_windows
