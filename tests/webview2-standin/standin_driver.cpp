// Runs tandrel-desktop.exe (its automation build, whose window's watch fails a session; one session
// the shipped build) with the WebView2 stand-in beside it (as WebView2Loader.dll)
// and checks, as a table of cases, what the program does with the web view: the pages it serves,
// the navigation guard, the bridge, the recovery when the browser's processes fail, focus and
// visibility, creation failures, and that every object is released and nothing is called after
// Close. Cases are grouped in sessions; each session is one start of the program (a fresh
// folder), ended by "Quit" and the stand-in's final report.
//
//   tandrel-standin-driver SESSION HOST.exe TEST_HOST.exe STANDIN.dll DIST_DIR WORK_DIR
//   tandrel-standin-driver record-link FILE URL      (the default browser, while a session runs)
//
// Each case names the fault it covers in brackets; a case without one guards behaviour that
// already holds.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <WebView2.h>

#include "core/reload_budget.h"
#include "core/window_watch.h"
#include "shell_windows/application.h"
#include "shell_windows/com_object.h"
#include "shell_windows/tray_icon.h"
#include "standin.h"
#include "support/win32_driver.h"

namespace {

using namespace std::chrono_literals;
using tandrel::shell_windows::kFirstMenuCommand;
using tandrel::shell_windows::kTestDpiChangedMessage;
using tandrel::shell_windows::kTrayCallback;
using tandrel::shell_windows::kTrayIconId;
using tandrel::shell_windows::kWindowClass;
using tandrel::testing::win32::exit_code_within;
using tandrel::testing::win32::narrow;
using tandrel::testing::win32::read_file;
using tandrel::testing::win32::wait_for;
using tandrel::testing::win32::widen;
using tandrel::testing::win32::windows_of;

// Compared with the result of ended_within in the sessions where creation fails. Those callers
// read a negative result as "still running", so an expected exit code has to be zero or more.
constexpr long kExitWebViewFailed = 3;

// Only check raises this, and it is not reset between sessions, so under `all` the driver's exit
// code covers every session that ran. main does not read what run_session returns: a failure that
// does not go through check would be lost.
int g_failures = 0;

// Prints one result line and counts a failure, but stops nothing: a caller that cannot go on has
// to return by itself. The fault goes in brackets and the detail in parentheses, each only when
// not empty, so check(false, "a", "b", "c") prints `FAILED: [a] b (c)`.
void check(bool ok, const std::string& fault, const std::string& what, const std::string& detail = {}) {
  // The joined strings are temporaries that live until the end of this whole expression, which
  // keeps their c_str() pointers valid for printf. Moved into a `const char*` variable before the
  // call, they would dangle.
  std::printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", fault.empty() ? "" : ("[" + fault + "] ").c_str(), what.c_str(),
              detail.empty() ? "" : (" (" + detail + ")").c_str());
  // When stdout is a pipe it is buffered in blocks. The flush puts each result out at once, so the
  // lines before a hang or a kill are still in the captured output.
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// Undoes the control channel's escaping in one pass from left to right. A backslash takes the next
// character with it: n, t and r become control characters, any other character stands for itself.
// Backslash, backslash, n therefore gives a backslash and the letter n, not a newline, which
// separate replace passes could get wrong. A lone backslash at the end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads two hex digits for each byte: `3c70` gives `<p`. An empty text gives an empty result and
// an odd last digit is left out. The input has to be hex, since std::stoi throws on a pair it
// cannot begin to read.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Also true for an empty `part`, so a caller that searches for text it has looked up must check
// that this text is not empty.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// ---- The program under test. -----------------------------------------------------------------

// Answers of the stand-in's control channel: key -> values in order.
using Answer = std::multimap<std::string, std::string>;

// A missing key and an empty value look the same here: both give an empty string. Callers that
// compare with "0" or "1" therefore do not take a missing key for either of them.
std::string first(const Answer& a, const std::string& key) {
  auto it = a.find(key);
  return it == a.end() ? std::string() : unescape(it->second);
}

// One start of the program. It is used in this order: set folder, exe and output, then start(),
// connect_control(), find_window(), and after that call() as often as needed. The object owns the
// process handles and the socket, which the destructor closes, so it has to be passed by
// reference: a copy would close them a second time.
struct Program {
  std::wstring folder;
  std::wstring exe;
  // Where the program's standard output and error go (nothing kept when empty).
  std::wstring output;
  // Filled by CreateProcessW; its handles are valid only while `started` is true.
  PROCESS_INFORMATION info{};
  bool started = false;
  SOCKET control = INVALID_SOCKET;
  // The result of the last find_window(), null when none was found. The cases post their menu
  // commands and tray events to it.
  HWND window = nullptr;
  // Bytes received but not yet read as lines. One recv can bring several lines or end in the
  // middle of one, so the remainder waits here for the next turn of the loop in call().
  std::string pending;

  // Waiting with a limit of 0 only asks whether the process has ended; WAIT_TIMEOUT means it still
  // runs and it is then terminated. This covers early returns in run_session and a second start
  // that hangs. The socket does not depend on `started`, but the handles do, as `info` is all zero
  // when nothing was started.
  ~Program() {
    if (control != INVALID_SOCKET) closesocket(control);
    if (!started) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  // The program inherits this driver's environment, as no block of its own is passed. That is why
  // run_session sets variables before this call and puts them back after it. When the output file
  // cannot be opened the program still starts, just without redirection; only a failing
  // CreateProcessW gives false.
  bool start() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      // Opened for appending only, so standard output and standard error, which share the handle,
      // add at the end instead of overwriting each other. CREATE_ALWAYS empties a file left by an
      // earlier run, and the share flags let written() open it while the program still has it
      // open.
      out = CreateFileW(output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out != INVALID_HANDLE_VALUE) {
        // Only that file is inherited: never this driver's own output (ctest's pipe), which
        // the program's children (interpreters that hang on purpose) would hold open.
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
          HANDLE own = GetStdHandle(which);
          if (own && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
        }
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out;
        si.hStdError = out;
      }
    }
    // The quotes keep a folder name with spaces in one argument. CreateProcessW may write into the
    // command line it is given, so it gets the string's own buffer and not a literal.
    std::wstring command = L"\"" + exe + L"\"";
    started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE, 0, nullptr,
                             folder.c_str(), &si, &info) != FALSE;
    // The program holds its own inherited handle by now, or did not start. In both cases this one
    // is no longer needed.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return started;
  }
  // Callers read a result of zero or more as the exit code of an ended program and a negative one
  // as "still running", so ended_within(0ms) >= 0 asks for the present state without waiting.
  long ended_within(std::chrono::milliseconds limit) const { return exit_code_within(info.hProcess, limit); }
  bool connect_control(std::chrono::milliseconds limit) {
    const std::wstring port_file = folder + L"\\" + widen(standin::kPortFile);
    std::string port;
    if (!wait_for([&] {
          port = read_file(port_file);
          return !port.empty() || ended_within(0ms) >= 0;
        }, limit) || port.empty()) {
      return false;
    }
    control = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<u_short>(std::stoi(port)));
    return ::connect(control, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  // Sends one request as a line of fields with tabs between them and gathers the `key=value` lines
  // of the answer until a lone `.`. It blocks until then or until the connection ends. Fields go
  // out as they are, so they must hold no tab or newline. Values come back still escaped; first()
  // and posted() undo that.
  Answer call(const std::vector<std::string>& fields) {
    Answer out;
    // Once the connection has ended, each further call returns at once with an empty answer, which
    // first() shows as an empty string and number() as -1.
    if (control == INVALID_SOCKET) return out;
    std::string line;
    for (auto& f : fields) line += (line.empty() ? "" : "\t") + f;
    line += "\n";
    send(control, line.data(), static_cast<int>(line.size()), 0);
    while (true) {
      const auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        const std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (l == ".") return out;
        // Split at the first `=` only, because a value may contain more of them: `posted=1 string
        // a=b` gives the key `posted` and the value `1 string a=b`. A line without `=` becomes a
        // key with an empty value.
        const auto eq = l.find('=');
        out.emplace(l.substr(0, eq), eq == std::string::npos ? "" : l.substr(eq + 1));
        continue;
      }
      char chunk[65536];
      const int got = recv(control, chunk, sizeof chunk, 0);
      // Zero means that the other side closed the connection, a negative value an error. The lines
      // read so far are returned, and the socket is marked as closed so that the destructor does
      // not close it again and later calls do not use it.
      if (got <= 0) {
        closesocket(control);
        control = INVALID_SOCKET;
        return out;
      }
      pending.append(chunk, static_cast<std::size_t>(got));
    }
  }
  Answer state() { return call({"state"}); }
  std::string log() { return read_file(folder + L"\\" + widen(standin::kLogFile)); }
  std::string written() { return output.empty() ? std::string() : read_file(output); }
  HWND find_window() {
    auto found = windows_of(info.dwProcessId, kWindowClass);
    window = found.empty() ? nullptr : found.front();
    return window;
  }
};

// ---- The default browser, as the program reaches it. ----------------------------------------

struct LinkRecorder {
  std::wstring file;
  std::vector<std::pair<std::wstring, std::wstring>> saved;  // key, previous command ("" = none)

  // http, https and mailto open this driver in record-link mode while the session runs.
  LinkRecorder(const std::wstring& driver, const std::wstring& folder) : file(folder + L"\\links.txt") {
    // An address left by an earlier run would satisfy a case that waits for the same address.
    DeleteFileW(file.c_str());
    // The shell puts the address in place of %1. Together with the driver's own path this gives
    // four arguments, the exact number that main tests for before it takes the record-link branch.
    const std::wstring command = L"\"" + driver + L"\" record-link \"" + file + L"\" \"%1\"";
    for (const wchar_t* scheme : {L"http", L"https", L"mailto"}) {
      for (const wchar_t* root : {L"Software\\Classes\\"}) {
        const std::wstring key = std::wstring(root) + scheme + L"\\shell\\open\\command";
        wchar_t old[2048] = {};
        DWORD size = sizeof old;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) != ERROR_SUCCESS) old[0] = 0;
        saved.emplace_back(key, old);
        // The size is in bytes and includes the closing null: a command of 10 characters needs (10
        // + 1) * 2 = 22.
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        // The per-user classes take precedence over the machine-wide ones when Windows looks up a
        // scheme, so the command has to stand here as well to be the one that runs.
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      }
    }
  }
  ~LinkRecorder() {
    for (auto& [key, old] : saved) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr);
      if (!old.empty()) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, old.c_str(),
                        static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
      }
    }
  }
  std::string links() const { return read_file(file); }
};

// ---- Wine's X11 driver, for the program only. ----------------------------------------------

// Under Xvfb no window manager runs, and Wine's X11 driver waits up to 2 s in ShowWindow(SW_HIDE)
// for a window manager to withdraw a window it lets one manage: the window's thread would look
// busy for Wine's sake. While a session runs, the program's windows are left unmanaged
// (Wine's per-program "Managed" setting), as they would be on a screen without a window manager.
struct UnmanagedWindows {
  // Wine finds these settings by the executable's name, so the copy that copy_program makes has to
  // be called tandrel-desktop.exe for them to apply.
  static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\tandrel-desktop.exe\\X11 Driver";
  // The size of two characters covers the `N` and its closing null.
  UnmanagedWindows() { RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t)); }
  ~UnmanagedWindows() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Managed"); }
};

// ---- Sessions and cases. ---------------------------------------------------------------------

struct Context {
  // host: the program as shipped; test_host: its automation build (the window's watch on).
  std::wstring driver, host, test_host, standin, dist, work;
};

// Describes one start of the program and its surroundings. The name links it to its cases through
// Case::session and is also the name of its folder under the work folder, so it has to be unique
// and usable as a folder name.
struct Session {
  const char* name;
  const char* config;            // standin.cfg
  const wchar_t* browser_args;   // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS for the program, or null
  // When false, run_session expects the program to report a failure and end by itself. It then
  // counts message boxes, runs no cases and opens no control connection.
  bool quits;                    // ends with "Quit" and the final report
  // The program as shipped rather than its automation build. The automation build differs only
  // in its test hooks (variables no session sets, a message only the DPI case sends) and in the
  // window's watch, whose lines fail the session; one session runs the shipped program.
  bool shipped = false;
};

// What a case works with. The members are references to objects in run_session, so a case must not
// keep them after it returns. index_html is the entry page read from the dist folder, the bytes
// that served pages are compared with.
struct Env {
  const Context& ctx;
  Program& p;
  LinkRecorder& links;
  std::string index_html;
};

// run_session runs the cases whose `session` equals its name, in table order and against the same
// running program. Each case therefore starts from what the ones before it left: the route, the
// window's state, the used-up budget.
struct Case {
  const char* session;
  const char* fault;  // "" when the case guards behaviour that holds already
  const char* name;
  std::function<void(Env&, const std::string& fault, const std::string& name)> run;
};

// Gives -1 for a missing value. Because counts read before an action go through the same function,
// a missing count never passes a `> before` test, even when the earlier one was missing too.
int number(const Answer& a, const std::string& key) {
  const std::string v = first(a, key);
  return v.empty() ? -1 : std::atoi(v.c_str());
}

// Waits until the view shows a completed document at `uri` (by its Source), newer than `after`.
bool wait_loaded(Program& p, const std::string& uri, int after_completed, std::chrono::milliseconds limit, Answer* last = nullptr) {
  Answer s;
  const bool ok = wait_for([&] {
    // One answer serves all the conditions below, so they describe the same moment. Asking again
    // for each of them could join an old count to a new address.
    s = p.state();
    // The caller must read after_completed before it sets off the load, or the document already in
    // the view would end the wait. With 4 before a reload, 4 still means the old page and 5 the
    // new one.
    return number(s, "completed") > after_completed && first(s, "source") == uri && first(s, "crashed") == "0" &&
           contains(first(s, "last_completed"), "success=1");
  }, limit);
  // Handed out after a timeout too, so that a failing case can print the last state it saw.
  if (last) *last = s;
  return ok;
}

std::string summary(const Answer& s) {
  return "source " + first(s, "source") + ", last " + first(s, "last_completed") + ", environments " +
         first(s, "environment_calls") + ", controllers " + first(s, "controllers");
}

// The bridge's call message as the page's wrapper writes it.
std::string bridge_call(int id, const std::string& command, const std::string& args = "{}") {
  // `args` is inserted as it stands and has to be valid JSON. bridge_call(7, "get_version") gives
  // `7:{"cmd":"get_version","args":{}}`; the number before the colon is the one answers_for later
  // looks for.
  return std::to_string(id) + ":{\"cmd\":\"" + command + "\",\"args\":" + args + "}";
}

std::vector<std::string> posted(Program& p) {
  std::vector<std::string> out;
  const Answer a = p.call({"messages"});
  // A multimap keeps entries with the same key in the order they were added, so the messages come
  // out in the order they were posted.
  for (auto it = a.lower_bound("posted"); it != a.upper_bound("posted"); ++it) out.push_back(unescape(it->second));
  return out;
}

// Answers (after the document number and the kind) that carry bridge number `id`.
std::vector<std::string> answers_for(const std::vector<std::string>& messages, int id) {
  std::vector<std::string> out;
  // The colon belongs to the prefix, so that 7 does not match an answer to call 70. The comparison
  // is made at the start of the text only, so `17:` does not match either.
  const std::string prefix = std::to_string(id) + ":";
  for (auto& m : messages) {
    // Cuts a message after its second space. In `2 string 7:{"ok":1}` the spaces are at 1 and 8,
    // so the text starts at 9 and is `7:{"ok":1}`. Spaces further on belong to the text and are
    // kept.
    const auto text = m.substr(m.find(' ', m.find(' ') + 1) + 1);
    if (text.rfind(prefix, 0) == 0) out.push_back(text);
  }
  return out;
}

// The answer to bridge call `id`, or "" when none came within `limit`.
std::string bridge_answer(Program& p, int id, std::chrono::milliseconds limit) {
  // Collected over all polls, because each posted() empties the queue. Answers to other calls that
  // arrive during the wait are dropped with this vector, so a case that needs two answers, in
  // whatever order they come, has to collect them itself.
  std::vector<std::string> got;
  wait_for([&] {
    auto more = posted(p);
    got.insert(got.end(), more.begin(), more.end());
    return !answers_for(got, id).empty();
  }, limit);
  const auto answers = answers_for(got, id);
  return answers.empty() ? std::string() : answers.front();
}

// Sends `command` as bridge call `id` and answers how many milliseconds its answer took, or -1.
long bridge_answer_ms(Program& p, int id, const std::string& command, std::chrono::milliseconds limit) {
  // The clock starts before the request is sent and stops when a poll has seen the answer, so the
  // time includes the control channel and the pause between polls. It is never shorter than what
  // the program itself needed. Callers must test for -1 first, as it would pass a "less than 250"
  // check.
  const auto asked = std::chrono::steady_clock::now();
  p.call({"message", "tandrel://app/", "top", bridge_call(id, command)});
  if (bridge_answer(p, id, limit).empty()) return -1;
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
}

// Cuts each entry to 160 bytes, so that a message with a large body cannot flood the result line.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (auto& s : v) out += (out.empty() ? "" : " | ") + s.substr(0, 160);
  return out;
}

// A top-level window of this driver, to take the foreground from the program.
HWND other_window() {
  // Created at the first call and kept until the driver ends. The window belongs to the thread
  // that makes that call, and only this thread can handle its messages; waits that involve the
  // window therefore have to pump.
  static HWND w = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TandrelStandinDriverWindow";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }();
  return w;
}

void pump_own_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Pumps on each poll, since the driver's own window may be the one that has to give up the
// foreground to the program, and its thread must handle the messages of that change.
bool focus_in_view(Program& p, std::chrono::milliseconds limit, Answer* s = nullptr) {
  Answer last;
  const bool ok = wait_for([&] {
    pump_own_messages();
    last = p.state();
    return first(last, "focus") == "1";
  }, limit);
  if (s) *s = last;
  return ok;
}

std::string focus_detail(const Answer& s) {
  return "focus " + first(s, "focus") + ", MoveFocus calls " + first(s, "move_focus") + ", active " + first(s, "active");
}

bool visible_is(Program& p, const std::string& want, std::chrono::milliseconds limit) {
  return wait_for([&] { return first(p.state(), "visible") == want; }, limit);
}

// A request for `uri` through WebResourceRequested, as the page would make it.
struct Page {
  // Stays -1 when no handler of the program took the request, which no HTTP status can be mistaken
  // for.
  int status = -1;
  std::string content_type, csp, body;
  bool handled = false;
};
// Turns the answer to `request` into a Page. Header names are compared in lower case, as HTTP does
// not tell cases apart there; when a name comes twice the last value stays.
Page fetch(Program& p, const std::string& uri, int context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) {
  const Answer a = p.call({"request", uri, std::to_string(context)});
  Page page;
  page.handled = first(a, "handled") == "1";
  page.status = page.handled ? std::atoi(first(a, "status").c_str()) : -1;
  for (auto it = a.lower_bound("header"); it != a.upper_bound("header"); ++it) {
    const std::string h = unescape(it->second);
    const auto colon = h.find(':');
    std::string name = h.substr(0, colon);
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the step through unsigned char.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the one space after it: in `Content-Type: text/html` the colon is at 12
    // and the value starts at 14. Without a colon the whole line counts as the name and the value
    // is empty.
    const std::string value = colon == std::string::npos ? "" : h.substr(colon + 2);
    if (name == "content-type") page.content_type = value;
    if (name == "content-security-policy") page.csp = value;
  }
  // The body travels as hex digits, so that newlines, tabs and zero bytes in an asset do not
  // disturb the line-by-line channel.
  page.body = unhex(first(a, "body"));
  return page;
}

// An asset the interface's entry page names (`marker` such as `src="/assets/` ... `.js"`).
std::string asset_named(const std::string& html, const std::string& attribute, const std::string& suffix) {
  // Goes through the places where the attribute holds a path under /assets/ and returns the first
  // one that ends in `suffix`, or an empty string when there is none.
  std::size_t at = 0;
  while ((at = html.find(attribute + "=\"/assets/", at)) != std::string::npos) {
    // Skips the attribute's name, the `=` and the opening quote, so that the path keeps its
    // leading slash. For `href` found at 10, start is 10 + 4 + 2 = 16.
    const auto start = at + attribute.size() + 2;
    const auto end = html.find('"', start);
    const std::string path = html.substr(start, end - start);
    // The length is tested first, because path.size() - suffix.size() is unsigned and would wrap
    // round for a path shorter than the suffix.
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) return path;
    at = end;
  }
  return {};
}

// The page shown once the reload budget is spent: loaded successfully, and not the interface.
bool gave_up_page_shown(const Answer& s, const std::string& index_html) {
  // The cases compare `document` with the first 4000 bytes of the entry page. Here that comparison
  // serves the other way round: a match means that the interface is shown and not the static page.
  const std::string doc = first(s, "document");
  // Each part rules out a state that could pass for the static page: a page that is gone
  // (crashed), the runtime's own error page, and a navigation that was cancelled, which completes
  // with success=0 and leaves the earlier document.
  return first(s, "crashed") == "0" && first(s, "error_page") == "0" && contains(first(s, "last_completed"), "success=1") &&
         !doc.empty() &&
         doc != index_html.substr(0, 4000) && !contains(doc, "/assets/") &&
         (contains(doc, tandrel::kGaveUpPage) || contains(doc, "<h1"));
}

// The order within a session is part of the test. The fourth crash in `render-budget` counts as
// the fourth only because the case before it caused three, and the log case in `browser-budget`
// counts the exits of the case above it. Moving, removing or inserting such a case changes what
// its neighbours find. Cases of different sessions do not affect each other and may stand mixed.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // ---- main: pages, navigation guard, bridge, visibility, focus, an unresponsive page.
      {"main", "", "the view loads the interface at tandrel://app/",
       [](Env& e, auto& f, auto& n) {
         Answer s;
         const bool ok = wait_loaded(e.p, "tandrel://app/", 0, 20s, &s);
         check(ok && first(s, "document") == e.index_html.substr(0, 4000), f, n, summary(s));
       }},
      {"main", "focus never enters the web view", "keyboard focus is in the web view after start",
       [](Env& e, auto& f, auto& n) {
         Answer s;
         const bool focused = focus_in_view(e.p, 3s, &s);
         check(focused, f, n, focus_detail(s));
       }},
      {"main", "", "tandrel://app/ is the entry page: its bytes, text/html, the content-security policy",
       [](Env& e, auto& f, auto& n) {
         const Page page = fetch(e.p, "tandrel://app/");
         check(page.status == 200 && page.body == e.index_html && contains(page.content_type, "text/html") &&
                   contains(page.csp, "default-src"),
               f, n, std::to_string(page.status) + " " + page.content_type + ", " + std::to_string(page.body.size()) + " bytes");
       }},
      {"main", "", "tandrel://app/settings falls back to the entry page (single-page routes)",
       [](Env& e, auto& f, auto& n) {
         const Page page = fetch(e.p, "tandrel://app/settings");
         check(page.status == 200 && page.body == e.index_html && contains(page.content_type, "text/html"), f, n,
               std::to_string(page.status) + " " + std::to_string(page.body.size()) + " bytes");
       }},
      {"main", "", "an asset is served with its exact bytes, its content type and the policy",
       [](Env& e, auto& f, auto& n) {
         // The names are read from the entry page and not written here, so that a build which
         // gives its assets other names needs no change in this table.
         const std::string script = asset_named(e.index_html, "data-entry", ".js");
         const std::string style = asset_named(e.index_html, "href", ".css");
         const Page js = fetch(e.p, "tandrel://app" + script);
         const Page css = fetch(e.p, "tandrel://app" + style);
         const std::string js_file = read_file(e.ctx.dist + widen(script));
         const std::string css_file = read_file(e.ctx.dist + widen(style));
         // Both body and file are compared in full. The test for an empty script file matters
         // because an empty body would equal it, and nothing would have been shown.
         check(!script.empty() && js.status == 200 && js.body == js_file && !js_file.empty() &&
                   contains(js.content_type, "javascript") && !js.csp.empty() && css.status == 200 && css.body == css_file &&
                   contains(css.content_type, "text/css"),
               f, n, script + " " + std::to_string(js.status) + " " + js.content_type + " " + std::to_string(js.body.size()) + "/" +
                         std::to_string(js_file.size()) + " bytes; " + style + " " + std::to_string(css.status) + " " + css.content_type);
       }},
      {"main", "AllowedOrigins that leave out the app's own origin", "a module script of the app's own origin is served; another origin's request never reaches the program",
       [](Env& e, auto& f, auto& n) {
         const std::string script = asset_named(e.index_html, "data-entry", ".js");
         const std::string context = std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
         const Answer own = e.p.call({"request", "tandrel://app" + script, context, "tandrel://app"});
         const Answer other = e.p.call({"request", "tandrel://app" + script, context, "https://evil.example"});
         // The two requests differ in nothing but their origin, so the origin alone explains a
         // different outcome. `refused=origin` also tells this refusal from a request that merely
         // matched no filter.
         check(first(own, "handled") == "1" && first(own, "status") == "200" && first(other, "handled") == "0" &&
                   first(other, "refused") == "origin",
               f, n, "own origin: handled " + first(own, "handled") + " " + first(own, "status") + "; other: handled " +
                         first(other, "handled") + " refused " + first(other, "refused"));
       }},
      {"main", "", "other tandrel:// hosts answer 404",
       [](Env& e, auto& f, auto& n) {
         const Page other = fetch(e.p, "tandrel://other/");
         // This host begins with the app's own host name. A handler that compared only the
         // beginning of the address would serve it.
         const Page lookalike = fetch(e.p, "tandrel://app.example/index.html");
         check(other.status == 404 && lookalike.status == 404 && other.body.find("<html") == std::string::npos, f, n,
               std::to_string(other.status) + ", " + std::to_string(lookalike.status));
       }},
      {"main", "", "the view's settings: no developer tools or accelerator keys, the context menu only with the program's trimming; the bridge script added",
       [](Env& e, auto& f, auto& n) {
         const Answer s = e.p.state();
         std::string settings;
         for (auto it = s.lower_bound("setting"); it != s.upper_bound("setting"); ++it) settings += it->second + ", ";
         // The menu is on because ContextMenuRequested is there to trim it (the case below).
         check(contains(settings, "AreDevToolsEnabled 0") && contains(settings, "AreDefaultContextMenusEnabled 1") &&
                   contains(e.p.log(), "ICoreWebView2_11::add_ContextMenuRequested") &&
                   contains(settings, "AreBrowserAcceleratorKeysEnabled 0") && number(s, "scripts_run") >= 1,
               f, n, settings + "scripts run " + first(s, "scripts_run"));
       }},
      {"main", "", "a link to an outside address is cancelled and handed to the default browser",
       [](Env& e, auto& f, auto& n) {
         // Read before the navigation: a cancelled navigation still completes, so the count goes
         // up by one with success=0 while the source stays at the app's address.
         const int before = number(e.p.state(), "completed");
         e.p.call({"navigate", "https://example.com/help?from=app"});
         Answer s;
         const bool cancelled = wait_for([&] {
           s = e.p.state();
           return number(s, "completed") > before;
         }, 5s);
         // The default browser is a process of its own, this driver in record-link mode, so its
         // line can appear well after the navigation was cancelled and needs a wait of its own.
         const bool opened = wait_for([&] { return contains(e.links.links(), "https://example.com/help?from=app"); }, 8s);
         check(cancelled && contains(first(s, "last_completed"), "success=0") &&
                   contains(first(s, "last_completed"), "error=" + std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) &&
                   first(s, "source") == "tandrel://app/" && opened,
               f, n, summary(s) + ", default browser got: " + e.links.links());
       }},
      {"main", "", "window.open opens no window in the app; the address goes to the default browser",
       [](Env& e, auto& f, auto& n) {
         const Answer a = e.p.call({"open", "https://example.com/new-window"});
         const bool opened = wait_for([&] { return contains(e.links.links(), "https://example.com/new-window"); }, 8s);
         check(first(a, "popup") == "0" && opened, f, n, "popup " + first(a, "popup"));
       }},
      {"main", "", "permission requests are denied and downloads cancelled",
       [](Env& e, auto& f, auto& n) {
         const Answer camera = e.p.call({"permission", std::to_string(COREWEBVIEW2_PERMISSION_KIND_CAMERA)});
         const Answer download = e.p.call({"download", "tandrel://app/report.csv"});
         check(first(camera, "state") == std::to_string(COREWEBVIEW2_PERMISSION_STATE_DENY) && first(download, "cancelled") == "1", f, n,
               "camera " + first(camera, "state") + ", download cancelled " + first(download, "cancelled"));
       }},
      {"main", "", "a bridge call from the app's top document is answered under its number",
       [](Env& e, auto& f, auto& n) {
         // Drops what earlier cases left unread, so that `got` holds only messages from this call
         // on.
         posted(e.p);
         e.p.call({"message", "tandrel://app/", "top", bridge_call(7, "get_version")});
         std::vector<std::string> got;
         wait_for([&] {
           auto more = posted(e.p);
           got.insert(got.end(), more.begin(), more.end());
           return !answers_for(got, 7).empty();
         }, 5s);
         const auto answers = answers_for(got, 7);
         check(answers.size() == 1 && contains(answers[0], "\"ok\"") && contains(answers[0], "\"version\""), f, n, join(got));
       }},
      {"main", "no limit on a bridge message's size", "a message over the bridge's limit is refused with the limit's text, unread, and the bridge still answers",
       [](Env& e, auto& f, auto& n) {
         posted(e.p);
         // 34 MiB of body: over the 33 MiB limit in UTF-16 units already.
         const std::string body(std::size_t{34} << 20, 'x');
         e.p.call({"message", "tandrel://app/", "top",
                   bridge_call(61, "proxy_request", "{\"method\":\"POST\",\"path\":\"/notes\",\"body\":\"" + body + "\"}")});
         const std::string refused = bridge_answer(e.p, 61, 20s);
         const long quick = bridge_answer_ms(e.p, 62, "get_version", 5s);
         // The refusal is compared as a whole. `quick >= 0` comes first because -1 means no answer
         // at all and would otherwise count as faster than 250 ms.
         check(refused == "61:{\"error\":\"the bridge message is larger than 33 MiB\"}" && quick >= 0 && quick < 250, f, n,
               refused.substr(0, 200) + "; get_version after " + std::to_string(quick) + " ms");
       }},
      {"main", "large bridge messages parsed inside WebMessageReceived", "a call within the limit reaches its command, taken apart outside the handler (the session's handler check), in order",
       [](Env& e, auto& f, auto& n) {
         posted(e.p);
         // One byte over the proxy's own 16 MiB: the proxy refuses it, so it reached the command.
         const std::string body((std::size_t{16} << 20) + 1, 'x');
         // The body has 16 * 1048576 + 1 = 16777217 characters: far below the bridge's 33 MiB, one
         // above the proxy's 16 MiB. The bridge must let it pass, and the refusal checked below is
         // the command's own text.
         e.p.call({"message", "tandrel://app/", "top",
                   bridge_call(63, "proxy_request", "{\"method\":\"POST\",\"path\":\"/notes\",\"body\":\"" + body + "\"}")});
         e.p.call({"message", "tandrel://app/", "top", bridge_call(64, "get_version")});
         std::vector<std::string> got;
         // Collected here and not through bridge_answer, which drops the answers to other numbers:
         // 63 and 64 may arrive in the same read.
         wait_for([&] {
           auto more = posted(e.p);
           got.insert(got.end(), more.begin(), more.end());
           return !answers_for(got, 64).empty() && !answers_for(got, 63).empty();
         }, 20s);
         const auto big = answers_for(got, 63);
         const auto small = answers_for(got, 64);
         check(big.size() == 1 && big[0] == "63:{\"error\":\"Network error: the request body is larger than 16 MiB\"}" &&
                   small.size() == 1 && contains(small[0], "\"version\""),
               f, n, join(got));
       }},
      {"main", "commands run inside WebMessageReceived", "get_version answers within 250 ms while get_backend_status waits on a backend that never answers",
       [](Env& e, auto& f, auto& n) {
         // A backend on 127.0.0.1:8000 that takes the connection and never answers.
         SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
         sockaddr_in at{};
         at.sin_family = AF_INET;
         at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         at.sin_port = htons(8000);
         // There is no accept. The system completes connections from the listen queue by itself,
         // so the program connects, sends its request and then waits for bytes that do not come.
         if (silent == INVALID_SOCKET || ::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
             listen(silent, 8) != 0) {
           // Something else may be using the port on this machine. The case then prints a note and
           // counts neither as ok nor as failed.
           std::printf("note: port 8000 is taken here; \"%s\" is not checked\n", n.c_str());
           if (silent != INVALID_SOCKET) closesocket(silent);
           return;
         }
         posted(e.p);
         e.p.call({"message", "tandrel://app/", "top", bridge_call(41, "get_backend_status")});
         std::this_thread::sleep_for(200ms);  // the probe is connected and waiting
         const long quick = bridge_answer_ms(e.p, 42, "get_version", 5s);
         // Works because answer 41 is still to come at this point: the wait for 42 just above
         // would have read and dropped it.
         const auto late = bridge_answer(e.p, 41, 8s);
         // Closed only after the late answer is in. Closing the socket earlier would end the
         // program's wait with a broken connection, and the time-out text checked below would not
         // appear.
         closesocket(silent);
         std::printf("note: get_version answered after %ld ms while get_backend_status waited\n", quick);
         check(quick >= 0 && quick < 250 && contains(late, "Backend health check timed out"), f, n,
               "get_version after " + std::to_string(quick) + " ms; status: " + late);
       }},
      {"main", "commands run inside WebMessageReceived", "get_version answers within 250 ms while start_backend waits on an interpreter that never answers",
       [](Env& e, auto& f, auto& n) {
         posted(e.p);
         // The interpreters on the program's PATH are this driver, whose version query hangs.
         e.p.call({"message", "tandrel://app/", "top", bridge_call(43, "start_backend")});
         std::this_thread::sleep_for(300ms);  // its first probe runs
         const long quick = bridge_answer_ms(e.p, 44, "get_version", 5s);
         // Asks about the same backend that start_backend is busy with, to show that the query
         // does not wait for that command either.
         const long pid = bridge_answer_ms(e.p, 45, "get_backend_pid", 5s);
         std::printf("note: get_version answered after %ld ms while start_backend waited\n", quick);
         check(quick >= 0 && quick < 250 && pid >= 0 && pid < 250, f, n,
               "get_version after " + std::to_string(quick) + " ms, get_backend_pid after " + std::to_string(pid) + " ms");
       }},
      {"main", "", "the same call from another origin or from a frame is not answered",
       [](Env& e, auto& f, auto& n) {
         e.p.call({"message", "https://evil.example/", "top", bridge_call(11, "get_version")});
         e.p.call({"message", "tandrel://app/", "iframe", bridge_call(12, "get_version")});
         e.p.call({"message-json", "tandrel://app/", "{\"cmd\":\"get_version\"}"});
         // Nothing signals that an answer will not come, so the case waits a fixed time, several
         // times the 250 ms that other cases allow for get_version.
         std::this_thread::sleep_for(800ms);
         const auto got = posted(e.p);
         // Fails on any message at all and not only on answers 11 and 12, since the JSON call
         // carries no number to look for.
         check(got.empty(), f, n, join(got));
       }},
      {"main", "bridge answers not bound to their document", "an answer for a page that has gone is dropped; the new page's call of the same number gets its own",
       [](Env& e, auto& f, auto& n) {
         posted(e.p);
         const int before = number(e.p.state(), "completed");
         // An asynchronous command, then at once a new document at the same address.
         e.p.call({"message-then-reload", "tandrel://app/", bridge_call(21, "secret_get", "{\"key\":\"platform_credentials_standin_probe\"}")});
         // The new document has to be complete before number 21 is used again, so that the second
         // call surely comes from the new page and both calls share nothing but their number.
         wait_loaded(e.p, "tandrel://app/", before, 5s);
         e.p.call({"message", "tandrel://app/", "top", bridge_call(21, "get_version")});
         std::vector<std::string> got;
         // The condition returns false on purpose, so the loop runs for its full 1.5 seconds.
         // Stopping at the first answer would miss a late one for the old page, which must show up
         // here as a second entry.
         wait_for([&] {
           auto more = posted(e.p);
           got.insert(got.end(), more.begin(), more.end());
           return false;
         }, 1500ms);
         const auto answers = answers_for(got, 21);
         check(answers.size() == 1 && contains(answers[0], "\"version\""), f, n, join(got));
       }},
      {"main", "developer switches taken from the environment", "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS from the environment opens no debugging port",
       [](Env& e, auto& f, auto& n) {
         // run_session starts the `main` session with --remote-debugging-port=9222 in this
         // variable, so its absence from the arguments in effect shows that the program did not
         // let it through.
         const std::string args = first(e.p.state(), "browser_arguments");
         check(!contains(args, "remote-debugging") && !contains(args, "auto-open-devtools"), f, n, "in effect: \"" + args + "\"");
       }},
      {"main", "white flash at start and while resizing", "the view's default background is set and the window clips its children",
       [](Env& e, auto& f, auto& n) {
         const Answer s = e.p.state();
         const LONG_PTR style = GetWindowLongPtrW(e.p.window, GWL_STYLE);
         check(contains(first(s, "background"), "set") && (style & WS_CLIPCHILDREN) != 0, f, n,
               "background " + first(s, "background") + ", WS_CLIPCHILDREN " + std::to_string((style & WS_CLIPCHILDREN) != 0));
       }},
      {"main", "the page's colour scheme left to chance", "with no stored choice the view's profile follows the system (auto), set before the page loads",
       [](Env& e, auto& f, auto& n) {
         const Answer s = e.p.state();
         check(first(s, "color_scheme") == "set auto", f, n, "color_scheme " + first(s, "color_scheme"));
       }},
      {"dark-start", "a white window before a dark page", "with 深色 stored the view's background and the profile's colour scheme are dark from the start",
       [](Env& e, auto& f, auto& n) {
         // The stored choice is a file that run_session writes for this session alone before the
         // program starts. The expected colour is a fixed value and has to change together with
         // the program's dark background.
         const Answer s = e.p.state();
         check(first(s, "background") == "set 255,11,15,20" && first(s, "color_scheme") == "set dark", f, n,
               "background " + first(s, "background") + ", color_scheme " + first(s, "color_scheme"));
       }},
      {"main", "", "the view fills the client area",
       [](Env& e, auto& f, auto& n) {
         const Answer s = e.p.state();
         // Both sizes come from the same answer, so a resize between two reads cannot make them
         // differ.
         const std::string client = first(s, "parent_client");
         check(first(s, "bounds") == "0,0," + client, f, n, "bounds " + first(s, "bounds") + ", client " + client);
       }},
      {"main", "IsVisible never set", "IsVisible is false while the window is minimised, true again when restored",
       [](Env& e, auto& f, auto& n) {
         ShowWindow(e.p.window, SW_MINIMIZE);
         const bool hidden = visible_is(e.p, "0", 3s);
         ShowWindow(e.p.window, SW_RESTORE);
         const bool shown = visible_is(e.p, "1", 3s);
         check(hidden && shown, f, n, std::string("minimised: ") + (hidden ? "false" : "still true") + ", restored: " + (shown ? "true" : "false"));
       }},
      {"main", "IsVisible never set", "IsVisible is false while hidden in the tray, true when \"Show / Hide\" shows it",
       [](Env& e, auto& f, auto& n) {
         // Posts what choosing "Show / Hide" in the tray menu sends, without opening the menu. The
         // command toggles: the window has to be visible when the case begins, and the second post
         // leaves it visible for the next one.
         PostMessageW(e.p.window, WM_COMMAND, kFirstMenuCommand, 0);
         wait_for([&] { return !IsWindowVisible(e.p.window); }, 3s);
         const bool hidden = visible_is(e.p, "0", 3s);
         PostMessageW(e.p.window, WM_COMMAND, kFirstMenuCommand, 0);
         wait_for([&] { return IsWindowVisible(e.p.window) != FALSE; }, 3s);
         const bool shown = visible_is(e.p, "1", 3s);
         check(hidden && shown, f, n, std::string("hidden: ") + (hidden ? "false" : "still true") + ", shown: " + (shown ? "true" : "false"));
       }},
      {"main", "", "show_notification while hidden: a balloon of the tray icon; its click shows the window and opens the notification center",
       [](Env& e, auto& f, auto& n) {
         PostMessageW(e.p.window, WM_COMMAND, kFirstMenuCommand, 0);
         wait_for([&] { return !IsWindowVisible(e.p.window); }, 3s);
         posted(e.p);
         e.p.call({"message", "tandrel://app/", "top",
                   bridge_call(31, "show_notification", "{\"title\":\"计划待批准\",\"body\":\"今日计划 <b>3</b> 项\"}")});
         std::vector<std::string> got;
         wait_for([&] {
           auto more = posted(e.p);
           got.insert(got.end(), more.begin(), more.end());
           return !answers_for(got, 31).empty();
         }, 5s);
         const auto answers = answers_for(got, 31);
         const bool shown = answers.size() == 1 && contains(answers[0], "\"ok\"");
         // Only what the log gains from here on counts, so an event of the same name from earlier
         // cannot end the wait below.
         const std::size_t from = e.p.log().size();
         // The click as the notification area reports it, in both callback layouts (the icon
         // answers only the one it asked for).
         PostMessageW(e.p.window, kTrayCallback, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, kTrayIconId));
         // The older callback layout has the icon's number in wParam and the event in lParam.
         // NOTIFYICON_VERSION_4 has the event in the low word of lParam and the number in its high
         // word, as in the line before.
         PostMessageW(e.p.window, kTrayCallback, kTrayIconId, NIN_BALLOONUSERCLICK);
         const bool opened = wait_for([&] {
           return IsWindowVisible(e.p.window) && contains(e.p.log().substr(from), "tandrel-open-notifications");
         }, 5s);
         check(shown && opened, f, n,
               "answer: " + join(got) + ", window visible " + std::to_string(IsWindowVisible(e.p.window) != FALSE) +
                   ", event delivered " + std::to_string(contains(e.p.log().substr(from), "tandrel-open-notifications")));
       }},
      {"main", "focus never enters the web view", "focus is in the web view after the tray's \"Show / Hide\" brings the window back",
       [](Env& e, auto& f, auto& n) {
         PostMessageW(e.p.window, WM_COMMAND, kFirstMenuCommand, 0);
         wait_for([&] { return !IsWindowVisible(e.p.window); }, 3s);
         PostMessageW(e.p.window, WM_COMMAND, kFirstMenuCommand, 0);
         wait_for([&] { return IsWindowVisible(e.p.window) != FALSE; }, 3s);
         Answer s;
         const bool focused = focus_in_view(e.p, 3s, &s);
         check(focused, f, n, focus_detail(s));
       }},
      {"main", "focus never enters the web view", "focus is in the web view after the window is activated again (Alt+Tab)",
       [](Env& e, auto& f, auto& n) {
         // The driver's own window takes the foreground first. Without that the program would
         // still be the active one, and setting its window to the foreground would bring no
         // activation to react to.
         HWND other = other_window();
         SetForegroundWindow(other);
         wait_for([&] {
           pump_own_messages();
           return GetForegroundWindow() == other;
         }, 2s);
         // Takes the focus out of the view explicitly, so that a focus=1 left from the case before
         // cannot pass for the program's doing.
         e.p.call({"focus", "out"});
         SetForegroundWindow(e.p.window);
         Answer s;
         const bool focused = focus_in_view(e.p, 3s, &s);
         check(focused, f, n, focus_detail(s) + ", foreground is the program: " + std::to_string(GetForegroundWindow() == e.p.window));
       }},
      {"main", "focus never enters the web view", "a second start brings the minimised window back with focus in the web view",
       [](Env& e, auto& f, auto& n) {
         e.p.call({"focus", "out"});
         ShowWindow(e.p.window, SW_MINIMIZE);
         wait_for([&] { return IsIconic(e.p.window) != FALSE; }, 3s);
         // Started from the same folder and executable as the running one. It gets no control
         // connection, as only its exit code matters: it has to leave the work to the first and
         // end with 0. If it hangs past the limit, its destructor ends it.
         Program second;
         second.folder = e.p.folder;
         second.exe = e.p.exe;
         second.start();
         const long code = second.ended_within(20s);
         Answer s;
         const bool focused = focus_in_view(e.p, 3s, &s);
         check(code == 0 && !IsIconic(e.p.window) && focused, f, n,
               "second start ended with " + std::to_string(code) + ", " + focus_detail(s));
       }},
      {"main", "unresponsive page treated as a crash", "an unresponsive page is not reloaded",
       [](Env& e, auto& f, auto& n) {
         const Answer before = e.p.state();
         e.p.call({"fail", "unresponsive"});
         // Long enough for a reload to appear in the counts if the program started one. The
         // document's serial is compared as well, so a replaced document is noticed along with a
         // new navigation.
         std::this_thread::sleep_for(1500ms);
         const Answer after = e.p.state();
         check(first(after, "navigations") == first(before, "navigations") &&
                   first(after, "document_serial") == first(before, "document_serial"),
               f, n, "navigations " + first(before, "navigations") + " -> " + first(after, "navigations"));
       }},
      {"main", "the browser's own menu entries in the shipped program", "the context menu keeps only the editing entries in a text field and Copy on a selection",
       [](Env& e, auto& f, auto& n) {
         const Answer field = e.p.call({"contextmenu", "editable"});
         const Answer selected = e.p.call({"contextmenu", "selection"});
         const Answer page = e.p.call({"contextmenu", "page"});
         // handled=0 means that the runtime shows its menu with the entries the program left. On
         // the bare page nothing useful remains, so the program handles the event and no menu
         // appears.
         check(first(field, "handled") == "0" &&
                   first(field, "shown") == "undo|redo|-|cut|copy|paste|pasteAsPlainText|selectAll|-|spellCheck|emoji" &&
                   first(selected, "handled") == "0" && first(selected, "shown") == "copy" && first(page, "handled") == "1",
               f, n,
               "text field: " + first(field, "shown") + "; selection: " + first(selected, "shown") + "; page: handled " +
                   first(page, "handled") + " " + first(page, "shown"));
       }},
      {"main", "a route changed through the history API is lost on a reload", "a client-side route change (pushState) is where the reload after a page crash goes",
       [](Env& e, auto& f, auto& n) {
         wait_loaded(e.p, "tandrel://app/", 0, 10s);
         const Answer pushed = e.p.call({"pushstate", "tandrel://app/tasks?view=today"});
         const Answer foreign = e.p.call({"pushstate", "https://example.com/tasks"});
         // The program hears of the new route through events that come in later turns of its
         // message loop. Were the page to fail before they are raised, the reload could only go to
         // the route known before.
         wait_for([&] { return contains(e.p.log(), "event HistoryChanged"); }, 5s);
         const int loaded = number(e.p.state(), "completed");
         e.p.call({"fail", "render"});
         Answer s;
         const bool again = wait_loaded(e.p, "tandrel://app/tasks?view=today", loaded, 5s, &s);
         check(first(pushed, "pushed") == "1" && first(foreign, "error") == "SecurityError" && again, f, n, summary(s));
       }},
      {"main", "the runtime's error page left in the view after a page crash",
       "when the page's process ends the interface at the same route replaces the runtime's error page",
       [](Env& e, auto& f, auto& n) {
         const int before = number(e.p.state(), "completed");
         e.p.call({"navigate", "tandrel://app/settings"});
         const bool there = wait_loaded(e.p, "tandrel://app/settings", before, 5s);
         const int loaded = number(e.p.state(), "completed");
         // Marks the end of the log before the failure. The text after it starts with this crash,
         // so the earlier navigation to the same address is not taken for the reload.
         const std::size_t from = e.p.log().size();
         e.p.call({"fail", "render"});
         Answer s;
         const bool again = wait_loaded(e.p, "tandrel://app/settings", loaded, 5s, &s);
         // In order: the error page, the program's reload in its ProcessFailed handler, the document.
         const std::string since = e.p.log().substr(from);
         const auto shown = since.find("note the runtime shows its error page");
         const auto reload = since.find("event NavigationStarting tandrel://app/settings");
         // Both positions are compared with npos before their order is tested. npos is the largest
         // value, so with no reload in the log `shown < reload` alone would be true.
         check(there && again && first(s, "error_page") == "0" && first(s, "document") == e.index_html.substr(0, 4000) &&
                   shown != std::string::npos && reload != std::string::npos && shown < reload,
               f, n, summary(s) + ", error page " + (shown == std::string::npos ? "never shown" : "shown") + ", reload " +
                         (reload == std::string::npos ? "never started" : "started"));
       }},

      // ---- render-budget: the page's process ends again and again.
      {"render-budget", "", "the first three ends of the page's process reload the interface at its route",
       [](Env& e, auto& f, auto& n) {
         wait_loaded(e.p, "tandrel://app/", 0, 20s);
         int done = number(e.p.state(), "completed");
         e.p.call({"navigate", "tandrel://app/tasks"});
         bool ok = wait_loaded(e.p, "tandrel://app/tasks", done, 5s);
         Answer s;
         for (int i = 0; i < 3 && ok; ++i) {
           // Read again before each failure, so that each round waits for a newer document than
           // the last. All three reloads have to succeed: the next case counts on exactly three
           // being used up.
           done = number(e.p.state(), "completed");
           e.p.call({"fail", "render"});
           ok = wait_loaded(e.p, "tandrel://app/tasks", done, 5s, &s);
         }
         check(ok, f, n, summary(s));
       }},
      {"render-budget", "gave-up page cancelled by the navigation guard",
       "the fourth within a minute shows the static page in place of the runtime's error page, really loaded",
       [](Env& e, auto& f, auto& n) {
         // The case before has used three reloads, so this failure is the fourth. Both cases have
         // to run within the same minute, or the budget would have room again.
         const int done = number(e.p.state(), "completed");
         e.p.call({"fail", "render"});
         Answer s;
         const bool shown = wait_for([&] {
           s = e.p.state();
           return number(s, "completed") > done && gave_up_page_shown(s, e.index_html);
         }, 5s);
         check(shown, f, n, summary(s) + ", document: " + first(s, "document").substr(0, 120));
       }},
      {"render-budget", "", "and the interface is not loaded again after that: the runtime's error page stays",
       [](Env& e, auto& f, auto& n) {
         const std::size_t from = e.p.log().size();
         e.p.call({"fail", "render"});
         // A fixed wait, as the expected outcome is that nothing happens. Afterwards the log must
         // hold no new navigation to the app, and the view must still show the runtime's error
         // page.
         std::this_thread::sleep_for(1500ms);
         const std::string since = e.p.log().substr(from);
         const Answer s = e.p.state();
         check(!contains(since, "event NavigationStarting tandrel://app/") && !contains(first(s, "document"), "/assets/") &&
                   first(s, "error_page") == "1",
               f, n, summary(s) + ", error page " + first(s, "error_page"));
       }},

      // ---- browser-budget: the browser process ends again and again.
      {"browser-budget", "", "each of the first three ends of the browser process brings a new view at the same route",
       [](Env& e, auto& f, auto& n) {
         wait_loaded(e.p, "tandrel://app/", 0, 20s);
         int done = number(e.p.state(), "completed");
         e.p.call({"navigate", "tandrel://app/settings"});
         bool ok = wait_loaded(e.p, "tandrel://app/settings", done, 5s);
         Answer s = e.p.state();
         for (int i = 0; i < 3 && ok; ++i) {
           const int controllers = number(e.p.state(), "controllers");
           e.p.call({"fail", "browser"});
           ok = wait_for([&] {
             s = e.p.state();
             return number(s, "controllers") == controllers + 1 && first(s, "view") == "1" && number(s, "completed") >= 1 &&
                    first(s, "crashed") == "0" && contains(first(s, "last_completed"), "success=1");
           }, 8s);
           ok = ok && first(s, "source") == "tandrel://app/settings";
         }
         check(ok, f, n, summary(s));
       }},
      {"browser-budget", "a new environment before the failed browser has exited", "each new environment waits for BrowserProcessExited",
       [](Env& e, auto& f, auto& n) {
         // In the log: every environment after the first is asked for after an exit of the browser.
         const std::string log = e.p.log();
         std::istringstream lines(log);
         int exits = 0, environments = 0;
         bool early = false;
         for (std::string line; std::getline(lines, line);) {
           if (contains(line, " event BrowserProcessExited")) ++exits;
           // The space and the word `call` before the name match how the log writes a call, `<ms>
           // <kind> <text>`, so the name inside a line of another kind is not counted.
           if (contains(line, " call CreateCoreWebView2EnvironmentWithOptions")) {
             // Tested before the count goes up. The first environment compares 0 with 0 and
             // passes; after one exit the second compares 1 with 1 and passes too. A second one
             // asked for before that exit would compare 1 with 0 and be early.
             early = early || environments > exits;
             ++environments;
           }
         }
         // The case before ended the browser three times: three exits, and four environments with
         // the one from the start.
         check(exits == 3 && environments == 4 && !early && !contains(log, "before its browser process exited: refused"), f, n,
               std::to_string(environments) + " environment(s), " + std::to_string(exits) + " exit(s)" + (early ? ", one made early" : ""));
       }},
      {"browser-budget", "endless restart after the browser process ends", "the fourth within a minute makes no new view",
       [](Env& e, auto& f, auto& n) {
         const Answer before = e.p.state();
         e.p.call({"fail", "browser"});
         std::this_thread::sleep_for(2500ms);
         const Answer after = e.p.state();
         check(first(after, "environment_calls") == first(before, "environment_calls") &&
                   first(after, "controllers") == first(before, "controllers"),
               f, n, "environments " + first(before, "environment_calls") + " -> " + first(after, "environment_calls"));
       }},
      {"browser-budget", "the gave-up text keeps its first font size after WM_DPICHANGED",
       "the native text's font follows the DPI that WM_DPICHANGED announces (96, 144, 192, 96 again)",
       [](Env& e, auto& f, auto& n) {
         // The text that the program's own window shows once no new view is made. It is there
         // because the case before used up the budget, so this case cannot run by itself.
         HWND label = nullptr;
         wait_for([&] {
           label = FindWindowExW(e.p.window, nullptr, L"STATIC", nullptr);
           return label && IsWindowVisible(label);
         }, 5s);
         // A registered message has the same number in each process that registers the same name,
         // which is how the driver and the automation build agree on it.
         const UINT message = RegisterWindowMessageW(kTestDpiChangedMessage);
         std::vector<long> heights;
         std::string detail;
         for (UINT dpi : {96u, 144u, 192u, 96u}) {
           DWORD_PTR height = 0;
           // Sent and not posted, because the font's height comes back as the result. The limit of
           // 5 seconds keeps a hanging program from holding up the driver; the height then stays
           // 0, which the check below does not accept.
           SendMessageTimeoutW(e.p.window, message, dpi, 0, SMTO_ABORTIFHUNG, 5000, &height);
           heights.push_back(static_cast<long>(height));
           detail += (detail.empty() ? "" : ", ") + std::to_string(dpi) + " dpi: " + std::to_string(height) + " px";
         }
         // Scaled from the 96-dpi size, give or take the rounding of the system's font metrics.
         const long base = heights[0];
         // 144 is 3/2 of 96, so twice the second height should equal three times the first, and
         // the third height should be double the first. With a base of 16, at 144 dpi a height of
         // 23 gives |46 - 48| = 2 and passes, 22 gives 4 and fails. Back at 96 dpi the height has
         // to be the same again, without tolerance.
         check(label && base > 0 && std::labs(2 * heights[1] - 3 * base) <= 2 && std::labs(heights[2] - 2 * base) <= 2 &&
                   heights[3] == base,
               f, n, (label ? "" : "no native text; ") + detail);
       }},
  };
  return table;
}

// In the order in which `all` runs them. The three sessions that do not quit stop the program at
// three different points: in the call that creates the environment, in that call's completion, and
// in the controller's completion. No case belongs to them, as run_session checks their outcome
// itself.
const std::vector<Session>& sessions() {
  static const std::vector<Session> list = {
      {"main", "", L"--remote-debugging-port=9222", true, false},
      {"render-budget", "", nullptr, true, false},
      {"browser-budget", "", nullptr, true, false},
      {"creation-fails-at-once", "environment=sync:0x80004005\n", nullptr, false, false},
      {"environment-fails-later", "environment=async:0x80070005\n", nullptr, false, false},
      {"controller-fails-later", "controller=async:0x8007000E\n", nullptr, false, false},
      {"dark-start", "", nullptr, true, true},
  };
  return list;
}

// The texts of a message box.
std::string box_text(HWND box) {
  std::wstring all;
  // Only a lambda without captures converts to the callback type that Windows wants, so the string
  // to fill travels as the LPARAM. EnumChildWindows returns after the last child, while `all` is
  // still alive.
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        if (lstrcmpiW(cls, L"Static") == 0) {
          wchar_t text[1024] = {};
          GetWindowTextW(child, text, 1024);
          *reinterpret_cast<std::wstring*>(p) += text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return narrow(all);
}

// Every message box the program shows until it ends, one after the other, each answered with OK
// once seen (a box's handle may be reused by the next one, so each is waited out).
int count_boxes_until_exit(Program& p, std::chrono::milliseconds limit, long& code, std::string& texts) {
  int boxes = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Stays -1 when the program is still running at the limit, which the caller's comparison with
  // the expected exit code then rejects.
  code = -1;
  while (std::chrono::steady_clock::now() < until) {
    for (HWND box : windows_of(p.info.dwProcessId, L"#32770")) {
      // A box that has been answered can exist a little longer without being visible. It must not
      // be counted again.
      if (!IsWindowVisible(box)) continue;
      ++boxes;
      texts += (texts.empty() ? "" : " | ") + box_text(box).substr(0, 120);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      wait_for([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5s);
    }
    // Waits up to 100 ms for the program's end and so also sets the pace of the loop between two
    // looks for boxes.
    code = p.ended_within(100ms);
    if (code >= 0) break;
  }
  return boxes;
}

// What the stand-in wrote at the program's end: its leaks, its failures.
void final_report(Program& p, const std::string& fault) {
  const std::string log = p.log();
  std::vector<std::string> fails, leaks, notimpl;
  std::string end;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto sp = line.find(' ');
    // Drops the time at the start of the line. `512 LEAK view` becomes `LEAK view`, and the kind
    // is then cut off as well, which leaves `view`. Testing the kind at the start of the rest
    // keeps lines that merely mention such a word out of the lists.
    const std::string rest = sp == std::string::npos ? line : line.substr(sp + 1);
    if (rest.rfind("FAIL ", 0) == 0) fails.push_back(rest.substr(5));
    if (rest.rfind("LEAK ", 0) == 0) leaks.push_back(rest.substr(5));
    if (rest.rfind("NOTIMPL ", 0) == 0) notimpl.push_back(rest.substr(8));
    if (rest.rfind("end ", 0) == 0) end = rest.substr(4);
  }
  if (!notimpl.empty()) std::printf("note: methods the stand-in does not model were called: %s\n", join(notimpl).c_str());
  // An empty list of leaks proves nothing by itself: a program that was terminated writes no LEAK
  // lines either. The `end` line has to be there too.
  check(!end.empty() && leaks.empty(), fault, "every object the stand-in handed out was released exactly once",
        end.empty() ? "no final report: the program did not end normally" : end + (leaks.empty() ? "" : "; " + join(leaks)));
  check(fails.empty(), fault, "no handler over 50 ms, no call after Close, on the wrong thread, or on expired event arguments", join(fails));
  // Only the automation build has its output captured, and only that build has the watch whose
  // lines are looked for below.
  if (p.output.empty()) return;
  // The program's own watch on its window's thread (the automation build's): any message, task
  // or web-view handler over its limit, by name.
  std::vector<std::string> busy;
  std::istringstream written(p.written());
  for (std::string line; std::getline(written, line);) {
    // Output in text mode ends its lines with \r\n on Windows, and getline takes away only the \n.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(std::string(tandrel::window_watch::kBusyLine), 0) == 0) busy.push_back(line);
  }
  check(busy.empty(), "work on the window's thread", "the window's watch logs nothing: no piece of work on the window's thread over 50 ms",
        join(busy));
}

bool copy_program(const Context& ctx, const std::wstring& folder, bool shipped) {
  CreateDirectoryW(folder.c_str(), nullptr);
  // Files of an earlier run would mislead this one: connect_control would take the old port for
  // the new one, and the old links and log lines would satisfy waits or show failures that are not
  // this run's.
  for (const wchar_t* name : {L"standin.log", L"standin.port", L"standin.cfg", L"links.txt", L"program-output.txt"}) DeleteFileW((folder + L"\\" + name).c_str());
  // FALSE lets CopyFileW replace the copies of an earlier run. The result of creating the folder
  // is not looked at, since the folder may exist already; if it is missing, the copy fails and
  // reports that.
  return CopyFileW(shipped ? ctx.host.c_str() : ctx.test_host.c_str(), (folder + L"\\tandrel-desktop.exe").c_str(), FALSE) &&
         CopyFileW(ctx.standin.c_str(), (folder + L"\\WebView2Loader.dll").c_str(), FALSE);
}

// Prepares the folder, the registry and the environment, starts the program, puts the environment
// back, and then either waits for the expected creation failure or runs the session's cases and
// ends with "Quit". The final report comes last in both ways. Results go through check; the return
// value only says whether the session got to its end.
int run_session(const Context& ctx, const Session& session) {
  const auto began = std::chrono::steady_clock::now();
  const std::wstring folder = ctx.work + L"\\" + widen(session.name);
  // CreateDirectoryW makes one level at a time, so the work folder has to be there before
  // copy_program creates the session's folder in it.
  CreateDirectoryW(ctx.work.c_str(), nullptr);
  if (!copy_program(ctx, folder, session.shipped)) {
    check(false, "", "the program and the stand-in are copied into " + narrow(folder));
    return 1;
  }
  if (*session.config) {
    std::ofstream cfg((folder + L"\\standin.cfg").c_str());
    cfg << session.config;
  }
  // Declared before the Program below and therefore destroyed after it. The program has ended by
  // the time the registry is put back, so a link it opens late still goes to the recorder. The
  // same holds for the Wine setting.
  LinkRecorder links(ctx.driver, folder);
  UnmanagedWindows unmanaged;
  // A null value removes the variable. Sessions without arguments of their own thus do not pass on
  // one that this driver was itself started with.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", session.browser_args);
  // The owner's stored 外观 choice: the program's per-user settings in a folder of this session.
  const bool dark_start = std::string(session.name) == "dark-start";
  std::wstring old_appdata(32768, L'\0');
  const DWORD old_len = GetEnvironmentVariableW(L"LOCALAPPDATA", old_appdata.data(), static_cast<DWORD>(old_appdata.size()));
  if (dark_start) {
    const std::wstring appdata = folder + L"\\appdata";
    CreateDirectoryW(appdata.c_str(), nullptr);
    CreateDirectoryW((appdata + L"\\Tandrel").c_str(), nullptr);
    // The temporary stream writes and closes within this statement, so the file is complete before
    // the program starts.
    std::ofstream((appdata + L"\\Tandrel\\appearance").c_str()) << "dark\n";
    SetEnvironmentVariableW(L"LOCALAPPDATA", appdata.c_str());
  }
  // A backend folder beside the program, and interpreters that never answer their version query
  // (this driver, as py, python and python3) first on the program's PATH.
  wchar_t path_before[32768] = {};
  const DWORD had_path = GetEnvironmentVariableW(L"PATH", path_before, 32768);
  const std::wstring stubs = folder + L"\\hanging-python";
  CreateDirectoryW((folder + L"\\backend").c_str(), nullptr);
  CreateDirectoryW(stubs.c_str(), nullptr);
  // Under these names the driver is asked for `--version`, and main then sleeps for 12 seconds
  // instead of answering.
  for (const wchar_t* name : {L"py.exe", L"python.exe", L"python3.exe"}) CopyFileW(ctx.driver.c_str(), (stubs + L"\\" + name).c_str(), FALSE);
  // In front of the old PATH, so that these copies are found before any real interpreter on the
  // machine.
  SetEnvironmentVariableW(L"PATH", (stubs + L";" + std::wstring(path_before, had_path)).c_str());

  Program p;
  p.folder = folder;
  p.exe = folder + L"\\tandrel-desktop.exe";
  if (!session.shipped) p.output = folder + L"\\program-output.txt";
  if (!p.start()) {
    check(false, "", "the program starts");
    return 1;
  }
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  if (dark_start) {
    // GetEnvironmentVariableW gives the length without the closing null, so this cuts the large
    // buffer to the text itself. A length of 0 means there was nothing to keep, and the variable
    // is removed again.
    old_appdata.resize(old_len);
    SetEnvironmentVariableW(L"LOCALAPPDATA", old_len ? old_appdata.c_str() : nullptr);
  }
  // The program got its own copy of the environment when it started, so the old value can come
  // back now. Otherwise PATH would grow by one stub folder with each session of `all`.
  SetEnvironmentVariableW(L"PATH", had_path ? path_before : nullptr);

  if (!session.quits) {
    // A creation failure: one message, exit code 3, and nothing left behind.
    long code = -1;
    std::string texts;
    const int boxes = count_boxes_until_exit(p, 30s, code, texts);
    check(boxes == 1 && code == kExitWebViewFailed && contains(texts, "WebView2"), "creation failure: two messages, wrong exit code",
          std::string(session.name) + ": exactly one message box, about WebView2, and exit code 3",
          std::to_string(boxes) + " message box(es), exit code " + std::to_string(code) + ": " + texts);
    // The objects handed out before the failure have to be released too, and the program must have
    // ended by itself for the `end` line to be there.
    final_report(p, "");
    return 0;
  }

  const bool connected = p.connect_control(30s);
  check(connected, "", "the program loads the stand-in and creates an environment");
  if (!connected) return 1;
  wait_for([&] { return p.find_window() && IsWindowVisible(p.window); }, 20s);
  check(p.window != nullptr, "", "the main window opens");
  if (!p.window) return 1;

  Env e{ctx, p, links, read_file(ctx.dist + L"\\index.html")};
  for (const Case& c : cases()) {
    if (std::string(c.session) != session.name) continue;
    // Once the program has ended, each remaining case is reported as failed under its own name.
    // Running it on a closed channel would give misleading details, and skipping it without a word
    // would hide it.
    if (p.ended_within(0ms) >= 0) {
      check(false, c.fault, c.name, "the program has ended");
      continue;
    }
    c.run(e, c.fault, c.name);
  }

  // "Quit" from the tray menu: the program ends with code 0 and releases everything.
  PostMessageW(p.window, WM_COMMAND, kFirstMenuCommand + 1, 0);
  const long code = p.ended_within(15s);
  check(code == 0, "", "\"Quit\" ends the program with code 0", std::to_string(code));
  final_report(p, "");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("session %s: %lld ms\n", session.name, static_cast<long long>(took.count()));
  return 0;
}

// ---- The stand-in's own checks, with this driver as a host that misbehaves on purpose. -------

// The program's kind of handler, from the window shell's own template.
template <typename I, typename Fn>
I* make_handler(const IID& iid, Fn fn) {
  // The type of I::Invoke goes along, so that one template serves each handler interface whatever
  // arguments its Invoke takes. The caller owns the first reference and releases it right after
  // passing the handler on; from then on the receiver's reference keeps it alive.
  return new tandrel::shell_windows::ComHandler<I, decltype(&I::Invoke)>(iid, std::move(fn));
}

// In the self-check this thread is the UI thread of the WebView2 objects, and completions reach it
// through its message queue. A wait without pumping would run to its limit without seeing one.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return wait_for([&] {
    pump_own_messages();
    return done();
  }, limit);
}

// Counts how often `part` occurs, without overlaps, which is the number of lines as long as it
// stands at most once in each. `part` must not be empty: the position would not move on and the
// loop would not end.
std::size_t count_lines(const std::string& log, const std::string& part) {
  std::size_t n = 0, at = 0;
  while ((at = log.find(part, at)) != std::string::npos) {
    ++n;
    at += part.size();
  }
  return n;
}

int self_check(const Context& ctx) {
  const std::wstring folder = ctx.work + L"\\standin-self-check";
  CreateDirectoryW(ctx.work.c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  // The checks below search the whole log, so a line from an earlier run would let them pass.
  DeleteFileW((folder + L"\\standin.log").c_str());
  const std::wstring dll = folder + L"\\WebView2Loader.dll";
  CopyFileW(ctx.standin.c_str(), dll.c_str(), FALSE);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE m = LoadLibraryW(dll.c_str());
  using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto create = m ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions"))) : nullptr;
  check(create != nullptr, "", "the stand-in exports CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return 1;
  const auto log = [&] { return read_file(folder + L"\\standin.log"); };

  ICoreWebView2Environment* env = nullptr;
  // Stays true until create() has returned. A completion that ran inside that call would find it
  // true and set `reentrant`.
  bool inside_call = true, reentrant = false;
  auto* on_env = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [&](HRESULT, ICoreWebView2Environment* e) -> HRESULT {
        reentrant = reentrant || inside_call;
        env = e;
        // A pointer passed to a handler is lent for the duration of the call. The reference taken
        // here is what lets `env` be used afterwards, and it is given back at the end of the
        // function.
        if (e) e->AddRef();
        return S_OK;
      });
  create(nullptr, nullptr, nullptr, on_env);
  inside_call = false;
  on_env->Release();
  pump_until([&] { return env != nullptr; }, 5s);
  check(env && !reentrant, "", "stand-in: the environment's completion comes later, posted to the UI thread, not from inside the call");
  if (!env) return 1;

  HWND parent = other_window();
  ICoreWebView2Controller* controller = nullptr;
  auto* on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [&](HRESULT, ICoreWebView2Controller* c) -> HRESULT {
        controller = c;
        if (c) c->AddRef();
        return S_OK;
      });
  env->CreateCoreWebView2Controller(parent, on_controller);
  on_controller->Release();
  pump_until([&] { return controller != nullptr; }, 5s);
  ICoreWebView2* view = nullptr;
  if (controller) controller->get_CoreWebView2(&view);
  check(view != nullptr, "", "stand-in: a controller and its view are created");
  if (!view) return 1;

  // NavigateToString: NavigationStarting sees a data: address; cancelled there, the navigation
  // completes with OPERATION_CANCELED. The arguments are kept to be used after the event.
  std::string started;
  // Keeps the arguments past their event, so that a late call can be made on purpose. The
  // reference keeps the object alive but does not make its methods valid again.
  ICoreWebView2NavigationStartingEventArgs* kept = nullptr;
  // This and the status start with values the check does not accept, so a completion handler that
  // failed to fill them could not pass.
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  bool completed = false;
  // Filled by both registrations and not used to remove either of them. The handler that cancels
  // therefore stays in place, and it runs again in the slow navigation further down.
  EventRegistrationToken token;
  auto* on_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler, [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) -> HRESULT {
        LPWSTR uri = nullptr;
        a->get_Uri(&uri);
        started = narrow(uri ? uri : L"");
        // The caller owns strings that WebView2 getters return and frees them with CoTaskMemFree,
        // which accepts null.
        CoTaskMemFree(uri);
        a->put_Cancel(TRUE);
        a->AddRef();
        kept = a;
        return S_OK;
      });
  view->add_NavigationStarting(on_starting, &token);
  on_starting->Release();
  auto* on_completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler, [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) -> HRESULT {
        a->get_IsSuccess(&success);
        a->get_WebErrorStatus(&status);
        completed = true;
        return S_OK;
      });
  view->add_NavigationCompleted(on_completed, &token);
  on_completed->Release();
  view->NavigateToString(L"<p>hello</p>");
  // Taken before the thread handles any message. A text in `started` at this point would mean that
  // the event was raised from inside NavigateToString.
  const bool raised_at_once = !started.empty();
  pump_until([&] { return completed; }, 5s);
  check(!raised_at_once && started.rfind("data:text/html", 0) == 0 && completed && !success &&
            status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
        "", "stand-in: NavigateToString starts a data: navigation; cancelled, it completes with OPERATION_CANCELED",
        started.substr(0, 40) + ", success " + std::to_string(success) + ", status " + std::to_string(status));

  const std::size_t fails_before = count_lines(log(), " FAIL ");
  if (kept) {
    kept->put_Cancel(FALSE);  // after its event
    kept->Release();
    kept = nullptr;
  }
  // Compares the count with the one from before, since the log may already hold other FAIL lines.
  // Exactly one more is wanted: the late put_Cancel is a fault, the Release after it is not.
  check(count_lines(log(), " FAIL ") == fails_before + 1 && contains(log(), "after their event returned"), "",
        "stand-in: event arguments used after their event are recorded as a fault");

  // A handler that holds the UI thread longer than 50 ms.
  auto* slow = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler, [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) -> HRESULT {
        // More than twice the limit of 50 ms, so an inexact sleep cannot bring it below.
        Sleep(120);
        return S_OK;
      });
  EventRegistrationToken slow_token;
  view->add_NavigationStarting(slow, &slow_token);
  slow->Release();
  // Still true from the cancelled navigation. Without the reset the wait below would end at once,
  // before the slow handler has run.
  completed = false;
  view->NavigateToString(L"<p>slow</p>");
  pump_until([&] { return completed; }, 5s);
  view->remove_NavigationStarting(slow_token);
  // The first handler is still registered, so it has kept the arguments of this navigation as
  // well. Without this Release they would remain as a leak.
  if (kept) {
    kept->Release();
    kept = nullptr;
  }
  check(contains(log(), "NavigationStarting handler took"), "",
        "stand-in: an event handler of the program that takes longer than 50 ms is recorded as a fault");

  ICoreWebView2Settings* settings = nullptr;
  view->get_Settings(&settings);
  // Joined in the same statement, so `settings` and the captured references outlive the thread.
  // The interface pointer goes to it directly, without marshalling, because the call from a
  // foreign thread is the very thing to be recorded.
  std::thread([&] {
    BOOL on = FALSE;
    settings->get_IsScriptEnabled(&on);
  }).join();
  check(contains(log(), "not the UI thread"), "", "stand-in: a call from another thread is recorded as a fault");

  controller->Close();
  // The view's reference is still held, so the pointer stays valid after Close; only its answer
  // changes.
  const HRESULT after_close = view->Navigate(L"tandrel://app/");
  check(after_close == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && contains(log(), "ICoreWebView2::Navigate after Close"), "",
        "stand-in: after Close a call answers ERROR_INVALID_STATE and is recorded as a fault");

  // One Release more than get_Settings gave: the object goes while the view still holds it, and
  // the view's own Release at its end is one too many.
  settings->Release();
  settings->Release();
  view->Release();
  controller->Release();
  env->Release();
  // Looked for after all the releases, since the surplus one shows up only when the last holder
  // lets go.
  check(contains(log(), "released too often"), "", "stand-in: a Release after the last one is recorded as a fault");
  return 0;
}

}  // namespace

// The same executable serves three roles, told apart by its arguments: an interpreter that hangs,
// the default browser that records a link, and the driver itself. As the driver it ends with 0
// when no check failed, 1 when some did, and 2 for wrong arguments or an unknown session.
int main(int argc, char** argv) {
  // Copied as an interpreter: a version query that does not answer for longer than the program
  // waits for one (then it ends, so that nothing outlives the session).
  for (int i = 1; i < argc; ++i) {
    // Looks at each argument and comes before the other roles, so options ahead of `--version`
    // make no difference.
    if (std::string(argv[i]) == "--version") {
      Sleep(12000);
      return 0;
    }
  }
  if (argc == 4 && std::string(argv[1]) == "record-link") {
    // Opened for appending, because each link starts a process of its own and all of them write to
    // the same file, one address per line.
    if (FILE* f = _wfopen(widen(argv[2]).c_str(), L"a")) {
      std::fprintf(f, "%s\n", argv[3]);
      std::fclose(f);
    }
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "usage: tandrel-standin-driver SESSION HOST.exe TEST_HOST.exe STANDIN.dll DIST_DIR WORK_DIR\n");
    return 2;
  }
  // Winsock has to be started before the first socket call, which connect_control makes.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // The driver's own path is needed twice: in the command registered for links, and as the source
  // of the copies that act as interpreters.
  wchar_t self[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  // Filled by position, so the arguments have to follow the order of Context's members: driver,
  // host, test_host, standin, dist, work.
  Context ctx{self, widen(argv[2]), widen(argv[3]), widen(argv[4]), widen(argv[5]), widen(argv[6])};
  const std::string wanted = argv[1];
  // Not an entry of sessions(), so `all` does not include it and it has to be asked for by name.
  if (wanted == "standin-self-check") {
    self_check(ctx);
    std::printf("%d case(s) failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
  }
  bool any = false;
  for (const Session& s : sessions()) {
    if (wanted != s.name && wanted != "all") continue;
    any = true;
    std::printf("== session %s\n", s.name);
    run_session(ctx, s);
  }
  // Without this a misspelt session name would run nothing, count no failure and look like a
  // success.
  if (!any) {
    std::fprintf(stderr, "unknown session %s\n", wanted.c_str());
    return 2;
  }
  std::printf("%d case(s) failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
