// Temporary folder trees for tests that start real processes: stub interpreters (shell scripts)
// that record how they were launched, and clean-up that kills whatever they left running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

// What a stub interpreter recorded when it was launched (not when probed with --version).
struct LaunchRecord {
  std::string name;                // the interpreter name it was started as
  std::filesystem::path work_dir;  // its working folder, symlinks resolved
  std::vector<std::string> args;   // its arguments
};

// How a stub interpreter answers its version query. The default is a working Python 3.
struct VersionAnswer {
  std::string text = "Python 3.11.2";
  int exit_code = 0;
  bool to_stderr = false;  // as Python 2 does
  bool hang = false;       // never answers: sleeps (in a child of the script) instead
};

class TempTree {
 public:
  TempTree();
  // Kills every process still running from this tree, then removes the tree.
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::filesystem::path& relative) const { return root_ / relative; }

  std::filesystem::path make_dir(const std::filesystem::path& relative);
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& content,
                                   bool executable = false);

  // Writes a stub interpreter `name` into the folder `relative_dir`. Started with "--version" it
  // notes the probe and answers as `version` says. Started otherwise it writes a LaunchRecord
  // and then stays alive (as "<root>/stub-sleep"), like a serving backend.
  std::filesystem::path write_stub_interpreter(const std::filesystem::path& relative_dir, const std::string& name,
                                               const VersionAnswer& version = {});

  // The interpreter names probed so far, in order.
  std::vector<std::string> probes() const;
  // The launch record of the stub that runs as `pid`, waiting up to `limit` for it to be written.
  std::optional<LaunchRecord> wait_for_launch(std::uint32_t pid,
                                              std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // How many stubs have written a launch record.
  std::size_t launch_count() const;

  // SIGKILLs every live process whose command line names this tree (never this test process).
  void kill_leftovers() const;

 private:
  std::filesystem::path root_;
};

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// Whether `pid` names a live process that is not a zombie.
bool process_alive(std::uint32_t pid);
// Waits until `pid` is no longer alive (gone or a zombie), at most `limit`.
bool wait_until_dead(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tandrel::testing
