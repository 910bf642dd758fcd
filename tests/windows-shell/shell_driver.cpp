// Drives the Windows host under Wine as a user and the notification area would: starts it, finds
// its window, sends the tray icon's and the menu's messages, starts it a second time, quits it;
// and, without a WebView2 runtime, finds the message box it shows instead of a window. Prints one
// line per check and exits non-zero when one failed.
//
//   tandrel-shell-driver window HOST.exe            (the automation build, without a web view)
//   tandrel-shell-driver tray HOST.exe              (the same: tray retries, TaskbarCreated,
//                                                    --hidden, the session's end)
//   tandrel-shell-driver missing-runtime HOST.exe MARKER_DIR
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell_windows/application.h"
#include "shell_windows/tray_icon.h"
#include "support/win32_driver.h"

namespace {

using namespace std::chrono_literals;
using tandrel::shell_windows::kFirstMenuCommand;
using tandrel::shell_windows::kTrayCallback;
using tandrel::shell_windows::kTrayIconId;
using tandrel::shell_windows::kWindowClass;
using tandrel::testing::win32::exit_code_within;
using tandrel::testing::win32::narrow;
using tandrel::testing::win32::wait_for;
using tandrel::testing::win32::widen;
using tandrel::testing::win32::windows_of;

int g_failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

struct Process {
  PROCESS_INFORMATION info{};
  bool started = false;

  explicit Process(const std::wstring& exe, const std::wstring& arguments = L"") {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + exe + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &info) != FALSE;
  }
  ~Process() {
    if (!started) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  // The exit code once ended within `limit`, or -1.
  long ended_within(std::chrono::milliseconds limit) const { return exit_code_within(info.hProcess, limit); }
};

std::wstring title_of(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return text;
}

bool tray_icon_present(HWND w, UINT id) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = id;
  d.uFlags = NIF_TIP;
  wcscpy(d.szTip, L"Tandrel");
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

// What the notification area sends for the icon, in the NOTIFYICON_VERSION_4 layout the host
// asks for: the event and the icon's id in lParam, the anchor point in wParam.
void icon_event(HWND w, UINT what) {
  PostMessageW(w, kTrayCallback, MAKEWPARAM(40, 40), MAKELPARAM(what, kTrayIconId));
}

bool remove_tray_icon(HWND w, UINT id) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = id;
  return Shell_NotifyIconW(NIM_DELETE, &d) != FALSE;
}

// The main window of `host` once it exists (visible or not), or nullptr after `limit`.
HWND main_window_of(const Process& host, std::chrono::milliseconds limit) {
  HWND w = nullptr;
  wait_for([&] {
    auto found = windows_of(host.info.dwProcessId, kWindowClass);
    w = found.empty() ? nullptr : found.front();
    return w != nullptr;
  }, limit);
  return w;
}

// Ends a host that is still running through its tray menu's "Quit" (so that its icon goes too).
void quit(const Process& host, HWND w) {
  if (w && IsWindow(w)) PostMessageW(w, WM_COMMAND, kFirstMenuCommand + 1, 0);
  host.ended_within(10s);
}

// The tray and window behaviours beyond the first start: the icon offered again until the
// notification area takes it and whenever Explorer starts again, a start into the tray, the
// session's end.
int tray_checks(const std::wstring& exe) {
  SetEnvironmentVariableW(L"TANDREL_TEST_WITHOUT_WEBVIEW", L"1");

  {
    // Explorer busy at log-on: the first two adds fail. The program does not end; the icon comes.
    SetEnvironmentVariableW(L"TANDREL_TEST_TRAY_ADD_FAILURES", L"2");
    Process host(exe);
    SetEnvironmentVariableW(L"TANDREL_TEST_TRAY_ADD_FAILURES", nullptr);
    HWND w = main_window_of(host, 60s);
    check(w != nullptr && host.ended_within(0ms) == -1,
          "a notification area that refuses the icon does not end the program");
    check(w && wait_for([&] { return IsWindowVisible(w) != FALSE; }, 30s), "and its window opens");
    check(w && wait_for([&] { return tray_icon_present(w, kTrayIconId); }, 15s),
          "the icon is offered again until it is taken");

    // Explorer restarts: it forgets the icon and broadcasts TaskbarCreated.
    if (w) {
      remove_tray_icon(w, kTrayIconId);
      check(!tray_icon_present(w, kTrayIconId), "(the notification area forgot the icon)");
      SendMessageTimeoutW(w, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_NORMAL, 5000, nullptr);
      check(wait_for([&] { return tray_icon_present(w, kTrayIconId); }, 5s),
            "the icon is back after TaskbarCreated");
    }
    quit(host, w);
  }

  {
    // A start at log-in: the window is made but stays off the screen, the icon is there, and the
    // keyboard's selection of the icon (NIN_KEYSELECT) brings the window.
    Process host(exe, L"--hidden");
    HWND w = main_window_of(host, 60s);
    check(w != nullptr, "\"--hidden\" makes the main window");
    if (w) {
      check(wait_for([&] { return tray_icon_present(w, kTrayIconId); }, 10s), "with its tray icon");
      std::this_thread::sleep_for(500ms);
      check(IsWindowVisible(w) == FALSE, "but does not show it");
      icon_event(w, NIN_KEYSELECT);
      check(wait_for([&] { return IsWindowVisible(w) != FALSE; }, 5s),
            "the icon selected from the keyboard shows the window");

      // Log-off: the window lets the session end and finishes its work when told it ends.
      DWORD_PTR answer = 0;
      const bool asked = SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                                             &answer) != 0;
      check(asked && answer == TRUE, "WM_QUERYENDSESSION lets the session end");
      const auto told = std::chrono::steady_clock::now();
      const bool ended = SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                                             &answer) != 0;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told);
      check(ended && took < 5s, "WM_ENDSESSION returns once the work is done (" + std::to_string(took.count()) +
                                    " ms)");
      check(wait_for([&] { return !tray_icon_present(w, kTrayIconId); }, 5s),
            "and the tray icon is taken away with the session");
    }
    quit(host, w);
  }
  return g_failures == 0 ? 0 : 1;
}

// The icon group, the manifest and the version information compiled into the program.
bool has_icon_and_version(const std::wstring& exe) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) return false;
  const bool icon = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) != nullptr;  // RT_GROUP_ICON
  const bool manifest = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr;  // RT_MANIFEST
  FreeLibrary(m);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  wchar_t* version = nullptr;
  UINT length = 0;
  const bool has_version =
      size && GetFileVersionInfoW(exe.c_str(), 0, size, info.data()) &&
      VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&version),
                     &length) &&
      version && std::wstring(version) == L"0.1.0";
  std::printf("(icon %d, manifest %d, version %d)\n", icon, manifest, has_version);
  return icon && manifest && has_version;
}

// %LOCALAPPDATA%\Tandrel, where the host keeps its settings and its log.
std::filesystem::path tandrel_folder() {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::filesystem::path(value) / L"Tandrel" : std::filesystem::path();
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int window_checks(const std::wstring& exe) {
  SetEnvironmentVariableW(L"TANDREL_TEST_WITHOUT_WEBVIEW", L"1");
  // No place left by an earlier run: the window starts centred.
  std::error_code ec;
  std::filesystem::remove(tandrel_folder() / L"window-state.json", ec);
  Process host(exe);
  check(host.started, "the host starts");
  if (!host.started) return 1;

  HWND w = nullptr;
  check(wait_for([&] {
          auto found = windows_of(host.info.dwProcessId, kWindowClass);
          w = found.empty() ? nullptr : found.front();
          return w && IsWindowVisible(w);
        }, 60s),
        "the main window opens and is visible");
  if (!w) return 1;

  check(title_of(w) == L"Tandrel", "its title is \"Tandrel\" (got \"" + narrow(title_of(w)) + "\")");
  const UINT dpi = GetDpiForWindow(w) ? GetDpiForWindow(w) : 96;
  RECT client{};
  GetClientRect(w, &client);
  const int want_w = MulDiv(1200, static_cast<int>(dpi), 96);
  const int want_h = MulDiv(800, static_cast<int>(dpi), 96);
  check(client.right == want_w && client.bottom == want_h,
        "its client area is 1200 x 800 at " + std::to_string(dpi) + " dpi (got " + std::to_string(client.right) +
            " x " + std::to_string(client.bottom) + ")");
  RECT outer{};
  GetWindowRect(w, &outer);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi);
  const long dx = (outer.left + outer.right) / 2 - (mi.rcWork.left + mi.rcWork.right) / 2;
  const long dy = (outer.top + outer.bottom) / 2 - (mi.rcWork.top + mi.rcWork.bottom) / 2;
  check(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, "it is centred in the work area (off by " +
                                                          std::to_string(dx) + ", " + std::to_string(dy) + ")");
  SetWindowPos(w, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(w, &client);
  check(client.right >= MulDiv(800, static_cast<int>(dpi), 96) && client.bottom >= MulDiv(600, static_cast<int>(dpi), 96),
        "it does not shrink below 800 x 600 (got " + std::to_string(client.right) + " x " +
            std::to_string(client.bottom) + ")");
  SetWindowPos(w, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  check(has_icon_and_version(exe), "the program carries the icon, the manifest and version 0.1.0 in its resources");

  check(tray_icon_present(w, kTrayIconId), "the tray icon is in the notification area");
  check(!tray_icon_present(w, kTrayIconId + 40), "(and an icon that was never added is not)");

  // The menu: "Show / Hide" twice, then a left click on the icon.
  const auto visible = [&] { return IsWindowVisible(w) != FALSE; };
  const auto hidden = [&] { return IsWindowVisible(w) == FALSE; };
  PostMessageW(w, WM_COMMAND, kFirstMenuCommand, 0);
  check(wait_for(hidden, 5s), "\"Show / Hide\" hides the visible window");
  PostMessageW(w, WM_COMMAND, kFirstMenuCommand, 0);
  check(wait_for(visible, 5s), "\"Show / Hide\" shows it again");
  PostMessageW(w, WM_COMMAND, kFirstMenuCommand, 0);
  wait_for(hidden, 5s);
  icon_event(w, WM_LBUTTONDOWN);
  icon_event(w, WM_LBUTTONDBLCLK);
  icon_event(w, WM_MOUSEMOVE);
  icon_event(w, WM_RBUTTONDOWN);
  std::this_thread::sleep_for(700ms);
  check(hidden(), "button down, double click, right button and moves over the icon leave it hidden");
  icon_event(w, WM_LBUTTONUP);
  check(wait_for(visible, 5s), "a left click on the tray icon brings it back");

  // Minimised, the window is not on the screen: "Show / Hide" brings it back instead of hiding it.
  ShowWindow(w, SW_MINIMIZE);
  wait_for([&] { return IsIconic(w) != FALSE; }, 5s);
  PostMessageW(w, WM_COMMAND, kFirstMenuCommand, 0);
  check(wait_for([&] { return !IsIconic(w) && IsWindowVisible(w); }, 5s),
        "\"Show / Hide\" restores a minimised window");

  // A second start: the first window comes back from minimised, the second process ends.
  ShowWindow(w, SW_MINIMIZE);
  wait_for([&] { return IsIconic(w) != FALSE; }, 5s);
  {
    Process second(exe);
    const long code = second.ended_within(30s);
    check(code == 0, "a second start ends by itself with code 0 (got " + std::to_string(code) + ")");
  }
  check(wait_for([&] { return !IsIconic(w) && IsWindowVisible(w); }, 5s),
        "and brings the first window back to the screen");
  check(windows_of(0, kWindowClass).size() == 1, "there is still one main window");

  // "Quit" ends the process at once, with code 0, and takes the tray icon along.
  const auto asked = std::chrono::steady_clock::now();
  PostMessageW(w, WM_COMMAND, kFirstMenuCommand + 1, 0);
  check(wait_for([&] { return IsWindow(w) == FALSE || IsWindowVisible(w) == FALSE; }, 1s),
        "\"Quit\" takes the window off the screen within 1 s");
  // Under Wine, taking the icon out of the notification area alone takes about 2 s.
  const long code = host.ended_within(5s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  check(code == 0, "\"Quit\" ends the host with code 0 within 5 s (code " + std::to_string(code) + ", " +
                       std::to_string(took.count()) + " ms)");
  check(!tray_icon_present(w, kTrayIconId), "the tray icon is gone with it");

  // Closing the window ends the application too.
  Process again(exe);
  HWND w2 = nullptr;
  wait_for([&] {
    auto found = windows_of(again.info.dwProcessId, kWindowClass);
    w2 = found.empty() ? nullptr : found.front();
    return w2 && IsWindowVisible(w2);
  }, 60s);
  check(w2 != nullptr, "the host starts again");
  RECT placed{};
  RECT placed_client{};
  if (w2) {
    // Moved and resized before it is closed: the next start comes back there.
    SetWindowPos(w2, nullptr, 60, 40, 1000, 760, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(w2, WM_EXITSIZEMOVE, 0, 0);
    GetWindowRect(w2, &placed);
    GetClientRect(w2, &placed_client);
    PostMessageW(w2, WM_CLOSE, 0, 0);
    const long closed = again.ended_within(5s);
    check(closed == 0, "closing the window ends it with code 0 (got " + std::to_string(closed) + ")");
  }
  check(std::filesystem::exists(tandrel_folder() / L"window-state.json"), "the window's place was saved");
  {
    Process third(exe);
    HWND w3 = nullptr;
    wait_for([&] {
      auto found = windows_of(third.info.dwProcessId, kWindowClass);
      w3 = found.empty() ? nullptr : found.front();
      return w3 && IsWindowVisible(w3);
    }, 60s);
    check(w3 != nullptr, "the host starts a third time");
    if (w3) {
      RECT r{};
      RECT c{};
      GetWindowRect(w3, &r);
      GetClientRect(w3, &c);
      check(r.left == placed.left && r.top == placed.top && c.right == placed_client.right &&
                c.bottom == placed_client.bottom,
            "it comes back where it was left (" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                std::to_string(c.right) + "x" + std::to_string(c.bottom) + ", left at " +
                std::to_string(placed.left) + "," + std::to_string(placed.top) + " " +
                std::to_string(placed_client.right) + "x" + std::to_string(placed_client.bottom) + ")");
      PostMessageW(w3, WM_CLOSE, 0, 0);
      third.ended_within(5s);
    }
  }
  // A place on a monitor that is gone: back on the primary one, centred.
  std::ofstream(tandrel_folder() / L"window-state.json", std::ios::trunc)
      << R"({"width":1000,"height":700,"x":-20000,"y":-20000,"maximized":false})";
  {
    Process fourth(exe);
    HWND w4 = nullptr;
    wait_for([&] {
      auto found = windows_of(fourth.info.dwProcessId, kWindowClass);
      w4 = found.empty() ? nullptr : found.front();
      return w4 && IsWindowVisible(w4);
    }, 60s);
    if (w4) {
      RECT r{};
      GetWindowRect(w4, &r);
      MONITORINFO pm{};
      pm.cbSize = sizeof pm;
      GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &pm);
      const long ddx = (r.left + r.right) / 2 - (pm.rcWork.left + pm.rcWork.right) / 2;
      const long ddy = (r.top + r.bottom) / 2 - (pm.rcWork.top + pm.rcWork.bottom) / 2;
      check(ddx >= -2 && ddx <= 2 && ddy >= -2 && ddy <= 2,
            "a place on a monitor that is gone comes back centred on the primary one (off by " +
                std::to_string(ddx) + ", " + std::to_string(ddy) + ")");
      PostMessageW(w4, WM_CLOSE, 0, 0);
      fourth.ended_within(5s);
    } else {
      check(false, "the host starts with a place on a monitor that is gone");
    }
  }
  std::filesystem::remove(tandrel_folder() / L"window-state.json", ec);
  // The log: the start line names the version and the system.
  const std::string log = read_all(tandrel_folder() / L"logs" / L"tandrel-desktop.log");
  check(log.find("start: Tandrel Desktop 0.1.0 (pid ") != std::string::npos && log.find(" on Windows ") != std::string::npos,
        "the log in %LOCALAPPDATA%\\Tandrel\\logs has the start line");
  check(log.find("end: the message loop ended (exit code 0)") != std::string::npos, "and the end of each run");

  // A crash leaves a minidump in the logs folder; the next start notes it once.
  const auto dumps = [] {
    std::vector<std::filesystem::path> found;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(tandrel_folder() / L"logs", e))
      if (entry.path().extension() == L".dmp") found.push_back(entry.path());
    return found;
  };
  for (const auto& old : dumps()) std::filesystem::remove(old, ec);
  const std::size_t log_before = read_all(tandrel_folder() / L"logs" / L"tandrel-desktop.log").size();
  SetEnvironmentVariableW(L"TANDREL_TEST_CRASH", L"1");
  {
    Process crashing(exe);
    const long crashed = crashing.ended_within(30s);
    check(crashed != 0 && crashed != -1, "a crash ends the host (code " + std::to_string(crashed) + ")");
  }
  SetEnvironmentVariableW(L"TANDREL_TEST_CRASH", nullptr);
  const auto left = dumps();
  check(left.size() == 1 && read_all(left.front()).rfind("MDMP", 0) == 0,
        "and leaves one minidump in %LOCALAPPDATA%\\Tandrel\\logs (" + std::to_string(left.size()) + ")");
  for (int run = 0; run < 2; ++run) {
    Process next(exe);
    HWND wn = nullptr;
    wait_for([&] {
      auto found = windows_of(next.info.dwProcessId, kWindowClass);
      wn = found.empty() ? nullptr : found.front();
      return wn && IsWindowVisible(wn);
    }, 60s);
    if (wn) PostMessageW(wn, WM_CLOSE, 0, 0);
    next.ended_within(5s);
  }
  const std::string whole = read_all(tandrel_folder() / L"logs" / L"tandrel-desktop.log");
  const std::string after = whole.size() > log_before ? whole.substr(log_before) : whole;
  std::size_t notes = 0;
  for (std::size_t at = after.find("an earlier run crashed"); at != std::string::npos;
       at = after.find("an earlier run crashed", at + 1))
    ++notes;
  check(notes == 1, "the next start notes it in the log once (" + std::to_string(notes) + ")");
  for (const auto& old : dumps()) std::filesystem::remove(old, ec);
  return g_failures == 0 ? 0 : 1;
}

std::wstring box_text(HWND box) {
  std::wstring all;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        if (lstrcmpiW(cls, L"Static") == 0) {
          *reinterpret_cast<std::wstring*>(p) += title_of(child) + L"\n";
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

int missing_runtime_checks(const std::wstring& exe, const std::wstring& markers) {
  SetEnvironmentVariableW(L"TANDREL_TEST_WITHOUT_WEBVIEW", nullptr);
  Process host(exe);
  check(host.started, "the shipped host starts");
  if (!host.started) return 1;

  HWND box = nullptr;
  check(wait_for([&] {
          auto found = windows_of(host.info.dwProcessId, L"#32770");
          box = found.empty() ? nullptr : found.front();
          return box && IsWindowVisible(box);
        }, 60s),
        "a native message box opens");
  if (!box) {
    std::printf("the host %s\n", host.ended_within(0ms) >= 0 ? "has ended" : "still runs, without a box");
    return 1;
  }
  const std::string text = narrow(box_text(box));
  std::printf("message: %s\n", text.c_str());
  check(title_of(box) == L"Tandrel", "its title is \"Tandrel\"");
  check(text.find("WebView2") != std::string::npos && text.find("没有安装") != std::string::npos,
        "it says, in Chinese, that the WebView2 runtime is not installed");
  check(text.find("https://developer.microsoft.com/microsoft-edge/webview2/") != std::string::npos,
        "it says where to get it");
  check(windows_of(host.info.dwProcessId, kWindowClass).empty(), "no main window (not even an empty one) is shown");

  // Hand over for the screenshot: the box's place on the screen, then wait until it is taken.
  RECT r{};
  GetWindowRect(box, &r);
  const std::wstring shown = markers + L"\\box-shown";
  if (FILE* f = _wfopen(shown.c_str(), L"w")) {
    std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(f);
  }
  const std::wstring taken = markers + L"\\screenshot-taken";
  wait_for([&] { return GetFileAttributesW(taken.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60s);

  // A second start while the first one shows its message (and has no window yet): that message
  // comes forward, and the second start ends with 0 at once instead of looking for a window.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TandrelShellDriverWindow";
  RegisterClassW(&wc);
  HWND elsewhere = CreateWindowExW(0, wc.lpszClassName, L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200,
                                   nullptr, nullptr, wc.hInstance, nullptr);
  SetForegroundWindow(elsewhere);
  wait_for([&] { return GetForegroundWindow() == elsewhere; }, 3s);
  const auto second_began = std::chrono::steady_clock::now();
  Process second(exe);
  const long second_code = second.ended_within(10s);
  const auto second_took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second_began).count();
  check(second_code == 0 && second_took < 4000,
        "a second start during the message ends with code 0 at once (got " + std::to_string(second_code) + " after " +
            std::to_string(second_took) + " ms)");
  const bool forward = wait_for([&] { return GetForegroundWindow() == box; }, 3s);
  check(forward, "and brings the first start's message forward");
  DestroyWindow(elsewhere);

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const long code = host.ended_within(10s);
  check(code != 0 && code != -1, "after OK the host ends with a non-zero code (got " + std::to_string(code) + ")");

  // Browser switches handed in on the command line, which the WebView2 loader would pass on to
  // the browser (a debugging port onto the page): refused before anything else, runtime or not.
  Process switched(exe, L"--edge-webview-switches=--remote-debugging-port=9222");
  HWND refused = nullptr;
  check(wait_for([&] {
          auto found = windows_of(switched.info.dwProcessId, L"#32770");
          refused = found.empty() ? nullptr : found.front();
          return refused && IsWindowVisible(refused);
        }, 60s),
        "a start with --edge-webview-switches shows a message");
  if (refused) {
    const std::string said = narrow(box_text(refused));
    check(said.find("0x80070005") != std::string::npos && said.find("没有安装") == std::string::npos,
          "that the view cannot be made (0x80070005), not that the runtime is missing");
    check(windows_of(switched.info.dwProcessId, kWindowClass).empty(), "without a main window");
    PostMessageW(refused, WM_COMMAND, IDOK, 0);
  }
  const long refused_code = switched.ended_within(10s);
  check(refused_code == 3, "and ends with code 3 (got " + std::to_string(refused_code) + ")");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "window") return window_checks(widen(argv[2]));
  if (mode == "tray") return tray_checks(widen(argv[2]));
  if (mode == "missing-runtime" && argc > 3) return missing_runtime_checks(widen(argv[2]), widen(argv[3]));
  std::fprintf(stderr, "usage: tandrel-shell-driver window|tray HOST.exe | missing-runtime HOST.exe MARKER_DIR\n");
  return 2;
}
