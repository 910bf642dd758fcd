// The files a diagnostics archive is made from and written to, where the two systems differ.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tandrel::platform {

// Creates `path` for writing, refusing when anything already has that name (never overwrites,
// never follows a link). Answers the open file, or nullptr with `error` set.
//   POSIX:   open(2) with O_CREAT | O_EXCL | O_NOFOLLOW, readable by this user only.
//   Windows: _wopen with _O_CREAT | _O_EXCL (the name as the system spells it, any language).
std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& error);

// The logs the update installer keeps outside the host's own log.
//   POSIX:   /var/log/tandrel-desktop/update.log, written by the root-run update helper.
//   Windows: none: the setup program is silent, and checks and installs are in the host's log.
std::vector<std::filesystem::path> update_log_files();

// The folder where the web runtime keeps its own crash reports, or empty when it keeps none the
// host knows of.
//   POSIX:   empty (WebKitGTK's web processes leave core dumps to the system).
//   Windows: the WebView2 user-data folder's Crashpad reports,
//            %LOCALAPPDATA%\com.tandrel.desktop\EBWebView\Crashpad\reports.
std::filesystem::path web_runtime_crash_folder();

}  // namespace tandrel::platform
