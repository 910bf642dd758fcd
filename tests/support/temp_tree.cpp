/*
 * Builds a private folder tree for a test, fills it with shell-script stubs and reads back what
 * the stubs wrote. Scripts and C++ code exchange data through files under the root: a version
 * query appends to `probes`, a launch leaves a file named after its pid in `launches`. The
 * sleepers are started through a link inside the tree, so their command lines carry the root path
 * and can be found in /proc. Destruction kills first and deletes second, so that a running stub
 * does not write into a tree being removed.
 */
#include "support/temp_tree.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tandrel::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, with no exception. probes() and
// process_alive() build on that: no file means no probes, or no process.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

fs::path sleep_program() {
  for (const char* p : {"/bin/sleep", "/usr/bin/sleep"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  throw std::runtime_error("no sleep program found");
}

}  // namespace

TempTree::TempTree() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, which is why the pattern
  // is a mutable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tandrel-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::system_category(), "mkdtemp");
  }
  // Links are resolved here once, so that paths built from root_ compare equal to the folder a
  // stub reports with `pwd -P`.
  root_ = fs::canonical(pattern);
  fs::create_directories(root_ / "launches");
  // Running sleep through this link puts the root path into the sleeper's argv[0], the text
  // kill_leftovers() searches for.
  fs::create_symlink(sleep_program(), root_ / "stub-sleep");
}

TempTree::~TempTree() {
  kill_leftovers();
  std::error_code ec;
  // A test may have taken rights away from the root folder; without them its entries could not be
  // deleted. Errors go into `ec` because a destructor must not throw.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempTree::make_dir(const fs::path& relative) {
  const fs::path p = root_ / relative;
  fs::create_directories(p);
  return p;
}

fs::path TempTree::write_file(const fs::path& relative, const std::string& content, bool executable) {
  const fs::path p = root_ / relative;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  {
    // The inner block closes the stream before the caller can start the file: Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
  // Set explicitly, so the mode does not depend on the umask of the test process.
  fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
  return p;
}

// The root path and version.text are pasted between single quotes in the script, so neither may
// contain a single quote.
fs::path TempTree::write_stub_interpreter(const fs::path& relative_dir, const std::string& name,
                                         const VersionAnswer& version) {
  const std::string root = root_.string();
  std::ostringstream script;
  script << "#!/bin/sh\n"
         << "root='" << root << "'\n"
         << "name=${0##*/}\n"
         << "if [ \"$1\" = \"--version\" ]; then\n"
         << "  printf '%s\\n' \"$name\" >> \"$root/probes\"\n";
  if (version.hang) {
    // Not exec: the sleeper is a child that holds the output open too.
    script << "  \"$root/stub-sleep\" 120\n";
  }
  // A launch record is written under a .tmp name and then renamed, so a reader sees either no
  // record or a whole one. `exec` keeps the pid, so the record's file name, taken from `$$`, still
  // names the sleeper that replaces the shell.
  script << "  printf '%s\\n' '" << version.text << "'" << (version.to_stderr ? " >&2" : "") << "\n"
         << "  exit " << version.exit_code << "\n"
         << "fi\n"
         << "rec=\"$root/launches/$$\"\n"
         << "{ printf '%s\\n' \"$name\"; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$rec.tmp\"\n"
         << "mv \"$rec.tmp\" \"$rec\"\n"
         << "exec \"$root/stub-sleep\" 120\n";
  return write_file(relative_dir / name, script.str(), true);
}

std::vector<std::string> TempTree::probes() const { return lines_of(read_all(root_ / "probes")); }

std::optional<LaunchRecord> TempTree::wait_for_launch(std::uint32_t pid, std::chrono::milliseconds limit) const {
  const fs::path rec = root_ / "launches" / std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Existence is tested before the deadline, so a limit of zero still finds a record that is
  // already there.
  while (!fs::exists(rec)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One item per line: "python3", "/tmp/x", "-m", "srv" gives the name, the folder and the
  // arguments {"-m", "srv"}. An argument holding a newline would come back as two.
  const auto lines = lines_of(read_all(rec));
  if (lines.size() < 2) return std::nullopt;
  return LaunchRecord{lines[0], lines[1], std::vector<std::string>(lines.begin() + 2, lines.end())};
}

std::size_t TempTree::launch_count() const {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "launches")) {
    if (entry.path().extension() != ".tmp") ++n;
  }
  return n;
}

void TempTree::kill_leftovers() const {
  // The closing slash ends the match at this folder's name, so a sibling whose name only begins
  // the same way is spared.
  const std::string needle = root_.string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    // A process that has ended since the listing reads as empty here and so does not match.
    std::string cmdline = read_all(entry.path() / "cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(needle) == std::string::npos) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);  // reaps it when it is our own child; ECHILD otherwise
  }
}

// The old folder is saved before the change. The working directory belongs to the whole process,
// so other threads see the change too, and nested objects must end in reverse order.
ScopedCwd::ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

bool process_alive(std::uint32_t pid) {
  const std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
  // The program name stands in parentheses and may itself contain some, so the last one counts. In
  // "42 (a) b) Z 1" it is at index 8 and the state, 'Z', at 10: not alive.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

bool wait_until_dead(std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tandrel::testing
