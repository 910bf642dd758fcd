// Replacing the program's own file: the release is staged beside the executable, verified there
// and renamed over it; the previous program stays reachable under a second name until the new
// one has started, so that a release that cannot start can be undone (restore_previous). A
// running program's file can be renamed over only on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "update/install_method.h"
#include "update/verified_download.h"

namespace tandrel::update {

std::filesystem::path previous_copy_path(const std::filesystem::path& executable) {
  return executable.parent_path() /
         (staged_prefix(executable, kPreviousMarker) + std::to_string(platform::current_process_id()));
}

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file created next to the executable that is removed again unless it was installed, and at
// once when `cancel` is cancelled (the thread writing it may be slow to notice).
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& executable, const Cancellation* cancel) : cancel_(cancel) {
    std::string name = staged_prefix(executable, kStagedMarker);
    name += std::to_string(platform::current_process_id());
    name += "-XXXXXX";
    std::string pattern = (executable.parent_path() / name).string();
    fd_ = ::mkstemp(pattern.data());  // mode 0600: not executable before it is verified
    if (fd_ < 0) throw UpdateError(os_error("cannot create a file next to " + executable.string()));
    path_ = pattern;
    if (cancel_) removal_ = cancel_->on_cancel([path = path_] { ::unlink(path.c_str()); });
  }
  ~StagedFile() {
    if (cancel_) cancel_->forget(removal_);
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_; }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw UpdateError(os_error("cannot write the download"));
  }

  // Puts the file in place of `target`; from then on the path belongs to the installed
  // executable. Refused once cancellation has begun.
  void install_as(const std::filesystem::path& target) {
    if (cancel_) {
      if (cancel_->cancelled()) throw UpdateError(kShuttingDown);
      cancel_->forget(removal_);
      removal_ = 0;
    }
    if (const std::error_code ec = platform::replace_file(path_, target))
      throw UpdateError("cannot replace " + target.string() + ": " + ec.message());
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
  const Cancellation* cancel_ = nullptr;
  Cancellation::CallbackId removal_ = 0;
};

class ReplaceExecutable final : public InstallMethod {
 public:
  Installed install(const ReleaseToInstall& r) const override {
    // Read the signature before fetching anything: a release without a readable one is refused.
    const MinisignSignature signature = release_signature(r.update.signature);
    const std::filesystem::path& executable = r.executable;

    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0) throw UpdateError(os_error("cannot read " + executable.string()));
    if (!S_ISREG(st.st_mode)) throw UpdateError(executable.string() + " is not a regular file");

    StagedFile staged(executable, r.cancel);
    fetch_verified(r.update.url, r.fetch, r.key, signature, r.update.version, r.platform_key, staged.fd());
    if (r.cancel && r.cancel->cancelled()) throw UpdateError(kShuttingDown);

    if (const std::error_code ec = platform::copy_permissions(executable, staged.fd()))
      throw UpdateError("cannot set the permissions of the download: " + ec.message());
    staged.close_file();

    // The program as it is stays reachable under a second name until the new one has started.
    const std::filesystem::path previous = previous_copy_path(executable);
    ::unlink(previous.c_str());
    if (::link(executable.c_str(), previous.c_str()) != 0) {
      // A file system without hard links: a copy does as well.
      std::error_code ec;
      std::filesystem::copy_file(executable, previous, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) throw UpdateError("cannot keep a copy of " + executable.string() + ": " + ec.message());
    }
    try {
      staged.install_as(executable);
    } catch (...) {
      ::unlink(previous.c_str());
      throw;
    }
    platform::flush_folder(executable.parent_path());
    return {executable, previous, nullptr};
  }
};

}  // namespace

const InstallMethod& replace_executable_method() {
  static const ReplaceExecutable method;
  return method;
}

}  // namespace tandrel::update
