#include "shell_windows/webview2_host.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/assets.h"
#include "core/bridge_protocol.h"
#include "core/reload_budget.h"
#include "core/embedded.h"
#include "shell_windows/application.h"
#include "shell_windows/bridge_channel.h"
#include "shell_windows/runtime_check.h"
#include "shell_windows/wide.h"

namespace tandrel::shell_windows {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kProductFolder = L"com.tandrel.desktop";
constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

// ---- COM plumbing: event handlers from lambdas, the environment options. -------------------
// COM interfaces have no virtual destructor by design: every object below deletes itself in
// Release(), as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename I, typename M>
class Handler;

template <typename I, typename... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public I {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Runs inside the browser's callbacks: nothing may unwind out of it.
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(A...)> fn_;
};

template <typename I, typename Fn>
ComPtr<I> handler(const IID& iid, Fn fn) {
  ComPtr<I> p;
  p.Attach(new Handler<I, decltype(&I::Invoke)>(iid, std::move(fn)));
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
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin) : scheme_(std::move(scheme)), origin_(std::move(origin)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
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
  std::atomic<ULONG> refs_{1};
  std::wstring scheme_;
  std::wstring origin_;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() { scheme_.Attach(new SchemeRegistration(L"tandrel", L"tandrel://app")); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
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
  std::atomic<ULONG> refs_{1};
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

#pragma GCC diagnostic pop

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
    out.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
    throw ShellError("cannot find the local application data folder");
  }
  std::wstring folder = take(base) + L"\\" + kProductFolder;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void message_box(HWND owner, const std::string& text) {
  MessageBoxW(owner, widen(text).c_str(), widen(kMessageTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}


}  // namespace

// ---- The view. -----------------------------------------------------------------------------

struct WebViewHost::State {
  Application& app;
  HWND window;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  ReloadBudget reloads;
  // Which page the bridge's calls came from; answers of an earlier page are dropped. UI thread.
  unsigned page = 0;
  // Where the next start of the view goes (the route shown when the browser failed), and
  // whether the budget was spent, so that it shows the static page instead.
  std::string start_uri;
  bool gave_up = false;
  // Lets callbacks that outlive the host (answers, the environment's completion) see that it is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  State(Application& a, HWND w) : app(a), window(w) {}

  std::string entry_uri() const {
    return app.config().dev_url.empty() ? std::string(assets::kEntryUri) : app.config().dev_url;
  }
  std::string app_origin() const {
    return app.config().dev_url.empty() ? std::string(assets::kAppOrigin) : assets::origin_of(app.config().dev_url);
  }
  bool is_app(const std::string& uri) const { return assets::is_app_uri(uri, app.config().dev_url); }

  void fail(HRESULT hr) {
    message_box(window, webview_failed_message(hr));
    app.exit(kExitWebViewFailed);
  }

  void create();
  void configure();
  void load();
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void on_message(const std::wstring& source, const std::wstring& text);
  void answer(unsigned page_of_call, std::uint64_t id, const CommandOutcome& outcome);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
};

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
  if (state == RuntimeState::Ready) return std::nullopt;
  message_box(nullptr, runtime_message(state, installed));
  return kExitRuntimeMissing;
}

WebViewHost::WebViewHost(Application& app, HWND window) : state_(std::make_unique<State>(app, window)) {}

WebViewHost::~WebViewHost() {
  *state_->alive = false;
  if (state_->controller) state_->controller->Close();
}

void WebViewHost::start() {
  state_->start_uri = state_->entry_uri();
  state_->create();
}

void WebViewHost::resize(const RECT& client) {
  if (state_->controller) state_->controller->put_Bounds(client);
}

void WebViewHost::moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::State::create() {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions());
  std::weak_ptr<bool> live = alive;
  auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, live](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
        if (live.expired()) return S_OK;
        if (FAILED(result) || !env) {
          fail(result);
          return S_OK;
        }
        environment = env;
        auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, live](HRESULT made, ICoreWebView2Controller* c) -> HRESULT {
              if (live.expired()) return S_OK;
              if (FAILED(made) || !c) {
                fail(made);
                return S_OK;
              }
              controller = c;
              controller->get_CoreWebView2(&view);
              configure();
              load();
              return S_OK;
            });
        const HRESULT hr = environment->CreateCoreWebView2Controller(window, on_controller.Get());
        if (FAILED(hr)) fail(hr);
        return S_OK;
      });
  const HRESULT hr =
      loader().create(nullptr, user_data_folder().c_str(), options.Get(), on_environment.Get());
  if (FAILED(hr)) fail(hr);
}

void WebViewHost::State::configure() {
  RECT client;
  GetClientRect(window, &client);
  controller->put_Bounds(client);
  controller->put_ZoomFactor(1.0);

  const bool developing = !app.config().dev_url.empty();
  ComPtr<ICoreWebView2Settings> settings;
  view->get_Settings(&settings);
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(developing ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(developing ? TRUE : FALSE);
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, as_out(settings3)))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(developing ? TRUE : FALSE);
  }
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, as_out(settings5)))) {
    settings5->put_IsPinchZoomEnabled(FALSE);
  }

  EventRegistrationToken token;
  // The embedded interface, served from the table compiled in; nothing of it is on disk.
  view->AddWebResourceRequestedFilter(L"tandrel://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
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
    if (is_app(uri) || uri == "about:blank") return;
    args->put_Cancel(TRUE);
    app.open_external(uri);
  };
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [guard](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            guard(args);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [guard](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            guard(args);
            return S_OK;
          })
          .Get(),
      &token);
  // A new document takes the view: answers still due to the old one are dropped.
  view->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            ++page;
            return S_OK;
          })
          .Get(),
      &token);
  // window.open: no second view; the address goes to the default browser.
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            LPWSTR raw = nullptr;
            args->get_Uri(&raw);
            args->put_Handled(TRUE);
            app.open_external(narrow(take(raw)));
            return S_OK;
          })
          .Get(),
      &token);
  // No permission (camera, location, notifications...) is granted to any page.
  view->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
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
            IID_ICoreWebView2DownloadStartingEventHandler,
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
          IID_ICoreWebView2ProcessFailedEventHandler,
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
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
          .Get());
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            LPWSTR text = nullptr;
            args->get_Source(&source);
            const std::wstring from = take(source);
            // Anything but a string (postMessage of an object) is no call of our wrapper.
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            on_message(from, take(text));
            return S_OK;
          })
          .Get(),
      &token);
}

void WebViewHost::State::load() {
  if (gave_up) {
    view->NavigateToString(widen(kGaveUpPage).c_str());
    return;
  }
  view->Navigate(widen(start_uri).c_str());
}

void WebViewHost::State::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request))) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const assets::Response answer = assets::respond(embedded::asset_table(), narrow(take(raw)));
  std::wstring headers;
  for (const auto& [name, value] : answer.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += widen(name) + L": " + widen(value);
  }
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(body.Get(), answer.status, widen(answer.reason).c_str(),
                                                      headers.c_str(), &response))) {
    args->put_Response(response.Get());
  }
}

void WebViewHost::State::on_message(const std::wstring& source, const std::wstring& text) {
  // Only the app's own top document: the page side exists nowhere else, and a message from any
  // other origin is not answered at all (an answer would go to that document).
  if (!is_app(narrow(source))) return;
  const std::string message = narrow(text);
  const auto framed = unframe(message);
  if (!framed) return;
  const unsigned caller = page;
  const std::uint64_t id = framed->id;
  auto decoded = bridge::decode_call(framed->call);
  if (auto* refused = std::get_if<bridge::Refusal>(&decoded)) {
    answer(caller, id, CommandOutcome::reject(std::move(refused->text)));
    return;
  }
  const CommandRegistry* registry = app.command_handler();
  if (!registry) {
    answer(caller, id, CommandOutcome::reject(std::string(bridge::kNoHandler)));
    return;
  }
  ParsedCall call = std::get<ParsedCall>(std::move(decoded));
  // Sync commands answer inside invoke() on this thread; async ones from a worker, whose answer
  // is handed to the UI thread first. Each call is answered once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<bool> live = alive;
  const DWORD ui_thread = GetCurrentThreadId();
  Application& application = app;
  registry->invoke(call.name, call.args, [this, live, answered, caller, id, ui_thread, &application](CommandOutcome outcome) {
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

void WebViewHost::State::answer(unsigned page_of_call, std::uint64_t id, const CommandOutcome& outcome) {
  // The page that asked is gone (another document, or its process died): no answer.
  if (page_of_call != page || !view) return;
  view->PostWebMessageAsString(widen(frame(id, bridge::encode_answer(outcome))).c_str());
}

void WebViewHost::State::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    return;  // the browser recovers from its helper processes (GPU, utilities) by itself
  }
  ++page;  // calls of the dead page get no answer, in it or in the next one

  // The same route again (the entry page answers every client route), or the entry page.
  LPWSTR raw = nullptr;
  std::string current;
  if (view && SUCCEEDED(view->get_Source(&raw))) current = narrow(take(raw));
  start_uri = is_app(current) ? current : entry_uri();
  gave_up = !reloads.allow(ReloadBudget::Clock::now());
  std::fprintf(stderr, "tandrel-desktop: the browser's %s process ended; %s\n", browser ? "main" : "page",
               gave_up ? "not loading the interface again" : "loading the interface again");

  if (!browser) {
    load();
    return;
  }
  // The browser process is gone with the environment: make both again, in a fresh view.
  if (controller) controller->Close();
  view.Reset();
  controller.Reset();
  environment.Reset();
  create();
}

}  // namespace tandrel::shell_windows
