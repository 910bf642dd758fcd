// Updates on Windows: a release is a signed setup program (the NSIS installer). It is fetched into
// a private folder under the user's temporary folder and verified there; from the end of the
// download until the setup program has been created from it, the file is held open with a share
// mode that lets others read it but neither write, rename nor delete it, and the signature is
// checked over the bytes read through that very handle. The setup program is then created
// suspended (so that a file that is no program fails here, while the host still runs and can
// say so) and waits: the restart asks the window shell to quit for the update, which lets it run
// once the quit is done. The setup program waits for this process to end, replaces the files and
// starts the new version.
#include "update/install_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/text_windows.h"
#include "update/install_method.h"
#include "update/quit_for_update.h"
#include "update/verified_download.h"

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kInstallerName = L"tandrel-desktop-update-setup.exe";
// How long the end of a setup program that was never let run is awaited before its folder goes.
constexpr DWORD kEndWaitMs = 5000;

std::string text(const fs::path& path) { return platform::narrow(path.native()); }

std::string win32_error(const std::string& what, DWORD error = GetLastError()) {
  return what + ": " + platform::win32_error_text(error);
}

// A C runtime descriptor over `handle`, which it then owns; the handle is closed on failure.
int descriptor_for(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

void remove_folder(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A fresh folder of our own, "tandrel-update-PID-NUMBER", under the user's temporary folder (or
// the configured download folder), holding the download. Removed with what it holds unless
// handed on.
class DownloadFolder {
 public:
  explicit DownloadFolder(const fs::path& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) throw UpdateError("no temporary folder for the download: " + ec.message());
    std::random_device random;
    const std::wstring prefix = platform::widen(kDownloadFolderPrefix) +
                                std::to_wstring(platform::current_process_id()) + L"-";
    for (int attempt = 0;; ++attempt) {
      const fs::path candidate = base / (prefix + std::to_wstring(random()));
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        dir_ = candidate;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 16)
        throw UpdateError(win32_error("cannot create a folder in " + text(base)));
    }
  }
  ~DownloadFolder() {
    if (!dir_.empty()) remove_folder(dir_);
  }
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  const fs::path& path() const { return dir_; }
  // The folder is someone else's to remove from now on.
  fs::path release() { return std::exchange(dir_, {}); }

 private:
  fs::path dir_;
};

// An open file, as a C runtime descriptor.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&& other) noexcept {
    close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Opens `file` with the share mode that keeps it as it is: others may read it (the setup
// program's own start does), nobody may write, rename or delete it while this handle is open.
HANDLE open_shared_for_reading(const fs::path& file, DWORD access, DWORD disposition) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// A setup program created suspended from a verified download. run() lets it run; dropped without
// that, it is ended before it ran a single instruction of its own, and its folder removed.
class HeldSetup {
 public:
  HeldSetup(PROCESS_INFORMATION info, fs::path folder) : info_(info), folder_(std::move(folder)) {}
  ~HeldSetup() {
    if (!ran_) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, kEndWaitMs);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    if (!ran_) remove_folder(folder_);  // it stays while the setup program runs from it
  }
  HeldSetup(const HeldSetup&) = delete;
  HeldSetup& operator=(const HeldSetup&) = delete;

  void run() {
    if (ran_) return;
    ran_ = ResumeThread(info_.hThread) != static_cast<DWORD>(-1);
  }
  unsigned long pid() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_;
  fs::path folder_;
  bool ran_ = false;
};

namespace {

// The setup program the last install made ready, for the restart to take. Owned by the install's
// result; only looked at here.
std::mutex g_ready_mutex;
std::weak_ptr<HeldSetup> g_ready;

// Creates the setup program suspended from `installer`, handing it `held` (the host's handle
// that lets nobody write, rename or delete the file) as its only inherited handle: the setup
// program keeps the file as it was checked for as long as it lives, whenever the host's own
// handle closes (NSIS reads its payload from its own file while it runs).
std::shared_ptr<HeldSetup> start_suspended(const fs::path& installer, fs::path folder, HANDLE held) {
  std::wstring command_line = L"\"" + installer.native() + L"\"";
  for (const std::string& arg : windows_installer_arguments()) command_line += L" " + platform::widen(arg);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_bytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
    throw UpdateError(win32_error("the setup program could not be started"));
  HANDLE inherited[] = {held};
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr) &&
                      SetHandleInformation(held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if (!listed) {
    DeleteProcThreadAttributeList(list);
    throw UpdateError(win32_error("the setup program could not be started"));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(installer.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                                      &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
  DeleteProcThreadAttributeList(list);
  if (!created) throw UpdateError(win32_error("the setup program could not be started", error));
  return std::make_shared<HeldSetup>(info, std::move(folder));
}

class WindowsSetup final : public InstallMethod {
 public:
  Installed install(const ReleaseToInstall& r) const override {
    const MinisignSignature signature = release_signature(r.update.signature);
    DownloadFolder folder(r.config.download_dir);
    const fs::path file = folder.path() / kInstallerName;

    // Written through a handle nobody else can write through meanwhile; the signature is
    // checked over what it wrote.
    HANDLE written = open_shared_for_reading(file, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (written == INVALID_HANDLE_VALUE) throw UpdateError(win32_error("cannot create " + text(file)));
    OpenFile download(descriptor_for(written, _O_RDWR));
    if (download.fd() < 0) throw UpdateError("cannot open the download " + text(file));
    fetch_verified(r.update.url, r.fetch, r.key, signature, r.update.version, r.platform_key, download.fd());

    // The writing handle has to go before the program can be created from the file (its start
    // opens the file without write sharing). The reading one that takes its place denies
    // writing, renaming and deleting again; what anyone changed in between fails the check
    // below, made over the bytes read through that handle, which the setup program inherits and
    // so holds from its creation to its end.
    download.close();
    HANDLE held = open_shared_for_reading(file, GENERIC_READ, OPEN_EXISTING);
    if (held == INVALID_HANDLE_VALUE) throw UpdateError(win32_error("cannot open the download " + text(file)));
    OpenFile reading(descriptor_for(held, _O_RDONLY));
    if (reading.fd() < 0) throw UpdateError("cannot open the download " + text(file));
    verify_release_file(reading.fd(), r.key, signature, r.update.version, r.platform_key);
    if (r.cancel && r.cancel->cancelled()) throw UpdateError(kShuttingDown);

    std::shared_ptr<HeldSetup> setup = start_suspended(file, folder.path(), held);
    reading.close();
    // From here the folder goes with the setup program (see HeldSetup).
    folder.release();
    // remove_stale_update_files keeps the folder of a setup program that is still running.
    std::ofstream(file.parent_path() / kInstallerPidFile) << setup->pid() << '\n';
    {
      std::lock_guard hold(g_ready_mutex);
      g_ready = setup;
    }
    return {r.executable, {}, setup};
  }
};

}  // namespace

const InstallMethod& windows_setup_method() {
  static const WindowsSetup method;
  return method;
}

std::vector<std::string> windows_installer_arguments() { return {"/S", "/UPDATE"}; }

void exec_restart(const fs::path&) {
  std::shared_ptr<HeldSetup> setup;
  {
    std::lock_guard hold(g_ready_mutex);
    setup = g_ready.lock();
    g_ready.reset();
  }
  if (!setup) throw UpdateError("no setup program is ready to run");
  // The shell quits as Quit does and then lets the setup program run; a Quit that came first
  // drops it, and it ends unrun.
  if (!quit_for_update([setup] { setup->run(); }))
    throw UpdateError("this program cannot quit for the update");
}

}  // namespace tandrel::update
