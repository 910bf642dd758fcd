// A scratch folder for the Windows tests (under the user's temporary folder, its name in Chinese
// so that every path the tests hand to the host has non-ASCII characters), the stand-in program
// copied in under the names it plays, and the launch records it writes.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

struct StubLaunch {
  std::string name;                // the name it was started as, without ".exe"
  std::filesystem::path work_dir;  // its working folder
  std::vector<std::string> args;   // its arguments
};

// One start of a stand-in, whatever it was started for.
struct StubRun {
  std::uint32_t pid = 0;
  std::filesystem::path program;  // the file that ran
  std::vector<std::string> args;
};

class WindowsTree {
 public:
  WindowsTree();
  // Ends every stand-in that recorded a launch here and is still running, then removes the tree.
  ~WindowsTree();
  WindowsTree(const WindowsTree&) = delete;
  WindowsTree& operator=(const WindowsTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::filesystem::path& relative) const { return root_ / relative; }
  std::filesystem::path make_dir(const std::filesystem::path& relative) const;
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& content) const;
  // Copies the stand-in program to `relative_dir`/`name`.exe; answers the copy's path.
  std::filesystem::path install_stub(const std::filesystem::path& relative_dir, const std::string& name) const;

  // Makes the stand-in `name` in `relative_dir` answer "--version" with `text` and the exit code
  // `first_line` names, or never ("hang").
  void answer_version(const std::filesystem::path& relative_dir, const std::string& name,
                      const std::string& first_line, const std::string& text = "") const;

  // Every start of a stand-in so far, in order.
  std::vector<StubRun> runs() const;
  // The names probed with --version so far, in order.
  std::vector<std::string> probes() const;
  // The record of the stand-in running as `pid`, waiting up to `limit` for it.
  std::optional<StubLaunch> wait_for_launch(std::uint32_t pid,
                                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  std::vector<StubLaunch> launches() const;

 private:
  std::filesystem::path root_;
};

// A path from the build (a Unix path under Wine) in the form Windows programs use.
std::filesystem::path windows_path(const std::string& build_path);

// Whether `pid` is a running process; waits until it is not, at most `limit`.
bool process_running(std::uint32_t pid);
bool wait_until_ended(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

// UTF-8 text of a path.
std::string utf8(const std::filesystem::path& path);

}  // namespace tandrel::testing
