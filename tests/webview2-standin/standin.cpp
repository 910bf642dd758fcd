// The WebView2 stand-in (see standin.h for what it reproduces and how tests drive it).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// COM interfaces have no virtual destructor by design; objects here are never deleted anyway.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "standin.h"
#include "stubs.h"

namespace standin {
namespace {

// ---- Text helpers. ---------------------------------------------------------------------------

std::string narrow(const wchar_t* w) {
  // Null and empty input both become an empty string, so the difference is lost here. Callers that
  // must refuse a null pointer, such as Navigate or PostWebMessageAsJson, test the pointer
  // themselves as well.
  if (!w || !*w) return {};
  // Passing -1 as the length makes the count include the terminating zero. For L"hello" n is 6,
  // the string gets 5 bytes, and the second call writes the sixth byte, a zero, onto the string's
  // own terminator. A failed conversion gives n of 0 and therefore an empty result.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // The explicit length means no terminator is counted, unlike in narrow, so n is exactly the size
  // of the result. A zero byte inside the text is carried over too instead of ending the
  // conversion.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Makes a copy that the receiver frees with CoTaskMemFree, the COM rule for strings returned
// through an out parameter. An empty string still yields an allocated buffer holding one
// terminator, so a null result means the allocation failed and nothing else.
LPWSTR co_string(const std::string& s) {
  const std::wstring w = widen(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return out;
}

// The common ending of the string getters. It checks the caller's pointer, so those getters don't
// repeat the E_POINTER test after STANDIN_ENTER, and it turns a failed allocation into
// E_OUTOFMEMORY.
HRESULT give(const std::string& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_string(s);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Keeps a value on one line, which both the log and the control channel depend on: a raw line feed
// would split a record or an answer in two. The backslash is doubled so that a reader can undo the
// escaping without mistaking a literal backslash followed by n for a line feed.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned char matters: a plain char may be negative from 0x80 upwards,
  // and the shift would then give a negative index. The byte 0x4D gives digits[4] and digits[13],
  // so "4d".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes three bytes as one 24-bit number and emits four 6-bit digits. The bound is written i + 2
  // < size because size - 2 would wrap round for inputs shorter than two bytes. "Man" is 0x4D616E,
  // whose first digit is 19, or T, and the whole comes out as "TWFu".
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    out += t[(n >> 6) & 63];
    out += t[n & 63];
  }
  // One byte left over fills two digits and two padding signs, two bytes fill three digits and one
  // sign. "M" alone is 0x4D0000, giving digits 19 and 16, so "TQ==". When the length is a multiple
  // of three, zero included, neither branch runs.
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    out += t[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string hresult_text(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
  return b;
}

std::string json_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape is six characters and a terminator, so eight bytes are enough. The cast in the
      // condition above keeps bytes from 0x80 up out of this branch, as they would be negative
      // where char is signed.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string lower_scheme(const std::string& uri) {
  const auto colon = uri.find(':');
  std::string s = colon == std::string::npos ? "" : uri.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool wildcard(const char* p, const char* s) {
  if (!*p) return !*s;
  if (*p == '*') return wildcard(p + 1, s) || (*s && wildcard(p, s + 1));
  return *s && std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s)) &&
         wildcard(p + 1, s + 1);
}

// ---- The log, the configuration, the UI thread. ---------------------------------------------

HMODULE g_module = nullptr;
std::wstring g_dir;  // the DLL's folder, ending in a backslash
std::mutex g_log_lock;
// Stays invalid until init has opened the file. write_line drops its text while it is invalid, and
// DllMain uses the same test to decide whether there is a final report to write.
HANDLE g_log = INVALID_HANDLE_VALUE;
DWORD g_started = 0;
// Both counters are atomic because faults can be raised away from the UI thread, for instance by
// the reader thread in read_stream or by check_thread reporting a call made on the wrong thread.
std::atomic<int> g_failures{0};
std::atomic<int> g_notimpl{0};
// Zero until adopt_ui_thread runs. check_thread skips its test while it is zero, so calls made
// before the first environment are not reported.
DWORD g_ui_thread = 0;
HWND g_pump = nullptr;
// Filled once in init and only looked up afterwards. The keys read in this code are "environment"
// and "controller" for planned failures and "version" for the reported browser version.
std::map<std::string, std::string> g_config;
std::once_flag g_init_once;

// Appends one record of the form "milliseconds kind text". Pass locked as false only at process
// end, when waiting for the mutex could hang; the lock object then releases the mutex only if the
// attempt succeeded. It must not take g_live_lock, because report calls it while holding that
// lock.
void write_line(const std::string& kind, const std::string& text, bool locked = true) {
  std::unique_lock<std::mutex> lock(g_log_lock, std::defer_lock);
  if (locked) {
    lock.lock();
  } else if (!lock.try_lock()) {
    // Process end: another thread may have died holding it; write anyway.
  }
  if (g_log == INVALID_HANDLE_VALUE) return;
  char stamp[32];
  // The tick difference is unsigned, so it stays right when GetTickCount wraps round to zero
  // during a run.
  std::snprintf(stamp, sizeof stamp, "%lu ", static_cast<unsigned long>(GetTickCount() - g_started));
  // The text is escaped here, so callers hand over raw strings and must not escape them first, or
  // backslashes would be doubled twice.
  const std::string line = stamp + kind + " " + escape(text) + "\n";
  DWORD written = 0;
  WriteFile(g_log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void note(const std::string& text) { write_line("note", text); }
// Records a breach of the rules by the program and counts it. It does not stop anything: the
// caller decides whether the call goes on or is refused. Behaviour worth seeing but not wrong goes
// through note, which leaves the count alone.
void fault(const std::string& text) {
  ++g_failures;
  write_line("FAIL", text);
}

bool on_ui_thread() { return GetCurrentThreadId() == g_ui_thread; }

void check_thread(const char* what) {
  if (g_ui_thread && !on_ui_thread()) {
    fault(std::string(what) + " called on thread " + std::to_string(GetCurrentThreadId()) +
          ", not the UI thread " + std::to_string(g_ui_thread));
  }
}

// Messages from WM_APP up to 0xBFFF are free for an application's own use, so this number cannot
// collide with a system message arriving at the pump window.
constexpr UINT kTask = WM_APP + 7;
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Runs `task` on the UI thread in a later turn of its message loop.
void post(std::function<void()> task) {
  // The task travels through the message queue as a raw pointer, and pump_proc takes ownership of
  // it at the other end. If there is no pump window yet, or the message cannot be queued, the task
  // is deleted here without running, so whatever references it was to release stay held.
  auto* job = new std::function<void()>(std::move(task));
  if (!g_pump || !PostMessageW(g_pump, kTask, 0, reinterpret_cast<LPARAM>(job))) delete job;
}

// Runs posted tasks on the thread that created the window, whichever message loop dispatches them.
// That includes the loop of a modal dialog, so a task can run while the program is still inside an
// outer call.
LRESULT CALLBACK pump_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kTask) {
    // Ownership is taken before the call, so the task and everything it captured are destroyed
    // when it returns.
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lp));
    (*job)();
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

void start_control_channel();
LRESULT CALLBACK child_proc(HWND w, UINT m, WPARAM wp, LPARAM lp);

// Sets up the log and the configuration once per process. The exported functions that log call it
// first, from whatever thread they are on, and call_once makes a second thread wait until the
// first has finished. It cannot itself fail: without a log file lines are dropped, and without a
// configuration file the defaults apply.
void init() {
  std::call_once(g_init_once, [] {
    // Must come before the first log line, since write_line subtracts it to get the time stamp.
    g_started = GetTickCount();
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(g_module, path, MAX_PATH * 2);
    g_dir = path;
    // Cuts after the last separator, so "C:\t\x.dll" leaves "C:\t\" and file names can be appended
    // directly. With no separator find_last_of gives npos, adding one wraps to zero, and the
    // folder becomes empty, which means the current directory.
    g_dir = g_dir.substr(0, g_dir.find_last_of(L"\\/") + 1);
    // FILE_APPEND_DATA without general write access makes each write land at the end of the file,
    // so earlier runs are kept and several processes can share the log. The sharing flags let a
    // test read it while it is open here.
    g_log = CreateFileW((g_dir + widen(kLogFile)).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FILE* f = _wfopen((g_dir + widen(kConfigFile)).c_str(), L"r")) {
      char line[1024];
      while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        // Splits at the first equals sign, so a value may contain further ones. Lines without one
        // are skipped, and when a key occurs twice the later line wins.
        const auto eq = l.find('=');
        if (eq != std::string::npos) g_config[l.substr(0, eq)] = l.substr(eq + 1);
      }
      std::fclose(f);
    }
    note("loaded, process " + std::to_string(GetCurrentProcessId()));
  });
}

// The UI thread is the one that creates the first environment: it gets the task window and the
// control channel.
void adopt_ui_thread() {
  if (g_ui_thread) return;
  // Must be set before the windows and the control channel exist, because tasks arriving through
  // them run checks against this thread.
  g_ui_thread = GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = pump_proc;
  wc.hInstance = g_module;
  wc.lpszClassName = L"TandrelStandinPump";
  RegisterClassW(&wc);
  // A message-only window is never shown and gets no broadcasts; it exists so that PostMessageW
  // from any thread reaches this thread's queue. post discards its task while g_pump is null, so
  // nothing can be posted before this line.
  g_pump = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
  // The class for the views' child windows is registered here as well, since a controller's
  // completion creates a window of this class and can only run after an environment has been asked
  // for.
  WNDCLASSW view{};
  view.lpfnWndProc = child_proc;
  view.hInstance = g_module;
  view.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
  view.lpszClassName = L"TandrelStandinView";
  RegisterClassW(&view);
  start_control_channel();
}

// "sync:0x80004005" -> {true, hr}; nothing configured -> {false, S_OK}.
struct Planned {
  bool sync = false;
  HRESULT hr = S_OK;
};
// Reads how a creation call is to fail. "async:0x80004005" gives sync false with that code, and
// the code is then handed to the completion handler. The environment call also honours sync by
// returning the code directly; controller creation uses only hr, so its failure arrives through
// the completion.
Planned planned_failure(const char* key) {
  Planned p;
  auto it = g_config.find(key);
  if (it == g_config.end()) return p;
  const auto colon = it->second.find(':');
  p.sync = it->second.substr(0, colon) == "sync";
  // Base 0 lets strtoul accept hexadecimal with 0x as well as decimal. The value is read as
  // unsigned because failure codes have the top bit set and would overflow a signed 32-bit parse.
  p.hr = static_cast<HRESULT>(std::strtoul(it->second.substr(colon + 1).c_str(), nullptr, 0));
  return p;
}

// ---- Objects handed out: counted, never freed. ----------------------------------------------

struct Tracked;
// Guards g_live and g_next_id. It is not recursive, so nothing that may release or create a
// tracked object can run while it is held.
std::mutex g_live_lock;
// Objects with references outstanding, by number. Posted tasks keep the number instead of a
// pointer and look it up when they run, so an object that has had its last Release in the meantime
// is simply not found. Numbers rise, so the leak report lists objects in order of creation.
std::map<std::uint64_t, Tracked*> g_live;
std::uint64_t g_next_id = 0;

// The reference count and bookkeeping shared by the COM objects here. Since objects are not
// deleted after their last Release, a call on a dead one still reaches valid memory and can be
// reported as a fault with its type and number, where a real object would crash or corrupt memory.
struct Tracked {
  std::uint64_t id = 0;
  const char* type = "";
  // Starts at one, the reference of whoever created the object. Code that creates an object and
  // hands it to a handler must release that one afterwards, or the object is reported as a leak.
  std::atomic<long> refs{1};
  std::atomic<bool> dead{false};
  virtual ~Tracked() = default;
  // Drops what the object holds once its last reference is gone.
  virtual void finalize() {}
  // Why a call is refused (closed, browser gone), or S_OK.
  virtual HRESULT refuse(const std::string&) { return S_OK; }

  void track(const char* t) {
    type = t;
    std::lock_guard<std::mutex> lock(g_live_lock);
    // Numbering starts at one, which leaves zero free to mean no object in fields such as
    // Counters::current_controller and Settings::controller.
    id = ++g_next_id;
    g_live[id] = this;
  }
  // Records a call of the program and says whether it may go on.
  HRESULT enter(const std::string& method, const std::string& detail = {}) {
    // The call is logged before any check, so the record is there even when the call is refused. A
    // call on a dead object is counted as a fault yet goes on to refuse, and only the result of
    // refuse decides whether the method body runs.
    write_line("call", method + (detail.empty() ? "" : " " + detail));
    check_thread(method.c_str());
    if (dead) fault(method + " on " + type + "#" + std::to_string(id) + " after its last Release");
    return refuse(method);
  }
  ULONG add_ref() {
    check_thread((std::string(type) + "::AddRef").c_str());
    if (dead) {
      fault(std::string("AddRef on ") + type + "#" + std::to_string(id) + " after its last Release");
      return 0;
    }
    return static_cast<ULONG>(++refs);
  }
  ULONG release() {
    check_thread((std::string(type) + "::Release").c_str());
    if (dead) {
      fault(std::string("Release on ") + type + "#" + std::to_string(id) + " after its last Release (released too often)");
      return 0;
    }
    // The thread that brings the count to zero is the one that runs finalize. Later calls stop at
    // the dead test above, so finalize runs once and the count does not go below zero.
    const long n = --refs;
    if (n == 0) {
      dead = true;
      {
        std::lock_guard<std::mutex> lock(g_live_lock);
        // The entry is removed before finalize and the lock is dropped first. finalize releases
        // other tracked objects, whose own last Release takes the same lock, so holding it here
        // would deadlock.
        g_live.erase(id);
      }
      finalize();
    }
    return static_cast<ULONG>(n);
  }
};

template <class T>
T* find(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(g_live_lock);
  auto it = g_live.find(id);
  return it == g_live.end() ? nullptr : dynamic_cast<T*>(it->second);
}

template <class Stub>
class Object : public Stub, public Tracked {
 public:
  explicit Object(const char* t) { track(t); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    check_thread((std::string(type) + "::QueryInterface").c_str());
    // The stub knows which interface versions it stands for; asking for any of them gives the same
    // pointer, which is also the answer for IUnknown, so identity comparisons through IUnknown
    // hold.
    if (IsEqualIID(riid, IID_IUnknown) || Stub::implements(riid)) {
      *out = static_cast<Stub*>(this);
      add_ref();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
};

// Lists the objects still referenced and then a summary. At process end other threads may have
// been ended while holding a lock, so both locks are only tried; during a run they are taken
// properly. With `out` given, the same facts go to the control channel as leak=, live= and
// failures= lines.
void report(bool at_exit, std::vector<std::string>* out) {
  std::unique_lock<std::mutex> lock(g_live_lock, std::defer_lock);
  if (at_exit) {
    (void)lock.try_lock();
  } else {
    lock.lock();
  }
  for (const auto& [id, t] : g_live) {
    const std::string line = std::string(t->type) + "#" + std::to_string(id) + " refs=" + std::to_string(t->refs.load());
    write_line("LEAK", line, !at_exit);
    if (out) out->push_back("leak=" + line);
  }
  const std::string summary = "live=" + std::to_string(g_live.size()) + " failures=" + std::to_string(g_failures.load()) +
                              " notimpl=" + std::to_string(g_notimpl.load());
  write_line(at_exit ? "end" : "report", summary, !at_exit);
  if (out) {
    out->push_back("live=" + std::to_string(g_live.size()));
    out->push_back("failures=" + std::to_string(g_failures.load()));
  }
}

// ---- Event handler lists. --------------------------------------------------------------------

class Events {
 public:
  HRESULT add(const char* name, IUnknown* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    // One counter serves all event names of the object, so a token is unique across them and is
    // never zero, the value of a token the program has not set.
    token->value = ++next_;
    lists_[name].push_back({token->value, handler});
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    auto& list = lists_[name];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == token.value) {
        IUnknown* h = it->second;
        // The entry leaves the list before Release runs, since the handler's last Release executes
        // code of the program, which may add or remove handlers and so change this list.
        list.erase(it);
        h->Release();
        return S_OK;
      }
    }
    return S_OK;  // an unknown token is ignored, as the runtime does
  }
  // Copies the handlers of an event with an extra reference each, which the caller must release.
  // Handlers can then unregister themselves or others, or close the view, during the event without
  // disturbing the loop; one removed by an earlier handler still gets this event.
  std::vector<IUnknown*> snapshot(const char* name) {
    std::vector<IUnknown*> out;
    for (auto& [token, h] : lists_[name]) {
      h->AddRef();
      out.push_back(h);
    }
    return out;
  }
  bool any(const char* name) { return !lists_[name].empty(); }
  void clear() {
    // The lists are moved away first, so that code of the program run by a handler's Release finds
    // an empty set and cannot upset the iteration.
    auto lists = std::move(lists_);
    lists_.clear();
    for (auto& [name, list] : lists) {
      for (auto& [token, h] : list) h->Release();
    }
  }

 private:
  std::map<std::string, std::vector<std::pair<std::int64_t, IUnknown*>>> lists_;
  std::int64_t next_ = 0;
};

// The runtime delivers nothing else while one of the program's handlers runs: a handler that
// takes longer than this holds the page's messages, navigation and input (and, past 5 s, Windows
// calls the window "Not Responding"). Each handler's time is measured; a longer one is a fault.
constexpr DWORD kHandlerLimitMs = 50;
// How long after a browser-process failure its processes have all ended (BrowserProcessExited).
constexpr DWORD kBrowserExitMs = 400;
// The document of the runtime's error page after the page's process ended, as recorded here (the
// runtime's own is a localised page of the browser, not of the program).
constexpr const char* kErrorPage = "<!doctype html><title>standin: error page</title><p>This page is having a problem</p>";

template <class Fn>
void timed_handler(const std::string& name, Fn invoke) {
  const ULONGLONG began = GetTickCount64();
  invoke();
  const ULONGLONG took = GetTickCount64() - began;
  if (took > kHandlerLimitMs) {
    fault("the program's " + name + " handler took " + std::to_string(took) + " ms (over " +
          std::to_string(kHandlerLimitMs) + " ms, every other event waited)");
  }
}

template <class Handler, class Sender, class Args>
void raise(Events& events, const char* name, Sender* sender, Args* args, const std::string& detail) {
  write_line("event", std::string(name) + (detail.empty() ? "" : " " + detail));
  for (IUnknown* h : events.snapshot(name)) {
    // The cast back to Handler is valid because the typed add_ method was the one that converted
    // that pointer to IUnknown. The name given to raise must therefore belong to the same handler
    // type as in STANDIN_EVENT.
    timed_handler(name, [&] { static_cast<Handler*>(h)->Invoke(sender, args); });
    h->Release();
  }
}

// Event arguments: usable only while their event runs.
template <class Stub>
class Args : public Object<Stub> {
 public:
  using Object<Stub>::Object;
  void expire() { expired_ = true; }
  HRESULT refuse(const std::string& method) override {
    if (expired_) {
      fault(method + " on event arguments after their event returned");
      return kInvalidState;
    }
    return S_OK;
  }

 private:
  bool expired_ = false;
};

// First statement of the interface methods: logs the call and leaves the method with the refusal
// code when the object is closed, expired or its browser is gone. It returns an HRESULT, so it
// fits only methods that return one, and it must come before any other work so that a refused call
// changes nothing.
#define STANDIN_ENTER(...)                              \
  do {                                                  \
    const HRESULT entered_ = this->enter(__VA_ARGS__);  \
    if (FAILED(entered_)) return entered_;              \
  } while (0)

// ---- Headers, requests, responses. ----------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Walks a copy of the headers taken when the iterator was made, so headers added later do not
// appear in it and cannot disturb the position. at_ runs from zero to the number of headers, the
// last value meaning past the end.
class HeaderIterator final : public Object<StubICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList h) : Object("HttpHeadersCollectionIterator"), headers_(std::move(h)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    STANDIN_ENTER("ICoreWebView2HttpHeadersCollectionIterator::GetCurrentHeader");
    if (!name || !value) return E_POINTER;
    if (at_ >= headers_.size()) return E_INVALIDARG;
    *name = co_string(headers_[at_].first);
    *value = co_string(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    STANDIN_ENTER("ICoreWebView2HttpHeadersCollectionIterator::get_HasCurrentHeader");
    if (!has) return E_POINTER;
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    STANDIN_ENTER("ICoreWebView2HttpHeadersCollectionIterator::MoveNext");
    if (!has) return E_POINTER;
    // Moving on past the end leaves the position where it is, so repeated calls keep answering
    // FALSE. An iterator over an empty list starts at the end and GetCurrentHeader answers
    // E_INVALIDARG at once.
    if (at_ < headers_.size()) ++at_;
    *has = at_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

// HTTP header names do not depend on case, so "content-type" finds "Content-Type".
bool same_name(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// The headers of a request as the program sees them. GetHeader returns the first entry with the
// name and answers E_INVALIDARG when there is none, which the program has to tell apart from an
// empty value.
class RequestHeaders final : public Object<StubICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList h) : Object("HttpRequestHeaders"), headers(std::move(h)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_ENTER("ICoreWebView2HttpRequestHeaders::GetHeader", narrow(name));
    for (auto& [n, v] : headers) {
      if (same_name(n, narrow(name))) return give(v, value);
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override {
    STANDIN_ENTER("ICoreWebView2HttpRequestHeaders::Contains", narrow(name));
    if (!has) return E_POINTER;
    *has = FALSE;
    for (auto& [n, v] : headers) {
      if (same_name(n, narrow(name))) *has = TRUE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_ENTER("ICoreWebView2HttpRequestHeaders::SetHeader", narrow(name));
    headers.emplace_back(narrow(name), narrow(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    STANDIN_ENTER("ICoreWebView2HttpRequestHeaders::GetIterator");
    if (!out) return E_POINTER;
    *out = new HeaderIterator(headers);
    return S_OK;
  }
  HeaderList headers;
};

// The response's headers in the order they were given. AppendHeader adds an entry even if the name
// is already there, so a header such as Set-Cookie can occur several times; GetHeader returns the
// first and the iterator shows them all.
class ResponseHeaders final : public Object<StubICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeaders() : Object("HttpResponseHeaders") {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_ENTER("ICoreWebView2HttpResponseHeaders::AppendHeader", narrow(name));
    headers.emplace_back(narrow(name), narrow(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override {
    STANDIN_ENTER("ICoreWebView2HttpResponseHeaders::Contains", narrow(name));
    if (!has) return E_POINTER;
    *has = FALSE;
    for (auto& [n, v] : headers) {
      if (same_name(n, narrow(name))) *has = TRUE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_ENTER("ICoreWebView2HttpResponseHeaders::GetHeader", narrow(name));
    for (auto& [n, v] : headers) {
      if (same_name(n, narrow(name))) return give(v, value);
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    STANDIN_ENTER("ICoreWebView2HttpResponseHeaders::GetIterator");
    if (!out) return E_POINTER;
    *out = new HeaderIterator(headers);
    return S_OK;
  }
  HeaderList headers;
};

// The request shown to WebResourceRequested: a GET with an Accept header and, when an origin is
// given, an Origin header. It owns one reference to its header object, dropped in finalize, so
// headers the program kept outlive the request and are reported if they are not released.
class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string u, const std::string& origin = {}) : Object("WebResourceRequest"), uri(std::move(u)) {
    HeaderList list{{"Accept", "*/*"}};
    if (!origin.empty()) list.emplace_back("Origin", origin);
    headers = new RequestHeaders(std::move(list));
  }
  void finalize() override { headers->Release(); }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequest::get_Uri");
    return give(uri, out);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequest::put_Uri", narrow(value));
    uri = narrow(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequest::get_Method");
    return give("GET", out);
  }
  // A GET carries no body, so success with a null stream is the answer and the program has to test
  // the pointer.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequest::get_Content");
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequest::get_Headers");
    if (!out) return E_POINTER;
    headers->AddRef();
    *out = headers;
    return S_OK;
  }
  std::string uri;
  RequestHeaders* headers;
};

// A response made by the program through the environment. It holds its own reference to the
// content stream, which may be null for a response without a body, and does not read it; reading
// happens after the event, in read_stream.
class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* c, int s, std::string r, HeaderList h) : Object("WebResourceResponse"), content(c), status(s), reason(std::move(r)) {
    if (content) content->AddRef();
    headers = new ResponseHeaders();
    headers->headers = std::move(h);
  }
  void finalize() override {
    if (content) content->Release();
    content = nullptr;
    headers->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::get_Content");
    if (!out) return E_POINTER;
    *out = content;
    if (content) content->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::put_Content");
    // The new stream is referenced before the old one is released. If both are the same object,
    // the other order could drop its last reference in between.
    if (value) value->AddRef();
    if (content) content->Release();
    content = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::get_Headers");
    if (!out) return E_POINTER;
    headers->AddRef();
    *out = headers;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::get_StatusCode");
    if (!out) return E_POINTER;
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::put_StatusCode");
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
    return give(reason, out);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    STANDIN_ENTER("ICoreWebView2WebResourceResponse::put_ReasonPhrase");
    reason = narrow(value);
    return S_OK;
  }
  IStream* content;
  int status;
  std::string reason;
  ResponseHeaders* headers;
};

// The arguments of WebResourceRequested. The program's answer stays in `response` until
// WebView::request collects it; null means the program let the request pass without an answer.
class ResourceRequestedArgs final : public Args<StubICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  ResourceRequestedArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c, const std::string& origin = {})
      : Args("WebResourceRequestedEventArgs"), context(c) {
    request = new Request(std::move(uri), origin);
  }
  void finalize() override {
    request->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    if (!out) return E_POINTER;
    request->AddRef();
    *out = request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
    if (!out) return E_POINTER;
    *out = response;
    if (response) response->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    if (value) value->AddRef();
    // Replacing an answer releases the earlier one. As in put_Content, the new reference is taken
    // first so that setting the same response twice keeps it alive, and setting null withdraws the
    // answer.
    if (response) response->Release();
    response = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    STANDIN_ENTER("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
    if (!out) return E_POINTER;
    *out = context;
    return S_OK;
  }
  Request* request;
  ICoreWebView2WebResourceResponse* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

// What the browser took from a response: read after the event, the way the runtime reads it.
struct Fetched {
  // False covers several cases: an unknown scheme, no matching filter, a refused origin, or a
  // handler that set no response. The remaining fields then keep their defaults, so status is 0.
  bool handled = false;
  bool origin_refused = false;  // refused by the scheme registration's AllowedOrigins
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;
};

// Takes what the program set; the content stream is read by fetch_body, off the UI thread.
Fetched take_response(ICoreWebView2WebResourceResponse* r, IStream** content) {
  Fetched f;
  *content = nullptr;
  if (!r) return f;
  // Reading the fields directly needs this file's own class. Anything else handed to put_Response
  // is a fault and counts as unanswered.
  auto* mine = dynamic_cast<Response*>(r);
  if (!mine) {
    fault("put_Response got a response the environment did not create");
    return f;
  }
  f.handled = true;
  f.status = mine->status;
  f.reason = mine->reason;
  f.headers = mine->headers->headers;
  *content = mine->content;
  if (*content) (*content)->AddRef();
  return f;
}

// IStream::Read until S_FALSE or no bytes, in small reads, on a thread of its own.
std::string read_stream(IStream* stream) {
  std::string body;
  if (!stream) return body;
  // The stream's Read runs on another thread, so a stream that only works on the UI thread shows
  // its trouble here. The calling thread waits for the reader, which means a stream whose Read
  // needs the UI thread's message loop cannot finish when fetch called this from there.
  std::thread reader([&] {
    char chunk[4096];
    // Bounds a stream that never ends: 1,048,576 reads of 4,096 bytes stop it at 4 GiB.
    for (int guard = 0; guard < 1 << 20; ++guard) {
      ULONG got = 0;
      const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr)) {
        fault("the response stream failed to read: " + hresult_text(hr));
        break;
      }
      // The bytes are kept before the end is tested, because a final short read may return data
      // together with S_FALSE. After a failed read the part received so far is still returned.
      body.append(chunk, got);
      if (hr == S_FALSE || got == 0) break;
    }
  });
  reader.join();
  return body;
}

// ---- Settings. -------------------------------------------------------------------------------

class Settings;
// Defines the getter, the setter and the field for one setting. Any non-zero BOOL is stored as
// TRUE. The setter also writes to `values`, so that map holds only what the program set itself,
// even when it set the default, and the state command can tell an explicit choice from an
// untouched one.
#define STANDIN_BOOL(Name, Initial)                                                    \
 public:                                                                               \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {                           \
    STANDIN_ENTER("ICoreWebView2Settings::get_" #Name);                                \
    if (!out) return E_POINTER;                                                        \
    *out = Name##_;                                                                    \
    return S_OK;                                                                       \
  }                                                                                    \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                          \
    STANDIN_ENTER("ICoreWebView2Settings::put_" #Name, std::to_string(value ? 1 : 0)); \
    Name##_ = value ? TRUE : FALSE;                                                    \
    values[#Name] = Name##_;                                                           \
    return S_OK;                                                                       \
  }                                                                                    \
  BOOL Name##_ = Initial;

// The view's settings, each starting from the initial value given below. Of these fields the shown
// behaviour depends on IsWebMessageEnabled, which deliver_message reads; the others are recorded
// for the tests. `controller` is a number, not a pointer, so no reference cycle arises.
class Settings final : public Object<StubICoreWebView2Settings9> {
 public:
  Settings() : Object("Settings") {}
  HRESULT refuse(const std::string& method) override;
  std::uint64_t controller = 0;
  std::map<std::string, BOOL> values;
  STANDIN_BOOL(IsScriptEnabled, TRUE)
  STANDIN_BOOL(IsWebMessageEnabled, TRUE)
  STANDIN_BOOL(AreDefaultScriptDialogsEnabled, TRUE)
  STANDIN_BOOL(IsStatusBarEnabled, TRUE)
  STANDIN_BOOL(AreDevToolsEnabled, TRUE)
  STANDIN_BOOL(AreDefaultContextMenusEnabled, TRUE)
  STANDIN_BOOL(AreHostObjectsAllowed, TRUE)
  STANDIN_BOOL(IsZoomControlEnabled, TRUE)
  STANDIN_BOOL(IsBuiltInErrorPageEnabled, TRUE)
  STANDIN_BOOL(AreBrowserAcceleratorKeysEnabled, TRUE)
  STANDIN_BOOL(IsPasswordAutosaveEnabled, FALSE)
  STANDIN_BOOL(IsGeneralAutofillEnabled, TRUE)
  STANDIN_BOOL(IsPinchZoomEnabled, TRUE)
  STANDIN_BOOL(IsSwipeNavigationEnabled, TRUE)
  STANDIN_BOOL(IsReputationCheckingRequired, TRUE)
  STANDIN_BOOL(IsNonClientRegionSupportEnabled, FALSE)
};

// ---- Profile. --------------------------------------------------------------------------------

// The view's profile, for its preferred colour scheme: what the page's prefers-color-scheme
// reports (auto: the system's).
class Profile final : public Object<StubICoreWebView2Profile> {
 public:
  Profile() : Object("Profile") {}
  HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* out) override {
    STANDIN_ENTER("ICoreWebView2Profile::get_PreferredColorScheme");
    if (!out) return E_POINTER;
    *out = scheme;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    STANDIN_ENTER("ICoreWebView2Profile::put_PreferredColorScheme", std::to_string(static_cast<int>(value)));
    if (value != COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO && value != COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT &&
        value != COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK) {
      return E_INVALIDARG;
    }
    scheme = value;
    // Separates a program that chose "auto" from one that never chose: the state command prints
    // "set auto" for the first and "default auto" for the second. A value outside the three known
    // ones is refused before it gets here.
    scheme_set = true;
    return S_OK;
  }
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
  bool scheme_set = false;
};

// ---- Event arguments. ------------------------------------------------------------------------

class NavigationStartingArgs final : public Args<StubICoreWebView2NavigationStartingEventArgs3> {
 public:
  NavigationStartingArgs(std::string u, UINT64 i, bool user, COREWEBVIEW2_NAVIGATION_KIND k)
      : Args("NavigationStartingEventArgs"), uri(std::move(u)), nav_id(i), user_initiated(user), kind(k) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return give(uri, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    if (!out) return E_POINTER;
    *out = user_initiated;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    if (!out) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::put_Cancel", std::to_string(value ? 1 : 0));
    cancel = value ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = nav_id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationStartingEventArgs3::get_NavigationKind");
    if (!out) return E_POINTER;
    *out = kind;
    return S_OK;
  }
  std::string uri;
  UINT64 nav_id;
  BOOL user_initiated;
  COREWEBVIEW2_NAVIGATION_KIND kind;
  BOOL cancel = FALSE;
};

// The outcome of a navigation. Its number equals the one in NavigationStarting, which lets the
// program pair the two even when a newer navigation has started in between. The status is 0 when
// no response arrived.
class NavigationCompletedArgs final : public Args<StubICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(UINT64 i, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS e, int s)
      : Args("NavigationCompletedEventArgs"), nav_id(i), success(ok), error(e), status(s) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess");
    if (!out) return E_POINTER;
    *out = success;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus");
    if (!out) return E_POINTER;
    *out = error;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationCompletedEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = nav_id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override {
    STANDIN_ENTER("ICoreWebView2NavigationCompletedEventArgs2::get_HttpStatusCode");
    if (!out) return E_POINTER;
    *out = status;
    return S_OK;
  }
  UINT64 nav_id;
  BOOL success;
  COREWEBVIEW2_WEB_ERROR_STATUS error;
  int status;
};

class ContentLoadingArgs final : public Args<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(UINT64 i, bool error) : Args("ContentLoadingEventArgs"), nav_id(i), error_page(error) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage");
    if (!out) return E_POINTER;
    *out = error_page;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_ENTER("ICoreWebView2ContentLoadingEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = nav_id;
    return S_OK;
  }
  UINT64 nav_id;
  BOOL error_page;
};

// `fresh` is TRUE for a document that was loaded and FALSE for an address changed within the same
// document, as the pushstate command does.
class SourceChangedArgs final : public Args<StubICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document = true) : Args("SourceChangedEventArgs"), fresh(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2SourceChangedEventArgs::get_IsNewDocument");
    if (!out) return E_POINTER;
    *out = fresh ? TRUE : FALSE;
    return S_OK;
  }
  bool fresh;
};

class DomContentLoadedArgs final : public Args<StubICoreWebView2DOMContentLoadedEventArgs> {
 public:
  explicit DomContentLoadedArgs(UINT64 i) : Args("DOMContentLoadedEventArgs"), nav_id(i) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_ENTER("ICoreWebView2DOMContentLoadedEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = nav_id;
    return S_OK;
  }
  UINT64 nav_id;
};

// A message as the runtime holds it before raising WebMessageReceived: UTF-16, and the copy the
// first TryGetWebMessageAsString hands over. Made off the window's thread.
struct PreparedMessage {
  explicit PreparedMessage(std::string t) : text(std::move(t)), wide(widen(text)) {
    ready = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (ready) std::memcpy(ready, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  }
  PreparedMessage(const PreparedMessage&) = delete;
  PreparedMessage& operator=(const PreparedMessage&) = delete;
  ~PreparedMessage() { CoTaskMemFree(ready); }
  // The order of these members matters: `wide` is built from `text`, and members are initialised
  // in the order they are declared.
  std::string text;
  std::wstring wide;
  // Owned by this object until WebMessageArgs takes it and sets it to null here. Copying is
  // disabled because two owners would free the same buffer; freeing a null pointer does nothing.
  LPWSTR ready = nullptr;
};

class WebMessageArgs final : public Args<StubICoreWebView2WebMessageReceivedEventArgs2> {
 public:
  // The runtime has the message as UTF-16 before it raises the event: it was converted, and the
  // string the first TryGetWebMessageAsString hands over was made, before (PreparedMessage), so
  // that the stand-in's own work on a large message counts neither in the program's handler nor
  // on its window's thread. A string never taken is left allocated, as every object of the
  // stand-in is.
  WebMessageArgs(std::string s, PreparedMessage&& m, bool j)
      : Args("WebMessageReceivedEventArgs"), source(std::move(s)), text(std::move(m.text)), wide(std::move(m.wide)),
        json(j), ready(m.ready) {
    // The buffer now belongs to the arguments. Left in place, the destructor of the prepared
    // message would free a string the program may be holding.
    m.ready = nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return give(source, out);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    // A JSON message is passed on as it came, while a string message is turned into a JSON string
    // literal: hello becomes "hello" with its quotes.
    return give(json ? text : json_quote(text), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (!out) return E_POINTER;
    // A message sent as JSON has no string form here, so the out pointer is cleared and the call
    // fails. A program that handles both kinds must check the result and not just the pointer.
    if (json) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    // The first call hands over the buffer made in advance and forgets it, so two calls never
    // return the same pointer and the caller may free each one. Later calls make a fresh copy from
    // `wide`.
    if (ready) {
      *out = ready;  // the caller frees it, as any string it is given
      ready = nullptr;
      return S_OK;
    }
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return S_OK;
  }
  std::string source, text;
  std::wstring wide;
  bool json;
  LPWSTR ready;
};

class ProcessFailedArgs final : public Args<StubICoreWebView2ProcessFailedEventArgs2> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : Args("ProcessFailedEventArgs"), kind(k) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    if (!out) return E_POINTER;
    *out = kind;
    return S_OK;
  }
  // An unresponsive render process is still running, so the reason is UNRESPONSIVE and the exit
  // code below is STILL_ACTIVE. The other kinds report TERMINATED with exit code 1.
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* out) override {
    STANDIN_ENTER("ICoreWebView2ProcessFailedEventArgs2::get_Reason");
    if (!out) return E_POINTER;
    *out = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                                                                               : COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* out) override {
    STANDIN_ENTER("ICoreWebView2ProcessFailedEventArgs2::get_ExitCode");
    if (!out) return E_POINTER;
    *out = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? STILL_ACTIVE : 1;
    return S_OK;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// ---- The context menu, as the runtime hands it to ContextMenuRequested. ------------------------

class MenuItem final : public Object<StubICoreWebView2ContextMenuItem> {
 public:
  MenuItem(std::string n, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND k, INT32 number) : Object("ContextMenuItem"), name(std::move(n)), kind(k), command(number) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItem::get_Name");
    return give(name, out);
  }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItem::get_Label");
    return give(name, out);
  }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItem::get_CommandId");
    if (!out) return E_POINTER;
    *out = command;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItem::get_Kind");
    if (!out) return E_POINTER;
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItem::get_IsEnabled");
    if (!out) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }
  std::string name;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind;
  INT32 command;
};

// The menu that the program may change during the event. It owns one reference to each item; an
// item the program fetched keeps its own reference and survives being removed from the menu.
class MenuItems final : public Object<StubICoreWebView2ContextMenuItemCollection> {
 public:
  MenuItems() : Object("ContextMenuItemCollection") {}
  void finalize() override {
    for (MenuItem* i : items) i->Release();
    items.clear();
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItemCollection::get_Count");
    if (!out) return E_POINTER;
    *out = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItemCollection::GetValueAtIndex", std::to_string(index));
    if (!out) return E_POINTER;
    if (index >= items.size()) return E_INVALIDARG;
    items[index]->AddRef();
    *out = items[index];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuItemCollection::RemoveValueAtIndex", std::to_string(index));
    if (index >= items.size()) return E_INVALIDARG;
    // Only the collection's reference is dropped. The items behind the removed one move down by
    // one, so a program that removes several while walking the list should go from the end or
    // leave its index unchanged after a removal.
    items[index]->Release();
    items.erase(items.begin() + index);
    return S_OK;
  }
  // What the menu shows: the item names, "-" for a separator, "|" between them.
  std::string shown() const {
    // An untouched menu for selected text reads
    // "copy|copyLinkToHighlight|-|print|-|inspectElement". Separators have an empty name, hence
    // the dash.
    std::string out;
    for (MenuItem* i : items) out += (out.empty() ? "" : "|") + (i->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? "-" : i->name);
    return out;
  }
  std::vector<MenuItem*> items;  // held
};

// Describes what was clicked. Selected text and an editable field are separate flags: for an
// editable field the kind is still PAGE, so a program has to ask get_IsEditable to recognise one.
class MenuTarget final : public Object<StubICoreWebView2ContextMenuTarget> {
 public:
  MenuTarget(bool e, bool s, std::string page) : Object("ContextMenuTarget"), editable(e), selection(s), page_uri(std::move(page)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_Kind");
    if (!out) return E_POINTER;
    *out = selection ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_IsEditable");
    if (!out) return E_POINTER;
    *out = editable ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_IsRequestedForMainFrame");
    if (!out) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_PageUri");
    return give(page_uri, out);
  }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_HasSelection");
    if (!out) return E_POINTER;
    *out = selection ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuTarget::get_SelectionText");
    return give(selection ? "selected text" : "", out);
  }
  bool editable;
  bool selection;
  std::string page_uri;
};

class ContextMenuArgs final : public Args<StubICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  // Takes references of its own to the items and the target. The contextmenu command keeps its
  // first references as well, so it can still read the menu after the event, and releases them at
  // the end.
  ContextMenuArgs(MenuItems* i, MenuTarget* t) : Args("ContextMenuRequestedEventArgs"), items(i), target(t) {
    items->AddRef();
    target->AddRef();
  }
  void finalize() override {
    items->Release();
    target->Release();
  }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuRequestedEventArgs::get_MenuItems");
    if (!out) return E_POINTER;
    items->AddRef();
    *out = items;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget");
    if (!out) return E_POINTER;
    target->AddRef();
    *out = target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuRequestedEventArgs::get_Location");
    if (!out) return E_POINTER;
    *out = POINT{100, 100};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuRequestedEventArgs::put_Handled", std::to_string(value));
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2ContextMenuRequestedEventArgs::get_Handled");
    if (!out) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  MenuItems* items;
  MenuTarget* target;
  BOOL handled = FALSE;
};

// The runtime's default menu for a right click on `where` (editable, selection or page), by the
// items' unlocalised names.
std::vector<std::pair<std::string, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND>> default_menu(const std::string& where) {
  constexpr auto C = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  constexpr auto S = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
  constexpr auto U = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU;
  if (where == "editable") {
    return {{"undo", C}, {"redo", C}, {"", S}, {"cut", C}, {"copy", C}, {"paste", C}, {"pasteAsPlainText", C},
            {"selectAll", C}, {"", S}, {"writingDirection", U}, {"spellCheck", C}, {"emoji", C}, {"", S},
            {"inspectElement", C}};
  }
  if (where == "selection") {
    return {{"copy", C}, {"copyLinkToHighlight", C}, {"", S}, {"print", C}, {"", S}, {"inspectElement", C}};
  }
  return {{"back", C}, {"forward", C}, {"reload", C}, {"", S}, {"saveAs", C}, {"print", C}, {"createQrCode", C},
          {"", S}, {"inspectElement", C}};
}

class BrowserExitedArgs final : public Args<StubICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit BrowserExitedArgs(UINT32 p) : Args("BrowserProcessExitedEventArgs"), pid(p) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2BrowserProcessExitedEventArgs::get_BrowserProcessExitKind");
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    STANDIN_ENTER("ICoreWebView2BrowserProcessExitedEventArgs::get_BrowserProcessId");
    if (!out) return E_POINTER;
    *out = pid;
    return S_OK;
  }
  UINT32 pid;
};

// A permission question of the page. The answer starts as DEFAULT and stays so when no handler
// decides, which the permission command then reports as the state.
class PermissionArgs final : public Args<StubICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(std::string u, COREWEBVIEW2_PERMISSION_KIND k) : Args("PermissionRequestedEventArgs"), uri(std::move(u)), kind(k) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs::get_Uri");
    return give(uri, out);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind");
    if (!out) return E_POINTER;
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs::get_IsUserInitiated");
    if (!out) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs::get_State");
    if (!out) return E_POINTER;
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs::put_State", std::to_string(value));
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs2::get_Handled");
    if (!out) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2PermissionRequestedEventArgs2::put_Handled");
    handled = value;
    return S_OK;
  }
  std::string uri;
  COREWEBVIEW2_PERMISSION_KIND kind;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled = FALSE;
};

class NewWindowArgs final : public Args<StubICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  explicit NewWindowArgs(std::string u) : Args("NewWindowRequestedEventArgs"), uri(std::move(u)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return give(uri, out);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    STANDIN_ENTER("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
    // Only whether a view was supplied is remembered; no reference to it is taken and no
    // navigation starts in it. Together with `handled` it decides whether the open command counts
    // a popup.
    new_window = value != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2NewWindowRequestedEventArgs::put_Handled", std::to_string(value ? 1 : 0));
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    if (!out) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    if (!out) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }
  std::string uri;
  BOOL handled = FALSE;
  bool new_window = false;
};

// A download about to start. The download command reads `cancel` after the event, so without a
// handler it answers cancelled=0.
class DownloadArgs final : public Args<StubICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs() : Args("DownloadStartingEventArgs") {}
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2DownloadStartingEventArgs::get_Cancel");
    if (!out) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2DownloadStartingEventArgs::put_Cancel", std::to_string(value ? 1 : 0));
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2DownloadStartingEventArgs::get_Handled");
    if (!out) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2DownloadStartingEventArgs::put_Handled", std::to_string(value ? 1 : 0));
    handled = value;
    return S_OK;
  }
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};

// ---- Environment, controller, view. ----------------------------------------------------------

struct Scheme {
  std::string name;
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  std::vector<std::string> allowed_origins;
};

// State that belongs to the process and not to one view. The control channel reads and changes it
// through on_ui, because it has no lock of its own.
struct Counters {
  // The user-data folder of a browser process that failed and has not exited yet ("" = none): a
  // new environment on it is refused until BrowserProcessExited.
  std::string browser_exiting_folder;
  int environments = 0;
  int environment_calls = 0;
  int controllers = 0;
  int popups = 0;
  std::string browser_arguments;
  // The number of the controller made last, which the control commands act on. Closing that
  // controller sets it back to zero; closing an older one leaves it alone.
  std::uint64_t current_controller = 0;
  std::vector<std::string> posted;  // what the program posted to pages, not yet read
} g;

class Environment;
class Controller;

// The view and the browser behind it. The first half answers the program's calls, the second half
// plays the page: it navigates, asks for resources and delivers messages. Calls return before the
// events they cause, because the work goes through post and runs in later turns. Posted work finds
// the view by its number and checks live() again.
class WebView final : public Object<StubICoreWebView2_27> {
 public:
  WebView() : Object("CoreWebView2") {
    settings = new Settings();
    profile = new Profile();
  }
  void finalize() override;
  HRESULT refuse(const std::string& method) override;

  // -- Navigation.
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    STANDIN_ENTER("ICoreWebView2_13::get_Profile");
    if (!out) return E_POINTER;
    profile->AddRef();
    *out = profile;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    STANDIN_ENTER("ICoreWebView2::get_Settings");
    if (!out) return E_POINTER;
    settings->AddRef();
    *out = settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2::get_Source");
    return give(source, out);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_ENTER("ICoreWebView2::Navigate", narrow(uri));
    // An address without a scheme, such as "index.html", is refused at once and starts no events.
    if (!uri || lower_scheme(narrow(uri)).empty()) return E_INVALIDARG;
    start_navigation(narrow(uri), nullptr, false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    STANDIN_ENTER("ICoreWebView2::NavigateToString", std::to_string(narrow(html).size()) + " bytes");
    if (!html) return E_INVALIDARG;
    const std::string text = narrow(html);
    // The size is counted in UTF-8 bytes, not characters. 2u << 20 is 2,097,152, and a document of
    // exactly that size is still accepted.
    if (text.size() > (2u << 20)) return E_INVALIDARG;  // the documented 2 MB limit
    // NavigationStarting shows the document as a data: address, while the text itself travels
    // beside it, so commit need not decode it. After the commit get_Source answers about:blank,
    // and doc_uri keeps the data: address for Reload.
    start_navigation("data:text/html;charset=utf-8;base64," + base64(text), std::make_shared<std::string>(text), false,
                     COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_ENTER("ICoreWebView2::Reload");
    // Before the first document doc_uri is empty and the initial source, about:blank, is loaded. A
    // document from NavigateToString is loaded again from its kept text; any other address is
    // requested from the program anew.
    start_navigation(doc_uri.empty() ? source : doc_uri, doc_html, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    STANDIN_ENTER("ICoreWebView2::Stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2::get_CanGoBack");
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2::get_CanGoForward");
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2::get_DocumentTitle");
    return give("Tandrel", out);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    STANDIN_ENTER("ICoreWebView2::get_BrowserProcessId");
    if (!out) return E_POINTER;
    *out = GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2::get_ContainsFullScreenElement");
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override;

  // -- Scripts and messages.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    STANDIN_ENTER("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", std::to_string(narrow(script).size()) + " bytes");
    if (!script) return E_INVALIDARG;
    // The identifier goes to the completion handler and is what the program passes to remove the
    // script again. The script's text is stored and not run; commit notes how many scripts were
    // registered when the document arrived.
    const std::string script_id = "standin-script-" + std::to_string(++script_serial);
    scripts.emplace_back(script_id, narrow(script));
    if (done) {
      // Held until the posted completion has run, since the program may release its own reference
      // as soon as this call returns.
      done->AddRef();
      post([done, script_id] {
        write_line("event", "AddScriptToExecuteOnDocumentCreated completed " + script_id);
        timed_handler("AddScriptToExecuteOnDocumentCreated completion", [&] { done->Invoke(S_OK, widen(script_id).c_str()); });
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR script_id) override {
    STANDIN_ENTER("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated", narrow(script_id));
    const std::string wanted = narrow(script_id);
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(), [&](auto& s) { return s.first == wanted; }), scripts.end());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    STANDIN_ENTER("ICoreWebView2::ExecuteScript", narrow(script));
    if (!script) return E_INVALIDARG;
    if (done) {
      done->AddRef();
      post([done] {
        write_line("event", "ExecuteScript completed");
        // Scripts are not executed, so the result is the JSON text null for any script. The script
        // itself is in the log line of the call.
        timed_handler("ExecuteScript completion", [&] { done->Invoke(S_OK, L"null"); });
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    STANDIN_ENTER("ICoreWebView2::PostWebMessageAsJson", narrow(json));
    if (!json) return E_INVALIDARG;
    record_posted("json", narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    STANDIN_ENTER("ICoreWebView2::PostWebMessageAsString", narrow(text));
    if (!text) return E_INVALIDARG;
    record_posted("string", narrow(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_ENTER("ICoreWebView2::AddWebResourceRequestedFilter", narrow(uri) + " " + std::to_string(context));
    if (!uri) return E_INVALIDARG;
    filters.emplace_back(narrow(uri), context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_ENTER("ICoreWebView2::RemoveWebResourceRequestedFilter", narrow(uri));
    const std::string u = narrow(uri);
    // Removes the filters whose pattern and context both equal the given ones, including
    // duplicates. The pattern is compared as text, so it has to be written as it was when it was
    // added.
    filters.erase(std::remove_if(filters.begin(), filters.end(), [&](auto& f) { return f.first == u && f.second == context; }),
                  filters.end());
    return S_OK;
  }

// The event's name is turned into the key of the handler list and into the method name in the log.
// The refuse methods look for "::remove_" in that name to let handlers be unregistered after Close
// or a browser failure, so the prefix must stay as it is.
#define STANDIN_EVENT(Iface, Name, Handler)                                                             \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override {               \
    STANDIN_ENTER(#Iface "::add_" #Name);                                                               \
    return events.add(#Name, h, t);                                                                     \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override {                         \
    STANDIN_ENTER(#Iface "::remove_" #Name);                                                            \
    return events.remove(#Name, t);                                                                     \
  }
  STANDIN_EVENT(ICoreWebView2, NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ICoreWebView2, ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(ICoreWebView2, SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2, HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2_11, ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2, NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ICoreWebView2, FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ICoreWebView2, FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ICoreWebView2, ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(ICoreWebView2, PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  STANDIN_EVENT(ICoreWebView2, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_EVENT(ICoreWebView2, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2, DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2, ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2, WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2_2, WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  STANDIN_EVENT(ICoreWebView2_2, DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  STANDIN_EVENT(ICoreWebView2_4, FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(ICoreWebView2_4, DownloadStarting, ICoreWebView2DownloadStartingEventHandler)

  // -- The browser's side, on the UI thread.
  struct Nav {
    std::string uri;
    std::shared_ptr<std::string> html;  // NavigateToString
    bool user;
    COREWEBVIEW2_NAVIGATION_KIND kind;
    UINT64 id;
  };
  void start_navigation(std::string uri, std::shared_ptr<std::string> html, bool user, COREWEBVIEW2_NAVIGATION_KIND kind) {
    // The number is given when the navigation is asked for, not when it begins, so numbers follow
    // the order of the calls.
    Nav nav{std::move(uri), std::move(html), user, kind, ++nav_serial};
    const std::uint64_t me = id;
    post([me, nav] {
      // Two turns: the first raises NavigationStarting, the second loads the document. In each the
      // view is looked up afresh, because the program may have closed or released it in between.
      if (auto* v = find<WebView>(me); v && v->live()) {
        if (v->begin(nav)) {
          post([me, nav] {
            if (auto* w = find<WebView>(me); w && w->live()) w->commit(nav);
          });
        }
      }
    });
  }
  bool live() const { return !closed && !browser_gone; }

  // NavigationStarting; false when the navigation ends there.
  bool begin(const Nav& nav) {
    ++navigations;
    // Marks this navigation as the newest. If Navigate is called twice in a row, both begin tasks
    // run before the first commit: begin 1 sets 1, begin 2 sets 2, then commit 1 sees a number
    // other than its own and ends as cancelled, while commit 2 loads.
    current_nav = nav.id;
    auto* args = new NavigationStartingArgs(nav.uri, nav.id, nav.user, nav.kind);
    raise<ICoreWebView2NavigationStartingEventHandler>(events, "NavigationStarting", this, args,
                                                      nav.uri.substr(0, 200) + " id=" + std::to_string(nav.id));
    const bool cancelled = args->cancel;
    args->expire();
    args->Release();
    // A handler may have closed the view. Nothing more is raised then, not even
    // NavigationCompleted.
    if (!live()) return false;
    if (cancelled) {
      complete_later(nav, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
      return false;
    }
    return true;
  }
  // The document arrives: SourceChanged, ContentLoading; the rest in later turns.
  void commit(const Nav& nav) {
    if (nav.id != current_nav) {  // a later navigation took over
      complete_later(nav, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
      return;
    }
    Fetched doc;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (nav.html) {
      doc.handled = true;
      doc.status = 200;
      doc.body = *nav.html;
    } else if (nav.uri == "about:blank") {
      doc.handled = true;
      doc.status = 200;
    } else {
      // Raises WebResourceRequested and waits for the content to be read, all within this turn of
      // the UI thread. No answer counts as a connection failure.
      doc = fetch(nav.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
      if (!doc.handled) error = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    }
    // Answers from 200 to 399 succeed. A 404 is installed as the document but completes with
    // success=0 and its status, and ContentLoading marks it as an error page; its error code stays
    // UNKNOWN since the connection itself worked.
    const bool ok = doc.handled && doc.status >= 200 && doc.status < 400;
    source = nav.html ? "about:blank" : nav.uri;
    doc_uri = nav.uri;
    doc_html = nav.html;
    document = doc.body;
    doc_status = doc.status;
    // A new document ends the state after a failed render process, so messages posted to the page
    // are recorded again.
    crashed = false;
    error_page = false;
    // Counts documents. record_posted puts this number before each message, which lets a test see
    // whether a message reached the old document or the new one.
    ++doc_serial;
    scripts_run = static_cast<int>(scripts.size());
    auto* changed = new SourceChangedArgs();
    raise<ICoreWebView2SourceChangedEventHandler>(events, "SourceChanged", this, changed, source.substr(0, 200));
    changed->expire();
    changed->Release();
    // The SourceChanged handler may have closed the view, in which case ContentLoading and what
    // follows it are left out.
    if (!live()) return;
    auto* loading = new ContentLoadingArgs(nav.id, !ok);
    raise<ICoreWebView2ContentLoadingEventHandler>(events, "ContentLoading", this, loading, "id=" + std::to_string(nav.id));
    loading->expire();
    loading->Release();
    const std::uint64_t me = id;
    post([me, nav, ok, error, status = doc.status] {
      auto* v = find<WebView>(me);
      if (!v || !v->live()) return;
      auto* loaded = new DomContentLoadedArgs(nav.id);
      raise<ICoreWebView2DOMContentLoadedEventHandler>(v->events, "DOMContentLoaded", v, loaded, "id=" + std::to_string(nav.id));
      loaded->expire();
      loaded->Release();
      // NavigationCompleted gets a turn of its own after DOMContentLoaded, so tasks the program
      // posted in between can run first.
      v->complete_later(nav, ok, ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : error, status);
    });
  }
  // Ends a navigation in a later turn, also when it was cancelled or overtaken, so apart from a
  // view that is closed, gone or released, each navigation that began gets one
  // NavigationCompleted. It updates the counters and last_completed before raising the event.
  void complete_later(const Nav& nav, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS error, int status) {
    const std::uint64_t me = id;
    post([me, nav, ok, error, status] {
      auto* v = find<WebView>(me);
      if (!v || !v->live()) return;
      ++v->completed;
      v->last_completed = nav.uri.substr(0, 300) + " success=" + std::to_string(ok ? 1 : 0) +
                          " error=" + std::to_string(error) + " status=" + std::to_string(status);
      auto* args = new NavigationCompletedArgs(nav.id, ok, error, status);
      raise<ICoreWebView2NavigationCompletedEventHandler>(v->events, "NavigationCompleted", v, args,
                                                         "id=" + std::to_string(nav.id) + " success=" + std::to_string(ok ? 1 : 0) +
                                                             " error=" + std::to_string(error));
      args->expire();
      args->Release();
    });
  }

  // WebResourceRequested for `uri` when a filter and the scheme let it through; the response as
  // the program left it (its content stream taken, to be read off the UI thread).
  // `origin`: the Origin header of a fetch or module script ("" for none, as a document has).
  Fetched request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, IStream** content,
                  const std::string& origin = {});
  Fetched fetch(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    IStream* content = nullptr;
    Fetched f = request(uri, context, &content);
    // The request has already taken a reference to the stream, so it can be read after the event
    // arguments and the response are gone. The reference is dropped once the reading is done.
    f.body = read_stream(content);
    if (content) content->Release();
    return f;
  }

  void record_posted(const char* kind, const std::string& text) {
    // Nothing can receive a message before the first commit or after the page's process has
    // failed, so such a message is logged and not stored. Otherwise an entry looks like "3 json
    // {...}", 3 being the document's number.
    if (crashed || doc_serial == 0) {
      note("a message posted while no document is loaded is lost");
      return;
    }
    g.posted.push_back(std::to_string(doc_serial) + " " + kind + " " + text);
  }

  void deliver_message(const std::string& from, const std::string& frame, PreparedMessage&& message, bool json) {
    if (frame != "top") {
      note("a message from an iframe goes to that frame's handlers; the view's WebMessageReceived is not raised");
      return;
    }
    if (!settings->IsWebMessageEnabled_) {
      note("IsWebMessageEnabled is off: the message is not delivered");
      return;
    }
    // The text for the log is taken before the message is moved into the arguments, since it would
    // be empty afterwards. The log shows at most 200 bytes of it.
    const std::string shown = from + " " + message.text.substr(0, 200);
    auto* args = new WebMessageArgs(from, std::move(message), json);
    raise<ICoreWebView2WebMessageReceivedEventHandler>(events, "WebMessageReceived", this, args, shown);
    args->expire();
    args->Release();
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* args = new ProcessFailedArgs(kind);
    raise<ICoreWebView2ProcessFailedEventHandler>(events, "ProcessFailed", this, args, "kind=" + std::to_string(kind));
    args->expire();
    args->Release();
  }

  Events events;
  Settings* settings;
  Profile* profile;
  Environment* environment = nullptr;  // held
  // The owner is kept by number, while the controller holds a reference to the view. Counted
  // references in both directions would keep the pair alive for ever.
  std::uint64_t controller = 0;
  bool closed = false;
  // The browser process behind the view has failed. Unlike `closed`, which makes a call a fault of
  // the program, this refuses most calls with only a note, as the program may not have heard of
  // the failure yet.
  bool browser_gone = false;
  std::string source = "about:blank";
  std::string doc_uri;
  std::shared_ptr<std::string> doc_html;
  std::string document;
  int doc_status = 0;
  std::uint64_t doc_serial = 0;
  bool crashed = false;
  bool error_page = false;  // the runtime's error page after the page's process ended
  int scripts_run = 0;
  UINT64 nav_serial = 0;
  UINT64 current_nav = 0;
  int navigations = 0;
  int completed = 0;
  std::string last_completed;
  int script_serial = 0;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
};

// The starting point for controllers and responses. Each view holds a reference to its
// environment, so the environment lives as long as any view made from it. `schemes` is filled from
// the options before the program gets the object, and request consults it.
class Environment final : public Object<StubICoreWebView2Environment14> {
 public:
  Environment() : Object("Environment") {}
  void finalize() override { events.clear(); }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    STANDIN_ENTER("ICoreWebView2Environment::CreateWebResourceResponse", std::to_string(status) + " " + narrow(reason));
    if (!out) return E_POINTER;
    HeaderList list;
    const std::string all = narrow(headers);
    std::size_t at = 0;
    // Splits "Content-Type: text/html\r\nCache-Control: no-store" into two name and value pairs.
    // The last line needs no line break after it, and empty lines are skipped. Only the first
    // colon separates, so a value such as a web address keeps its own, and spaces in front of the
    // value are dropped.
    while (at < all.size()) {
      auto end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        list.emplace_back(line.substr(0, colon), value);
      } else if (!line.empty()) {
        fault("a response header line without a colon: " + line);
      }
      at = end + 2;
    }
    *out = new Response(content, status, narrow(reason), std::move(list));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    STANDIN_ENTER("ICoreWebView2Environment::get_BrowserVersionString");
    return give(version(), out);
  }
  STANDIN_EVENT(ICoreWebView2Environment, NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)
  STANDIN_EVENT(ICoreWebView2Environment5, BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler)
  HRESULT refuse(const std::string& method) override {
    if (browser_gone && method.find("::remove_") == std::string::npos) {
      note(method + " on an environment whose browser process exited");
      return kInvalidState;
    }
    return S_OK;
  }
  static std::string version() {
    auto it = g_config.find("version");
    return it == g_config.end() ? "131.0.2903.40" : it->second;
  }

  Events events;
  std::vector<Scheme> schemes;
  bool browser_gone = false;
  std::string user_data;
  // Numbers of the views made here. They are not removed when a view closes, so the browser
  // failure command looks each one up and skips the ones that are gone or closed.
  std::vector<std::uint64_t> views;
};

// Runs at the view's last Release. The handlers go first; the environment comes last because this
// may be its final reference.
void WebView::finalize() {
  events.clear();
  settings->Release();
  profile->Release();
  if (environment) environment->Release();
}

HRESULT STDMETHODCALLTYPE WebView::get_Environment(ICoreWebView2Environment** out) {
  STANDIN_ENTER("ICoreWebView2_2::get_Environment");
  if (!out) return E_POINTER;
  environment->AddRef();
  *out = environment;
  return S_OK;
}

// Decides whether the program gets to see a request. The address must have a known scheme, a
// custom scheme must allow the request's origin, and a filter must match both context and address.
// If one of these fails, the result is unhandled with the reason in the log and no event.
Fetched WebView::request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, IStream** content,
                         const std::string& origin) {
  *content = nullptr;
  const std::string scheme = lower_scheme(uri);
  // http and https are answered without registration and without an origin check. Custom schemes
  // count only if the environment options registered them; the comparison ignores case because
  // registered names are kept as written.
  bool known = scheme == "http" || scheme == "https";
  for (auto& s : environment->schemes) {
    if (lstrcmpiA(s.name.c_str(), scheme.c_str()) != 0) continue;
    known = true;
    // As the runtime: a request with an Origin header to a custom scheme goes through only from
    // an origin its registration allows; otherwise it fails as a CORS error, unseen by the app.
    if (!origin.empty() && std::find(s.allowed_origins.begin(), s.allowed_origins.end(), origin) == s.allowed_origins.end()) {
      note("a request for " + uri + " from " + origin + ", which " + s.name + "'s AllowedOrigins does not list: refused");
      Fetched refused;
      refused.origin_refused = true;
      return refused;
    }
  }
  if (!known) {
    note("no registered scheme answers " + uri);
    return {};
  }
  bool filtered = false;
  for (auto& [pattern, ctx] : filters) {
    if ((ctx == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || ctx == context) && wildcard(pattern.c_str(), uri.c_str())) filtered = true;
  }
  if (!filtered) {
    note("no filter lets " + uri + " through to WebResourceRequested");
    return {};
  }
  auto* args = new ResourceRequestedArgs(uri, context, origin);
  raise<ICoreWebView2WebResourceRequestedEventHandler>(events, "WebResourceRequested", this, args, uri + " context=" + std::to_string(context));
  args->expire();
  // Has to come before the Release, which may free the program's response along with its stream.
  // Reading `response` directly works although the arguments have just expired, because it does
  // not go through enter.
  Fetched f = take_response(args->response, content);
  args->Release();
  return f;
}

// Owns the view and its child window. Closing can come from the program's Close, from the last
// Release, or from a failed browser, and each path goes through close_now. The object itself
// remains until its references are gone, and calls on it after closing are reported.
class Controller final : public Object<StubICoreWebView2Controller4> {
 public:
  Controller() : Object("Controller") {}
  void finalize() override {
    // A controller released without Close is closed all the same, with a note and no fault. The
    // view is released after that, since close_now still uses it.
    if (!closed) {
      note("the controller's last reference went without Close: closed now");
      close_now();
    }
    view->Release();
  }
  HRESULT refuse(const std::string& method) override {
    // After Close, calls other than unregistering handlers are faults, a second Close included.
    // Getters and Close still work when only the browser is gone, so the program can tidy up.
    if (closed && method.find("::remove_") == std::string::npos) {
      fault(method + " after Close");
      return kInvalidState;
    }
    if (view->browser_gone && method.find("::Close") == std::string::npos && method.find("::get_") == std::string::npos &&
        method.find("::remove_") == std::string::npos) {
      note(method + " on a controller whose browser process exited");
      return kInvalidState;
    }
    return S_OK;
  }
  void close_now() {
    // Both flags are set before anything else, because releasing handlers and destroying the
    // window can run code of the program or post focus tasks, and those must find the controller
    // closed.
    closed = true;
    view->closed = true;
    events.clear();
    view->events.clear();
    if (child) {
      HWND c = child;
      // The field is cleared before DestroyWindow, which sends messages to the window procedure at
      // once; code reached from there then sees no child window.
      child = nullptr;
      DestroyWindow(c);
    }
    if (g.current_controller == id) g.current_controller = 0;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    STANDIN_ENTER("ICoreWebView2Controller::get_IsVisible");
    if (!out) return E_POINTER;
    *out = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    STANDIN_ENTER("ICoreWebView2Controller::put_IsVisible", std::to_string(value ? 1 : 0));
    visible = value ? TRUE : FALSE;
    // SW_SHOWNA shows the window without activating it, so making a view visible does not take the
    // focus.
    if (child) ShowWindow(child, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    STANDIN_ENTER("ICoreWebView2Controller::get_Bounds");
    if (!out) return E_POINTER;
    *out = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    STANDIN_ENTER("ICoreWebView2Controller::put_Bounds", std::to_string(value.left) + "," + std::to_string(value.top) + "," +
                                                             std::to_string(value.right) + "," + std::to_string(value.bottom));
    bounds = value;
    // The rectangle holds edges, while MoveWindow wants a size: {10, 20, 810, 620} becomes a
    // window at 10,20 of 800 by 600. The child starts at 0 by 0, so nothing shows until the
    // program sets the bounds.
    if (child) MoveWindow(child, value.left, value.top, value.right - value.left, value.bottom - value.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override {
    STANDIN_ENTER("ICoreWebView2Controller::get_ZoomFactor");
    if (!out) return E_POINTER;
    *out = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    STANDIN_ENTER("ICoreWebView2Controller::put_ZoomFactor", std::to_string(value));
    if (value <= 0) return E_INVALIDARG;
    zoom = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT b, double z) override {
    STANDIN_ENTER("ICoreWebView2Controller::SetBoundsAndZoomFactor");
    bounds = b;
    zoom = z;
    if (child) MoveWindow(child, b.left, b.top, b.right - b.left, b.bottom - b.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    STANDIN_ENTER("ICoreWebView2Controller::MoveFocus", std::to_string(reason));
    if (reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) return E_INVALIDARG;
    // Counted even if the focus does not actually move, so a test can tell a missing call from one
    // that had no effect; the state command shows both move_focus and focus.
    ++move_focus;
    if (child) SetFocus(child);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    STANDIN_ENTER("ICoreWebView2Controller::get_ParentWindow");
    if (!out) return E_POINTER;
    *out = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) override {
    STANDIN_ENTER("ICoreWebView2Controller::put_ParentWindow");
    parent = value;
    if (child) SetParent(child, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_ENTER("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_ENTER("ICoreWebView2Controller::Close");
    close_now();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    STANDIN_ENTER("ICoreWebView2Controller::get_CoreWebView2");
    if (!out) return E_POINTER;
    view->AddRef();
    *out = view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    STANDIN_ENTER("ICoreWebView2Controller2::get_DefaultBackgroundColor");
    if (!out) return E_POINTER;
    *out = background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    STANDIN_ENTER("ICoreWebView2Controller2::put_DefaultBackgroundColor",
                  std::to_string(value.A) + "," + std::to_string(value.R) + "," + std::to_string(value.G) + "," + std::to_string(value.B));
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;  // only opaque or fully transparent
    background = value;
    background_set = true;
    return S_OK;
  }
  STANDIN_EVENT(ICoreWebView2Controller, ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2Controller, MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(ICoreWebView2Controller, GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2Controller, LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(ICoreWebView2Controller, AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)

  void focus_changed(bool got) {
    raise<ICoreWebView2FocusChangedEventHandler>(events, got ? "GotFocus" : "LostFocus", this, static_cast<IUnknown*>(nullptr), "");
  }

  Events events;
  WebView* view = nullptr;  // held
  HWND parent = nullptr;
  HWND child = nullptr;
  RECT bounds{0, 0, 0, 0};
  BOOL visible = TRUE;
  double zoom = 1.0;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  bool background_set = false;
  bool closed = false;
  int move_focus = 0;
};

HRESULT Settings::refuse(const std::string& method) {
  if (auto* c = find<Controller>(controller); c && c->closed) {
    fault(method + " after Close");
    return kInvalidState;
  }
  return S_OK;
}

HRESULT WebView::refuse(const std::string& method) {
  // The counterpart of Controller::refuse for calls on the view. Calls after Close are faults,
  // calls after a browser failure are refused with a note, and getters still answer then from the
  // last recorded state.
  if (closed && method.find("::remove_") == std::string::npos) {
    fault(method + " after Close");
    return kInvalidState;
  }
  if (browser_gone && method.find("::get_") == std::string::npos && method.find("::remove_") == std::string::npos) {
    note(method + " on a view whose browser process exited");
    return kInvalidState;
  }
  return S_OK;
}

// The view's own child window: focus and visibility are real Win32 state.
LRESULT CALLBACK child_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The window stores its controller's number, not a pointer. While the window is being created
  // the value is still zero, for which find returns nothing, so early messages do no harm.
  const auto controller = static_cast<std::uint64_t>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (m == WM_SETFOCUS || m == WM_KILLFOCUS) {
    const bool got = m == WM_SETFOCUS;
    // The event is raised in a later turn, not inside the SetFocus call that caused it. By then
    // the controller may be closed, for instance when destroying a focused window took the focus
    // away, and the event is dropped.
    post([controller, got] {
      if (auto* c = find<Controller>(controller); c && !c->closed) c->focus_changed(got);
    });
    return 0;
  }
  if (m == WM_MOUSEACTIVATE) return MA_ACTIVATE;
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Checks the arguments at once and does the rest in a later turn, so the program gets either an
// error code directly or S_OK and one completion call. The new controller arrives only through the
// handler.
HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  STANDIN_ENTER("ICoreWebView2Environment::CreateCoreWebView2Controller");
  if (!done) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  done->AddRef();
  const Planned planned = planned_failure("controller");
  AddRef();  // until the completion ran
  Environment* env = this;
  post([env, parent, done, planned] {
    HRESULT result = planned.hr;
    Controller* made = nullptr;
    if (SUCCEEDED(result) && env->browser_gone) result = kInvalidState;
    // The window is tested again because the program may have destroyed it between the call and
    // this turn.
    if (SUCCEEDED(result) && !IsWindow(parent)) result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    if (SUCCEEDED(result)) {
      made = new Controller();
      made->parent = parent;
      made->view = new WebView();
      // The view and its settings learn the controller's number here, before the program can reach
      // them, so that their refuse methods can find out about a Close.
      made->view->controller = made->id;
      made->view->settings->controller = made->id;
      made->view->environment = env;
      env->AddRef();
      env->views.push_back(made->view->id);
      made->child = CreateWindowExW(0, L"TandrelStandinView", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                    parent, nullptr, g_module, nullptr);
      SetWindowLongPtrW(made->child, GWLP_USERDATA, static_cast<LONG_PTR>(made->id));
      ++g.controllers;
      g.current_controller = made->id;
    }
    write_line("event", "CreateCoreWebView2Controller completed " + hresult_text(result));
    timed_handler("CreateCoreWebView2Controller completion", [&] { done->Invoke(result, made); });
    done->Release();
    // Drops the creating reference. If the handler did not AddRef the controller, this is its last
    // one, and finalize closes the view straight away.
    if (made) made->Release();
    env->Release();
  });
  return S_OK;
}

// ---- The control channel. --------------------------------------------------------------------

// Runs `fn` on the UI thread and waits for it (the program's message loop, or a modal loop of
// it, runs it).
bool on_ui(const std::function<void()>& fn, DWORD limit_ms = 10000) {
  struct Call {
    std::function<void()> fn;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  };
  // Shared by the waiting thread and the posted task, so the event handle and the function remain
  // valid for whichever of them finishes last.
  auto call = std::make_shared<Call>();
  call->fn = fn;
  post([call] {
    call->fn();
    SetEvent(call->done);
  });
  const bool ok = WaitForSingleObject(call->done, limit_ms) == WAIT_OBJECT_0;
  // The event stays open when the wait timed out: the task may still run.
  if (ok) CloseHandle(call->done);
  return ok;
}

Controller* current() { return g.current_controller ? find<Controller>(g.current_controller) : nullptr; }

// Keeps empty fields: "a", tab, tab, "b" gives three parts with an empty one in the middle. There
// is at least one part even for an empty line, which is why handle may read a[0] without a test.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const auto tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return out;
}

// Carries out one command from a test and returns the lines of the answer, mostly in the form
// key=value. The first field is the command and the rest are its arguments. It runs on the control
// channel's thread and enters the UI thread through on_ui for anything that touches the views.
std::vector<std::string> handle(const std::vector<std::string>& a) {
  std::vector<std::string> out;
  const std::string& cmd = a[0];
  // A missing argument reads as an empty string, so the commands need no separate check for short
  // lines.
  auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
  write_line("control", [&] {
    std::string all;
    for (auto& s : a) {
      if (!all.empty()) all += ' ';
      all.append(s, 0, 200);
    }
    return all;
  }());
  bool ran = false;
  if (cmd == "state") {
    ran = on_ui([&] {
      out.push_back("environments=" + std::to_string(g.environments));
      out.push_back("environment_calls=" + std::to_string(g.environment_calls));
      out.push_back("controllers=" + std::to_string(g.controllers));
      out.push_back("popups=" + std::to_string(g.popups));
      out.push_back("browser_arguments=" + escape(g.browser_arguments));
      out.push_back("failures=" + std::to_string(g_failures.load()));
      out.push_back("notimpl=" + std::to_string(g_notimpl.load()));
      Controller* c = current();
      out.push_back("view=" + std::to_string(c ? 1 : 0));
      // Without a view the answer stops after view=0, so a reader must not expect the lines below.
      if (!c) return;
      WebView* v = c->view;
      HWND focus = GetFocus();
      out.push_back("focus=" + std::to_string(c->child && focus == c->child ? 1 : 0));
      out.push_back("active=" + std::to_string(GetActiveWindow() == c->parent ? 1 : 0));
      out.push_back("move_focus=" + std::to_string(c->move_focus));
      out.push_back("visible=" + std::to_string(c->visible ? 1 : 0));
      out.push_back("child_visible=" + std::to_string(c->child && IsWindowVisible(c->child) ? 1 : 0));
      out.push_back("bounds=" + std::to_string(c->bounds.left) + "," + std::to_string(c->bounds.top) + "," +
                    std::to_string(c->bounds.right) + "," + std::to_string(c->bounds.bottom));
      RECT client{};
      GetClientRect(c->parent, &client);
      out.push_back("parent_client=" + std::to_string(client.right) + "," + std::to_string(client.bottom));
      out.push_back("background=" + std::string(c->background_set ? "set " : "default ") + std::to_string(c->background.A) + "," +
                    std::to_string(c->background.R) + "," + std::to_string(c->background.G) + "," + std::to_string(c->background.B));
      out.push_back("source=" + escape(v->source));
      out.push_back("document_uri=" + escape(v->doc_uri.substr(0, 300)));
      out.push_back("document_serial=" + std::to_string(v->doc_serial));
      out.push_back("document_status=" + std::to_string(v->doc_status));
      // Cut at 4,000 bytes before escaping; a long document is shown only by its beginning.
      out.push_back("document=" + escape(v->document.substr(0, 4000)));
      out.push_back("crashed=" + std::to_string(v->crashed ? 1 : 0));
      out.push_back("error_page=" + std::to_string(v->error_page ? 1 : 0));
      out.push_back("navigations=" + std::to_string(v->navigations));
      out.push_back("completed=" + std::to_string(v->completed));
      out.push_back("last_completed=" + escape(v->last_completed));
      out.push_back("scripts=" + std::to_string(v->scripts.size()));
      out.push_back("scripts_run=" + std::to_string(v->scripts_run));
      for (auto& [name, value] : v->settings->values) out.push_back("setting=" + name + " " + std::to_string(value));
      out.push_back("color_scheme=" + std::string(v->profile->scheme_set ? "set " : "default ") +
                    (v->profile->scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "dark"
                     : v->profile->scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                                                                                      : "auto"));
    });
  } else if (cmd == "request") {
    // The event on the UI thread; the stream read here, off it.
    Fetched f;
    IStream* content = nullptr;
    // The third field is the number of the resource context and defaults to a document. The fourth
    // is the Origin header, and leaving it out gives a request without one.
    const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context =
        a.size() > 2 ? static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(std::atoi(a[2].c_str())) : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    bool have_view = false;
    ran = on_ui([&] {
      if (Controller* c = current(); c && c->view->live()) {
        have_view = true;
        f = c->view->request(arg(1), context, &content, a.size() > 3 ? a[3] : std::string());
      }
    });
    if (ran && !have_view) out.push_back("error=no view");
    if (ran && have_view) {
      f.body = read_stream(content);
      out.push_back("handled=" + std::to_string(f.handled ? 1 : 0));
      if (f.origin_refused) out.push_back("refused=origin");
      if (f.handled) {
        out.push_back("status=" + std::to_string(f.status));
        out.push_back("reason=" + escape(f.reason));
        for (auto& [n, v] : f.headers) out.push_back("header=" + escape(n + ": " + v));
        // Hexadecimal keeps a binary body on a single line of the protocol, at two characters per
        // byte.
        out.push_back("body=" + hex(f.body));
      }
      // The stream belongs to the program and its reference was taken on the UI thread, so the
      // release is sent back there instead of running on this thread.
      if (content) on_ui([content] { content->Release(); });
    }
  } else if (cmd == "navigate") {
    ran = on_ui([&] {
      if (Controller* c = current(); c && c->view->live()) {
        // Marked as started by the user, unlike the program's own Navigate. The answer started=1
        // comes before NavigationStarting is raised, so the outcome has to be read later, for
        // example from completed= in the state.
        c->view->start_navigation(arg(1), nullptr, true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        out.push_back("started=1");
      } else {
        out.push_back("error=no view");
      }
    });
  } else if (cmd == "contextmenu") {
    // A right click on an editable field, on selected text or on the page: ContextMenuRequested
    // with the runtime's default items; answers handled= and the items the menu then shows.
    ran = on_ui([&] {
      Controller* c = current();
      if (!c || !c->view->live()) {
        out.push_back("error=no view");
        return;
      }
      const std::string where = arg(1);
      auto* items = new MenuItems();
      INT32 command = 0;
      // Separators use up a number as well: in the page menu back is 1, the first separator 4 and
      // saveAs 5. The collection takes over the first reference of each new item.
      for (auto& [name, kind] : default_menu(where)) items->items.push_back(new MenuItem(name, kind, ++command));
      auto* target = new MenuTarget(where == "editable", where == "selection", c->view->source);
      auto* args = new ContextMenuArgs(items, target);
      raise<ICoreWebView2ContextMenuRequestedEventHandler>(c->view->events, "ContextMenuRequested", c->view, args, where);
      args->expire();
      out.push_back("handled=" + std::to_string(args->handled ? 1 : 0));
      // A handled event means that the program shows its own menu, so the runtime's is reported as
      // empty. Otherwise the items are read after the event and include the program's changes.
      out.push_back("shown=" + escape(args->handled ? std::string() : items->shown()));
      args->Release();
      target->Release();
      items->Release();
    });
  } else if (cmd == "pushstate") {
    // history.pushState in the page: a same-document navigation. No NavigationStarting, no new
    // document: SourceChanged (IsNewDocument FALSE), then HistoryChanged, each in its own turn.
    // Another origin is refused, as the page's SecurityError.
    ran = on_ui([&] {
      Controller* c = current();
      if (!c || !c->view->live() || c->view->document.empty()) {
        out.push_back("error=no document");
        return;
      }
      WebView* v = c->view;
      const std::string uri = arg(1);
      const auto origin = [](const std::string& u) {
        const auto scheme = u.find("://");
        if (scheme == std::string::npos) return u;
        const auto path = u.find('/', scheme + 3);
        return path == std::string::npos ? u : u.substr(0, path);
      };
      if (origin(uri) != origin(v->source)) {
        out.push_back("error=SecurityError");
        return;
      }
      // The source changes at once, and the two events follow in later turns, so a handler for
      // either of them already reads the new address.
      v->source = uri;
      const std::uint64_t vid = v->id;
      post([vid, uri] {
        auto* w = find<WebView>(vid);
        if (!w || !w->live()) return;
        auto* changed = new SourceChangedArgs(false);
        raise<ICoreWebView2SourceChangedEventHandler>(w->events, "SourceChanged", w, changed, "same-document " + uri.substr(0, 200));
        changed->expire();
        changed->Release();
        post([vid] {
          auto* x = find<WebView>(vid);
          if (!x || !x->live()) return;
          raise<ICoreWebView2HistoryChangedEventHandler>(x->events, "HistoryChanged", x, static_cast<IUnknown*>(nullptr), "");
        });
      });
      out.push_back("pushed=1");
    });
  } else if (cmd == "message" || cmd == "message-json" || cmd == "message-then-reload") {
    // Converted here, on the control channel's thread, as the runtime has it before the event.
    const bool as_json = cmd == "message-json";
    // The text is the fourth field for "message", where the third names the frame, and the third
    // field for the other two commands. It is shared because the task that uses it may run after
    // this function has returned.
    auto prepared = std::make_shared<PreparedMessage>(cmd == "message" ? arg(3) : arg(2));
    ran = on_ui([&] {
      Controller* c = current();
      if (!c || !c->view->live()) {
        out.push_back("error=no view");
        return;
      }
      const std::uint64_t vid = c->view->id;
      const std::string from = arg(1);
      if (cmd == "message-then-reload") {
        // In one turn: the message, then a new document at the same address before any task the
        // program posted meanwhile can run.
        WebView* v = c->view;
        v->deliver_message(from, "top", std::move(*prepared), false);
        if (!v->live()) return;
        WebView::Nav nav{v->doc_uri.empty() ? v->source : v->doc_uri, nullptr, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD, ++v->nav_serial};
        // Calls begin and commit directly instead of going through start_navigation, which would
        // need two more turns and let the program's posted tasks run in between. A handler that
        // cancels the navigation leaves the old document in place.
        if (v->begin(nav)) v->commit(nav);
        out.push_back("reloaded=1");
        return;
      }
      const std::string frame = as_json ? "top" : arg(2);
      post([vid, from, frame, prepared, as_json] {
        if (auto* v = find<WebView>(vid); v && v->live()) v->deliver_message(from, frame, std::move(*prepared), as_json);
      });
      out.push_back("posted=1");
    });
  } else if (cmd == "messages") {
    ran = on_ui([&] {
      for (auto& m : g.posted) out.push_back("posted=" + escape(m));
      // Reading empties the list, so each posted message is reported once.
      g.posted.clear();
    });
  } else if (cmd == "fail") {
    const std::string kind = arg(1);
    ran = on_ui([&] {
      Controller* c = current();
      if (!c) {
        out.push_back("error=no view");
        return;
      }
      WebView* v = c->view;
      if (kind == "render") {
        // The page is gone; the runtime starts a new render process and shows its error page in
        // the view (at the same Source), then raises ProcessFailed. What comes next is the
        // program's: Reload or Navigate replaces the error page, or it stays.
        v->crashed = true;
        v->document = kErrorPage;
        v->error_page = true;
        // The error page counts as a document of its own, so the serial in the state shows that
        // the old page is gone even though the source stays the same.
        ++v->doc_serial;
        note("the runtime shows its error page in the view");
        const std::uint64_t vid = v->id;
        post([vid] {
          if (auto* w = find<WebView>(vid); w && w->live()) w->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        });
      } else if (kind == "unresponsive") {
        const std::uint64_t vid = v->id;
        post([vid] {
          if (auto* w = find<WebView>(vid); w && w->live()) w->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        });
      } else if (kind == "browser") {
        Environment* env = v->environment;
        // Set at once, so a controller creation already waiting in the queue ends with the invalid
        // state code instead of making a view without a browser.
        env->browser_gone = true;
        // The browser's processes take a moment to end; then the environment raises
        // BrowserProcessExited and its user-data folder may be used again.
        g.browser_exiting_folder = env->user_data;
        // (Objects are never freed: the environment is still there, its handlers gone once the
        // program let it go.)
        std::thread([env] {
          // The wait happens on a separate thread to leave the UI thread free for the
          // ProcessFailed events posted below. The thread then only posts, as the folder name and
          // the handlers belong to the UI thread.
          Sleep(kBrowserExitMs);
          post([env] {
            // Cleared before the event is raised, so a handler of BrowserProcessExited can create
            // a new environment on the same folder straight away.
            g.browser_exiting_folder.clear();
            auto* args = new BrowserExitedArgs(4242);
            raise<ICoreWebView2BrowserProcessExitedEventHandler>(env->events, "BrowserProcessExited", env, args, "");
            args->expire();
            args->Release();
          });
        }).detach();
        for (auto vid : env->views) {
          auto* w = find<WebView>(vid);
          if (!w || w->closed) continue;
          w->browser_gone = true;
          w->crashed = true;
          w->error_page = false;
          w->document.clear();
          ++w->doc_serial;
          // The event reaches the program; then the view moves to the Closed state by itself, as
          // the documentation says: the program has to make a new one.
          w->AddRef();
          post([w] {
            if (!w->closed) w->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            // Looked up after the event, because a handler that reacted by closing the controller
            // has already done this work.
            if (auto* gone = find<Controller>(w->controller); gone && !gone->closed) {
              note("the view of the exited browser is closed by the runtime");
              gone->close_now();
            }
            w->Release();
          });
        }
      } else {
        out.push_back("error=unknown kind");
        return;
      }
      out.push_back("failed=" + kind);
    });
  } else if (cmd == "focus") {
    ran = on_ui([&] {
      Controller* c = current();
      if (!c || !c->child) {
        out.push_back("error=no view");
        return;
      }
      // "in" gives the focus to the view. Any other argument moves it to the parent window, but
      // only if the view has it, so focus in some other control is left where it is.
      if (arg(1) == "in") {
        SetFocus(c->child);
      } else if (GetFocus() == c->child) {
        SetFocus(c->parent);
      }
      out.push_back("focus=" + std::to_string(GetFocus() == c->child ? 1 : 0));
    });
  } else if (cmd == "open" || cmd == "permission" || cmd == "download") {
    ran = on_ui([&] {
      Controller* c = current();
      if (!c || !c->view->live()) {
        out.push_back("error=no view");
        return;
      }
      WebView* v = c->view;
      if (cmd == "open") {
        auto* args = new NewWindowArgs(arg(1));
        raise<ICoreWebView2NewWindowRequestedEventHandler>(v->events, "NewWindowRequested", v, args, arg(1));
        args->expire();
        // The browser opens a window of its own unless the program marked the request handled or
        // supplied a view. popup=1 therefore means that the page got past the program.
        const bool popup = !args->handled && !args->new_window;
        if (popup) ++g.popups;
        out.push_back("popup=" + std::to_string(popup ? 1 : 0));
        args->Release();
      } else if (cmd == "permission") {
        auto* args = new PermissionArgs(v->source, static_cast<COREWEBVIEW2_PERMISSION_KIND>(std::atoi(arg(1).c_str())));
        raise<ICoreWebView2PermissionRequestedEventHandler>(v->events, "PermissionRequested", v, args, arg(1));
        args->expire();
        out.push_back("state=" + std::to_string(args->state));
        args->Release();
      } else {
        auto* args = new DownloadArgs();
        raise<ICoreWebView2DownloadStartingEventHandler>(v->events, "DownloadStarting", v, args, arg(1));
        args->expire();
        out.push_back("cancelled=" + std::to_string(args->cancel ? 1 : 0));
        args->Release();
      }
    });
  } else if (cmd == "report") {
    report(false, &out);
    ran = true;
  } else {
    out.push_back("error=unknown command");
    ran = true;
  }
  if (!ran) out.push_back("error=the UI thread did not answer");
  return out;
}

// Reads commands separated by line breaks and answers each with its lines followed by a line
// holding a single dot, which tells the client where the answer ends. A command may arrive in
// pieces or several in one block; what follows the last line break waits in the buffer.
void serve(SOCKET client) {
  std::string buffer;
  std::size_t scanned = 0;  // no line break before this (a long line is searched once)
  char chunk[65536];
  while (true) {
    const int got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t nl;
    while ((nl = buffer.find('\n', scanned)) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // The rest of the buffer has moved to the front and has not been searched yet, so the search
      // starts over. Once no line break is left, scanned moves to the end, and a message of many
      // megabytes is not searched again for each block received.
      scanned = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::string answer;
      for (auto& l : handle(split_tabs(line))) answer += l + "\n";
      answer += ".\n";
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
    }
    scanned = buffer.size();
  }
  closesocket(client);
}

void start_control_channel() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    fault("the control channel cannot start Winsock");
    return;
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // Only the loopback address is bound, so the channel cannot be reached from other machines. Port
  // 0 lets the system pick a free one, which getsockname then reads back, so several test runs can
  // go on side by side.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;
  int size = sizeof at;
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    fault("the control channel cannot listen");
    return;
  }
  const std::wstring port_file = g_dir + widen(kPortFile);
  // The port is written to a second file that then replaces the real one. A test waiting for the
  // port file therefore does not see it empty or half written, and a file left by an earlier run
  // is replaced.
  const std::wstring partial = port_file + L".partial";
  if (FILE* f = _wfopen(partial.c_str(), L"w")) {
    std::fprintf(f, "%u\n", ntohs(at.sin_port));
    std::fclose(f);
    MoveFileExW(partial.c_str(), port_file.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  note("control channel on 127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
  // Serves one client at a time: the next connection waits in the backlog until the current client
  // hangs up. The thread is detached and runs for the rest of the process.
  std::thread([listener] {
    while (true) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      serve(client);
    }
  }).detach();
}

std::string env_var(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  // On success the result is the length without the terminator. A value too long for the buffer
  // gives the size needed, 4,096 or more, and is treated like a variable that is not set.
  return n > 0 && n < 4096 ? narrow(value) : std::string();
}

}  // namespace

HRESULT not_implemented(const char* method) {
  ++g_notimpl;
  write_line("NOTIMPL", method);
  check_thread(method);
  return E_NOTIMPL;
}

}  // namespace standin

using namespace standin;

extern "C" {

// The program's way in. It makes the calling thread the UI thread if there is none yet, checks the
// call, reads the options while the caller's objects are sure to exist, and reports the result
// through the handler in a later turn. Errors in the call itself are returned directly and the
// handler is not called.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                                ICoreWebView2EnvironmentOptions* options,
                                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  init();
  adopt_ui_thread();
  ++g.environment_calls;
  write_line("call", "CreateCoreWebView2EnvironmentWithOptions folder=" + narrow(browser_folder) +
                         " user_data=" + narrow(user_data_folder) + " options=" + (options ? "yes" : "no"));
  check_thread("CreateCoreWebView2EnvironmentWithOptions");
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  // The completion arrives through the thread's message loop, so the caller must be in a
  // single-threaded apartment. A thread without CoInitializeEx, or one in the multithreaded
  // apartment, is a fault.
  if (FAILED(CoGetApartmentType(&type, &qualifier)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) {
    fault("CreateCoreWebView2EnvironmentWithOptions on a thread outside a single-threaded apartment");
    return RPC_E_CHANGED_MODE;
  }
  if (!done) return E_POINTER;
  const Planned planned = planned_failure("environment");
  // Only a failure marked sync ends here. Any other planned failure goes on and is passed to the
  // handler, so a test can exercise both of the program's error paths.
  if (planned.sync && FAILED(planned.hr)) {
    write_line("note", "environment creation fails at once with " + hresult_text(planned.hr));
    return planned.hr;
  }

  const std::string user_data = narrow(user_data_folder);
  // The folders are compared as plain text, so the same folder written differently is not
  // recognised. A failed browser started without a folder has an empty name and blocks nothing.
  if (!g.browser_exiting_folder.empty() && g.browser_exiting_folder == user_data) {
    // As the runtime: the folder is still the failed browser's until it has exited.
    note("a new environment on " + user_data + " before its browser process exited: refused");
    done->AddRef();
    post([done] {
      write_line("event", "environment creation completed " + hresult_text(kInvalidState));
      timed_handler("environment creation completion", [&] { done->Invoke(kInvalidState, nullptr); });
      done->Release();
    });
    return S_OK;
  }

  auto* env = new Environment();
  env->user_data = user_data;
  // What the program asks for, and what the process environment overrides (as the loader does).
  std::string arguments;
  if (options) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&raw))) arguments = narrow(raw);
    CoTaskMemFree(raw);
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    // Custom schemes exist only in a later version of the options interface. If the program's
    // options do not support it, no scheme is registered, and requests to custom schemes are then
    // turned away in WebView::request.
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&options4)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &list)) && list) {
        for (UINT32 i = 0; i < count; ++i) {
          Scheme s;
          LPWSTR name = nullptr;
          list[i]->get_SchemeName(&name);
          s.name = narrow(name);
          CoTaskMemFree(name);
          list[i]->get_TreatAsSecure(&s.secure);
          list[i]->get_HasAuthorityComponent(&s.authority);
          UINT32 n = 0;
          LPWSTR* origins = nullptr;
          if (SUCCEEDED(list[i]->GetAllowedOrigins(&n, &origins)) && origins) {
            for (UINT32 j = 0; j < n; ++j) {
              // The caller of these getters owns what they return: each origin string and the
              // array are freed here, and further down each registration is released and its array
              // freed.
              s.allowed_origins.push_back(narrow(origins[j]));
              CoTaskMemFree(origins[j]);
            }
            CoTaskMemFree(origins);
          }
          note("scheme " + s.name + " secure=" + std::to_string(s.secure) + " authority=" + std::to_string(s.authority));
          env->schemes.push_back(s);
          list[i]->Release();
        }
        CoTaskMemFree(list);
      }
      options4->Release();
    }
  }
  const std::string from_environment = env_var(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  // The environment variable replaces the program's arguments as a whole; the two are not joined.
  if (!from_environment.empty()) arguments = from_environment;
  g.browser_arguments = arguments;
  note("browser arguments in effect: " + arguments);

  done->AddRef();
  post([env, done, planned] {
    // On failure the environment made above was never shown to the program. Its only reference is
    // dropped below, so it does not appear as a leak.
    if (FAILED(planned.hr)) {
      write_line("event", "environment creation completed " + hresult_text(planned.hr));
      timed_handler("environment creation completion", [&] { done->Invoke(planned.hr, nullptr); });
    } else {
      ++g.environments;
      write_line("event", "environment creation completed S_OK");
      timed_handler("environment creation completion", [&] { done->Invoke(S_OK, env); });
    }
    done->Release();
    // Gives up the creating reference. A handler that wants to keep the environment must have
    // added its own before returning.
    env->Release();
  });
  return S_OK;
}

HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}

// Asks for the version without creating anything, so it works before there is a UI thread, and no
// thread is checked. The answer is the same string an environment reports, and a "version" line in
// the configuration changes both.
HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  init();
  write_line("call", "GetAvailableCoreWebView2BrowserVersionString folder=" + narrow(browser_folder));
  if (!version) return E_POINTER;
  return give(Environment::version(), version);
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR browser_folder, ICoreWebView2EnvironmentOptions*,
                                                                              LPWSTR* version) {
  return GetAvailableCoreWebView2BrowserVersionString(browser_folder, version);
}

HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  init();
  write_line("call", "CompareBrowserVersions");
  if (!a || !b || !result) return E_POINTER;
  const std::string x = narrow(a), y = narrow(b);
  std::size_t i = 0, j = 0;
  *result = 0;
  // Compares part by part as numbers, stopping at the first difference. "131.0.2903.40" against
  // "131.0.2903.9" gives 1 because 40 is more than 9, where a text comparison would say the
  // opposite. A missing part counts as 0, so "131" equals "131.0".
  while ((i < x.size() || j < y.size()) && *result == 0) {
    // strtoul stops at the first character that is not a digit, so a channel name behind the last
    // number, as in "131.0.2903.40 beta", does not affect the result.
    unsigned long p = std::strtoul(x.c_str() + i, nullptr, 10), q = std::strtoul(y.c_str() + j, nullptr, 10);
    *result = p < q ? -1 : p > q ? 1 : 0;
    i = x.find('.', i);
    j = y.find('.', j);
    // A string that has run out stays at its end, where strtoul reads an empty text as 0, while
    // the longer one goes on.
    i = i == std::string::npos ? x.size() : i + 1;
    j = j == std::string::npos ? y.size() : j + 1;
  }
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  // Only the module handle is stored, which init needs to find the folder. Opening files, creating
  // windows and starting threads wait for the first exported call, because the loader lock is held
  // during DllMain.
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    // The last chance to record objects the program did not release. Other threads may already
    // have been ended at this point, which is why the report is asked not to wait for locks. If
    // init never ran there is no log and nothing to report.
    if (g_log != INVALID_HANDLE_VALUE) report(true, nullptr);
  }
  return TRUE;
}

}  // extern "C"
