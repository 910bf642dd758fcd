// Start at log-in on Windows: the user's Run key written and removed through tandrel-invoke.exe,
// read back from the registry; a value whose program is gone removed at start.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/text_windows.h"
#include "support/windows_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::WindowsTree;

// Drives the start-at-log-in setting from two sides: one test runs tandrel-invoke.exe as a child,
// feeds it JSON calls and then reads the registry itself, the other calls the platform functions
// within this process. Both work on the real Run key of the account running the tests, so the
// value Tandrel Desktop is state they share, unlike the files, which live in a tree of each test's
// own. Each test therefore ends with that value removed through the code under test.
constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Only REG_SZ is accepted, so a value of another type answers nullopt just as a missing one does,
// and so does text that does not fit the buffer.
std::optional<std::wstring> run_value(const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // RegGetValueW makes sure that string data ends in a null, so the buffer can be read as a C
  // string.
  return std::wstring(buffer);
}

void set_run_value(const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and takes in the closing null: the quoted C:\other.exe is 14 characters,
  // so (14 + 1) * 2 = 30.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Runs tandrel-invoke.exe with the calls on its standard input; answers its output.
std::string invoke(const fs::path& program_for_autostart, const std::string& input) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  EXPECT_TRUE(CreatePipe(&in_read, &in_write, &sa, 0));
  EXPECT_TRUE(CreatePipe(&out_read, &out_write, &sa, 0));
  // The child must not inherit the parent's ends: with its own copy of in_write it would never see
  // the end of its input.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const fs::path exe = testing::windows_path(TANDREL_INVOKE_PATH);
  std::wstring command = L"\"" + exe.native() + L"\" --autostart-program \"" + program_for_autostart.native() + L"\"";
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &info);
  // The parent drops its copies of the child's ends; while it held out_write, the read loop below
  // would never reach the end of the output.
  CloseHandle(in_read);
  CloseHandle(out_write);
  EXPECT_TRUE(started) << GetLastError();
  DWORD written = 0;
  WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  // This ends the child's input, after which it has no more calls to wait for.
  CloseHandle(in_write);
  std::string output;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  CloseHandle(out_read);
  if (started) {
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  return output;
}

TEST(WindowsAutostart, TheRunValueIsWrittenAndRemovedAndNothingElseIsTouched) {
  WindowsTree tree;
  const fs::path program = tree.path("程序 目录") / "tandrel-desktop.exe";
  // A neighbour in the same key, checked at the end to show that switching on and off left it
  // alone.
  set_run_value(L"Other Program", L"\"C:\\other.exe\"");

  const std::string on = invoke(program, "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":true}}\n"
                                         "{\"cmd\":\"get_autostart\",\"args\":{}}\n");
  EXPECT_NE(on.find("\"success\":true"), std::string::npos) << on;
  EXPECT_NE(on.find("{\"ok\":{\"enabled\":true}}"), std::string::npos) << on;
  // The folder name holds a space, so the program must stand in quotes, with --hidden outside
  // them.
  EXPECT_EQ(run_value(L"Tandrel Desktop"), L"\"" + program.native() + L"\" --hidden");

  const std::string off = invoke(program, "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":false}}\n"
                                          "{\"cmd\":\"get_autostart\",\"args\":{}}\n"
                                          "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":false}}\n");
  EXPECT_NE(off.find("{\"ok\":{\"enabled\":false}}"), std::string::npos) << off;
  // Covers both disabling calls, so removing a value that is already gone must count as success.
  EXPECT_EQ(off.find("\"success\":false"), std::string::npos) << off;
  EXPECT_EQ(run_value(L"Tandrel Desktop"), std::nullopt);
  EXPECT_EQ(run_value(L"Other Program"), L"\"C:\\other.exe\"");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"Other Program");
}

TEST(WindowsAutostart, AValueWhoseProgramIsGoneIsRemovedAtStart) {
  WindowsTree tree;
  const fs::path present = tree.write_file("tandrel-desktop.exe", "MZ");
  platform::enable_autostart(present);
  EXPECT_FALSE(platform::remove_stale_autostart());
  EXPECT_TRUE(run_value(L"Tandrel Desktop").has_value());

  // Writes over the value set above; the folder gone is never created, so the program named there
  // does not exist.
  platform::enable_autostart(tree.path("gone") / "tandrel-desktop.exe");
  EXPECT_TRUE(platform::remove_stale_autostart());
  EXPECT_EQ(run_value(L"Tandrel Desktop"), std::nullopt);
  EXPECT_FALSE(platform::autostart_enabled());
}

}  // namespace
}  // namespace tandrel
