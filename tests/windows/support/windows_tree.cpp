#include "support/windows_tree.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/text_windows.h"

namespace tandrel::testing {

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet gives "", so runs() and probes() answer empty lists before the
// first record.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line one is the name, line two the working folder, the rest one argument each. Without the first
// two lines there is no record: wait_for_launch() then tries again and launches() skips the file.
std::optional<StubLaunch> parse_launch(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  StubLaunch launch;
  std::string line;
  if (!std::getline(in, launch.name)) return std::nullopt;
  if (!std::getline(in, line)) return std::nullopt;
  launch.work_dir = fs::path(platform::widen(line));
  while (std::getline(in, line)) launch.args.push_back(line);
  return launch;
}

}  // namespace

// Starts from the native wide text, because path.string() would go through the ANSI code page,
// which may lack the Chinese characters.
std::string utf8(const fs::path& path) { return platform::narrow(path.native()); }

fs::path windows_path(const std::string& build_path) {
  // Wine shows the build machine's root as drive Z:.
  if (!build_path.empty() && build_path.front() == '/') return fs::path(platform::widen("Z:" + build_path));
  return fs::path(platform::widen(build_path));
}

WindowsTree::WindowsTree() {
  std::random_device random;
  // "测试-" and a number: a user's folder named in Chinese.
  root_ = fs::temp_directory_path() / (platform::widen("\xe6\xb5\x8b\xe8\xaf\x95-") + std::to_wstring(random()));
  fs::create_directories(root_);
  // The stand-ins started by this test write their records here, wherever they were copied.
  SetEnvironmentVariableW(L"TANDREL_STUB_DIR", root_.c_str());
}

WindowsTree::~WindowsTree() {
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = utf8(entry.path().filename());
    if (!name.starts_with("launch-") || !name.ends_with(".txt")) continue;
    // The number starts after the seven characters of "launch-" and stoul stops at the dot:
    // "launch-4312.txt" gives 4312.
    const auto pid = static_cast<DWORD>(std::stoul(name.substr(7)));
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(h, 1);
      // TerminateProcess returns before the process is gone, and Windows refuses to delete the
      // file of a running program, so remove_all needs this wait.
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }
  // With an error code, a file that cannot be deleted does not make remove_all throw out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path WindowsTree::make_dir(const fs::path& relative) const {
  fs::create_directories(root_ / relative);
  return root_ / relative;
}

fs::path WindowsTree::write_file(const fs::path& relative, const std::string& content) const {
  const fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

fs::path WindowsTree::install_stub(const fs::path& relative_dir, const std::string& name) const {
  const fs::path dir = make_dir(relative_dir);
  const fs::path target = dir / platform::widen(name + ".exe");
  fs::copy_file(windows_path(TANDREL_STUB_PROGRAM), target, fs::copy_options::overwrite_existing);
  return target;
}

void WindowsTree::answer_version(const fs::path& relative_dir, const std::string& name, const std::string& first_line,
                                 const std::string& text) const {
  write_file(relative_dir / platform::widen(name + ".version"), first_line + "\n" + text);
}

// Fields are separated by tabs: pid, program, then arguments. "4312\tC:\a.exe\t-x\t" gives pid
// 4312, C:\a.exe and the arguments "-x" and "".
std::vector<StubRun> WindowsTree::runs() const {
  std::vector<StubRun> out;
  std::istringstream in(read_all(root_ / "runs.txt"));
  for (std::string line; std::getline(in, line);) {
    StubRun run;
    std::size_t start = 0;
    for (int index = 0;; ++index) {
      const std::size_t end = line.find('\t', start);
      const std::string field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (index == 0) {
        run.pid = static_cast<std::uint32_t>(std::stoul(field));
      } else if (index == 1) {
        run.program = fs::path(platform::widen(field));
      } else {
        run.args.push_back(field);
      }
      // Tested only after the field is stored, since the last one has no tab behind it.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    out.push_back(std::move(run));
  }
  return out;
}

std::vector<std::string> WindowsTree::probes() const {
  std::vector<std::string> out;
  std::istringstream in(read_all(root_ / "probes.txt"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::optional<StubLaunch> WindowsTree::wait_for_launch(std::uint32_t pid, std::chrono::milliseconds limit) const {
  const fs::path record = root_ / ("launch-" + std::to_string(pid) + ".txt");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Read again while it cannot be read yet (Wine may show the renamed file a moment early).
    if (fs::exists(record)) {
      if (auto launch = parse_launch(record)) return launch;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Directory order is unspecified, so unlike runs() this says nothing about which launch came
// first.
std::vector<StubLaunch> WindowsTree::launches() const {
  std::vector<StubLaunch> out;
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = utf8(entry.path().filename());
    if (name.starts_with("launch-") && name.ends_with(".txt")) {
      if (auto launch = parse_launch(entry.path())) out.push_back(*launch);
    }
  }
  return out;
}

bool process_running(std::uint32_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return false;
  // A process handle is signalled once the process ends, so a wait of zero that times out means it
  // still runs. Opening alone proves little: an ended process can be opened while another handle
  // to it remains.
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

bool wait_until_ended(std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The process is looked at before the clock, so even a zero limit answers true for one already
  // ended.
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tandrel::testing
