// tandrel-invoke.exe under Windows: JSON lines in, one answer line per call; proxy_request is
// forwarded to a loopback server; the supervisor commands drive the stand-in backend.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/command_registry.h"
#include "platform/text.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

// Runs tandrel-invoke.exe with `arguments` (already quoted) in `dir`, `input` on its standard
// input, then, once `ready` answers true (at most 20 s), `more`; answers its output lines.
std::vector<std::string> run_invoke(const std::wstring& arguments, const fs::path& dir, const std::string& input,
                                    const std::function<bool()>& ready = {}, const std::string& more = {}) {
  // The TRUE makes all four pipe handles inheritable, which the child needs for the two it is
  // given as its standard input and output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  EXPECT_TRUE(CreatePipe(&in_read, &in_write, &sa, 0));
  EXPECT_TRUE(CreatePipe(&out_read, &out_write, &sa, 0));
  // The two ends kept here must not reach the child: if it inherited in_write it would hold its
  // own input open, and closing the handle here would never give it end of input.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const fs::path program = testing::windows_path(TANDREL_INVOKE_PATH);
  // The program path is quoted because it may hold spaces. The string is not const because
  // CreateProcessW may write into the command line buffer.
  std::wstring command = L"\"" + program.native() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, dir.c_str(), &startup, &info);
  // The child has its own copies by now. With out_write still open here, the read loop below would
  // never see the pipe end, even after the child had exited.
  CloseHandle(in_read);
  CloseHandle(out_write);
  EXPECT_TRUE(started) << GetLastError();
  // Input is fed from a second thread while this one drains the output. On a single thread, a full
  // output pipe could block the child while this side was still writing or waiting for `ready`.
  std::thread feeder([&] {
    DWORD written = 0;
    WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    if (!more.empty()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // An empty `ready` means no wait at all. After 20 s `more` is sent anyway, so a condition
      // that never comes true shows up in the caller's checks instead of hanging here.
      while (ready && !ready() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      WriteFile(in_write, more.data(), static_cast<DWORD>(more.size()), &written, nullptr);
    }
    // Closing the last write end is what tells the child that no more calls will come.
    CloseHandle(in_write);
  });
  std::string output;
  char buffer[4096];
  // A read may stop in the middle of a line, so the chunks are gathered whole and split only
  // afterwards. ReadFile fails once every write end is closed, which ends the loop.
  DWORD n = 0;
  while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  feeder.join();
  CloseHandle(out_read);
  if (started) {
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  std::vector<std::string> lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);) {
    // getline cuts at the line feed only, so "{}\r\n" would otherwise come back as "{}\r" and miss
    // the exact comparisons.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(WindowsInvoke, AnswersGetVersionAndForwardsProxyRequestsToALoopbackServer) {
  WindowsTree tree;
  httplib::Server server;
  // The route ends in a slash although the call below asks for /tasks. httplib matches the whole
  // path, so the 200 expected below also depends on the slash being added on the way.
  server.Get("/api/v1/tasks/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[1]})", "application/json");
  });
  // Binding comes before the serving thread because the chosen port has to go into the --api-base
  // argument.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  const auto lines = run_invoke(L"--api-base http://127.0.0.1:" + std::to_wstring(port) + L"/api/v1", tree.root(),
                                "{\"cmd\":\"get_version\"}\n"
                                "{\"cmd\":\"proxy_request\",\"args\":{\"method\":\"GET\",\"path\":\"/tasks\"}}\n");
  // listen_after_bind blocks until stop is called, so joining first would never return.
  server.stop();
  serving.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"ok":{"version":"0.1.0","name":"Tandrel Desktop"}})");
  EXPECT_EQ(lines[1], R"({"ok":{"_s":200,"_d":{"items":[1]}}})");
}

TEST(WindowsInvoke, StartsAndStopsTheStandInBackend) {
  WindowsTree tree;
  tree.install_stub("bin", "python3");
  tree.make_dir("w/backend");
  const std::wstring options = L"--resource-dir \"" + tree.make_dir("res").native() + L"\" --search-path \"" +
                               tree.path("bin").native() + L"\"";
  // The stop waits until the stand-in has started up: under Wine a console program killed while
  // it still sets up its (hidden) console leaves Wine's conhost.exe running, which keeps ctest's
  // output open and the test from ending.
  const auto lines = run_invoke(options, tree.path("w"), "{\"cmd\":\"start_backend\"}\n{\"cmd\":\"get_backend_pid\"}\n",
                                [&tree] { return !tree.launches().empty(); }, "{\"cmd\":\"stop_backend\"}\n");
  // One answer each for start, pid and stop, in the order sent; a shorter list must end the test
  // before it is indexed.
  ASSERT_EQ(lines.size(), 3u);
  const Json started = Json::parse(lines[0]);
  ASSERT_TRUE(started["ok"]["success"].get<bool>()) << lines[0];
  const auto pid = started["ok"]["pid"].get<std::uint32_t>();
  // The pid from the start answer ties the rest together: the second answer, the stop message and
  // the final process check must all concern that same process.
  EXPECT_EQ(Json::parse(lines[1])["ok"], Json(pid));
  EXPECT_EQ(Json::parse(lines[2])["ok"]["message"], "Backend stopped (PID: " + std::to_string(pid) + ")");
  EXPECT_FALSE(testing::process_running(pid));
}

TEST(WindowsInvoke, ExportsTheDiagnosticsArchiveIntoTheChosenFolder) {
  WindowsTree tree;
  // The program's per-user folders below the tree: its logs folder with one log.
  tree.write_file(L"local\\Tandrel\\logs\\tandrel-desktop.log", "2027-01-02T10:00:00.000Z start: Tandrel Desktop\r\n");
  const fs::path out = tree.make_dir(L"导出");
  wchar_t previous[32768] = {};
  // A result of 0 means there is no value to put back, and the null passed later then removes the
  // variable again.
  const bool had = GetEnvironmentVariableW(L"LOCALAPPDATA", previous, 32768) > 0;
  // run_invoke passes no environment block, so the child inherits this process's variables,
  // including this one.
  SetEnvironmentVariableW(L"LOCALAPPDATA", tree.path(L"local").c_str());
  // `settings` is a string holding JSON text, not a nested object. dump() without an indent stays
  // on one line, as the one-call-per-line input needs.
  const Json call = {{"cmd", "export_diagnostics"},
                     {"args", {{"folder", platform::narrow(out.native())}, {"settings", R"({"appearance":"dark"})"}}}};
  const auto lines = run_invoke(L"", tree.root(), call.dump() + "\n" + call.dump() + "\n");
  // Restored before the first ASSERT, which would leave the test early and let the changed folder
  // leak into later tests.
  SetEnvironmentVariableW(L"LOCALAPPDATA", had ? previous : nullptr);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<fs::path> written;
  for (const auto& line : lines) {
    const Json answer = Json::parse(line);
    ASSERT_TRUE(answer.contains("ok")) << line;
    // The answer is UTF-8; building a path straight from the narrow string would read it in the
    // ANSI code page and could garble the Chinese folder name.
    written.push_back(platform::path_from_utf8(answer["ok"]["path"].get<std::string>()));
    EXPECT_TRUE(fs::is_regular_file(written.back())) << line;
    EXPECT_EQ(written.back().parent_path(), out);
    EXPECT_NE(line.find("logs/tandrel-desktop.log"), std::string::npos) << line;
  }
  EXPECT_NE(written[0], written[1]);  // the second beside the first
}

}  // namespace
}  // namespace tandrel
