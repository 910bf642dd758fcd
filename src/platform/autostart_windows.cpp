// The user's Run key: HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value "Tandrel Desktop".
#include "platform/autostart.h"

#include <string>
#include <system_error>

#include <windows.h>

#include "platform/text.h"
#include "platform/text_windows.h"

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Tandrel Desktop";

// The Run key, opened with `access`; nullptr when it does not exist (and `create` is false).
HKEY open_run_key(REGSAM access, bool create) {
  HKEY key = nullptr;
  LONG rc = create ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                     nullptr, &key, nullptr)
                   : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
  if (rc == ERROR_FILE_NOT_FOUND && !create) return nullptr;
  if (rc != ERROR_SUCCESS) {
    throw AutostartError("cannot open the Run key: " + win32_error_text(static_cast<unsigned long>(rc)));
  }
  return key;
}

// The value's text, or empty when there is none.
std::wstring read_value() {
  HKEY key = open_run_key(KEY_QUERY_VALUE, false);
  if (!key) return {};
  DWORD type = 0, size = 0;
  std::wstring out;
  if (RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    // The size is in bytes and the stored text may lack its terminator, so one spare zero
    // character is added: 10 bytes give 5 + 1 = 6 characters.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
        ERROR_SUCCESS) {
      // Cuts at the first null, so that the terminator and the spare do not become part of the
      // text.
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      out = buffer;
    }
  }
  RegCloseKey(key);
  return out;
}

// Asks for neither type nor data, so a value of any content counts, even one that read_value
// answers as empty.
bool value_exists() {
  HKEY key = open_run_key(KEY_QUERY_VALUE, false);
  if (!key) return false;
  const bool there = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return there;
}

}  // namespace

// The Run value is quoted in enable_autostart, so the argument passes through unchanged here.
std::string desktop_exec_argument(const std::string& argument) { return argument; }

fs::path desktop_program_in(const fs::path& folder) { return folder / "tandrel-desktop.exe"; }

std::string autostart_location() {
  return "HKEY_CURRENT_USER\\" + narrow(kRunKey) + "\\" + narrow(kValueName);
}

bool autostart_enabled() { return value_exists(); }

void enable_autostart(const fs::path& program) {
  if (!program.is_absolute()) throw AutostartError("the program's path is not absolute: " + path_to_utf8(program));
  // A Windows path holds no double quote, so quoting it whole is enough.
  const std::wstring command = L"\"" + program.wstring() + L"\" " + widen(kHiddenStartOption);
  HKEY key = open_run_key(KEY_SET_VALUE, true);
  // The size is in bytes and includes the terminating null: 40 characters are stored as 82 bytes.
  const LONG rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is checked, so that the throw below does not leak the key.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    throw AutostartError("cannot write the Run key's value: " + win32_error_text(static_cast<unsigned long>(rc)));
  }
}

void disable_autostart() {
  HKEY key = open_run_key(KEY_SET_VALUE, false);
  if (!key) return;
  const LONG rc = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  // A value that is already gone counts as removed, like a missing key above.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    throw AutostartError("cannot remove the Run key's value: " + win32_error_text(static_cast<unsigned long>(rc)));
  }
}

bool remove_stale_autostart() {
  try {
    const std::wstring command = read_value();
    // Only the form enable_autostart writes, with the program in quotes, is judged; an unquoted
    // command is left alone.
    if (command.size() < 2 || command[0] != L'"') return false;
    const std::size_t end = command.find(L'"', 1);
    if (end == std::wstring::npos) return false;
    // Takes the text between the quotes: in "C:\T\a.exe" --hidden the closing quote is at index
    // 11, so 10 characters are taken from index 1.
    const fs::path program(command.substr(1, end - 1));
    if (!program.is_absolute()) return false;
    std::error_code ec;
    // An error while checking does not prove that the program is gone, so the entry then stays.
    if (fs::exists(program, ec) || ec) return false;
    disable_autostart();
    // Reached only when disable_autostart did not throw; its failures end in the handler below as
    // false.
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tandrel::platform
