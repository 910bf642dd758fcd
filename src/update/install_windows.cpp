// The Windows side of the install step; the fetch and the signature check are the shared
// fetch_verified of verified_download.cpp.
#include "update/install_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <random>
#include <system_error>

#include "platform/process.h"
#include "platform/text_windows.h"
#include "update/package_install.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShuttingDown = "the application is shutting down";
constexpr const wchar_t* kInstallerName = L"tandrel-desktop-update-setup.exe";

std::string text(const fs::path& path) { return platform::narrow(path.native()); }

std::string win32_error(const std::string& what) { return what + ": " + platform::win32_error_text(GetLastError()); }

// A fresh folder of our own under the user's temporary folder (which only this user can open)
// holding the download. Removed with its file unless `keep` was called (the setup program runs
// from it then; it is the user's temporary folder's to clear).
class InstallerDownload {
 public:
  explicit InstallerDownload(const fs::path& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) throw UpdateError("no temporary folder for the download: " + ec.message());
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      const fs::path candidate = base / (L"tandrel-update-" + std::to_wstring(random()));
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        dir_ = candidate;
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 16)
        throw UpdateError(win32_error("cannot create a folder in " + text(base)));
    }
    file_ = dir_ / kInstallerName;
    fd_ = ::_wopen(file_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) {
      const int error = errno;
      RemoveDirectoryW(dir_.c_str());
      throw UpdateError("cannot create " + text(file_) + ": " + std::generic_category().message(error));
    }
  }
  // A shutdown ends the transfer itself (the fetch watches the same cancellation); the file goes
  // with this object.
  ~InstallerDownload() {
    if (!kept_) discard();
  }
  InstallerDownload(const InstallerDownload&) = delete;
  InstallerDownload& operator=(const InstallerDownload&) = delete;

  int fd() const { return fd_; }
  const fs::path& file() const { return file_; }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::_close(fd) != 0) throw UpdateError("cannot write the download");
  }
  void keep() { kept_ = true; }

 private:
  void discard() {
    if (fd_ >= 0) {
      ::_close(fd_);
      fd_ = -1;
    }
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  fs::path dir_;
  fs::path file_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

InstallerKind installer_kind_for(const fs::path&) { return InstallerKind::WindowsInstaller; }

std::string platform_key_for(const std::string& platform, InstallerKind kind) {
  return kind == InstallerKind::WindowsInstaller ? platform + "-nsis" : platform;
}

std::vector<std::string> windows_installer_arguments() { return {"/S", "/UPDATE"}; }

void start_windows_installer(const fs::path& installer) {
  platform::SpawnRequest request{text(installer), windows_installer_arguments(), std::nullopt,
                                 platform::StdinMode::Null, ""};
  platform::SpawnResult started = platform::spawn(request);
  if (const int* error = std::get_if<int>(&started)) {
    throw UpdateError("the setup program could not be started: " + platform::os_error_text(*error));
  }
  // It waits for this process to end; the record's handle is closed, the program runs on.
}

PackageInstallFn default_package_installer() {
  return [](const PackageInstallRequest& request) { start_windows_installer(request.package); };
}

void install_package_release(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                             const std::string& signature_base64, const std::string& version,
                             const std::string& platform_key, const fs::path& download_dir,
                             const PackageInstallFn& install, const Cancellation* cancel) {
  if (!install) throw UpdateError("no package installer is configured");
  const MinisignSignature signature = release_signature(signature_base64);
  InstallerDownload download(download_dir);
  // The signature's trusted comment must name this product, `version` and `platform_key`.
  fetch_verified(url, fetch, key, signature, version, platform_key, download.fd());
  download.close_file();
  if (cancel && cancel->cancelled()) throw UpdateError(kShuttingDown);
  install({download.file(), version, signature_base64, download.file().parent_path() / "install.log"});
  // The setup program runs from the folder now; it stays.
  download.keep();
}

fs::path windows_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw UpdateError(win32_error("cannot locate the running executable"));
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    if (buffer.size() > 32768) throw UpdateError("cannot locate the running executable: the path is too long");
    buffer.resize(buffer.size() * 2);
  }
}

void end_for_windows_installer() { ExitProcess(0); }

}  // namespace tandrel::update
