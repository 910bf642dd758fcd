// A stand-in program for the Windows tests, copied under the name it should play:
//   python3.exe / python.exe / py.exe  started with "--version" as the last argument: notes its
//                                       name in probes.txt and answers as the side file
//                                       <its folder>\<name>.version says: first line the exit code
//                                       or "hang" (never ends), the rest printed to standard
//                                       output. Without that file: "Python 3.11.2", exit 0.
//                                       Started otherwise: writes launch-<pid>.txt and stays alive
//                                       like a serving backend;
//   any other name                      writes launch-<pid>.txt and ends (a setup program).
// Every start, whatever its name, adds a line to runs.txt: its process id, its own file's path,
// then its arguments, separated by tabs (so a test can tell that a copy was never run).
// Records go to %TANDREL_STUB_DIR% when set, else beside the program. A launch record holds the
// program's name, its working folder and its arguments, one per line, in UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, self_length);
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring folder = path.substr(0, slash);
  std::wstring name = path.substr(slash + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);

  wchar_t dir_buffer[MAX_PATH];
  const DWORD dir_length = GetEnvironmentVariableW(L"TANDREL_STUB_DIR", dir_buffer, MAX_PATH);
  const std::wstring records = dir_length > 0 && dir_length < MAX_PATH ? std::wstring(dir_buffer, dir_length) : folder;

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  {
    std::ofstream runs(std::filesystem::path(records + L"\\runs.txt"), std::ios::app | std::ios::binary);
    runs << GetCurrentProcessId() << "\t" << utf8(path);
    for (int i = 1; i < argc; ++i) runs << "\t" << utf8(argv[i]);
    runs << "\n";
  }
  const bool interpreter = name == L"python3" || name == L"python" || name == L"py";
  if (interpreter && argc >= 2 && std::wstring(argv[argc - 1]) == L"--version") {
    {
      std::ofstream probes(std::filesystem::path(records + L"\\probes.txt"), std::ios::app | std::ios::binary);
      probes << utf8(name) << "\n";
    }
    std::string first = "0";
    std::string text = "Python 3.11.2\n";
    std::ifstream answer(std::filesystem::path(folder + L"\\" + name + L".version"), std::ios::binary);
    if (answer && std::getline(answer, first)) {
      if (!first.empty() && first.back() == '\r') first.pop_back();
      text.assign(std::istreambuf_iterator<char>(answer), std::istreambuf_iterator<char>());
    }
    if (first == "hang") Sleep(INFINITE);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return std::atoi(first.c_str());
  }

  const std::wstring record = records + L"\\launch-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring partial = record + L".part";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary);
    out << utf8(name) << "\n";
    wchar_t cwd[MAX_PATH];
    const DWORD cwd_length = GetCurrentDirectoryW(MAX_PATH, cwd);
    out << utf8(std::wstring(cwd, cwd_length)) << "\n";
    for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << "\n";
  }
  MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (interpreter) Sleep(INFINITE);
  return 0;
}
