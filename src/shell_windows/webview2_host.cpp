#include "shell_windows/webview2_host.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/assets.h"
#include "core/bridge_protocol.h"
#include "core/reload_budget.h"
#include "core/embedded.h"
#include "core/host_log.h"
#include "core/web_engine_note.h"
#include "core/window_watch.h"
#include "shell_windows/appearance.h"
#include "shell_windows/bridge_channel.h"
#include "shell_windows/com_object.h"
#include "shell_windows/runtime_check.h"
#include "shell_windows/wide.h"

namespace tandrel::shell_windows {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kProductFolder = L"com.tandrel.desktop";
constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

// ---- COM plumbing: event handlers from lambdas, the environment options. -------------------

// `name` (the event's, a literal) is what the window's watch logs a slow handler under. Each
// handler is timed by the watch (the runtime holds its other events meanwhile) and runs inside
// the browser's callbacks: nothing may unwind out of it.
template <typename I, typename Fn>
ComPtr<I> handler(const char* name, const IID& iid, Fn fn) {
  ComPtr<I> p;
  p.Attach(new ComHandler<I, decltype(&I::Invoke)>(iid, [name, fn = std::move(fn)](auto... args) -> HRESULT {
    window_watch::Busy busy(name);
    try {
      return fn(args...);
    } catch (...) {
      return E_FAIL;
    }
  }));
  return p;
}

// For QueryInterface: the SDK's interfaces carry no __uuidof here, so IIDs are named.
template <typename I>
void** as_out(ComPtr<I>& p) {
  return reinterpret_cast<void**>(p.ReleaseAndGetAddressOf());
}

LPWSTR co_string(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// Takes ownership of a string the browser allocated.
std::wstring take(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

// Our scheme as the browser should treat it: secure, with an authority (tandrel://app/...).
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin)
      : ComObject({&IID_ICoreWebView2CustomSchemeRegistration}), scheme_(std::move(scheme)), origin_(std::move(origin)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_string(scheme_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // Requests carrying an Origin header (fetch, module scripts) are allowed from the app only.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    (*origins)[0] = co_string(origin_);
    if (!(*origins)[0]) {
      CoTaskMemFree(*origins);
      *origins = nullptr;
      return E_OUTOFMEMORY;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::wstring scheme_;
  std::wstring origin_;
};

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(std::wstring arguments)
      : ComObject({&IID_ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions4}),
        arguments_(std::move(arguments)) {
    scheme_.Attach(new SchemeRegistration(L"tandrel", L"tandrel://app"));
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    if (!value) return E_POINTER;
    if (arguments_.empty()) return empty(value);
    *value = co_string(arguments_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_string(L"zh-CN");
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_string(widen(kMinimumRuntime));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*out) return E_OUTOFMEMORY;
    (*out)[0] = scheme_.Get();
    (*out)[0]->AddRef();
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  static HRESULT empty(LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
  std::wstring arguments_;
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

// ---- The loader, taken from beside the program so that no other copy is picked up. ---------

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn create = nullptr;
  VersionFn version = nullptr;
};

const Loader& loader() {
  static const Loader l = [] {
    Loader out;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) >= path.size()) {
      path.resize(path.size() * 2);
    }
    path.resize(n);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + kLoaderName;
    // Its own dependencies from its folder or the system's, nowhere else.
    out.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!out.module) return out;
    out.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(out.module, "CreateCoreWebView2EnvironmentWithOptions")));
    out.version = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(GetProcAddress(out.module, "GetAvailableCoreWebView2BrowserVersionString")));
    return out;
  }();
  return l;
}

// The runtime's version as its installer records it (machine-wide or for this user), for when
// the loader itself is missing; nullopt when neither records one.
std::optional<std::string> recorded_runtime_version() {
  constexpr const wchar_t* kClient = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::pair<HKEY, std::wstring> places[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kClient},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE") + kClient},
      {HKEY_CURRENT_USER, std::wstring(L"Software") + kClient},
  };
  for (const auto& [root, path] : places) {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(root, path.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
        value[0] && std::wstring(value) != L"0.0.0.0") {
      return narrow(value);
    }
  }
  return std::nullopt;
}

// %LOCALAPPDATA%\com.tandrel.desktop: the browser keeps its profile (the interface's storage)
// below it.
std::wstring user_data_folder() {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
    CoTaskMemFree(base);
    throw std::runtime_error("cannot find the local application data folder");
  }
  std::wstring folder = take(base) + L"\\" + kProductFolder;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void message_box(HWND owner, const std::string& text) {
  MessageBoxW(owner, widen(text).c_str(), widen(kMessageTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Where the static page goes once the budget is spent: an address of the app's own origin that
// the navigation guard lets through and the web-resource handler answers itself (a page made
// with NavigateToString arrives as a data: address, which the guard rightly cancels).
constexpr std::string_view kGaveUpUri = "tandrel://app/__tandrel__/stopped";

// What the browser process starts with in the shipped program: WebGL off (the interface draws
// no 3D) and WebRTC unable to reveal local addresses (camera and microphone are refused by the
// permission handler anyway). Nothing here opens a debugging port.
constexpr const wchar_t* kShippedBrowserArguments =
    L"--disable-3d-apis --force-webrtc-ip-handling-policy=disable_non_proxied_udp";

// The colour under the page until it paints (the interface's page background, gray-50), so
// neither the start nor a resize shows a white flash.
constexpr COREWEBVIEW2_COLOR kBackground{255, 249, 250, 251};

// Whether the address, query and fragment aside, is the static page's.
bool is_gave_up_uri(std::string_view uri) {
  const auto end = uri.find_first_of("?#");
  return uri.substr(0, end) == kGaveUpUri;
}

std::string gave_up_html() {
  return std::string("<!doctype html><meta charset=utf-8><title>Tandrel</title>") +
         "<body style=\"font:15px 'Segoe UI',sans-serif;margin:3em;color:#333;background:#f9fafb\">" +
         "<h1 style=\"font-size:20px\">" + kGaveUpTitle + "</h1><p>" + kGaveUpText + "</p></body>";
}

// The browser's context menu as the shipped program offers it: editing in a text field (undo,
// cut, copy, paste, select all, spelling, emoji), Copy on selected text, and nothing anywhere
// else (no inspect, save as, print, reload, back). Items are matched by their unlocalised names.
void trim_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  static const std::wstring kEditing[] = {L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAsPlainText",
                                          L"selectAll", L"spellCheck", L"emoji"};
  ComPtr<ICoreWebView2ContextMenuTarget> target;
  BOOL editable = FALSE;
  BOOL selection = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(&target)) && target) {
    target->get_IsEditable(&editable);
    target->get_HasSelection(&selection);
  }
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->get_MenuItems(&items)) || !items || FAILED(items->get_Count(&count))) {
    args->put_Handled(TRUE);  // no menu at all rather than an unfiltered one
    return;
  }
  bool after_separator = true;  // no separator first, none twice
  for (UINT32 i = 0; i < count;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    bool keep = false;
    if (SUCCEEDED(items->GetValueAtIndex(i, &item)) && item) {
      COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
      item->get_Kind(&kind);
      LPWSTR raw = nullptr;
      item->get_Name(&raw);
      const std::wstring name = take(raw);
      if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
        keep = !after_separator;
      } else if (kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU) {
        keep = editable ? std::find(std::begin(kEditing), std::end(kEditing), name) != std::end(kEditing)
                        : selection && name == L"copy";
      }
      if (keep) after_separator = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    }
    if (keep) {
      ++i;
    } else if (SUCCEEDED(items->RemoveValueAtIndex(i))) {
      --count;
    } else {
      args->put_Handled(TRUE);
      return;
    }
  }
  if (count > 0 && after_separator) items->RemoveValueAtIndex(--count);
  if (count == 0) args->put_Handled(TRUE);
}

// A WEBVIEW2_* variable the loader reads (browser arguments, user data folder, release channel,
// script debugger pipe, and whatever a later runtime adds), except the runtime folder, which only
// chooses which installed runtime runs (a fixed-version runtime, or none to try the message).
bool is_developer_variable(const std::wstring& name) {
  std::wstring upper;
  for (wchar_t c : name) upper.push_back(static_cast<wchar_t>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c));
  return upper.rfind(L"WEBVIEW2_", 0) == 0 && upper != L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
}


}  // namespace

// ---- The view. -----------------------------------------------------------------------------

// How long a new environment waits for the failed browser's BrowserProcessExited (the user-data
// folder is the old browser's until then); past it, the environment is made anyway.
constexpr UINT kBrowserExitWaitMs = 10000;
constexpr UINT_PTR kBrowserExitTimer = 0x7A11;

struct WebViewHost::State {
  ViewOwner& app;
  HWND window;
  // The window's scale: what WM_DPICHANGED last announced (the native text's font and margins).
  UINT dpi;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  ReloadBudget reloads;
  // Which document the bridge's calls came from; answers of an earlier one are dropped. A new
  // document (ContentLoading) or a dead page moves it on. UI thread.
  unsigned page = 0;
  // The app route last shown (SourceChanged), where a reload after a failure goes.
  std::string route;
  // Once set, nothing of the view is made or loaded again.
  bool gave_up = false;
  // A failure was posted to the window: every later callback is ignored.
  bool failed = false;
  // Whether the window is on the screen, for views made later (IsVisible starts out true).
  bool visible = false;
  // Logged once per unresponsive spell (the event repeats every few seconds until it ends).
  bool unresponsive = false;
  // The native text shown when the view is gone for good (browser process past its budget).
  HWND gave_up_label = nullptr;
  HFONT gave_up_font = nullptr;
  // Lets callbacks that outlive the host (answers, the environment's completion) see that it is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // After a browser-process failure: the old environment, until its BrowserProcessExited (or the
  // bound) lets a new one be made on the same user-data folder.
  ComPtr<ICoreWebView2Environment> exiting;
  EventRegistrationToken exit_token{};
  bool exit_event = false;  // the current environment raises BrowserProcessExited for us
  static State* waiting_for_exit;  // the one view whose timer runs (one view per process)

  State(ViewOwner& a, HWND w) : app(a), window(w), dpi(GetDpiForWindow(w) ? GetDpiForWindow(w) : 96) {}
  ~State() {
    if (waiting_for_exit == this) {
      KillTimer(window, kBrowserExitTimer);
      waiting_for_exit = nullptr;
    }
    if (gave_up_font) DeleteObject(gave_up_font);
  }

  std::string entry_uri() const {
    return app.development_url().empty() ? std::string(assets::kEntryUri) : app.development_url();
  }
  std::string app_origin() const {
    return app.development_url().empty() ? std::string(assets::kAppOrigin) : assets::origin_of(app.development_url());
  }
  bool is_app(const std::string& uri) const { return assets::is_app_uri(uri, app.development_url()); }
  bool developing() const { return !app.development_url().empty(); }

  // Opens `uri` in the default handler from the message loop, never inside the handler that
  // asked: ShellExecuteW may show a dialog of its own ("How do you want to open this?" for a
  // mailto: link without a mail program), and no modal UI may run inside a WebView2 handler.
  void open_later(std::string uri) {
    ViewOwner& owner = app;
    owner.post([&owner, uri = std::move(uri)] { owner.open_external(uri); });
  }

  // The one way a failure to make the view ends: posted, so that the window is never destroyed
  // under start() or under a browser callback, and at most once.
  void fail(HRESULT hr) {
    if (failed) return;
    failed = true;
    std::fprintf(stderr, "tandrel-desktop: the web view could not be made (0x%08lX)\n",
                 static_cast<unsigned long>(hr));
    PostMessageW(window, kWebViewFailedMessage, static_cast<WPARAM>(static_cast<unsigned long>(hr)), 0);
  }

  void create();
  void on_controller(ICoreWebView2Controller* made);
  void configure();
  void navigate(const std::string& uri);
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void drop_view();
  // A new environment once the failed browser has exited (BrowserProcessExited), at most after
  // kBrowserExitWaitMs; at once where the runtime has no such event.
  void recreate_after_browser_exit();
  void browser_exited();
  static void CALLBACK on_exit_timer(HWND, UINT, UINT_PTR, DWORD);
  void show_native_gave_up();
  // The message font at the window's current scale, on the native text.
  void apply_gave_up_font();
  // `text` is the browser's string of the message; on_message() frees it.
  void on_message(const std::wstring& source, wchar_t* text);
  // Hands a taken-apart call of the page `caller` to its command (or answers its refusal).
  void take_call(unsigned caller, struct DecodedMessage decoded);
  // Calls on their way through the decoding thread and not yet back. UI thread only.
  unsigned decoding = 0;
  void answer(unsigned page_of_call, const std::string& id, const CommandOutcome& outcome);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
};

WebViewHost::State* WebViewHost::State::waiting_for_exit = nullptr;

std::optional<int> WebViewHost::check_runtime() {
  const Loader& l = loader();
  if (!l.module || !l.create || !l.version) {
    // Without the loader the program cannot start the runtime either way; say first what the
    // owner can fix by themselves when that is missing too.
    const auto recorded = recorded_runtime_version();
    const RuntimeState state = runtime_state(recorded);
    message_box(nullptr, state == RuntimeState::Ready ? loader_missing_message() : runtime_message(state, recorded));
    return kExitRuntimeMissing;
  }
  LPWSTR found = nullptr;
  const HRESULT hr = l.version(nullptr, &found);
  std::optional<std::string> installed;
  if (SUCCEEDED(hr) && found) installed = narrow(found);
  CoTaskMemFree(found);
  const RuntimeState state = runtime_state(installed);
  if (state == RuntimeState::Ready) {
    hostlog::write("start", "web engine WebView2 " + installed.value_or("(version unknown)"));
    note_web_engine("WebView2 " + installed.value_or("(version unknown)"));
    return std::nullopt;
  }
  hostlog::write("start", "web engine WebView2 missing or too old: " + installed.value_or("none"));
  message_box(nullptr, runtime_message(state, installed));
  return kExitRuntimeMissing;
}

bool WebViewHost::prepare_environment(bool developing) {
  if (developing) return true;
  std::vector<std::wstring> names;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      const auto eq = text.find(L'=', 1);  // names of the hidden per-drive entries start with '='
      if (eq != std::wstring::npos && is_developer_variable(text.substr(0, eq))) names.push_back(text.substr(0, eq));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& name : names) {
    SetEnvironmentVariableW(name.c_str(), nullptr);
    std::fprintf(stderr, "tandrel-desktop: ignoring %s from the environment\n", narrow(name).c_str());
  }
  // The loader also appends the value of --edge-webview-switches from our own command line to
  // the browser's: a start with it is refused rather than run with switches we did not choose.
  std::wstring command = GetCommandLineW();
  std::transform(command.begin(), command.end(), command.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c); });
  return command.find(L"edge-webview-switches") == std::wstring::npos;
}

WebViewHost::WebViewHost(ViewOwner& owner, HWND window) : state_(std::make_unique<State>(owner, window)) {}

WebViewHost::~WebViewHost() {
  *state_->alive = false;
  if (state_->controller) state_->controller->Close();
  state_->view.Reset();
  state_->controller.Reset();
  state_->environment.Reset();
  if (state_->gave_up_label) DestroyWindow(state_->gave_up_label);
}

void WebViewHost::start() {
  state_->route = state_->entry_uri();
  state_->create();
}

bool WebViewHost::failed() const { return state_->failed; }

void WebViewHost::resize(const RECT& client) {
  if (state_->controller) state_->controller->put_Bounds(client);
  if (state_->gave_up_label) {
    const int margin = MulDiv(48, static_cast<int>(state_->dpi), 96);
    MoveWindow(state_->gave_up_label, margin, margin, std::max(0L, client.right - 2 * margin),
               std::max(0L, client.bottom - 2 * margin), TRUE);
  }
}

void WebViewHost::moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::set_visible(bool visible) {
  state_->visible = visible;
  if (state_->controller) state_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewHost::dpi_changed(UINT dpi) {
  if (dpi) state_->dpi = dpi;
  state_->apply_gave_up_font();
  // The margins follow the scale too; WM_SIZE with the new client area comes after this.
}

void WebViewHost::focus() {
  if (state_->controller) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewHost::dispatch_event(const std::string& name) {
  State& s = *state_;
  if (!s.view || s.gave_up || !s.is_app(s.route)) return;
  // The name goes into a single-quoted JavaScript string: only characters of an event name pass.
  std::string safe;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      safe.push_back(c);
    }
  }
  const std::wstring script = L"window.dispatchEvent(new Event('" + widen(safe) + L"'))";
  s.view->ExecuteScript(script.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                            "ExecuteScript", IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                            [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                                            .Get());
}

void WebViewHost::State::create() {
  std::wstring folder;
  try {
    folder = user_data_folder();
  } catch (const std::runtime_error&) {
    fail(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    return;
  }
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(developing() ? L"" : kShippedBrowserArguments));
  std::weak_ptr<bool> live = alive;
  auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      "CreateCoreWebView2Environment", IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, live](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
        if (live.expired() || failed) return S_OK;
        if (FAILED(result) || !env) {
          fail(FAILED(result) ? result : E_UNEXPECTED);
          return S_OK;
        }
        environment = env;
        exit_event = false;
        ComPtr<ICoreWebView2Environment5> env5;
        if (SUCCEEDED(env->QueryInterface(IID_ICoreWebView2Environment5, as_out(env5)))) {
          exit_event = SUCCEEDED(env5->add_BrowserProcessExited(
              handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                  "BrowserProcessExited", IID_ICoreWebView2BrowserProcessExitedEventHandler,
                  [this, live](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                    if (!live.expired() && waiting_for_exit == this) browser_exited();
                    return S_OK;
                  })
                  .Get(),
              &exit_token));
        }
        auto made = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            "CreateCoreWebView2Controller", IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, live](HRESULT outcome, ICoreWebView2Controller* c) -> HRESULT {
              if (live.expired() || failed) return S_OK;
              if (FAILED(outcome) || !c) {
                fail(FAILED(outcome) ? outcome : E_UNEXPECTED);
                return S_OK;
              }
              on_controller(c);
              return S_OK;
            });
        const HRESULT hr = environment->CreateCoreWebView2Controller(window, made.Get());
        if (FAILED(hr)) fail(hr);
        return S_OK;
      });
  const HRESULT hr = loader().create(nullptr, folder.c_str(), options.Get(), on_environment.Get());
  if (FAILED(hr)) fail(hr);
}

void WebViewHost::State::on_controller(ICoreWebView2Controller* made) {
  controller = made;
  if (FAILED(controller->get_CoreWebView2(&view)) || !view) {
    controller->Close();
    controller.Reset();
    fail(E_NOINTERFACE);
    return;
  }
  // Under the page until it paints, instead of white.
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2, as_out(controller2)))) {
    const bool dark = appearance_is_dark(app.appearance(), system_prefers_dark());
    const COLORREF paint = window_background(dark);
    controller2->put_DefaultBackgroundColor(
        dark ? COREWEBVIEW2_COLOR{255, GetRValue(paint), GetGValue(paint), GetBValue(paint)} : kBackground);
  }
  // A view starts out visible: not so in a hidden or minimised window.
  visible = IsWindowVisible(window) && !IsIconic(window);
  controller->put_IsVisible(visible ? TRUE : FALSE);
  configure();
  navigate(route);
  // Typing goes to the page at once when the window is the active one (start, a view made anew).
  if (GetForegroundWindow() == window || GetFocus() == window) {
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebViewHost::State::configure() {
  RECT client;
  GetClientRect(window, &client);
  controller->put_Bounds(client);
  controller->put_ZoomFactor(1.0);

  const bool dev = developing();
  // The colour scheme the page sees as the system's, as the owner last chose it.
  prefer_color_scheme(view.Get(), app.appearance());
  ComPtr<ICoreWebView2Settings> settings;
  view->get_Settings(&settings);
  if (settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(dev ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(dev ? TRUE : FALSE);
    // The shipped program keeps the menu's editing entries in text fields, where the runtime
    // lets the host pick the entries; elsewhere, and on runtimes without that, there is none.
    ComPtr<ICoreWebView2_11> view11;
    if (!dev && SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_11, as_out(view11)))) {
      EventRegistrationToken menu_token;
      if (SUCCEEDED(view11->add_ContextMenuRequested(
              handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                  "ContextMenuRequested", IID_ICoreWebView2ContextMenuRequestedEventHandler,
                  [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                    trim_context_menu(args);
                    return S_OK;
                  })
                  .Get(),
              &menu_token))) {
        settings->put_AreDefaultContextMenusEnabled(TRUE);
      }
    }
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, as_out(settings3)))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(dev ? TRUE : FALSE);
    }
    ComPtr<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, as_out(settings5)))) {
      settings5->put_IsPinchZoomEnabled(FALSE);
    }
  }

  EventRegistrationToken token;
  // The embedded interface, served from the table compiled in; nothing of it is on disk.
  view->AddWebResourceRequestedFilter(L"tandrel://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          "WebResourceRequested", IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            serve(args);
            return S_OK;
          })
          .Get(),
      &token);

  // Only the app's own pages in this view; links elsewhere go to the default browser.
  auto guard = [this](auto* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = narrow(take(raw));
    if (is_app(uri) || is_gave_up_uri(uri) || uri == "about:blank") return;
    args->put_Cancel(TRUE);
    open_later(uri);
  };
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          "NavigationStarting", IID_ICoreWebView2NavigationStartingEventHandler,
          [guard](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            guard(args);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          "NavigationStarting", IID_ICoreWebView2NavigationStartingEventHandler,
          [guard](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            guard(args);
            return S_OK;
          })
          .Get(),
      &token);
  // A new document takes the view: answers still due to the old one are dropped.
  view->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler>(
          "ContentLoading", IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            ++page;
            unresponsive = false;
            return S_OK;
          })
          .Get(),
      &token);
  // The route shown, client-side routes included, for a reload after a failure (the view cannot
  // be asked any more once its browser process is gone).
  view->add_SourceChanged(
      handler<ICoreWebView2SourceChangedEventHandler>(
          "SourceChanged", IID_ICoreWebView2SourceChangedEventHandler,
          [this](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
            LPWSTR raw = nullptr;
            if (sender && SUCCEEDED(sender->get_Source(&raw))) {
              const std::string uri = narrow(take(raw));
              if (is_app(uri)) route = uri;
            }
            return S_OK;
          })
          .Get(),
      &token);
  // window.open: no second view; the address goes to the default browser.
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          "NewWindowRequested", IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            LPWSTR raw = nullptr;
            args->get_Uri(&raw);
            args->put_Handled(TRUE);
            open_later(narrow(take(raw)));
            return S_OK;
          })
          .Get(),
      &token);
  // No permission (camera, location, notifications...) is granted to any page.
  view->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>(
          "PermissionRequested", IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .Get(),
      &token);
  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, as_out(view4)))) {
    view4->add_DownloadStarting(
        handler<ICoreWebView2DownloadStartingEventHandler>(
            "DownloadStarting", IID_ICoreWebView2DownloadStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          "ProcessFailed", IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
            return S_OK;
          })
          .Get(),
      &token);

  // The command bridge: the page side at the start of every document, the host side here.
  view->AddScriptToExecuteOnDocumentCreated(
      widen(bridge_script(app_origin())).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          "AddScriptToExecuteOnDocumentCreated", IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
          .Get());
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          "WebMessageReceived", IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            LPWSTR text = nullptr;
            args->get_Source(&source);
            const std::wstring from = take(source);
            // Anything but a string (postMessage of an object) is no call of our wrapper.
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            // Read where the browser put it: a large message is not copied before its size
            // has been checked.
            if (text) on_message(from, text);
            return S_OK;
          })
          .Get(),
      &token);
}

void WebViewHost::State::navigate(const std::string& uri) {
  if (view) view->Navigate(widen(uri).c_str());
}

void WebViewHost::State::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const std::string uri = narrow(take(raw));
  assets::Response answer;
  if (is_gave_up_uri(uri)) {
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                      {"Cache-Control", "no-store"}};
    answer.body = gave_up_html();
  } else {
    answer = assets::respond(embedded::asset_table(), uri);
  }
  std::wstring headers;
  for (const auto& [name, value] : answer.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += widen(name) + L": " + widen(value);
  }
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (environment && SUCCEEDED(environment->CreateWebResourceResponse(
                         body.Get(), answer.status, widen(answer.reason).c_str(), headers.c_str(), &response))) {
    args->put_Response(response.Get());
  }
}

namespace {

// Messages up to this many UTF-16 units are taken apart on the window's thread (well under a
// millisecond).
constexpr std::size_t kDecodeOnWindowThread = std::size_t{256} << 10;

// One thread that takes large messages apart, one after the other, off the window's thread.
// Never destroyed: it may still run while the program ends.
class DecodingThread {
 public:
  void push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

DecodingThread& decoding_thread() {
  static auto* thread = new DecodingThread;
  return *thread;
}

struct CoTaskFree {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

}  // namespace

// A message taken apart: the id it is answered under (none when it is not framed as a call),
// and its call or the refusal it is answered with.
struct DecodedMessage {
  std::optional<std::string> id;
  std::variant<ParsedCall, bridge::Refusal> parsed;
};

namespace {

// `units` UTF-16 units of a message within the limit, taken apart. Any thread; never throws.
DecodedMessage decode_message(const wchar_t* text, std::size_t units) noexcept {
  DecodedMessage out;
  try {
    std::string message = narrow(std::wstring_view(text, units));
    const auto framed = unframe(message);
    if (!framed) return out;
    out.id = std::string(framed->id);
    // The limit counts UTF-8 bytes: a message within it in units may still pass it.
    out.parsed = message.size() > bridge::kMaxMessageBytes ? bridge::Refusal{bridge::too_large_text()}
                                                           : bridge::decode_call(framed->call);
  } catch (...) {
    out.parsed = bridge::Refusal{"the host could not take the call"};
  }
  return out;
}

}  // namespace

void WebViewHost::State::on_message(const std::wstring& source, wchar_t* raw) {
  std::unique_ptr<wchar_t, CoTaskFree> text(raw);
  // Only the app's own top document: the page side exists nowhere else, and a message from any
  // other origin is not answered at all (an answer would go to that document).
  if (!is_app(narrow(source))) return;
  const unsigned caller = page;
  // Refused on its size alone, before it is converted or parsed: every UTF-16 unit takes at
  // least one byte in UTF-8. Only its id (ASCII, at most 64 characters and a colon) is read,
  // so that the call it carries is answered.
  const std::wstring_view units(text.get());
  if (units.size() > bridge::kMaxMessageBytes) {
    const std::string start = narrow(units.substr(0, 65));
    if (const auto head = unframe(start)) {
      answer(caller, std::string(head->id), CommandOutcome::reject(bridge::too_large_text()));
    }
    return;
  }
  if (units.size() <= kDecodeOnWindowThread && decoding == 0) {
    take_call(caller, decode_message(text.get(), units.size()));
    return;
  }
  // A large message is taken apart on the decoding thread (a 16 MiB body takes some 100 ms),
  // and so is every message behind it, so that calls still reach the commands in the order
  // they came.
  ++decoding;
  std::weak_ptr<bool> live = alive;
  ViewOwner& application = app;
  decoding_thread().push([this, live, caller, &application, length = units.size(), owned = text.release()] {
    std::unique_ptr<wchar_t, CoTaskFree> message(owned);
    auto decoded = std::make_shared<DecodedMessage>(decode_message(message.get(), length));
    message.reset();
    application.post([this, live, caller, decoded] {
      if (live.expired()) return;
      --decoding;
      take_call(caller, std::move(*decoded));
    });
  });
}

void WebViewHost::State::take_call(unsigned caller, DecodedMessage decoded) {
  if (!decoded.id) return;  // not a call: nothing to answer under
  const std::string id = *decoded.id;
  if (auto* refused = std::get_if<bridge::Refusal>(&decoded.parsed)) {
    answer(caller, id, CommandOutcome::reject(std::move(refused->text)));
    return;
  }
  const CommandRegistry* registry = app.command_handler();
  if (!registry) {
    answer(caller, id, CommandOutcome::reject(std::string(bridge::kNoHandler)));
    return;
  }
  ParsedCall call = std::get<ParsedCall>(std::move(decoded.parsed));
  // Sync commands answer inside invoke() on this thread; async ones from a worker, whose answer
  // is handed to the UI thread first. Each call is answered once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<bool> live = alive;
  const DWORD ui_thread = GetCurrentThreadId();
  ViewOwner& application = app;
  registry->invoke(call.name, std::move(call.args), [this, live, answered, caller, id, ui_thread, &application](CommandOutcome outcome) {
    if (answered->exchange(true)) return;
    if (GetCurrentThreadId() == ui_thread) {
      if (!live.expired()) answer(caller, id, outcome);
      return;
    }
    application.post([this, live, caller, id, outcome = std::move(outcome)] {
      if (!live.expired()) answer(caller, id, outcome);
    });
  });
}

void WebViewHost::State::answer(unsigned page_of_call, const std::string& id, const CommandOutcome& outcome) {
  // The page that asked is gone (another document, or its process died): no answer. An answer
  // that still meets a newer document is dropped there: its id carries the asking document's key.
  if (page_of_call != page || !view || gave_up) return;
  view->PostWebMessageAsString(widen(frame(id, bridge::encode_answer(outcome))).c_str());
}

void WebViewHost::State::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (failed) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    // A page busy for a while (a long script, a busy machine) is not a crash: it is left alone,
    // with whatever was typed in it, and costs nothing of the budget.
    if (!unresponsive) std::fprintf(stderr, "tandrel-desktop: the page is not responding; waiting for it\n");
    unresponsive = true;
    return;
  }
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    return;  // a frame's or a helper's process (GPU, utilities): the browser recovers by itself
  }
  ++page;  // calls of the dead page get no answer, in it or in the next one
  unresponsive = false;
  if (gave_up) {
    // The static page's own process ended, or the browser under it: nothing is loaded again.
    std::fprintf(stderr, "tandrel-desktop: the browser's %s process ended again; not loading anything\n",
                 browser ? "main" : "page");
    if (browser) show_native_gave_up();
    return;
  }
  gave_up = !reloads.allow(ReloadBudget::Clock::now());
  hostlog::write("web", std::string("the browser's ") + (browser ? "main" : "page") + " process ended; " +
                            (gave_up ? "not loading the interface again" : "loading the interface again"));
  std::fprintf(stderr, "tandrel-desktop: the browser's %s process ended; %s\n", browser ? "main" : "page",
               gave_up ? "not loading the interface again" : "loading the interface again");

  if (!browser) {
    // The browser is still there: the same route again, or the static page, in the same view.
    navigate(gave_up ? std::string(kGaveUpUri) : route);
    return;
  }
  // The browser process is gone with the environment; the view is closed already.
  if (gave_up) {
    show_native_gave_up();
    return;
  }
  recreate_after_browser_exit();
}

void WebViewHost::State::recreate_after_browser_exit() {
  if (!exit_event || !environment) {
    drop_view();
    create();
    return;
  }
  // The view is let go now; the environment is kept until its browser has exited.
  ComPtr<ICoreWebView2Environment> old = environment;
  drop_view();
  exiting = old;
  waiting_for_exit = this;
  if (!SetTimer(window, kBrowserExitTimer, kBrowserExitWaitMs, on_exit_timer)) browser_exited();
}

void CALLBACK WebViewHost::State::on_exit_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (State* s = waiting_for_exit) {
    std::fprintf(stderr, "tandrel-desktop: the browser process did not report its exit in time; starting a new one\n");
    s->browser_exited();
  }
}

void WebViewHost::State::browser_exited() {
  KillTimer(window, kBrowserExitTimer);
  waiting_for_exit = nullptr;
  ComPtr<ICoreWebView2Environment5> env5;
  if (exiting && SUCCEEDED(exiting->QueryInterface(IID_ICoreWebView2Environment5, as_out(env5)))) {
    env5->remove_BrowserProcessExited(exit_token);
  }
  exiting.Reset();
  if (gave_up || failed) return;
  create();
}

void WebViewHost::State::drop_view() {
  // A view whose browser process ended is closed by the runtime itself: it is only let go.
  view.Reset();
  controller.Reset();
  environment.Reset();
}

void WebViewHost::State::apply_gave_up_font() {
  if (!gave_up_label) return;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return;
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  if (!font) return;
  SendMessageW(gave_up_label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The label no longer uses the earlier one.
  if (gave_up_font) DeleteObject(gave_up_font);
  gave_up_font = font;
}

void WebViewHost::State::show_native_gave_up() {
  drop_view();
  if (gave_up_label) return;
  const std::wstring text = widen(std::string(kGaveUpTitle) + "\r\n\r\n" + kGaveUpText);
  gave_up_label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0,
                                  0, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  RECT client;
  GetClientRect(window, &client);
  const int margin = MulDiv(48, static_cast<int>(dpi), 96);
  apply_gave_up_font();
  if (gave_up_label) {
    MoveWindow(gave_up_label, margin, margin, std::max(0L, client.right - 2 * margin),
               std::max(0L, client.bottom - 2 * margin), TRUE);
  }
}

}  // namespace tandrel::shell_windows
